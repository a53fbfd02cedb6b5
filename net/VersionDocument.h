#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "base/PlayerVersion.h"
#include "log/EventCodes.h"

namespace velto {

// What one version document announces: three separately allocated objects,
// handed on to the caller's slots as they are.
struct VersionDocument {
  std::unique_ptr<AnnouncedVersion> activeX;  // edition ActiveX
  std::unique_ptr<AnnouncedVersion> plugin;   // edition Plugin
  std::unique_ptr<std::uint32_t> checkFrequency;  // in days
};

// Either the document or the code of the one check that rejected it.
struct VersionDocumentResult {
  bool ok() const { return !failure.has_value(); }

  std::optional<EventCode> failure;
  VersionDocument document;  // all three set when ok(), all null otherwise
};

// The deepest element nesting accepted. The parser descends one level of
// its own recursion per open element, so a document nested deeply enough
// would overflow the stack of the service thread; such a document is
// rejected as not well-formed before it is parsed.
//
// A real version document nests two levels; 256 leaves any future layout
// ample room at little cost in stack. Measured per level: about 240 bytes
// in the optimised Windows build, so about 60 KB at the limit, where
// unguarded a thread with a 1 MiB stack fails at about 4,300 levels and one
// with the executable's default 2 MiB at about 8,700; about 2.2 KB in an
// unoptimised sanitizer build, so about 570 KB at the limit, well inside
// the 8 MiB of its threads.
inline constexpr std::size_t kMaxElementNesting = 256;

// Reads a version document from `text` (not null, zero-terminated,
// writable). The XML parse works in place: it writes terminators and
// translated references into the buffer, and the attribute values are read
// from there, so the caller's buffer holds the parsed text afterwards.
//
// Checks run in a fixed order and the first failure decides the code:
// DocumentNoMemory, DocumentNotWellFormed, DocumentNoVersion,
// DocumentNoActiveX, DocumentActiveXAttributeMissing, DocumentNoPlugin,
// DocumentPluginAttributeMissing, DocumentNoSauConfig,
// DocumentNoCheckFrequency, DocumentResultNoMemory. Values that are present
// but not numbers are no failure (see the conversion in the .cpp). Memory
// exhaustion and parse errors are reported as codes; nothing is thrown.
[[nodiscard]] VersionDocumentResult ReadVersionDocument(char* text) noexcept;

// The depth of the deepest element whose start tag the parser would read in
// full (a top-level element has depth 1), up to the point where it would
// stop with an error. The scan follows the parser's own grammar (comments,
// CDATA, processing instructions, document types and attribute values hide
// their '<' and '>'), so for a text the parser accepts it equals the depth
// of the resulting tree, and it never falls short of the depth the parser
// reaches. It uses no recursion and no memory, whatever the text.
std::size_t ElementNestingDepth(const char* text) noexcept;

}  // namespace velto
