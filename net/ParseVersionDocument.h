#pragma once

#include <cstdint>
#include <memory>

#include "base/PlayerVersion.h"

namespace velto {

// Parses the version document in `text`, the fetched body: a writable,
// zero-terminated buffer that the parse changes in place (see
// ReadVersionDocument), which the caller releases afterwards.
//
// The slots must hold null. True: all three are set (editions ActiveX and
// Plugin, the check frequency in days) and belong to the caller. False: all
// three are null, and the reason is logged as a warning with its code
// alone, which the log writes only when verbose logging is on. A null
// `text` gives false and logs nothing. Nothing is thrown.
[[nodiscard]] bool ParseVersionDocument(char* text, std::unique_ptr<AnnouncedVersion>& activeX,
                                        std::unique_ptr<AnnouncedVersion>& plugin,
                                        std::unique_ptr<std::uint32_t>& checkFrequency);

}  // namespace velto
