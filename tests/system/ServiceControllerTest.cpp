#include "system/ServiceController.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/UniqueResource.h"
#include "common/TestSupport.h"
#include "log/EventLog.h"

namespace velto {
namespace {

// The service operations against Wine's real service control manager, with
// the product's executable (a real service program) as the binary. Verbose
// logging is on so that the success events show too.
class ServiceControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Clean();
    test::CreateDirectories(scratch_ / L"Quorvani\\Velto");
    VerboseLogging = true;
  }
  void TearDown() override {
    VerboseLogging = false;
    Clean();
  }
  void Clean() {
    ServiceController any(test::ProductExecutablePath(), kServiceName, kServiceDisplayName);
    if (any.IsRegistered()) {
      (void)any.Stop();
      (void)any.Remove();
    }
    for (int i = 0; i < 600 && test::UpdateServiceState() != 0; ++i) ::Sleep(50);
  }

  std::vector<std::wstring> Records() { return test::LogRecords(scratch_ / kLogFilePath); }
  void ClearLog() { ::DeleteFileW((scratch_ / kLogFilePath).c_str()); }

  std::wstring BinaryPath() {
    UniqueScHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    UniqueScHandle service(::OpenServiceW(manager.get(), kServiceName, SERVICE_QUERY_CONFIG));
    unsigned char buffer[8192];
    DWORD needed = 0;
    if (!service || !::QueryServiceConfigW(service.get(),
                                           reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer),
                                           sizeof(buffer), &needed)) {
      return L"";
    }
    return reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer)->lpBinaryPathName;
  }

  test::ScratchDirectory scratch_;
  test::CurrentDirectoryScope cwd_{scratch_.path()};
  ServiceController controller_{test::ProductExecutablePath(), kServiceName, kServiceDisplayName};
};

TEST_F(ServiceControllerTest, LifeOfTheServiceWithItsEvents) {
  EXPECT_FALSE(controller_.IsRegistered());
  EXPECT_TRUE(Records().empty()) << "a missing service is no error";

  ASSERT_TRUE(controller_.Register());
  EXPECT_TRUE(controller_.IsRegistered());
  EXPECT_FALSE(controller_.Register());
  EXPECT_FALSE(controller_.Stop()) << "registered, not running";
  EXPECT_TRUE(controller_.Reconfigure());
  EXPECT_TRUE(controller_.Remove());
  EXPECT_EQ(Records(), (std::vector<std::wstring>{L"[info] 1603", L"[error] 1220 1073",
                                                  L"[error] 1226 1062", L"[info] 1606"}));
}

TEST_F(ServiceControllerTest, APathWithBlanksIsRegisteredInQuotes) {
  const std::wstring path = L"C:\\Program Files\\Orvel Velto\\VeltoPlayerUpdateService.exe";
  ServiceController withBlanks(path, kServiceName, kServiceDisplayName);
  ASSERT_TRUE(withBlanks.Register());
  EXPECT_EQ(BinaryPath(), L"\"" + path + L"\"");
  // Reconfigure points the existing service at this executable again.
  ASSERT_TRUE(controller_.Reconfigure());
  EXPECT_EQ(BinaryPath(), L"\"" + test::ProductExecutablePath() + L"\"");
}

TEST_F(ServiceControllerTest, OperationsOnAMissingServiceReportTheirSecondStep) {
  EXPECT_FALSE(controller_.Start());
  EXPECT_FALSE(controller_.Stop());
  EXPECT_FALSE(controller_.Remove());
  EXPECT_FALSE(controller_.Reconfigure());
  EXPECT_FALSE(controller_.SetDescription());
  EXPECT_EQ(Records(), (std::vector<std::wstring>{L"[error] 1222 1060", L"[error] 1225 1060",
                                                  L"[error] 1228 1060", L"[error] 1304 1060",
                                                  L"[error] 1231 1060"}));
}

}  // namespace
}  // namespace velto
