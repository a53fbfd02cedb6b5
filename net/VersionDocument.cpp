#include "net/VersionDocument.h"

#include <rapidxml.hpp>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

namespace velto {

namespace {

// The nesting scan.
//
// A walk over the text that mirrors what the parser does with its default
// flags, branch for branch, but keeps only a count of open elements instead
// of a tree and a loop instead of recursion. Where the parser would throw,
// the scan stops: the parser gets no deeper than that either.
//
// The character classes are the parser's own tables, so that the two can
// never disagree about where a name or an attribute ends.
using Tables = rapidxml::internal::lookup_tables<0>;

bool IsWhitespace(char c) { return Tables::lookup_whitespace[static_cast<unsigned char>(c)] != 0; }
bool IsNodeNameChar(char c) { return Tables::lookup_node_name[static_cast<unsigned char>(c)] != 0; }
bool IsAttributeNameChar(char c) {
  return Tables::lookup_attribute_name[static_cast<unsigned char>(c)] != 0;
}

void SkipWhitespace(const char*& p) {
  while (IsWhitespace(*p)) ++p;
}

void SkipNodeName(const char*& p) {
  while (IsNodeNameChar(*p)) ++p;
}

// Moves past the first `terminator` at or after p; false at the end of the
// text, where the parser reports unexpected end of data.
bool SkipPast(const char*& p, const char* terminator) {
  const std::size_t length = std::strlen(terminator);
  for (; *p != '\0'; ++p) {
    if (std::strncmp(p, terminator, length) == 0) {
      p += length;
      return true;
    }
  }
  return false;
}

// A document type declaration ends at the first '>' outside its brackets;
// brackets count by plain nesting, as the parser counts them.
bool SkipDoctype(const char*& p) {
  while (*p != '>') {
    if (*p == '\0') return false;
    if (*p != '[') {
      ++p;
      continue;
    }
    ++p;
    for (std::size_t brackets = 1; brackets > 0; ++p) {
      if (*p == '\0') return false;
      if (*p == '[') ++brackets;
      if (*p == ']') --brackets;
    }
  }
  ++p;
  return true;
}

enum class NodeScan {
  Stopped,     // the parser would throw here
  Skipped,     // no element: declaration, comment, CDATA and the like
  SelfClosed,  // "<name .../>"
  Opened,      // "<name ...>"
};

// The start tag of an element, p just past its '<'.
NodeScan ScanElement(const char*& p) {
  const char* name = p;
  SkipNodeName(p);
  if (p == name) return NodeScan::Stopped;
  SkipWhitespace(p);
  while (IsAttributeNameChar(*p)) {
    while (IsAttributeNameChar(*p)) ++p;
    SkipWhitespace(p);
    if (*p != '=') return NodeScan::Stopped;
    ++p;
    SkipWhitespace(p);
    const char quote = *p;
    if (quote != '"' && quote != '\'') return NodeScan::Stopped;
    ++p;
    // Character references in the value never contain a quote, so the
    // parser's translation ends the value where a plain search does.
    while (*p != quote && *p != '\0') ++p;
    if (*p != quote) return NodeScan::Stopped;
    ++p;
    SkipWhitespace(p);
  }
  if (*p == '>') {
    ++p;
    return NodeScan::Opened;
  }
  if (*p == '/' && p[1] == '>') {
    p += 2;
    return NodeScan::SelfClosed;
  }
  return NodeScan::Stopped;
}

// Any node, p just past its '<'.
NodeScan ScanNode(const char*& p) {
  if (*p == '?') {
    // The XML declaration and processing instructions alike run to "?>".
    ++p;
    return SkipPast(p, "?>") ? NodeScan::Skipped : NodeScan::Stopped;
  }
  if (*p != '!') return ScanElement(p);
  if (p[1] == '-' && p[2] == '-') {
    p += 3;
    return SkipPast(p, "-->") ? NodeScan::Skipped : NodeScan::Stopped;
  }
  if (std::strncmp(p + 1, "[CDATA[", 7) == 0) {
    p += 8;
    return SkipPast(p, "]]>") ? NodeScan::Skipped : NodeScan::Stopped;
  }
  if (std::strncmp(p + 1, "DOCTYPE", 7) == 0 && IsWhitespace(p[8])) {
    p += 9;
    return SkipDoctype(p) ? NodeScan::Skipped : NodeScan::Stopped;
  }
  // Any other "<!...": skipped up to the next '>'.
  ++p;
  return SkipPast(p, ">") ? NodeScan::Skipped : NodeScan::Stopped;
}

// Reading the tree.

using XmlDocument = rapidxml::xml_document<char>;
using XmlNode = rapidxml::xml_node<char>;

constexpr const char* kComponentNames[] = {"major", "minor", "buildMajor", "buildMinor"};

// The attribute values, still in the caller's buffer, in conversion order.
struct RawValues {
  const char* activeX[4];
  const char* plugin[4];
  const char* checkFrequency;
};

// The first attribute of each component name, or false when one is absent.
bool FindComponents(const XmlNode& element, const char* (&values)[4]) {
  for (int i = 0; i < 4; ++i) {
    const auto* attribute = element.first_attribute(kComponentNames[i]);
    if (attribute == nullptr) return false;
    values[i] = attribute->value();
  }
  return true;
}

// Steps through the schema in its fixed order; the first missing item
// decides the code. Names compare case-sensitively, and only the first
// element or attribute of a name counts, even when a later one would do.
std::optional<EventCode> FindValues(const XmlDocument& document, RawValues& values) {
  const XmlNode* version = document.first_node("version");
  if (version == nullptr) return EventCode::DocumentNoVersion;

  const XmlNode* activeX = version->first_node("ActiveX");
  if (activeX == nullptr) return EventCode::DocumentNoActiveX;
  if (!FindComponents(*activeX, values.activeX)) return EventCode::DocumentActiveXAttributeMissing;

  const XmlNode* plugin = version->first_node("Plugin");
  if (plugin == nullptr) return EventCode::DocumentNoPlugin;
  if (!FindComponents(*plugin, values.plugin)) return EventCode::DocumentPluginAttributeMissing;

  const XmlNode* config = version->first_node("SAUConfig");
  if (config == nullptr) return EventCode::DocumentNoSauConfig;
  const auto* frequency = config->first_attribute("checkFrequency");
  if (frequency == nullptr) return EventCode::DocumentNoCheckFrequency;
  values.checkFrequency = frequency->value();
  return std::nullopt;
}

// strtoul in base 10 with the end position and the error ignored: leading
// white space and a sign are accepted, reading stops at the first
// non-digit, no digits give 0.
//
// The result must be what the shipped program gets from the Windows C run
// time, whose unsigned long has 32 bits: a magnitude above 4294967295 reads
// as 4294967295, and a minus sign then negates modulo 2^32 ("-1" and
// "4294967296" give 4294967295; "-4294967296" gives 1, because the run time
// saturates before it applies the sign). Where unsigned long is wider, the
// same result is rebuilt from the wide one.
std::uint32_t ToNumber(const char* text) {
  errno = 0;
  const unsigned long value = std::strtoul(text, nullptr, 10);
  if constexpr (sizeof(unsigned long) == sizeof(std::uint32_t)) {
    return static_cast<std::uint32_t>(value);
  } else {
    const bool overflow = errno == ERANGE;
    const char* p = text;
    while (std::isspace(static_cast<unsigned char>(*p))) ++p;
    const bool negative = *p == '-';
    // strtoul has already negated a negative value; undo that for the
    // magnitude. Beyond the range of unsigned long it reports only overflow.
    const unsigned long magnitude = overflow ? ~0UL : negative ? 0UL - value : value;
    const std::uint32_t saturated =
        static_cast<std::uint32_t>(std::min<unsigned long>(magnitude, 0xFFFFFFFFUL));
    return negative ? 0U - saturated : saturated;
  }
}

PlayerVersion ToVersion(const char* const (&values)[4]) {
  return PlayerVersion{ToNumber(values[0]), ToNumber(values[1]), ToNumber(values[2]),
                       ToNumber(values[3])};
}

VersionDocumentResult Failure(EventCode code) {
  VersionDocumentResult result;
  result.failure = code;
  return result;
}

}  // namespace

std::size_t ElementNestingDepth(const char* text) noexcept {
  const char* p = text;
  if (static_cast<unsigned char>(p[0]) == 0xEF && static_cast<unsigned char>(p[1]) == 0xBB &&
      static_cast<unsigned char>(p[2]) == 0xBF) {
    p += 3;
  }
  std::size_t open = 0;
  std::size_t deepest = 0;
  for (;;) {
    SkipWhitespace(p);
    if (*p == '\0') return deepest;  // the end: fine at the top, an error inside an element

    if (*p != '<') {
      // Outside the top-level elements only markup may follow; inside one,
      // text runs to the next '<'. References in it never hide a '<'.
      if (open == 0) return deepest;
      while (*p != '<' && *p != '\0') ++p;
      continue;
    }
    ++p;
    if (open > 0 && *p == '/') {
      // An end tag closes the innermost element whatever its name.
      ++p;
      SkipNodeName(p);
      SkipWhitespace(p);
      if (*p != '>') return deepest;
      ++p;
      --open;
      continue;
    }
    switch (ScanNode(p)) {
      case NodeScan::Stopped:
        return deepest;
      case NodeScan::Skipped:
        break;
      case NodeScan::SelfClosed:
        deepest = std::max(deepest, open + 1);
        break;
      case NodeScan::Opened:
        deepest = std::max(deepest, ++open);
        break;
    }
  }
}

VersionDocumentResult ReadVersionDocument(char* text) noexcept {
  RawValues raw{};
  {
    // Created on the heap: the parser's initial node pool, some 64 KB, lives
    // inside the document object.
    std::unique_ptr<XmlDocument> document;
    try {
      document = std::make_unique<XmlDocument>();
    } catch (const std::bad_alloc&) {
      return Failure(EventCode::DocumentNoMemory);
    }

    if (ElementNestingDepth(text) > kMaxElementNesting) {
      return Failure(EventCode::DocumentNotWellFormed);
    }
    try {
      // Default flags: references translated, terminators written, no nodes
      // for declarations, comments, document types or processing
      // instructions, end tag names not compared with start tags.
      document->parse<0>(text);
    } catch (const rapidxml::parse_error&) {
      // Neither the parser's message nor the position is of use to an
      // administrator: the code alone says the server sent something else.
      return Failure(EventCode::DocumentNotWellFormed);
    } catch (const std::bad_alloc&) {
      // The node pool grows while parsing a large text; that memory belongs
      // to the document object too.
      return Failure(EventCode::DocumentNoMemory);
    }

    if (const std::optional<EventCode> missing = FindValues(*document, raw)) {
      return Failure(*missing);
    }
  }  // The tree goes here; the values stay behind in the caller's buffer.

  const PlayerVersion activeX = ToVersion(raw.activeX);
  const PlayerVersion plugin = ToVersion(raw.plugin);
  const std::uint32_t checkFrequency = ToNumber(raw.checkFrequency);

  VersionDocumentResult result;
  try {
    result.document.activeX =
        std::make_unique<AnnouncedVersion>(AnnouncedVersion{activeX, PlayerEdition::ActiveX});
    result.document.plugin =
        std::make_unique<AnnouncedVersion>(AnnouncedVersion{plugin, PlayerEdition::Plugin});
    result.document.checkFrequency = std::make_unique<std::uint32_t>(checkFrequency);
  } catch (const std::bad_alloc&) {
    // Whatever was allocated already goes with `result`.
    return Failure(EventCode::DocumentResultNoMemory);
  }
  return result;
}

}  // namespace velto
