#include "service/ServiceRuntime.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "base/UniqueResource.h"
#include "common/ServedFiles.h"
#include "common/TestSupport.h"
#include "log/EventLog.h"
#include "system/ServiceController.h"

namespace velto {
namespace {

using test::TestServer;

constexpr char kValidDocument[] =
    "<version><ActiveX major=\"1\" minor=\"0\" buildMajor=\"0\" buildMinor=\"0\"/>"
    "<Plugin major=\"1\" minor=\"0\" buildMajor=\"0\" buildMinor=\"0\"/>"
    "<SAUConfig checkFrequency=\"1\"/></version>";

// A service process starts in the system folder on Windows; under Wine it
// has been seen in C:\windows as well as in the system folder, depending on
// how the prefix's service manager was started. Its relative log path lands
// in that folder, so the tests look in both.
std::vector<std::wstring> ServiceFolders() {
  wchar_t buffer[MAX_PATH];
  const UINT length = ::GetWindowsDirectoryW(buffer, MAX_PATH);
  return {std::wstring(buffer, length), test::SystemFolder()};
}
std::wstring ServiceLog() {
  for (const std::wstring& folder : ServiceFolders()) {
    const std::wstring log = folder + L"\\" + kLogFilePath;
    if (test::PathExists(log)) return log;
  }
  return ServiceFolders().front() + L"\\" + kLogFilePath;
}
void DeleteServiceLogs() {
  for (const std::wstring& folder : ServiceFolders()) {
    ::DeleteFileW((folder + L"\\" + kLogFilePath).c_str());
  }
}

bool WaitForState(DWORD state, int seconds) {
  for (int i = 0; i < seconds * 20; ++i) {
    if (test::UpdateServiceState() == state) return true;
    ::Sleep(50);
  }
  return false;
}

bool Control(DWORD control) {
  UniqueScHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  UniqueScHandle service(::OpenServiceW(manager.get(), kServiceName,
                                        SERVICE_STOP | SERVICE_INTERROGATE));
  SERVICE_STATUS status;
  return service && ::ControlService(service.get(), control, &status);
}

void RemoveService() {
  UniqueScHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
  UniqueScHandle service(::OpenServiceW(manager.get(), kServiceName, SERVICE_ALL_ACCESS));
  if (!service) return;
  SERVICE_STATUS status;
  ::ControlService(service.get(), SERVICE_CONTROL_STOP, &status);
  ::DeleteService(service.get());
  service.reset();
  // The manager removes the service once its process has gone and every
  // handle is closed; on a busy machine that takes a while.
  for (int i = 0; i < 600 && test::UpdateServiceState() != 0; ++i) ::Sleep(50);
}

// The service runtime under Wine's real service control manager: a probe
// executable runs the product's service mode as the registered service and
// writes down every status it reports.
class ServiceRuntimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RemoveService();
    // A check recorded by an earlier run would make the cycle end at once.
    test::DeleteMachineKey(L"SOFTWARE\\Quorvanite", L"VeltoPlayer");
    for (const std::wstring& folder : ServiceFolders()) {
      test::CreateDirectories(folder + L"\\Quorvani\\Velto");
    }
    DeleteServiceLogs();
    ::DeleteFileW(test::SystemConfigFilePath().c_str());
    statusFile_ = scratch_ / L"status.txt";
  }
  void TearDown() override {
    RemoveService();
    DeleteServiceLogs();
    ::DeleteFileW(test::SystemConfigFilePath().c_str());
  }

  void RegisterProbe() {
    UniqueScHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    const std::wstring command = L"\"" + test::TestBinaryDirectory() +
                                 L"\\service_host_probe.exe\" \"" + statusFile_ + L"\"";
    UniqueScHandle service(::CreateServiceW(
        manager.get(), kServiceName, kServiceDisplayName, SERVICE_ALL_ACCESS,
        SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, command.c_str(),
        nullptr, nullptr, nullptr, nullptr, nullptr));
    ASSERT_TRUE(service.valid()) << ::GetLastError();
    ASSERT_TRUE(::StartServiceW(service.get(), 0, nullptr)) << ::GetLastError();
  }

  // A cycle that takes a few seconds: silent updating on, and the version
  // document stalls before its first byte.
  void MakeTheCycleSlow() {
    test::WriteFileBytes(test::SystemConfigFilePath(),
                         "SilentAutoUpdateEnable=1\r\nSilentAutoUpdateVerboseLogging=1\r\n"
                         "SilentAutoUpdateServerDomain=localhost\r\n");
    server_.Publish(test::kServedDocument, kValidDocument);
    server_.SetFault(test::kServedDocument, R"({"delay_after": 0, "delay_seconds": 3})");
  }

  std::vector<std::string> Statuses() {
    std::vector<std::string> lines;
    if (!test::PathExists(statusFile_)) return lines;
    const std::string text = test::ReadFileBytes(statusFile_);
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
      lines.push_back(text.substr(start, end - start));
    }
    return lines;
  }

  test::ScratchDirectory scratch_;
  TestServer server_;
  std::wstring statusFile_;
};

// state, check point, wait hint, controls accepted
const std::string kStartPending = "2 1 3000 0";
const std::string kRunning = "4 0 0 1";
const std::string kStopped = "1 0 0 1";

TEST_F(ServiceRuntimeTest, ANormalRunReportsStartingRunningStopped) {
  RegisterProbe();
  ASSERT_TRUE(WaitForState(SERVICE_STOPPED, 30));
  EXPECT_EQ(Statuses(), (std::vector<std::string>{kStartPending, kRunning, kStopped}));
}

TEST_F(ServiceRuntimeTest, AStopWaitsForTheCycleToEnd) {
  MakeTheCycleSlow();
  RegisterProbe();
  ASSERT_TRUE(WaitForState(SERVICE_RUNNING, 30));
  ASSERT_TRUE(Control(SERVICE_CONTROL_STOP));
  ASSERT_TRUE(WaitForState(SERVICE_STOPPED, 30));
  EXPECT_EQ(Statuses(), (std::vector<std::string>{kStartPending, kRunning, "3 2 0 1", "3 3 0 1",
                                                  kStopped}));
  const std::vector<std::wstring> records = test::LogRecords(ServiceLog());
  const auto at = [&records](const std::wstring& record) {
    for (size_t i = 0; i < records.size(); ++i) {
      if (records[i] == record) return static_cast<int>(i);
    }
    return -1;
  };
  EXPECT_GE(at(L"[info] 1622 1"), 0) << testing::PrintToString(records);
  EXPECT_GT(at(L"[info] 1623"), at(L"[info] 1622 1"));
  EXPECT_GT(at(L"[info] 1612"), at(L"[info] 1623")) << "the cycle ran to its end after the stop";
}

TEST_F(ServiceRuntimeTest, AnInterrogationIsOnlyLogged) {
  MakeTheCycleSlow();
  RegisterProbe();
  ASSERT_TRUE(WaitForState(SERVICE_RUNNING, 30))
      << test::UpdateServiceState() << testing::PrintToString(Statuses());
  ASSERT_TRUE(Control(SERVICE_CONTROL_INTERROGATE));
  ASSERT_TRUE(WaitForState(SERVICE_STOPPED, 30));
  EXPECT_EQ(Statuses(), (std::vector<std::string>{kStartPending, kRunning, kStopped}));
  const std::vector<std::wstring> records = test::LogRecords(ServiceLog());
  int interrogations = 0;
  for (const std::wstring& record : records) {
    if (record == L"[info] 1622 4") ++interrogations;
    EXPECT_NE(record, L"[info] 1623");
  }
  EXPECT_EQ(interrogations, 1) << testing::PrintToString(records);
}

// The status reports of one service process, as the observer sees them, in
// the form of the probe's lines.
std::vector<std::string> g_reports;
void RecordReport(const SERVICE_STATUS& status) {
  g_reports.push_back(std::to_string(status.dwCurrentState) + " " +
                      std::to_string(status.dwCheckPoint) + " " +
                      std::to_string(status.dwWaitHint) + " " +
                      std::to_string(status.dwControlsAccepted));
}

// The reporter without a service control manager: no status handle, so the
// reports go to the observer only.
TEST(ServiceStatusReporter, NothingIsReportedOnceStoppedHasBeen) {
  g_reports.clear();
  UniqueHandle stopEvent(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  ServiceStatusReporter status;
  status.Attach(nullptr, RecordReport);
  status.Report(SERVICE_START_PENDING, 3000);
  status.Report(SERVICE_RUNNING, 0);
  HandleServiceControl(SERVICE_CONTROL_STOP, status, stopEvent.get());
  EXPECT_EQ(::WaitForSingleObject(stopEvent.get(), 0), WAIT_OBJECT_0);
  status.Report(SERVICE_STOPPED, 0);
  // A stop that arrives after the cycle has ended, and anything else.
  HandleServiceControl(SERVICE_CONTROL_STOP, status, stopEvent.get());
  HandleServiceControl(SERVICE_CONTROL_INTERROGATE, status, stopEvent.get());
  status.Report(SERVICE_RUNNING, 0);
  status.ReportAgain(0);
  EXPECT_EQ(g_reports, (std::vector<std::string>{kStartPending, kRunning, "3 2 0 1", "3 3 0 1",
                                                 kStopped}));
}

// The service main function attaches and reports outside any handler, and
// reports stopped from the handler that catches what the cycle threw: none
// of it may throw in turn (the lock of the POSIX-thread runtime's std::mutex
// allocates and creates events, and throws when it cannot).
TEST(ServiceStatusReporter, NothingOnTheWayToStoppedCanThrow) {
  ServiceStatusReporter status;
  EXPECT_TRUE(noexcept(status.Attach(nullptr, nullptr)));
  EXPECT_TRUE(noexcept(status.Report(SERVICE_STOPPED, 0)));
  EXPECT_TRUE(noexcept(status.ReportAgain(0)));
  EXPECT_TRUE(noexcept(HandleServiceControl(SERVICE_CONTROL_STOP, status, nullptr)));
}

TEST(ServiceStatusReporter, AStopRacingTheEndOfTheCycleNeverFollowsStopped) {
  UniqueHandle stopEvent(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  for (int round = 0; round < 300; ++round) {
    g_reports.clear();
    ServiceStatusReporter status;
    status.Attach(nullptr, RecordReport);
    status.Report(SERVICE_START_PENDING, 3000);
    status.Report(SERVICE_RUNNING, 0);
    std::thread handler([&status, &stopEvent] {
      HandleServiceControl(SERVICE_CONTROL_STOP, status, stopEvent.get());
    });
    status.Report(SERVICE_STOPPED, 0);
    handler.join();
    ASSERT_FALSE(g_reports.empty());
    ASSERT_EQ(g_reports.back(), kStopped) << "round " << round << ": "
                                          << testing::PrintToString(g_reports);
    // Stop-pending, when it got in first, is numbered in order.
    const std::vector<std::string> all{kStartPending, kRunning, "3 2 0 1", "3 3 0 1", kStopped};
    size_t at = 0;
    for (const std::string& report : g_reports) {
      while (at < all.size() && all[at] != report) ++at;
      ASSERT_LT(at, all.size()) << "round " << round << ": " << testing::PrintToString(g_reports);
    }
  }
}

TEST(RunDispatcher, OutsideTheServiceManagerItCannotAttach) {
  test::ScratchDirectory scratch;
  test::CreateDirectories(scratch / L"Quorvani\\Velto");
  test::CurrentDirectoryScope cwd(scratch.path());
  VerboseLogging = true;
  EXPECT_FALSE(RunDispatcher());
  VerboseLogging = false;
  EXPECT_EQ(test::LogRecords(scratch / kLogFilePath),
            (std::vector<std::wstring>{L"[info] 1618", L"[info] 1619 1063"}));
}

}  // namespace
}  // namespace velto
