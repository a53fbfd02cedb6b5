#include "system/LocalizedText.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "StringTables.h"
#include "base/UniqueResource.h"
#include "common/TestSupport.h"
#include "system/resource.h"

namespace velto {
namespace {

using test::DescriptionsIn;
using test::kStringTableLanguages;
using test::StringBlock;

const std::wstring kEnglishTask =
    L"This task keeps your Orvel Velto Player installation up to date with the latest "
    L"enhancements and security fixes. If this task is disabled or removed, Orvel Velto Player "
    L"will be unable to automatically secure your machine with the latest security fixes.";
const std::wstring kEnglishService =
    L"This service keeps your Orvel Velto Player installation up to date with the latest "
    L"enhancements and security fixes.";

constexpr WORD kTaskBlock = IDS_TASK_DESCRIPTION / 16 + 1;
constexpr WORD kServiceBlock = IDS_SERVICE_DESCRIPTION / 16 + 1;

// ctest runs this executable with LANG=en_US.UTF-8 (see CMakeLists.txt).
TEST(LoadLocalizedText, GivesTheEnglishTextsUnderAnEnglishInterface) {
  ASSERT_EQ(::GetUserDefaultUILanguage(), 0x0409) << "the test expects an English interface";
  EXPECT_EQ(LoadLocalizedText(IDS_TASK_DESCRIPTION), kEnglishTask);
  EXPECT_EQ(LoadLocalizedText(IDS_SERVICE_DESCRIPTION), kEnglishService);
}

TEST(LoadLocalizedText, AnyOtherIdIsMissing) {
  const unsigned int ids[] = {
      0,     1,   109, 111,  // 111 shares the string block of 110
      119,   121, 127, 128,
      65535,
      0x10000 + IDS_SERVICE_DESCRIPTION,  // 120 once cut to 16 bits
      0xFFFFFFFF,
  };
  for (const unsigned int id : ids) {
    EXPECT_EQ(LoadLocalizedText(id), kMissingLocalization) << "id " << id;
  }
}

// LengthFixture.rc stores 1000 and 1001 one after the other in one block.
TEST(LoadLocalizedText, TakesATextWithItsOwnLengthOnly) {
  EXPECT_EQ(LoadLocalizedText(1000), L"first");
  EXPECT_EQ(LoadLocalizedText(1001), L"second");
}

BOOL CALLBACK CollectBlock(HMODULE, LPCWSTR, LPWSTR name, LONG_PTR blocks) {
  if (IS_INTRESOURCE(name)) {
    reinterpret_cast<std::set<WORD>*>(blocks)->insert(
        static_cast<WORD>(reinterpret_cast<ULONG_PTR>(name)));
  } else {
    ADD_FAILURE() << "a string block with a name instead of a number";
  }
  return TRUE;
}

BOOL CALLBACK CollectLanguage(HMODULE, LPCWSTR, LPCWSTR, WORD language, LONG_PTR languages) {
  reinterpret_cast<std::set<LANGID>*>(languages)->insert(language);
  return TRUE;
}

size_t Occurrences(const std::wstring& text, const std::wstring& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::wstring::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

// The product's executable itself, not the copy of its tables that the
// tests run against.
class ProductStringTables : public ::testing::Test {
 protected:
  void SetUp() override {
    product_.reset(::LoadLibraryExW(test::ProductExecutablePath().c_str(), nullptr,
                                    LOAD_LIBRARY_AS_DATAFILE));
    ASSERT_TRUE(product_.valid()) << "cannot load the product's executable: "
                                  << ::GetLastError();
  }

  UniqueHmodule product_;
};

TEST_F(ProductStringTables, HoldBothTextsInExactlyTheSixteenLanguages) {
  std::set<WORD> blocks;
  ASSERT_TRUE(::EnumResourceNamesW(product_.get(), RT_STRING, CollectBlock,
                                   reinterpret_cast<LONG_PTR>(&blocks)));
  EXPECT_EQ(blocks, (std::set<WORD>{kTaskBlock, kServiceBlock}));
  for (const WORD block : blocks) {
    std::set<LANGID> languages;
    ASSERT_TRUE(::EnumResourceLanguagesW(product_.get(), RT_STRING, MAKEINTRESOURCEW(block),
                                         CollectLanguage, reinterpret_cast<LONG_PTR>(&languages)));
    EXPECT_EQ(languages, kStringTableLanguages) << "block " << block;
  }

  const HMODULE self = ::GetModuleHandleW(nullptr);
  std::set<std::wstring> tasks, services;
  for (const LANGID language : kStringTableLanguages) {
    SCOPED_TRACE(testing::Message() << "language " << std::hex << language);
    for (const WORD block : {kTaskBlock, kServiceBlock}) {
      const auto texts = StringBlock(product_.get(), block, language);
      ASSERT_EQ(texts.size(), 16u);
      for (size_t i = 0; i < texts.size(); ++i) {
        const unsigned int id = (block - 1u) * 16u + static_cast<unsigned int>(i);
        const bool defined = id == IDS_TASK_DESCRIPTION || id == IDS_SERVICE_DESCRIPTION;
        EXPECT_EQ(texts[i].empty(), !defined) << "id " << id;
      }
      // What the tests load in their own process is what ships.
      EXPECT_EQ(texts, StringBlock(self, block, language)) << "block " << block;
    }

    const auto [task, service] = DescriptionsIn(product_.get(), language);
    // The product name stays as it is in every language.
    EXPECT_EQ(Occurrences(task, L"Orvel Velto Player"), 2u);
    EXPECT_EQ(Occurrences(service, L"Orvel Velto Player"), 1u);
    tasks.insert(task);
    services.insert(service);
  }
  // No language left with another one's text.
  EXPECT_EQ(tasks.size(), kStringTableLanguages.size());
  EXPECT_EQ(services.size(), kStringTableLanguages.size());

  EXPECT_EQ(DescriptionsIn(product_.get(), 0x0409), std::make_pair(kEnglishTask, kEnglishService));
}

TEST_F(ProductStringTables, GiveTheEnglishServiceTextThroughTheStringLookup) {
  const wchar_t* text = nullptr;
  const int length = ::LoadStringW(product_.get(), IDS_SERVICE_DESCRIPTION,
                                   reinterpret_cast<LPWSTR>(&text), 0);
  ASSERT_GT(length, 0);
  EXPECT_EQ(std::wstring(text, static_cast<size_t>(length)), kEnglishService);
}

}  // namespace
}  // namespace velto
