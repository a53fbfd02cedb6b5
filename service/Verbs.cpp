#include "service/Verbs.h"

namespace velto {

namespace {

struct VerbName {
  const wchar_t* text;
  Verb verb;
};

constexpr VerbName kVerbs[] = {
    {L"-install", Verb::Install},
    {L"-uninstall", Verb::Uninstall},
    {L"-deleteTask", Verb::DeleteTask},
    {L"-createDefaultTask", Verb::CreateDefaultTask},
    {L"-setSilentAutoUpdate", Verb::SetSilentAutoUpdate},
    {L"-setNotifyAutoUpdate", Verb::SetNotifyAutoUpdate},
    {L"-setDisableAutoUpdate", Verb::SetDisableAutoUpdate},
    {L"-isSAUEnabled", Verb::IsSilentAutoUpdateEnabled},
};

}  // namespace

Verb ParseVerb(const std::wstring& argument) {
  for (const VerbName& entry : kVerbs) {
    if (argument == entry.text) return entry.verb;
  }
  return Verb::None;
}

}  // namespace velto
