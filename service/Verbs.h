#pragma once

#include <string>

namespace velto {

enum class Verb {
  None,
  Install,
  Uninstall,
  DeleteTask,
  CreateDefaultTask,
  SetSilentAutoUpdate,
  SetNotifyAutoUpdate,
  SetDisableAutoUpdate,
  IsSilentAutoUpdateEnabled,
};

// The verb named by the whole argument, compared unit by unit and case
// sensitively: installers and scripts in the field call these exact texts,
// and anything else (other letter case, no hyphen, a trailing blank) is no
// verb at all.
Verb ParseVerb(const std::wstring& argument);

}  // namespace velto
