#include "net/SignedMessageSplit.h"

#include <cstring>

namespace velto {

namespace {

// 1.2.840.113549.1.7.2 (signedData) and 1.2.840.113549.1.7.1 (data).
constexpr unsigned char kSignedDataOid[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x02};
constexpr unsigned char kDataOid[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x01};

constexpr unsigned char kSequence = 0x30;
constexpr unsigned char kSet = 0x31;
constexpr unsigned char kInteger = 0x02;
constexpr unsigned char kOctetString = 0x04;
constexpr unsigned char kObjectId = 0x06;
constexpr unsigned char kExplicit0 = 0xA0;

// One element: its tag and where its header, value and end lie (offsets
// into the message).
struct Element {
  unsigned char tag = 0;
  uint64_t header = 0;
  uint64_t value = 0;
  uint64_t end = 0;
};

// The element whose header begins at `at`, which must end by `limit` (the
// end of what encloses it). Its header must lie within the head; its value
// need not. A header that reaches past the head, when the head is not the
// whole message, is not understood: no package has one that long.
SplitResult ReadElement(const unsigned char* head, size_t headSize, uint64_t messageSize,
                        uint64_t at, uint64_t limit, unsigned char expectedTag,
                        Element& element) {
  const auto beyond = [&](uint64_t offset) {
    if (offset < limit && offset < headSize) return SplitResult::Located;
    return offset >= messageSize || headSize == messageSize ? SplitResult::EndOfData
                                                           : SplitResult::NotUnderstood;
  };
  if (beyond(at) != SplitResult::Located) return beyond(at);
  element.header = at;
  element.tag = head[at];
  if (element.tag != expectedTag) return SplitResult::BadTag;
  uint64_t p = at + 1;
  if (beyond(p) != SplitResult::Located) return beyond(p);
  const unsigned char first = head[p++];
  uint64_t length = first;
  if (first >= 0x80) {
    const unsigned count = first & 0x7Fu;
    // Indefinite (BER, never DER), or longer than any package can be.
    if (count == 0 || count > 4) return SplitResult::NotUnderstood;
    if (beyond(p + count - 1) != SplitResult::Located) return beyond(p + count - 1);
    length = 0;
    for (unsigned i = 0; i < count; ++i) length = (length << 8) | head[p++];
  }
  if (length > limit - p) return SplitResult::EndOfData;
  element.value = p;
  element.end = p + length;
  return SplitResult::Located;
}

// The element's value lies in the head and is exactly `expected`.
template <size_t N>
bool ValueIs(const unsigned char* head, size_t headSize, const Element& element,
             const unsigned char (&expected)[N]) {
  return element.end <= headSize && element.end - element.value == N &&
         std::memcmp(head + element.value, expected, N) == 0;
}

void AppendLength(std::vector<unsigned char>& out, uint64_t length) {
  if (length < 0x80) {
    out.push_back(static_cast<unsigned char>(length));
    return;
  }
  unsigned char bytes[8];
  int count = 0;
  while (length > 0) {
    bytes[count++] = static_cast<unsigned char>(length & 0xFF);
    length >>= 8;
  }
  out.push_back(static_cast<unsigned char>(0x80 | count));
  while (count > 0) out.push_back(bytes[--count]);
}

// tag, length, value: the value already in `value`.
std::vector<unsigned char> Wrap(unsigned char tag, const std::vector<unsigned char>& value) {
  std::vector<unsigned char> out;
  out.reserve(value.size() + 6);
  out.push_back(tag);
  AppendLength(out, value.size());
  out.insert(out.end(), value.begin(), value.end());
  return out;
}

}  // namespace

SplitResult LocateSignedContent(const unsigned char* head, size_t headSize, uint64_t messageSize,
                                SignedMessageLayout& layout) {
  if (head == nullptr || messageSize == 0) return SplitResult::EndOfData;
  if (headSize > messageSize) headSize = static_cast<size_t>(messageSize);
  SplitResult result = SplitResult::Located;
  // Each step reads one element inside the one before; the first refusal ends the walk.
  const auto read = [&](uint64_t at, uint64_t limit, unsigned char tag, Element& element) {
    if (result == SplitResult::Located) {
      result = ReadElement(head, headSize, messageSize, at, limit, tag, element);
    }
    return result == SplitResult::Located;
  };
  const auto require = [&](bool condition) {
    if (result == SplitResult::Located && !condition) result = SplitResult::NotUnderstood;
    return result == SplitResult::Located;
  };

  // ContentInfo ::= SEQUENCE { contentType, [0] EXPLICIT content }, and
  // nothing after it.
  Element info, type, explicitContent, signedData;
  if (read(0, messageSize, kSequence, info) && info.end < messageSize) {
    result = SplitResult::NotUnderstood;
  }
  read(info.value, info.end, kObjectId, type);
  require(ValueIs(head, headSize, type, kSignedDataOid));
  read(type.end, info.end, kExplicit0, explicitContent);
  require(explicitContent.end == info.end);
  // SignedData ::= SEQUENCE { version, digestAlgorithms, encapContentInfo,
  // [0] certificates OPTIONAL, [1] crls OPTIONAL, signerInfos }
  read(explicitContent.value, explicitContent.end, kSequence, signedData);
  require(signedData.end == explicitContent.end);
  Element version, algorithms, encapsulated;
  read(signedData.value, signedData.end, kInteger, version);
  read(version.end, signedData.end, kSet, algorithms);
  read(algorithms.end, signedData.end, kSequence, encapsulated);
  // EncapsulatedContentInfo ::= SEQUENCE { id-data, [0] EXPLICIT OCTET
  // STRING }: the content present, primitive and not empty.
  Element contentType, wrapper, octets;
  read(encapsulated.value, encapsulated.end, kObjectId, contentType);
  require(ValueIs(head, headSize, contentType, kDataOid));
  read(contentType.end, encapsulated.end, kExplicit0, wrapper);
  require(wrapper.end == encapsulated.end);
  read(wrapper.value, wrapper.end, kOctetString, octets);
  require(octets.end == wrapper.end && octets.end > octets.value);
  if (result != SplitResult::Located) return result;

  layout.signedDataBody = signedData.value;
  layout.encapsulated = encapsulated.header;
  layout.contentTypeBegin = contentType.header;
  layout.contentTypeEnd = contentType.end;
  layout.contentOffset = octets.value;
  layout.contentSize = octets.end - octets.value;
  layout.restOffset = encapsulated.end;
  layout.messageSize = messageSize;
  return SplitResult::Located;
}

std::vector<unsigned char> DetachedSignedMessage(const unsigned char* head, size_t headSize,
                                                 const SignedMessageLayout& layout,
                                                 const unsigned char* rest, size_t restSize) {
  if (head == nullptr || layout.contentTypeEnd > headSize ||
      layout.signedDataBody > layout.encapsulated ||
      layout.contentTypeBegin > layout.contentTypeEnd ||
      layout.restOffset > layout.messageSize ||
      restSize != layout.messageSize - layout.restOffset || (restSize > 0 && rest == nullptr)) {
    return {};
  }
  std::vector<unsigned char> encapsulated(head + layout.contentTypeBegin,
                                          head + layout.contentTypeEnd);
  std::vector<unsigned char> body(head + layout.signedDataBody, head + layout.encapsulated);
  const std::vector<unsigned char> reduced = Wrap(kSequence, encapsulated);
  body.insert(body.end(), reduced.begin(), reduced.end());
  if (restSize > 0) body.insert(body.end(), rest, rest + restSize);

  std::vector<unsigned char> info = {kObjectId, sizeof(kSignedDataOid)};
  info.insert(info.end(), std::begin(kSignedDataOid), std::end(kSignedDataOid));
  const std::vector<unsigned char> content = Wrap(kExplicit0, Wrap(kSequence, body));
  info.insert(info.end(), content.begin(), content.end());
  return Wrap(kSequence, info);
}

}  // namespace velto
