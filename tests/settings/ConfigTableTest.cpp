#include "settings/ConfigTable.h"

#include <gtest/gtest.h>

#include <string>

namespace velto {
namespace {

std::string Saved(const std::string& fileBytes) {
  ConfigTable table;
  table.Read(fileBytes);
  return table.ToText();
}

TEST(ConfigTable, LineRules) {
  const struct {
    const char* what;
    std::string file;
    std::string saved;
  } cases[] = {
      {"blanks around key and value go, inner ones stay", "  Key  =  some value  \n",
       "Key=some value\r\n"},
      {"tabs and control bytes count as blanks", "\tKey\x01=\x1fvalue\t\n", "Key=value\r\n"},
      {"split at the first equals sign", "a=b=c\n", "a=b=c\r\n"},
      {"empty value", "Key=\n", ""},
      {"blank value", "Key=   \n", ""},
      {"empty key", "=value\n", ""},
      {"blanks only", "   =   \n", ""},
      {"no equals sign", "just words\n", ""},
      {"number sign is part of the key", "#SilentAutoUpdateEnable=1\n",
       "#SilentAutoUpdateEnable=1\r\n"},
      {"last line without line end", "a=1\nb=2", "a=1\r\nb=2\r\n"},
      {"CR LF line ends", "a=1\r\nb=2\r\n", "a=1\r\nb=2\r\n"},
      {"a lone CR ends the line and loses nothing", "a=1\rb=2\n", "a=1\r\nb=2\r\n"},
      {"bytes above 127 at the ends are kept", "k\xC3\xA9=\xC3\xA9t\xC3\xA9\n",
       "k\xC3\xA9=\xC3\xA9t\xC3\xA9\r\n"},
      {"a zero byte ends the line's text", std::string("a=1\0junk\nb=2\n", 13), "a=1\r\nb=2\r\n"},
      {"long lines have no limit", "k=" + std::string(5000, 'v') + "\n",
       "k=" + std::string(5000, 'v') + "\r\n"},
      {"repeated key: last value, written once", "a=1\na=2\n", "a=2\r\n"},
      {"three bytes are an empty file", "a=1", ""},
      {"four bytes are read", "a=1\n", "a=1\r\n"},
      {"UTF-8 mark is skipped", "\xEF\xBB\xBFKey=1\n", "Key=1\r\n"},
      {"UTF-16 LE file reads as empty", std::string("\xFF\xFEK\0=\0001\0\n\0", 10), ""},
      {"UTF-16 BE file reads as empty", std::string("\xFE\xFF\0K\0=\0001\0\n", 10), ""},
      {"empty file", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Saved(c.file), c.saved) << c.what;
  }
}

TEST(ConfigTable, KeysCompareByteForByte) {
  ConfigTable table;
  table.Read("silentautoupdateenable=1\n#SilentAutoUpdateEnable=1\n");
  EXPECT_EQ(table.GetValue("SilentAutoUpdateEnable"), "");
  EXPECT_EQ(table.GetValue("silentautoupdateenable"), "1");
  EXPECT_EQ(table.GetValue("#SilentAutoUpdateEnable"), "1");
  EXPECT_EQ(table.GetValue("absent"), "");
}

TEST(ConfigTable, SavesInBucketOrderNewestFirstWithinABucket) {
  EXPECT_EQ(ConfigTable::BucketOf("SilentAutoUpdateEnable"), 2);
  EXPECT_EQ(ConfigTable::BucketOf("SilentAutoUpdateServerDomain"), 10);
  EXPECT_EQ(ConfigTable::BucketOf("AutoUpdateDisable"), 0);
  EXPECT_EQ(ConfigTable::BucketOf("AB"), 3);
  EXPECT_EQ(ConfigTable::BucketOf("BA"), 3);

  EXPECT_EQ(Saved("SilentAutoUpdateEnable=1\nSilentAutoUpdateServerDomain=h\nAutoUpdateDisable=0\n"),
            "AutoUpdateDisable=0\r\nSilentAutoUpdateEnable=1\r\nSilentAutoUpdateServerDomain=h\r\n");
  EXPECT_EQ(Saved("AB=1\nBA=2\n"), "BA=2\r\nAB=1\r\n");
}

TEST(ConfigTable, PlacesNewBucketsBetweenTheirNeighbours) {
  // Buckets of the one-letter keys: 'A'=65 -> 1, 'B' -> 2, 'C' -> 3, 'O'=79 -> 15,
  // 'P'=80 -> 0. Added in a scattered order, they must come out sorted by
  // bucket whatever neighbours exist when each arrives.
  ConfigTable table;
  for (const char* key : {"C", "O", "A", "P", "B"}) table.SetValue(key, "x");
  EXPECT_EQ(table.ToText(), "P=x\r\nA=x\r\nB=x\r\nC=x\r\nO=x\r\n");
}

TEST(ConfigTable, ReplacingAValueKeepsItsPlace) {
  ConfigTable table;
  table.Read("AB=1\nBA=2\nD=3\n");
  table.SetValue("AB", "new");
  EXPECT_EQ(table.ToText(), "BA=2\r\nAB=new\r\nD=3\r\n");
  EXPECT_EQ(table.GetValue("AB"), "new");
}

TEST(ParseBool, ReadsSwitches) {
  const struct {
    const char* text;
    bool value;
  } cases[] = {
      {"1", true}, {"TRUE", true}, {"true", true}, {"Yes", true}, {"y", true}, {"T", true},
      {"-1", true}, {"12abc", true}, {"2", true}, {" 7", true},
      {"99999999999999999999", true},  // saturates, stays non-zero
      {"0", false}, {"false", false}, {"no", false}, {"on", false}, {"0x10", false},
      {"", false}, {"truex", false}, {" true", false}, {"00", false}, {"-0", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseBool(c.text), c.value) << '"' << c.text << '"';
  }
}

}  // namespace
}  // namespace velto
