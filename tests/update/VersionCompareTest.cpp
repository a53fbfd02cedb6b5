#include "update/VersionCompare.h"

#include <gtest/gtest.h>

#include <string>

namespace velto {
namespace {

PlayerVersion Parse(const std::u16string& text) {
  return ParseInstalledVersionText(text.data(), text.size());
}

std::string Show(const PlayerVersion& v) {
  return std::to_string(v.major) + "." + std::to_string(v.minor) + "." +
         std::to_string(v.buildMajor) + "." + std::to_string(v.buildMinor);
}

TEST(ParseInstalledVersionText, ReadsPiecesLikeWcstoul) {
  const struct {
    std::u16string text;
    PlayerVersion version;
  } cases[] = {
      {u"11.2.202.228", {11, 2, 202, 228}},
      {u"11.2", {11, 2, 0, 0}},
      {u"11..202", {11, 0, 202, 0}},
      {u"11", {11, 0, 0, 0}},
      {u".2", {0, 2, 0, 0}},
      {u"11.2.202.228.5", {}},
      {u"11.2.202.228.", {}},  // an empty fifth piece counts
      {u"11,2,202,228", {11, 0, 0, 0}},
      {u" 11.2.202.228", {11, 2, 202, 228}},
      {u"11. 2.\t202.+228", {11, 2, 202, 228}},
      {u"", {}},
      {u"abc.2", {0, 2, 0, 0}},
      {u"11.2x.3y.4z", {11, 2, 3, 4}},
      {u"4294967295.4294967296.99999999999999999999.0", {4294967295u, 4294967295u, 4294967295u, 0}},
      {u"-1.-2.0.0", {4294967295u, 4294967294u, 0, 0}},
      {std::u16string(u"11.2\0.9.9.9", 11), {11, 2, 0, 0}},  // the text ends at a zero unit
      {u"\u0661\u0662.3", {0, 3, 0, 0}},  // only ASCII digits are digits
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Show(Parse(c.text)), Show(c.version))
        << std::string(c.text.begin(), c.text.end());
  }
}

TEST(ParseInstalledVersionText, StopsAtTheGivenLength) {
  const char16_t units[] = {u'1', u'2', u'.', u'3', u'4'};
  EXPECT_EQ(Show(ParseInstalledVersionText(units, 4)), "12.3.0.0");
  EXPECT_EQ(Show(ParseInstalledVersionText(units, 0)), "0.0.0.0");
}

TEST(CompareVersions, ComparesFieldByFieldUnsigned) {
  const struct {
    PlayerVersion a, b;
    int result;
  } cases[] = {
      {{11, 2, 202, 235}, {11, 2, 202, 228}, 1},
      {{11, 1, 999, 999}, {11, 2, 0, 0}, -1},
      {{11, 2, 202, 228}, {11, 2, 202, 228}, 0},
      {{1, 2, 3, 4294967295u}, {1, 2, 3, 4294967294u}, 1},
      {{4294967295u, 0, 0, 0}, {1, 0, 0, 0}, 1},
      {{0, 0, 0, 0}, {0, 0, 0, 1}, -1},
      {{2, 0, 0, 0}, {1, 9, 9, 9}, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CompareVersions(c.a, c.b), c.result) << Show(c.a) << " vs " << Show(c.b);
    EXPECT_EQ(CompareVersions(c.b, c.a), -c.result) << Show(c.b) << " vs " << Show(c.a);
  }
}

}  // namespace
}  // namespace velto
