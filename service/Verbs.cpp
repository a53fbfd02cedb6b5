#include "service/Verbs.h"

namespace velto {

Verb ParseVerb(const std::wstring& argument) {
  for (const VerbName& entry : kVerbNames) {
    if (argument == entry.text) return entry.verb;
  }
  return Verb::None;
}

}  // namespace velto
