#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace velto {

// Where the signed content lies in a DER-encoded PKCS #7 signed message, so
// that the message can be handed to crypt32 without its content (detached)
// and the content fed to it in pieces, read from a file, never held whole.
//
// Only the shape a package has is understood: a ContentInfo of type
// signedData whose SignedData encapsulates data (id-data) as one primitive
// OCTET STRING, every length definite, nothing after the message. Anything
// else is refused; the walk reads headers only and checks every length
// against what encloses it. Whether the message is signed, by whom, and
// whether the content matches is crypt32's to decide, not this walk's.
struct SignedMessageLayout {
  // Offsets into the message.
  uint64_t signedDataBody = 0;   // first byte inside SignedData (its version)
  uint64_t encapsulated = 0;     // the encapsulated ContentInfo's header
  uint64_t contentTypeBegin = 0; // its content type (the id-data OID, tag to end)
  uint64_t contentTypeEnd = 0;
  uint64_t contentOffset = 0;    // the content octets
  uint64_t contentSize = 0;
  uint64_t restOffset = 0;       // certificates, CRLs, signer infos: up to the end
  uint64_t messageSize = 0;
};

// How much of the beginning of a message LocateSignedContent needs at most:
// everything up to the content octets lies in it, or the message is refused.
inline constexpr size_t kSignedMessageHeadLimit = 64 * 1024;

// Why a message was refused, in the terms of crypt32's own decoding errors:
// an element other than the one the shape has there, a message that ends
// before its lengths say, or something of another kind (an indefinite or
// over-long length, another content type, empty or constructed content).
enum class SplitResult { Located, BadTag, EndOfData, NotUnderstood };

// Walks the first `headSize` bytes of a message of `messageSize` bytes
// (headSize is min(messageSize, kSignedMessageHeadLimit) or more). Located,
// with `layout` filled, when the message has the shape above and non-empty
// content; otherwise the reason it was refused.
[[nodiscard]] SplitResult LocateSignedContent(const unsigned char* head, size_t headSize,
                                       uint64_t messageSize, SignedMessageLayout& layout);

// The message of `layout` with its content left out: the same signed data,
// its encapsulated ContentInfo reduced to the content type, the lengths of
// what enclosed the content shortened to match. `head` is the beginning of
// the message as given to LocateSignedContent; `rest` the bytes from
// layout.restOffset to the end. Empty when the pieces do not fit the layout.
[[nodiscard]] std::vector<unsigned char> DetachedSignedMessage(const unsigned char* head,
                                                               size_t headSize,
                                                               const SignedMessageLayout& layout,
                                                               const unsigned char* rest,
                                                               size_t restSize);

}  // namespace velto
