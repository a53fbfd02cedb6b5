// Feeds arbitrary bytes to the walk that finds the content of a signed
// package and takes it out, as a server (or whatever answers in its place)
// could send them.
//
// Besides not reading outside the input or crashing:
// - the walk sees only the head, as the download reads it: when it finds
//   the content, the layout lies inside the message in order, the content
//   begins inside the head and is not empty;
// - the message without its content is the message minus the content and
//   its two headers, give or take the few bytes by which the enclosing
//   lengths shrink, and the walk finds no content in it.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "net/SignedMessageSplit.h"

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const size_t headSize = size < velto::kSignedMessageHeadLimit ? size : velto::kSignedMessageHeadLimit;
  // A copy of the head alone, so that a read beyond it is caught.
  const std::vector<unsigned char> head(data, data + headSize);
  velto::SignedMessageLayout layout;
  if (velto::LocateSignedContent(head.data(), head.size(), size, layout) !=
      velto::SplitResult::Located) {
    return 0;
  }
  Check(layout.messageSize == size);
  Check(layout.signedDataBody <= layout.encapsulated);
  Check(layout.encapsulated < layout.contentTypeBegin);
  Check(layout.contentTypeBegin < layout.contentTypeEnd);
  Check(layout.contentTypeEnd < layout.contentOffset);
  Check(layout.contentOffset < headSize);
  Check(layout.contentSize > 0);
  Check(layout.contentOffset + layout.contentSize == layout.restOffset);
  Check(layout.restOffset <= size);

  const std::vector<unsigned char> detached = velto::DetachedSignedMessage(
      head.data(), head.size(), layout, data + layout.restOffset, size - layout.restOffset);
  Check(!detached.empty());
  const uint64_t removed = layout.restOffset - layout.contentTypeEnd;
  const int64_t difference =
      static_cast<int64_t>(size - removed) - static_cast<int64_t>(detached.size());
  Check(difference >= 0 && difference <= 16);
  velto::SignedMessageLayout again;
  Check(velto::LocateSignedContent(detached.data(), detached.size(), detached.size(), again) !=
        velto::SplitResult::Located);
  return 0;
}
