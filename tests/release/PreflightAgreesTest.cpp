// One table of installer packages, each put to the release preflight
// (velto-release-check over the stand-in's served folder, which is laid out
// as a release site) and to the service's own download, check and launch
// (InstallEdition against the stand-in): the preflight accepts a release
// exactly when clients launch its installer.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "common/ServedFiles.h"
#include "common/TestSupport.h"
#include "log/EventLog.h"
#include "net/InstallEdition.h"
#include "update/UpdateSettings.h"

namespace velto {
namespace {

using test::TestServer;

std::string Document(const PlayerVersion& activeX) {
  const auto v = [](const PlayerVersion& p) {
    return "major=\"" + std::to_string(p.major) + "\" minor=\"" + std::to_string(p.minor) +
           "\" buildMajor=\"" + std::to_string(p.buildMajor) + "\" buildMinor=\"" +
           std::to_string(p.buildMinor) + "\"";
  };
  return "<version><ActiveX " + v(activeX) + "/><Plugin " + v({11, 3, 300, 1}) +
         "/><SAUConfig checkFrequency=\"1\"/></version>";
}

TEST(PreflightAgreesTest, ThePreflightAcceptsExactlyWhatClientsLaunch) {
  test::ScratchDirectory scratch;
  test::CreateDirectories(scratch / L"Quorvani\\Velto");
  test::CurrentDirectoryScope cwd(scratch.path());
  TestServer server;
  TheUpdateSettings().secondaryHost = TestServer::kHost;
  server.Publish(test::kServedPluginPackage, test::TestPackage(L"plugin.z"));
  const std::wstring check = test::TestBinaryDirectory() + L"\\velto-release-check.exe";
  const std::wstring arguments =
      L"\"" + server.root() + L"\" --root \"" + VELTO_PACKAGE_PKI_DIR + L"\\root.der\"";

  const struct {
    const wchar_t* package;
    PlayerVersion announced;
    bool launched;
  } cases[] = {
      {L"good-intermediate.z", {11, 2, 202, 235}, true},
      {L"good-with-root.z", {11, 2, 202, 235}, true},
      {L"path-length-kept.z", {11, 2, 202, 235}, true},
      {L"no-usage-signer.z", {11, 2, 202, 235}, true},
      {L"earlier-release.z", {11, 2, 202, 235}, false},
      {L"good-intermediate.z", {11, 2, 202, 230}, false},  // newer than announced
      {L"no-version.z", {11, 2, 202, 235}, false},
      {L"non-ca-intermediate.z", {11, 2, 202, 235}, false},
      {L"path-length-exceeded.z", {11, 2, 202, 235}, false},
      {L"tls-server-signer.z", {11, 2, 202, 235}, false},
      {L"wrong-root.z", {11, 2, 202, 235}, false},
  };
  for (const auto& c : cases) {
    const std::string name = testing::PrintToString(std::wstring(c.package)) + " for " +
                             Document(c.announced);
    server.Publish(test::kServedDocument, Document(c.announced));
    server.Publish(test::kServedActiveXPackage, test::TestPackage(c.package));
    const DWORD preflight = test::RunProcess(check, arguments, scratch.path(), 60000);
    ::DeleteFileW((scratch / L"VeltoPlayerInstaller.exe").c_str());
    const bool launched =
        InstallEdition(TestServer::kHost, {c.announced, PlayerEdition::ActiveX});
    EXPECT_EQ(launched, c.launched) << name;
    EXPECT_EQ(preflight, launched ? 0u : 1u) << name;
  }
  TheUpdateSettings().secondaryHost = kBuiltInSecondaryHost;
}

}  // namespace
}  // namespace velto
