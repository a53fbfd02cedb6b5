#include "net/ParseVersionDocument.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/UniqueResource.h"
#include "common/TestSupport.h"
#include "log/EventLog.h"

namespace velto {
namespace {

constexpr char kDocument[] =
    "<?xml version=\"1.0\"?>\n<version>\n"
    "  <Plugin major=\"11\" minor=\"3\" buildMajor=\"300\" buildMinor=\"236\"/>\n"
    "  <SAUConfig checkFrequency=\"7\"/>\n"
    "  <ActiveX major=\"11\" minor=\"2\" buildMajor=\"202\" buildMinor=\"235\"/>\n"
    "</version>\n";

std::vector<char> Buffer(const std::string& text) {
  std::vector<char> buffer(text.begin(), text.end());
  buffer.push_back('\0');
  return buffer;
}

// Verbose logging on, so that the warnings are written, in a fresh current
// directory that has the log's folder.
class ParseVersionDocumentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VerboseLogging = true;
    test::CreateDirectories(scratch_ / L"Quorvani\\Velto");
  }
  void TearDown() override { VerboseLogging = false; }

  std::vector<std::wstring> Records() const { return test::LogRecords(scratch_ / kLogFilePath); }

  void ExpectSlotsNull(const std::string& what) const {
    EXPECT_EQ(activeX_, nullptr) << what;
    EXPECT_EQ(plugin_, nullptr) << what;
    EXPECT_EQ(checkFrequency_, nullptr) << what;
  }

  test::ScratchDirectory scratch_;
  test::CurrentDirectoryScope cwd_{scratch_.path()};
  std::unique_ptr<AnnouncedVersion> activeX_;
  std::unique_ptr<AnnouncedVersion> plugin_;
  std::unique_ptr<std::uint32_t> checkFrequency_;
};

TEST_F(ParseVersionDocumentTest, AcceptedDocumentFillsTheSlotsAndLogsNothing) {
  std::vector<char> buffer = Buffer(kDocument);
  ASSERT_TRUE(ParseVersionDocument(buffer.data(), activeX_, plugin_, checkFrequency_));
  ASSERT_NE(activeX_, nullptr);
  ASSERT_NE(plugin_, nullptr);
  ASSERT_NE(checkFrequency_, nullptr);
  EXPECT_EQ(activeX_->version, (PlayerVersion{11, 2, 202, 235}));
  EXPECT_EQ(activeX_->edition, PlayerEdition::ActiveX);
  EXPECT_EQ(plugin_->version, (PlayerVersion{11, 3, 300, 236}));
  EXPECT_EQ(plugin_->edition, PlayerEdition::Plugin);
  EXPECT_EQ(*checkFrequency_, 7u);
  EXPECT_TRUE(Records().empty());
}

TEST_F(ParseVersionDocumentTest, RejectionLogsItsCodeAloneAsAWarning) {
  const struct {
    const char* text;
    const wchar_t* record;
  } cases[] = {
      {"<html><body><p>Service Unavailable</body></html>", L"[warning] 1431"},
      {"", L"[warning] 1411"},
      {"<version><SAUConfig checkFrequency=\"1\"/></version>", L"[warning] 1437"},
      {"<version><ActiveX major=\"1\" minor=\"1\" buildMajor=\"1\" buildMinor=\"1\"/>"
       "<Plugin major=\"1\" minor=\"1\" buildMajor=\"1\" buildMinor=\"1\"/>"
       "<SAUConfig/></version>",
       L"[warning] 1436"},
  };
  std::vector<std::wstring> expected;
  for (const auto& c : cases) {
    std::vector<char> buffer = Buffer(c.text);
    EXPECT_FALSE(ParseVersionDocument(buffer.data(), activeX_, plugin_, checkFrequency_)) << c.text;
    ExpectSlotsNull(c.text);
    expected.push_back(c.record);
    EXPECT_EQ(Records(), expected) << c.text;
  }
}

TEST_F(ParseVersionDocumentTest, NullTextIsRefusedSilently) {
  EXPECT_FALSE(ParseVersionDocument(nullptr, activeX_, plugin_, checkFrequency_));
  ExpectSlotsNull("null text");
  EXPECT_TRUE(Records().empty());
}

struct ThreadParse {
  char* text;
  bool accepted = true;
  bool finished = false;
};

DWORD WINAPI ParseOnThread(void* parameter) {
  auto* parse = static_cast<ThreadParse*>(parameter);
  std::unique_ptr<AnnouncedVersion> activeX;
  std::unique_ptr<AnnouncedVersion> plugin;
  std::unique_ptr<std::uint32_t> checkFrequency;
  parse->accepted = ParseVersionDocument(parse->text, activeX, plugin, checkFrequency);
  parse->finished = true;
  return 0;
}

TEST_F(ParseVersionDocumentTest, DeeplyNestedDocumentOnAThreadWithTheDefaultStack) {
  // The service parses on a thread with the executable's default stack.
  // Unguarded, the parser's recursion overflows it long before 100,000
  // levels, and the thread or the whole process is gone.
  std::string text;
  for (int i = 0; i < 100000; ++i) text += "<a>";
  for (int i = 0; i < 100000; ++i) text += "</a>";
  std::vector<char> buffer = Buffer(text);
  ThreadParse parse{buffer.data()};

  UniqueHandle thread(::CreateThread(nullptr, 0, ParseOnThread, &parse, 0, nullptr));
  ASSERT_TRUE(thread);
  ASSERT_EQ(::WaitForSingleObject(thread.get(), 60000), WAIT_OBJECT_0);
  EXPECT_TRUE(parse.finished);
  EXPECT_FALSE(parse.accepted);
  EXPECT_EQ(Records(), std::vector<std::wstring>{L"[warning] 1431"});
}

}  // namespace
}  // namespace velto
