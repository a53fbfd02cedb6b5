/*
 * Runs FetchVersionDocument against a local HTTPS server and checks its result, the three values
 * it fills and the exact warning and error records it logs. The fixture publishes a valid document
 * and points the global settings at the server; a test then changes the body, the fault, the host
 * or the WinHTTP layer before it calls Fetch. The log and the server's faults last for a whole
 * test, so tests that fetch several times delete the log and set the fault anew in between.
 */
#include "net/FetchVersionDocument.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/ServedFiles.h"
#include "common/TestSupport.h"
#include "net/RecordingWinHttp.h"
#include "log/EventLog.h"
#include "update/UpdateSettings.h"

namespace velto {
namespace {

using test::RecordingWinHttp;
using test::TestServer;

const std::string kValidDocument =
    "<?xml version=\"1.0\"?>\n"
    "<version>\n"
    "  <ActiveX major=\"11\" minor=\"2\" buildMajor=\"202\" buildMinor=\"235\"/>\n"
    "  <Plugin major=\"11\" minor=\"3\" buildMajor=\"300\" buildMinor=\"1\"/>\n"
    "  <SAUConfig checkFrequency=\"2\"/>\n"
    "</version>\n";

// The real WinHTTP against the update server stand-in on "localhost", with
// verbose logging on so that every code shows.
class FetchVersionDocumentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::CreateDirectories(scratch_ / L"Quorvani\\Velto");
    VerboseLogging = true;
    TheUpdateSettings().primaryHost = TestServer::kHost;
    server_.Publish(test::kServedDocument, kValidDocument);
  }
  // VerboseLogging and the settings are globals that outlive the fixture. This also runs after a
  // failed ASSERT, so the next test starts from the built-in host either way.
  void TearDown() override {
    VerboseLogging = false;
    TheUpdateSettings().primaryHost = kBuiltInPrimaryHost;
  }

  // Passing a RecordingWinHttp lets a test inspect the request or make one call fail. The results
  // land in the fixture's members, so they last from one Fetch to the next within a test.
  bool Fetch(WinHttpApi& http = RealWinHttp()) {
    return FetchVersionDocument(TheUpdateSettings().primaryHost, activeX_, plugin_, frequency_, http);
  }
  void ExpectSlotsEmpty() {
    EXPECT_EQ(activeX_, nullptr);
    EXPECT_EQ(plugin_, nullptr);
    EXPECT_EQ(frequency_, nullptr);
  }
  std::vector<std::wstring> Records() { return test::LogRecords(scratch_ / kLogFilePath); }

  // cwd_ is built from scratch_'s path, so scratch_ has to be declared first. Destruction runs in
  // reverse, which ends cwd_ before the directory it refers to.
  test::ScratchDirectory scratch_;
  test::CurrentDirectoryScope cwd_{scratch_.path()};
  TestServer server_;
  std::unique_ptr<AnnouncedVersion> activeX_, plugin_;
  std::unique_ptr<std::uint32_t> frequency_;
};

TEST_F(FetchVersionDocumentTest, FetchesAndParsesTheDocumentOverHttps) {
  RecordingWinHttp http;
  ASSERT_TRUE(Fetch(http));
  // The ASSERT forms leave the test at once, so the dereferences below cannot reach a null
  // pointer.
  ASSERT_NE(activeX_, nullptr);
  ASSERT_NE(plugin_, nullptr);
  ASSERT_NE(frequency_, nullptr);
  EXPECT_EQ(activeX_->edition, PlayerEdition::ActiveX);
  // The extra parentheses are needed: the preprocessor would take the commas inside the braces as
  // separators between macro arguments.
  EXPECT_TRUE((activeX_->version == PlayerVersion{11, 2, 202, 235}));
  EXPECT_EQ(plugin_->edition, PlayerEdition::Plugin);
  EXPECT_TRUE((plugin_->version == PlayerVersion{11, 3, 300, 1}));
  EXPECT_EQ(*frequency_, 2u);
  EXPECT_TRUE(Records().empty());

  EXPECT_EQ(http.agent, L"Get Velto Player version xml/1.0");
  EXPECT_EQ(http.accessType, static_cast<DWORD>(WINHTTP_ACCESS_TYPE_DEFAULT_PROXY));
  EXPECT_EQ(http.openFlags, 0u) << "synchronous";
  EXPECT_EQ(http.host, L"localhost");
  EXPECT_EQ(http.port, 443);
  EXPECT_EQ(http.verb, L"GET");
  EXPECT_EQ(http.object, L"/pub/veltoplayer/update/current/sau/11/xml/version.xml");
  // Port 443 alone does not turn on TLS in WinHTTP; this request flag does, so both are checked.
  EXPECT_EQ(http.requestFlags, static_cast<DWORD>(WINHTTP_FLAG_SECURE));
}

TEST_F(FetchVersionDocumentTest, AnErrorStatusWithAValidBodyIsAccepted) {
  // The status is 500 but the body is still the valid document, and the fetch succeeds: the body
  // decides, not the status.
  server_.SetFault(test::kServedDocument, R"({"status": 500})");
  EXPECT_TRUE(Fetch());
  ASSERT_NE(frequency_, nullptr);
  EXPECT_EQ(*frequency_, 2u);
}

TEST_F(FetchVersionDocumentTest, BodiesThatAreNoDocumentAreRejected) {
  const struct {
    const char* what;
    std::string body;
    const char* fault;
    std::vector<std::wstring> records;
  } cases[] = {
      {"empty body", kValidDocument, R"({"empty": true})",
       {L"[warning] 1411", L"[warning] 1409"}},
      {"missing file: the server's well-formed error page", "", nullptr,
       {L"[warning] 1411", L"[warning] 1409"}},
      {"an error page that is not XML", "<html><body>Not found<br></body></html>",
       R"({"status": 404})", {L"[warning] 1431", L"[warning] 1409"}},
  };
  // The slots are not reset between cases. They start out null and every case is expected to fail,
  // so they have to be null after each one.
  for (const auto& c : cases) {
    ::DeleteFileW((scratch_ / kLogFilePath).c_str());
    if (c.body.empty()) {
      ::DeleteFileW(server_.PathOf(test::kServedDocument).c_str());
    } else {
      server_.Publish(test::kServedDocument, c.body);
    }
    // Only cases with a fault set one. The missing file case has none and would inherit the empty
    // body fault of the case before it, were that not cleared at the end of the pass.
    if (c.fault) server_.SetFault(test::kServedDocument, c.fault);
    EXPECT_FALSE(Fetch()) << c.what;
    ExpectSlotsEmpty();
    EXPECT_EQ(Records(), c.records) << c.what;
    server_.ClearFault(test::kServedDocument);
  }
}

// A document of the longest length taken is read and parsed; one byte more,
// however it is sent, or a body that never ends, fails unparsed.
TEST_F(FetchVersionDocumentTest, ABodyBeyondTheLongestDocumentIsRefused) {
  // Spaces after the root element are legal XML, so the padded document stays valid at any length.
  // size must not be below the document's own length, or the unsigned subtraction wraps to a huge
  // count.
  const auto padded = [](std::size_t size) {
    return kValidDocument + std::string(size - kValidDocument.size(), ' ');
  };
  // In chunks of 1000 bytes, 65536 bytes arrive as 65 full chunks and one of 536, so the limit has
  // to hold for the sum of the chunks and not for a single one. A chunked response also announces
  // no total length, so the excess shows only while reading.
  const struct {
    const char* what;
    std::string body;
    const char* fault;
    bool accepted;
  } cases[] = {
      {"64 KiB", padded(kMaxVersionDocumentSize), nullptr, true},
      {"64 KiB in chunks", padded(kMaxVersionDocumentSize), R"({"chunked": true, "chunk_size": 1000})", true},
      {"64 KiB and one byte", padded(kMaxVersionDocumentSize + 1), nullptr, false},
      {"64 KiB and one byte in chunks", padded(kMaxVersionDocumentSize + 1),
       R"({"chunked": true, "chunk_size": 1000})", false},
      {"endless", kValidDocument, R"({"endless": true})", false},
  };
  for (const auto& c : cases) {
    server_.Publish(test::kServedDocument, c.body);
    if (c.fault != nullptr) {
      server_.SetFault(test::kServedDocument, c.fault);
    } else {
      server_.ClearFault(test::kServedDocument);
    }
    ::DeleteFileW((scratch_ / kLogFilePath).c_str());
    // The accepted cases fill the slots. Without a reset, the first refused case would find their
    // values and fail ExpectSlotsEmpty.
    activeX_.reset();
    plugin_.reset();
    frequency_.reset();
    EXPECT_EQ(Fetch(), c.accepted) << c.what;
    if (c.accepted) {
      EXPECT_TRUE(Records().empty()) << c.what;
      EXPECT_NE(frequency_, nullptr) << c.what;
    } else {
      // Neither 1411 nor 1409, which follow a body without a version element, may appear here: the
      // oversized body never gets as far as the parser.
      EXPECT_EQ(Records(), (std::vector<std::wstring>{L"[error] 1208 65536", L"[warning] 1408"}))
          << c.what;
      ExpectSlotsEmpty();
    }
  }
}

TEST_F(FetchVersionDocumentTest, AZeroByteEndsItsChunkButNotTheBody) {
  // The first chunk ends in a zero byte and a bogus Plugin element; the
  // real elements follow in later chunks. Were the bytes after the zero
  // kept, the bogus Plugin (no attributes) would be the first one and fail.
  const std::string head = "<version>\n";
  // The explicit length of 10 covers the zero byte and the nine characters after it. Without it
  // the string would end at the zero and be empty.
  const std::string tail = std::string("\0<Plugin/>", 10);
  const std::string rest = kValidDocument.substr(kValidDocument.find("  <ActiveX"));
  const std::string body = head + tail + rest;
  server_.Publish(test::kServedDocument, body);
  // head and tail are 10 bytes each, so the chunk size is 20 and the first chunk ends exactly
  // after the bogus element. The next one starts with the real ActiveX element.
  server_.SetFault(test::kServedDocument, R"({"chunked": true, "chunk_size": )" +
                                  std::to_string(head.size() + tail.size()) + "}");
  EXPECT_TRUE(Fetch());
  ASSERT_NE(plugin_, nullptr);
  EXPECT_TRUE((plugin_->version == PlayerVersion{11, 3, 300, 1}));
}

TEST_F(FetchVersionDocumentTest, NoServerLogsTheFailingStepAndEveryLaterCheck) {
  // WinHttpConnect does not contact the host yet, so an unreachable one first shows when the
  // request is sent, as 1403. 12029 is ERROR_WINHTTP_CANNOT_CONNECT and 12007 is
  // ERROR_WINHTTP_NAME_NOT_RESOLVED.
  const struct {
    const wchar_t* host;
    const wchar_t* firstRecord;
  } cases[] = {
      {L"127.0.0.2", L"[warning] 1403 12029"},                   // nothing listens there
      {L"no-such-host.invalid", L"[warning] 1403 12007"},        // the name does not resolve
  };
  for (const auto& c : cases) {
    ::DeleteFileW((scratch_ / kLogFilePath).c_str());
    TheUpdateSettings().primaryHost = c.host;
    EXPECT_FALSE(Fetch());
    ExpectSlotsEmpty();
    const std::vector<std::wstring> records = Records();
    ASSERT_EQ(records.size(), 3u) << testing::PrintToString(records);
    EXPECT_EQ(records[0], c.firstRecord);
    // rfind from position 0 is a prefix test. The error code after 1407 is left open, since it is
    // only what a later check found.
    EXPECT_EQ(records[1].rfind(L"[warning] 1407 ", 0), 0u) << testing::PrintToString(records[1]);
    EXPECT_EQ(records[2], L"[warning] 1408");
  }
}

TEST_F(FetchVersionDocumentTest, AnUntrustedCertificateIsRefused) {
  server_.UseUntrustedCertificate(true);
  EXPECT_FALSE(Fetch());
  ExpectSlotsEmpty();
  const std::vector<std::wstring> records = Records();
  ASSERT_EQ(records.size(), 3u) << testing::PrintToString(records);
  // 12157 is ERROR_WINHTTP_SECURE_CHANNEL_ERROR: the handshake fails while sending, so the request
  // gets no response.
  EXPECT_EQ(records[0], L"[warning] 1403 12157");
  EXPECT_EQ(records[2], L"[warning] 1408") << "nothing is parsed";
}

TEST_F(FetchVersionDocumentTest, EachFailingCallIsFollowedByTheLaterChecks) {
  using Call = RecordingWinHttp::Call;
  // The checks run in a fixed order and none is skipped after a failure. Each row therefore starts
  // one step later and is one record shorter, from six records for Open down to two for Receive.
  const struct {
    Call call;
    std::vector<std::wstring> records;
  } cases[] = {
      {Call::Open, {L"[warning] 1400 8", L"[warning] 1401", L"[warning] 1402", L"[warning] 1403",
                    L"[warning] 1407", L"[warning] 1408"}},
      {Call::Connect, {L"[warning] 1401 8", L"[warning] 1402", L"[warning] 1403",
                       L"[warning] 1407", L"[warning] 1408"}},
      {Call::OpenRequest, {L"[warning] 1402 8", L"[warning] 1403", L"[warning] 1407",
                           L"[warning] 1408"}},
      {Call::Send, {L"[warning] 1403 8", L"[warning] 1407", L"[warning] 1408"}},
      {Call::Receive, {L"[warning] 1407 8", L"[warning] 1408"}},
  };
  for (const auto& c : cases) {
    ::DeleteFileW((scratch_ / kLogFilePath).c_str());
    RecordingWinHttp http;
    http.failing = c.call;
    http.error = ERROR_NOT_ENOUGH_MEMORY;  // 8
    EXPECT_FALSE(Fetch(http));
    ExpectSlotsEmpty();
    std::vector<std::wstring> records = Records();
    // Only the failing step's detail is fixed; later checks carry whatever
    // error is current then.
    ASSERT_EQ(records.size(), c.records.size()) << testing::PrintToString(records);
    // Starts at 1 so that the failing step keeps its code, 8. For the others, 14 characters are
    // just "[warning] 1401" without the detail. 1408 stays whole, so a detail added to it would
    // fail the comparison.
    for (size_t i = 1; i < records.size(); ++i) {
      if (records[i] != L"[warning] 1408") records[i] = records[i].substr(0, 14);
    }
    EXPECT_EQ(records, c.records);
  }
}

TEST_F(FetchVersionDocumentTest, FailedReadsDoNotEndTheBodyOnTheirOwn) {
  // A failed query ends the body: the count stays 0. What was read before
  // is parsed all the same, here nothing, so no version element.
  RecordingWinHttp query;
  query.failing = RecordingWinHttp::Call::Query;
  query.error = ERROR_WINHTTP_TIMEOUT;
  EXPECT_FALSE(Fetch(query));
  // 12002 is the timeout set above. The 1411 and 1409 after it are the same pair that an empty
  // body gives.
  EXPECT_EQ(Records(), (std::vector<std::wstring>{L"[warning] 1404 12002", L"[warning] 1411",
                                                  L"[warning] 1409"}));

  // A failed read loses its chunk; the next pass queries again and reads on.
  ::DeleteFileW((scratch_ / kLogFilePath).c_str());
  const std::string junk = "<version><Plugin/></version>";  // would fail if kept
  server_.Publish(test::kServedDocument, junk + kValidDocument.substr(kValidDocument.find("<version>")));
  // The chunk size is the length of junk, 28 bytes, so the first chunk holds junk and nothing
  // else. Losing that one read leaves exactly the valid document.
  server_.SetFault(test::kServedDocument, R"({"chunked": true, "chunk_size": )" +
                                  std::to_string(junk.size()) + "}");
  RecordingWinHttp read;
  read.failing = RecordingWinHttp::Call::Read;
  read.error = ERROR_WINHTTP_CONNECTION_ERROR;
  EXPECT_TRUE(Fetch(read));
  // A single 1406 shows that one read failed and the loop went on. 12030 is
  // ERROR_WINHTTP_CONNECTION_ERROR, and no parse warning follows because the remaining chunks form
  // a complete document.
  EXPECT_EQ(Records(), (std::vector<std::wstring>{L"[warning] 1406 12030"}));
}

}  // namespace
}  // namespace velto
