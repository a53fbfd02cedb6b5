#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "base/PlayerVersion.h"
#include "net/WinHttpApi.h"

namespace velto {

inline constexpr wchar_t kVersionUserAgent[] = L"Get Velto Player version xml/1.0";
inline constexpr wchar_t kVersionDocumentPath[] =
    L"/pub/veltoplayer/update/current/sau/11/xml/version.xml";

// The longest version document read: a real one is a few hundred bytes.
// Whoever answers on the primary host's address could otherwise send a body
// that never ends and grow the service until memory runs out.
inline constexpr std::size_t kMaxVersionDocumentSize = 64 * 1024;

// Fetches the version document over HTTPS (port 443) from `host` (the
// primary host of the update settings) and parses it. True when a body arrived and was
// accepted; the three slots then hold the announced versions and the check
// frequency in days. False leaves the slots empty.
//
// Every step that cannot run is logged with its own code and the last
// error, and the later steps still log theirs, so a log shows how far the
// fetch got. The status code is not looked at: whatever body arrives is
// parsed, and an error page fails as a document. A body longer than
// kMaxVersionDocumentSize fails the fetch (1208, then 1408) unparsed.
[[nodiscard]] bool FetchVersionDocument(const std::wstring& host,
                                        std::unique_ptr<AnnouncedVersion>& activeX,
                                        std::unique_ptr<AnnouncedVersion>& plugin,
                                        std::unique_ptr<std::uint32_t>& checkFrequency,
                                        WinHttpApi& http = RealWinHttp());

}  // namespace velto
