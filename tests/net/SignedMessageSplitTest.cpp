#include "net/SignedMessageSplit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velto {
namespace {

using Bytes = std::vector<unsigned char>;

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// One element in DER: tag, minimal length, value.
Bytes Der(unsigned char tag, const Bytes& value) {
  Bytes out = {tag};
  const size_t n = value.size();
  if (n < 0x80) {
    out.push_back(static_cast<unsigned char>(n));
  } else {
    Bytes length;
    for (size_t rest = n; rest > 0; rest >>= 8) length.insert(length.begin(), rest & 0xFF);
    out.push_back(static_cast<unsigned char>(0x80 | length.size()));
    out = out + length;
  }
  return out + value;
}

const Bytes kSignedData = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x02};
const Bytes kData = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x01};
const Bytes kVersionAndAlgorithms =
    Der(0x02, {1}) + Der(0x31, Der(0x30, Der(0x06, {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04,
                                                    0x02, 0x01})));
// Stands for the certificates and signer infos: the walk copies them unread.
const Bytes kRest = Der(0xA0, Bytes(150, 0xCE)) + Der(0x31, Der(0x30, Der(0x02, {1})));

// A package's shape around `encapsulated`, the encapsulated ContentInfo.
Bytes Message(const Bytes& encapsulated) {
  return Der(0x30, Der(0x06, kSignedData) +
                       Der(0xA0, Der(0x30, kVersionAndAlgorithms + encapsulated + kRest)));
}

Bytes WithContent(const Bytes& content) {
  return Message(Der(0x30, Der(0x06, kData) + Der(0xA0, Der(0x04, content))));
}

SplitResult Locate(const Bytes& message, SignedMessageLayout& layout) {
  return LocateSignedContent(message.data(), message.size(), message.size(), layout);
}

TEST(SignedMessageSplit, FindsTheContentAndLeavesItOut) {
  // 200 bytes of content: long-form lengths on every enclosing element.
  const Bytes content(200, 0x5A);
  const Bytes message = WithContent(content);
  SignedMessageLayout layout;
  ASSERT_EQ(Locate(message, layout), SplitResult::Located);
  EXPECT_EQ(layout.contentSize, content.size());
  EXPECT_EQ(Bytes(message.begin() + layout.contentOffset,
                  message.begin() + layout.contentOffset + layout.contentSize),
            content);
  EXPECT_EQ(layout.restOffset, message.size() - kRest.size());

  const Bytes detached =
      DetachedSignedMessage(message.data(), message.size(), layout,
                            message.data() + layout.restOffset, message.size() - layout.restOffset);
  EXPECT_EQ(detached, Message(Der(0x30, Der(0x06, kData))))
      << "the same message with the content type alone encapsulated, every length shortened";

  // The download reads only the head: the content may lie beyond it.
  const Bytes large = WithContent(Bytes(kSignedMessageHeadLimit + 10, 1));
  EXPECT_EQ(LocateSignedContent(large.data(), kSignedMessageHeadLimit, large.size(), layout),
            SplitResult::Located);
  EXPECT_EQ(layout.contentSize, kSignedMessageHeadLimit + 10);
  // Rest bytes that do not fit the layout make nothing.
  EXPECT_TRUE(DetachedSignedMessage(large.data(), kSignedMessageHeadLimit, layout,
                                    large.data() + layout.restOffset, 3)
                  .empty());
}

TEST(SignedMessageSplit, RefusesWhatIsNotAPackagesShape) {
  const Bytes good = WithContent({'M', 'Z'});
  Bytes trailing = good;
  trailing.push_back(0);
  Bytes indefinite = good;
  indefinite[1] = 0x80;
  Bytes longLength = {0x30, 0x85, 0, 0, 0, 0, 0};
  const struct {
    const char* what;
    Bytes message;
    SplitResult result;
  } cases[] = {
      {"a text page", Bytes({'<', 'h', 't', 'm', 'l', '>'}), SplitResult::BadTag},
      {"nothing", Bytes(), SplitResult::EndOfData},
      {"cut short", Bytes(good.begin(), good.begin() + good.size() / 2), SplitResult::EndOfData},
      {"a header cut short", Bytes({0x30}), SplitResult::EndOfData},
      {"bytes after the message", trailing, SplitResult::NotUnderstood},
      {"an indefinite length", indefinite, SplitResult::NotUnderstood},
      {"a length of five octets", longLength, SplitResult::NotUnderstood},
      {"another kind of message",
       Der(0x30, Der(0x06, kData) + Der(0xA0, Der(0x04, {1}))), SplitResult::NotUnderstood},
      {"another content type",
       Message(Der(0x30, Der(0x06, kSignedData) + Der(0xA0, Der(0x04, {1})))),
       SplitResult::NotUnderstood},
      {"no content (detached)", Message(Der(0x30, Der(0x06, kData))), SplitResult::EndOfData},
      {"empty content", WithContent({}), SplitResult::NotUnderstood},
      {"content in constructed pieces",
       Message(Der(0x30, Der(0x06, kData) + Der(0xA0, Der(0x24, Der(0x04, {1}))))),
       SplitResult::BadTag},
      {"something after the content",
       Message(Der(0x30, Der(0x06, kData) + Der(0xA0, Der(0x04, {1}) + Der(0x04, {2})))),
       SplitResult::NotUnderstood},
      {"a content length beyond its wrapper",
       Message(Der(0x30, Der(0x06, kData) + Der(0xA0, Bytes({0x04, 0x05, 1})))),
       SplitResult::EndOfData},
  };
  for (const auto& c : cases) {
    SignedMessageLayout layout;
    EXPECT_EQ(Locate(c.message, layout), c.result) << c.what;
  }
  // The content must begin inside the head the download reads: a message
  // whose headers run on beyond it is not one the walk knows.
  const Bytes padded = Message(Der(0x30, Der(0x06, kData) + Der(0xA0, Der(0x04, {1}))));
  SignedMessageLayout layout;
  EXPECT_EQ(LocateSignedContent(padded.data(), 20, padded.size(), layout),
            SplitResult::NotUnderstood);
}

}  // namespace
}  // namespace velto
