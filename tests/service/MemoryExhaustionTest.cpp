// Memory that runs out at any one allocation of the service's work must not
// throw out of the update cycle or the control handler: both run on threads
// the system owns, where an exception ends the process without a stopped
// report.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FailingAllocator.h"
#include "base/UniqueResource.h"
#include "common/ServedFiles.h"
#include "common/TestSupport.h"
#include "log/EventLog.h"
#include "service/ServiceStatus.h"
#include "settings/AutoUpdateMode.h"
#include "system/ServiceController.h"
#include "update/UpdateCycle.h"
#include "update/UpdateSettings.h"

namespace velto {
namespace {

using test::TestServer;

constexpr char kDocument[] =
    "<version><ActiveX major=\"11\" minor=\"2\" buildMajor=\"202\" buildMinor=\"235\"/>"
    "<Plugin major=\"11\" minor=\"3\" buildMajor=\"300\" buildMinor=\"1\"/>"
    "<SAUConfig checkFrequency=\"2\"/></version>";

// Runs `work` with its `n`th allocation failing; true when something was
// thrown out of it.
template <typename Work>
bool Throws(long n, Work work) {
  test::FailAllocation(n);
  bool thrown = false;
  try {
    work();
  } catch (...) {
    thrown = true;
  }
  test::StopFailing();
  return thrown;
}

class MemoryExhaustionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetMachine();
    test::CreateDirectories(scratch_ / L"Quorvani\\Velto");
    VerboseLogging = true;
    UpdateSettings& settings = TheUpdateSettings();
    settings.silentAutoUpdateEnabled = true;
    settings.autoUpdateDisabled = false;
    settings.osGeneration = OsGeneration::VistaOrSeven;
    settings.primaryHost = TestServer::kHost;
    settings.secondaryHost = TestServer::kHost;
  }
  void TearDown() override {
    ResetMachine();
    VerboseLogging = false;
    TheUpdateSettings() = UpdateSettings{};
  }
  static void ResetMachine() {
    test::DeleteMachineKey(L"SOFTWARE\\Quorvanite", L"VeltoPlayer");
    test::DeleteMachineKey(L"Software\\Quorvanite", L"VeltoPlayerActiveX");
    test::DeleteMachineKey(L"Software\\Quorvanite", L"VeltoPlayerPlugin");
  }

  test::ScratchDirectory scratch_;
  test::CurrentDirectoryScope cwd_{scratch_.path()};
  TestServer server_;
};

TEST_F(MemoryExhaustionTest, NoAllocationOfTheUpdateCycleThrowsOutOfIt) {
  // The longest cycle: fetch and parse the document, download and verify
  // the ActiveX package, launch its installer.
  server_.Publish(test::kServedDocument, kDocument);
  server_.Publish(test::kServedActiveXPackage, test::TestPackage(L"good-intermediate.z"));
  const auto cycle = [] {
    // A fresh schedule each time, so that the check is due.
    test::DeleteMachineKey(L"SOFTWARE\\Quorvanite", L"VeltoPlayer");
    test::SetMachineString(L"Software\\Quorvanite\\VeltoPlayerActiveX", L"Version", L"11.0");
    RunUpdateCycle();
  };
  ASSERT_FALSE(Throws(0, cycle));
  const long allocations = test::AllocationsSinceArmed();
  ASSERT_GT(allocations, 20);
  const std::vector<std::wstring> records = test::LogRecords(scratch_ / kLogFilePath);
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records[records.size() - 2], L"[info] 1609") << "the installer was launched";

  for (long n = 1; n <= allocations; ++n) {
    EXPECT_FALSE(Throws(n, cycle)) << "allocation " << n << " of " << allocations;
  }
}

TEST_F(MemoryExhaustionTest, NoAllocationOfTheControlHandlerThrowsOutOfIt) {
  UniqueHandle stopEvent(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  ServiceStatusReporter status;
  status.Attach(nullptr, nullptr);
  status.Report(SERVICE_RUNNING, 0);
  const auto stop = [&] { HandleServiceControl(SERVICE_CONTROL_STOP, status, stopEvent.get()); };
  ASSERT_FALSE(Throws(0, stop));
  const long allocations = test::AllocationsSinceArmed();
  ASSERT_GT(allocations, 0) << "the handler's records are built in memory";
  for (long n = 1; n <= allocations; ++n) {
    EXPECT_FALSE(Throws(n, stop)) << "allocation " << n << " of " << allocations;
  }
}

// The verbs' operations that run out of memory outside the parts that
// already report it: the answer of "-isSAUEnabled" and the service
// operations of "-install".
TEST(VerbMemoryExhaustion, IsSilentAutoUpdateEnabledNeverThrows) {
  test::CreateDirectories(test::SystemFolder() + L"\\Quorvani\\Velto");
  test::WriteFileBytes(test::SystemConfigFilePath(), "SilentAutoUpdateEnable=1\r\n");
  bool enabled = false;
  ASSERT_FALSE(Throws(0, [&] { enabled = IsSilentAutoUpdateEnabled(); }));
  EXPECT_TRUE(enabled);
  const long allocations = test::AllocationsSinceArmed();
  ASSERT_GT(allocations, 0);
  for (long n = 1; n <= allocations; ++n) {
    EXPECT_FALSE(Throws(n, [] { (void)IsSilentAutoUpdateEnabled(); }))
        << "allocation " << n << " of " << allocations;
  }
  ::DeleteFileW(test::SystemConfigFilePath().c_str());
}

TEST(VerbMemoryExhaustion, ServiceRegistrationNeverThrows) {
  const ServiceController controller(test::ProductExecutablePath(), kServiceName,
                                     kServiceDisplayName);
  const auto remove = [&controller] {
    if (!controller.IsRegistered()) return;
    (void)controller.Remove();
    for (int i = 0; i < 600 && test::UpdateServiceState() != 0; ++i) ::Sleep(50);
  };
  remove();
  const auto install = [&controller] {
    // As "-install" does it: register, or reconfigure a registered service.
    if (controller.IsRegistered()) {
      (void)controller.Reconfigure();
    } else {
      (void)controller.Register();
    }
  };
  ASSERT_FALSE(Throws(0, install));
  const long registering = test::AllocationsSinceArmed();
  ASSERT_FALSE(Throws(0, install));
  const long reconfiguring = test::AllocationsSinceArmed();
  ASSERT_GT(registering, 0);
  ASSERT_GT(reconfiguring, 0);
  for (long n = 1; n <= reconfiguring; ++n) {
    EXPECT_FALSE(Throws(n, install)) << "reconfiguring, allocation " << n;
  }
  for (long n = 1; n <= registering; ++n) {
    remove();
    EXPECT_FALSE(Throws(n, install)) << "registering, allocation " << n;
  }
  remove();
}

}  // namespace
}  // namespace velto
