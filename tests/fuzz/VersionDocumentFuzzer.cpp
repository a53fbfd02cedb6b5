// Feeds arbitrary bytes to the version document reader, as a server (or
// whatever answers in its place) could send them.
//
// Besides not crashing or hanging:
// - a result is either three objects or one code of the document's own;
// - accepted values are what the 32-bit Windows strtoul gives for the first
//   attributes of the first elements, recomputed here independently;
// - the nesting scan that guards the parser's recursion agrees with the
//   parser: it reports exactly the depth of every tree the parser builds,
//   and the parser fails exactly where the reader reports a parse error.
#include <rapidxml.hpp>

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "net/VersionDocument.h"

namespace {

using velto::EventCode;

// Base 10, white space and a sign first, digits to the first non-digit; the
// magnitude saturates at 2^32 - 1 before a minus sign negates it.
std::uint32_t ExpectedNumber(const char* text) {
  while (std::isspace(static_cast<unsigned char>(*text))) ++text;
  const bool negative = *text == '-';
  if (*text == '-' || *text == '+') ++text;
  std::uint64_t magnitude = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    magnitude = magnitude * 10 + static_cast<std::uint64_t>(*text - '0');
    if (magnitude > 0xFFFFFFFFu) magnitude = 0xFFFFFFFFu + 1ull;
  }
  const std::uint32_t saturated =
      magnitude > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(magnitude);
  return negative ? 0u - saturated : saturated;
}

std::size_t TreeDepth(const rapidxml::xml_node<char>* root) {
  std::size_t deepest = 0;
  std::size_t depth = 0;
  const rapidxml::xml_node<char>* node = root->first_node();
  while (node != nullptr) {
    if (node->type() == rapidxml::node_element && depth + 1 > deepest) deepest = depth + 1;
    if (const auto* child = node->first_node()) {
      ++depth;
      node = child;
      continue;
    }
    while (node != nullptr && node->next_sibling() == nullptr) {
      node = node->parent();
      if (node == root) return deepest;
      --depth;
    }
    if (node != nullptr) node = node->next_sibling();
  }
  return deepest;
}

velto::PlayerVersion ExpectedVersion(const rapidxml::xml_node<char>& element) {
  return velto::PlayerVersion{ExpectedNumber(element.first_attribute("major")->value()),
                              ExpectedNumber(element.first_attribute("minor")->value()),
                              ExpectedNumber(element.first_attribute("buildMajor")->value()),
                              ExpectedNumber(element.first_attribute("buildMinor")->value())};
}

bool IsDocumentCode(EventCode code) {
  switch (code) {
    case EventCode::DocumentNoMemory:
    case EventCode::DocumentNoVersion:
    case EventCode::DocumentResultNoMemory:
    case EventCode::DocumentNotWellFormed:
    case EventCode::DocumentActiveXAttributeMissing:
    case EventCode::DocumentPluginAttributeMissing:
    case EventCode::DocumentNoCheckFrequency:
    case EventCode::DocumentNoActiveX:
    case EventCode::DocumentNoPlugin:
    case EventCode::DocumentNoSauConfig:
      return true;
    default:
      return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<char> text(data, data + size);
  text.push_back('\0');
  std::vector<char> copy = text;

  const std::size_t depth = velto::ElementNestingDepth(text.data());
  const velto::VersionDocumentResult result = velto::ReadVersionDocument(text.data());
  const velto::VersionDocument& document = result.document;

  if (result.ok()) {
    if (!document.activeX || !document.plugin || !document.checkFrequency) std::abort();
    if (document.activeX->edition != velto::PlayerEdition::ActiveX) std::abort();
    if (document.plugin->edition != velto::PlayerEdition::Plugin) std::abort();
  } else {
    if (document.activeX || document.plugin || document.checkFrequency) std::abort();
    if (!IsDocumentCode(*result.failure)) std::abort();
    if (*result.failure == EventCode::DocumentNoMemory ||
        *result.failure == EventCode::DocumentResultNoMemory) {
      std::abort();  // nothing here runs out of memory
    }
  }
  const bool tooDeep = depth > velto::kMaxElementNesting;
  if (tooDeep && result.failure != EventCode::DocumentNotWellFormed) std::abort();
  // The parser on its own, on a fresh copy, as deep as this thread's stack
  // safely allows even in an unoptimised build.
  if (depth > 2000) return 0;
  rapidxml::xml_document<char> reference;
  try {
    reference.parse<0>(copy.data());
  } catch (const rapidxml::parse_error&) {
    if (result.failure != EventCode::DocumentNotWellFormed) std::abort();
    return 0;
  }
  if (TreeDepth(&reference) != depth) std::abort();
  if (!tooDeep && result.failure == EventCode::DocumentNotWellFormed) std::abort();

  if (result.ok()) {
    const auto* version = reference.first_node("version");
    if (document.activeX->version != ExpectedVersion(*version->first_node("ActiveX"))) std::abort();
    if (document.plugin->version != ExpectedVersion(*version->first_node("Plugin"))) std::abort();
    const auto* frequency = version->first_node("SAUConfig")->first_attribute("checkFrequency");
    if (*document.checkFrequency != ExpectedNumber(frequency->value())) std::abort();
  }
  return 0;
}
