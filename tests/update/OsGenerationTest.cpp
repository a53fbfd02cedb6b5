#include "update/OsGeneration.h"

#include <gtest/gtest.h>

namespace velto {
namespace {

TEST(ClassifyOsVersion, MapsVersionsToGenerations) {
  const struct {
    unsigned long platform, major, minor;
    OsGeneration generation;
  } cases[] = {
      {2, 5, 1, OsGeneration::BeforeVista},   // XP
      {2, 5, 2, OsGeneration::BeforeVista},   // XP x64, Server 2003
      {2, 6, 0, OsGeneration::VistaOrSeven},  // Vista
      {2, 6, 1, OsGeneration::VistaOrSeven},  // 7
      {2, 6, 2, OsGeneration::EightOrLater},  // 8, and later without a manifest
      {2, 6, 3, OsGeneration::EightOrLater},  // 8.1
      {2, 10, 0, OsGeneration::EightOrLater},
      {1, 6, 1, OsGeneration::BeforeVista},   // not NT
      {0, 10, 0, OsGeneration::BeforeVista},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ClassifyOsVersion(c.platform, c.major, c.minor), c.generation)
        << c.platform << " " << c.major << "." << c.minor;
  }
}

}  // namespace
}  // namespace velto
