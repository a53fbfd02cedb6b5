#include "net/VersionDocument.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <new>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

// Memory exhaustion on demand: with failingAllocation set to n, the n-th
// allocation of this thread from then on throws std::bad_alloc. The whole
// family of plain operators is replaced so that every allocation and its
// release pair up, as the sanitizers demand.
namespace {
thread_local int failingAllocation = 0;
}  // namespace

void* operator new(std::size_t size) {
  if (failingAllocation > 0 && --failingAllocation == 0) throw std::bad_alloc();
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return ::operator new(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  return ::operator new(size, tag);
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }

namespace velto {

void PrintTo(EventCode code, std::ostream* out) { *out << static_cast<int>(code); }
void PrintTo(const PlayerVersion& v, std::ostream* out) {
  *out << v.major << '.' << v.minor << '.' << v.buildMajor << '.' << v.buildMinor;
}

namespace {

const std::string kActiveX = R"(<ActiveX major="11" minor="2" buildMajor="202" buildMinor="235"/>)";
const std::string kPlugin = R"(<Plugin major="11" minor="3" buildMajor="300" buildMinor="236"/>)";
const std::string kConfig = R"(<SAUConfig checkFrequency="7"/>)";

const PlayerVersion kActiveXVersion{11, 2, 202, 235};
const PlayerVersion kPluginVersion{11, 3, 300, 236};

std::string Version(const std::string& children) { return "<version>" + children + "</version>"; }

const std::string kDocument = Version(kActiveX + kPlugin + kConfig);

// The document with its ActiveX element replaced.
std::string WithActiveX(const std::string& activeX) { return Version(activeX + kPlugin + kConfig); }

// The text as the fetch hands it over: a writable, zero-terminated buffer.
std::vector<char> Buffer(const std::string& text) {
  std::vector<char> buffer(text.begin(), text.end());
  buffer.push_back('\0');
  return buffer;
}

VersionDocumentResult Read(const std::string& text) {
  std::vector<char> buffer = Buffer(text);
  return ReadVersionDocument(buffer.data());
}

// `levels` elements, each inside the one before, closed again.
std::string Nested(std::size_t levels, const std::string& open = "<a>",
                   const std::string& close = "</a>") {
  std::string text;
  for (std::size_t i = 0; i < levels; ++i) text += open;
  for (std::size_t i = 0; i < levels; ++i) text += close;
  return text;
}

void ExpectRejected(const VersionDocumentResult& result, EventCode code, const std::string& what) {
  EXPECT_EQ(result.failure, std::optional<EventCode>(code)) << what;
  EXPECT_EQ(result.document.activeX, nullptr) << what;
  EXPECT_EQ(result.document.plugin, nullptr) << what;
  EXPECT_EQ(result.document.checkFrequency, nullptr) << what;
}

TEST(VersionDocument, AcceptsTheSchemaWhateverSurroundsIt) {
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"plain", kDocument},
      {"children in another order", Version(kPlugin + kConfig + kActiveX)},
      {"declaration, document type, comments, instructions, text and extra items",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
       "<!DOCTYPE version [<!ELEMENT version ANY><!ATTLIST version x CDATA '>'>]>\n"
       "<!-- announced <version> -->\n<?generator <ActiveX/> ?>\n"
       "<version build=\"2024\">text &amp; more\n"
       // Not direct children of version: ignored.
       "  <group><ActiveX/><Plugin/><SAUConfig/></group>\n"
       "  <!-- <ActiveX major=\"1\"/> --><![CDATA[<Plugin/>]]>\n"
       "  <ActiveX extra=\"1\" major=\"11\" minor=\"2\" buildMajor=\"202\" buildMinor=\"235\">"
       "text<child/></ActiveX>\n"
       "  " + kPlugin + "\n  " + kConfig + "\n</version>\n<!-- end -->\n"},
      {"UTF-8 byte-order mark", "\xEF\xBB\xBF" + kDocument},
      {"other top-level elements first", "<notice/><other><version/></other>" + kDocument},
      {"end tags need not match", "<version>" + kActiveX + kPlugin + kConfig + "</Version>"},
      {"element closed by another name",
       WithActiveX(R"(<ActiveX major="11" minor="2" buildMajor="202" buildMinor="235"></Plugin>)")},
      {"first element of a name counts",
       Version(kActiveX + kPlugin + kConfig +
               R"(<ActiveX major="1" minor="1" buildMajor="1" buildMinor="1"/>)"
               R"(<SAUConfig checkFrequency="1"/>)")},
      {"first version element counts", kDocument + Version("")},
      {"first attribute of a name counts; other cases are other names",
       WithActiveX(R"(<ActiveX Major="1" major="11" major="12" minor="2" buildMajor="202")"
                   R"( buildMinor="235"/>)")},
      {"single quotes and blanks around the equals sign",
       WithActiveX(R"(<ActiveX major = '11' minor= '2' buildMajor ='202' buildMinor='235' />)")},
  };
  for (const auto& c : cases) {
    const VersionDocumentResult result = Read(c.text);
    ASSERT_TRUE(result.ok()) << c.what << ": " << static_cast<int>(*result.failure);
    ASSERT_NE(result.document.activeX, nullptr);
    ASSERT_NE(result.document.plugin, nullptr);
    ASSERT_NE(result.document.checkFrequency, nullptr);
    EXPECT_EQ(result.document.activeX->version, kActiveXVersion) << c.what;
    EXPECT_EQ(result.document.activeX->edition, PlayerEdition::ActiveX) << c.what;
    EXPECT_EQ(result.document.plugin->version, kPluginVersion) << c.what;
    EXPECT_EQ(result.document.plugin->edition, PlayerEdition::Plugin) << c.what;
    EXPECT_EQ(*result.document.checkFrequency, 7u) << c.what;
  }
}

TEST(VersionDocument, RejectsWithTheCodeOfTheFirstFailedCheck) {
  const std::string activeXWithout = R"(<ActiveX major="11" minor="2" buildMajor="202"/>)";
  const std::string pluginWithout = R"(<Plugin minor="3" buildMajor="300" buildMinor="236"/>)";
  const struct {
    const char* what;
    std::string text;
    EventCode code;
  } cases[] = {
      {"empty text", "", EventCode::DocumentNoVersion},
      {"blanks only", " \r\n\t", EventCode::DocumentNoVersion},
      {"version nested in another element", "<root>" + kDocument + "</root>",
       EventCode::DocumentNoVersion},
      {"version spelt with a capital", "<Version>" + kActiveX + kPlugin + kConfig + "</Version>",
       EventCode::DocumentNoVersion},
      {"no ActiveX", Version(kPlugin + kConfig), EventCode::DocumentNoActiveX},
      {"ActiveX only deeper down", WithActiveX("<group>" + kActiveX + "</group>"),
       EventCode::DocumentNoActiveX},
      {"ActiveX checked before Plugin", Version(kConfig), EventCode::DocumentNoActiveX},
      {"ActiveX attribute spelt with a capital",
       WithActiveX(R"(<ActiveX Major="11" minor="2" buildMajor="202" buildMinor="235"/>)"),
       EventCode::DocumentActiveXAttributeMissing},
      {"ActiveX attribute missing, SAUConfig too", Version(activeXWithout + kPlugin),
       EventCode::DocumentActiveXAttributeMissing},
      {"first ActiveX incomplete, a later one complete",
       WithActiveX(activeXWithout + kActiveX), EventCode::DocumentActiveXAttributeMissing},
      {"no Plugin", Version(kActiveX + kConfig), EventCode::DocumentNoPlugin},
      {"plugin spelt in lower case",
       Version(kActiveX + R"(<plugin major="1" minor="1" buildMajor="1" buildMinor="1"/>)" +
               kConfig),
       EventCode::DocumentNoPlugin},
      {"Plugin attribute missing", Version(kActiveX + pluginWithout + kConfig),
       EventCode::DocumentPluginAttributeMissing},
      {"no SAUConfig", Version(kActiveX + kPlugin), EventCode::DocumentNoSauConfig},
      {"SAUConfig without checkFrequency",
       Version(kActiveX + kPlugin + R"(<SAUConfig checkfrequency="7" other="1"/>)"),
       EventCode::DocumentNoCheckFrequency},
      {"plain text", "404 Not Found", EventCode::DocumentNotWellFormed},
      {"HTML error page",
       "<!DOCTYPE html>\n<html><head><title>404 Not Found</title></head>\n"
       "<body><h1>Not Found</h1><hr><p>The requested URL was not found.</body></html>\n",
       EventCode::DocumentNotWellFormed},
      {"text after the document", kDocument + "\ntrailing", EventCode::DocumentNotWellFormed},
      {"text before the document", "x" + kDocument, EventCode::DocumentNotWellFormed},
      {"unclosed element", "<version>" + kActiveX + kPlugin + kConfig,
       EventCode::DocumentNotWellFormed},
      {"attribute value without quotes",
       WithActiveX(R"(<ActiveX major=11 minor="2" buildMajor="202" buildMinor="235"/>)"),
       EventCode::DocumentNotWellFormed},
      {"numeric reference without its semicolon",
       Version(kActiveX + kPlugin + R"(<SAUConfig checkFrequency="&#55"/>)"),
       EventCode::DocumentNotWellFormed},
      {"unterminated comment", "<!-- " + kDocument, EventCode::DocumentNotWellFormed},
      // The parser would descend a level for each, and then fail at the end.
      {"100,000 elements opened and never closed", Nested(100000, "<a>", ""),
       EventCode::DocumentNotWellFormed},
  };
  for (const auto& c : cases) ExpectRejected(Read(c.text), c.code, c.what);
}

TEST(VersionDocument, ConvertsValuesAsTheWindowsRunTimeStrtoulDoes) {
  const struct {
    const char* value;
    std::uint32_t number;
  } cases[] = {
      {"", 0},
      {"abc", 0},
      {"12xyz", 12},
      {"  12xyz", 12},
      {"\t\r\n 12", 12},
      {"007", 7},
      {"1e3", 1},
      {"0x10", 0},
      {"+5", 5},
      {"-0", 0},
      {"- 5", 0},
      {"4294967295", 4294967295u},
      {"4294967296", 4294967295u},
      {"99999999999999999999999", 4294967295u},
      {"-1", 4294967295u},
      {"-4294967295", 1},
      // The magnitude saturates first, then the sign applies.
      {"-4294967296", 1},
      {"-99999999999999999999999", 1},
      // References are translated before the value is read.
      {"&#x31;&#52;", 14},
  };
  for (const auto& c : cases) {
    const VersionDocumentResult result = Read(
        Version(kActiveX + kPlugin + "<SAUConfig checkFrequency=\"" + c.value + "\"/>"));
    ASSERT_TRUE(result.ok()) << '"' << c.value << '"';
    EXPECT_EQ(*result.document.checkFrequency, c.number) << '"' << c.value << '"';
  }

  // The components convert the same way, each on its own.
  const VersionDocumentResult result = Read(Version(
      std::string(R"(<ActiveX major="" minor="abc" buildMajor="12xyz" buildMinor=" 12xyz"/>)") +
      R"(<Plugin major="-1" minor="4294967296" buildMajor="3" buildMinor="+4"/>)" + kConfig));
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(result.document.activeX->version, (PlayerVersion{0, 0, 12, 12}));
  EXPECT_EQ(result.document.plugin->version, (PlayerVersion{4294967295u, 4294967295u, 3, 4}));
}

TEST(VersionDocument, ReportsMemoryExhaustionWithoutLeavingAnyResult) {
  // Enough elements to outgrow the node pool inside the document object.
  std::string siblings;
  for (int i = 0; i < 5000; ++i) siblings += "<filler/>";
  const std::string large = Version(siblings + kActiveX + kPlugin + kConfig);

  const struct {
    const char* what;
    const std::string& text;
    int failing;
    EventCode code;
  } cases[] = {
      {"document object", kDocument, 1, EventCode::DocumentNoMemory},
      {"node pool growing during the parse", large, 2, EventCode::DocumentNoMemory},
      {"ActiveX record", kDocument, 2, EventCode::DocumentResultNoMemory},
      {"Plugin record", kDocument, 3, EventCode::DocumentResultNoMemory},
      {"check frequency", kDocument, 4, EventCode::DocumentResultNoMemory},
  };
  for (const auto& c : cases) {
    std::vector<char> buffer = Buffer(c.text);
    failingAllocation = c.failing;
    const VersionDocumentResult result = ReadVersionDocument(buffer.data());
    const bool failed = failingAllocation == 0;
    failingAllocation = 0;
    EXPECT_TRUE(failed) << c.what << ": fewer allocations than expected";
    ExpectRejected(result, c.code, c.what);
  }
}

TEST(VersionDocument, RejectsNestingBeyondTheLimitBeforeParsing) {
  // Each level hides tags where only the parser's grammar tells them apart:
  // none of them may count, or a document within the limit would be refused.
  const std::string open =
      R"(<x a="</x><y>" b='/>'><!-- <y> --><![CDATA[<y></x>]]><?p <y> ?><!other <y>>text > )";
  const std::string close = "</x >";
  // version and SAUConfig are two levels.
  const auto document = [&](std::size_t depth) {
    return Version(kActiveX + kPlugin + R"(<SAUConfig checkFrequency="7">)" +
                   Nested(depth - 2, open, close) + "</SAUConfig>");
  };
  EXPECT_EQ(ElementNestingDepth(Buffer(document(kMaxElementNesting)).data()), kMaxElementNesting);
  EXPECT_TRUE(Read(document(kMaxElementNesting)).ok());
  ExpectRejected(Read(document(kMaxElementNesting + 1)), EventCode::DocumentNotWellFormed,
                 "one level beyond the limit");

  // Siblings do not add up.
  std::string siblings;
  for (int i = 0; i < 10000; ++i) siblings += "<x/><x></x>";
  EXPECT_TRUE(Read(Version(siblings + kActiveX + kPlugin + kConfig)).ok());
}

TEST(VersionDocument, DeepNestingCannotExhaustAThreadStack) {
  // Without the limit the parser overflows the stack of an ordinary thread
  // long before 100,000 levels, and the process dies.
  std::vector<char> buffer = Buffer(Nested(100000));
  std::optional<EventCode> failure;
  std::thread worker([&] { failure = ReadVersionDocument(buffer.data()).failure; });
  worker.join();
  EXPECT_EQ(failure, std::optional<EventCode>(EventCode::DocumentNotWellFormed));
}

TEST(VersionDocument, NestingScanFollowsTheParsersGrammar) {
  const struct {
    const char* text;
    std::size_t depth;
  } cases[] = {
      {"", 0},
      {"<a/>", 1},
      {"<a></a>", 1},
      {"<a><b/></a><c/>", 2},
      {"<a></a><b><c></c></b>", 2},
      {"\xEF\xBB\xBF<a><b/></a>", 2},
      {"<a><!-- <b><c> --></a>", 1},
      {"<a><![CDATA[<b><c>]]></a>", 1},
      {"<a x='<b>' y=\"/><c>\"><d/></a>", 2},
      {"<?xml version='1.0'?><?p <a> ?><a/>", 1},
      {"<!DOCTYPE a [<!ELEMENT a ANY><!ATTLIST a x CDATA '>'>]><a><b/></a>", 2},
      {"<!x <a><b/>", 1},
      {"<a> > text </a>", 1},
      {"<a><b></a></b>", 2},
      {"<a><b></b ></a >", 2},
      {"<a><a><a>", 3},
      // Where the parser stops with an error, so does the scan.
      {"<a>< b><c><d></d></c></a>", 1},
      {"x<a><b/></a>", 0},
      {"<a/></a><b><c/></b>", 1},
      {"<a x=1><b><c/></b></a>", 0},
      {"<a><b/ ><c><d/></c></a>", 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ElementNestingDepth(c.text), c.depth) << c.text;
  }
}

}  // namespace
}  // namespace velto
