#pragma once

#include <string>

#include "base/OutwardNames.h"

namespace velto {

// The verb named by the whole argument, compared unit by unit and case
// sensitively: installers and scripts in the field call these exact texts,
// and anything else (other letter case, no hyphen, a trailing blank) is no
// verb at all.
Verb ParseVerb(const std::wstring& argument);

}  // namespace velto
