#include "service/Verbs.h"

#include <gtest/gtest.h>

namespace velto {
namespace {

TEST(ParseVerb, MatchesWholeArgumentsExactly) {
  const struct {
    const wchar_t* argument;
    Verb verb;
  } cases[] = {
      {L"-install", Verb::Install},
      {L"-uninstall", Verb::Uninstall},
      {L"-deleteTask", Verb::DeleteTask},
      {L"-createDefaultTask", Verb::CreateDefaultTask},
      {L"-setSilentAutoUpdate", Verb::SetSilentAutoUpdate},
      {L"-setNotifyAutoUpdate", Verb::SetNotifyAutoUpdate},
      {L"-setDisableAutoUpdate", Verb::SetDisableAutoUpdate},
      {L"-isSAUEnabled", Verb::IsSilentAutoUpdateEnabled},
      // Near misses are no verb at all.
      {L"", Verb::None},
      {L"-INSTALL", Verb::None},
      {L"-Install", Verb::None},
      {L"install", Verb::None},
      {L"/install", Verb::None},
      {L"-install ", Verb::None},
      {L" -install", Verb::None},
      {L"-isSauEnabled", Verb::None},
      {L"-installX", Verb::None},
      {L"-", Verb::None},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseVerb(c.argument), c.verb) << testing::PrintToString(std::wstring(c.argument));
  }
}

}  // namespace
}  // namespace velto
