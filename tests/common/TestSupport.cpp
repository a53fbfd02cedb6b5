#include "common/TestSupport.h"

#include <gtest/gtest.h>
#include <objbase.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

#include "base/UniqueResource.h"
#include "base/Utf.h"

namespace velto::test {

namespace {

std::wstring TemporaryFolder() {
  wchar_t buffer[MAX_PATH + 1];
  const DWORD length = ::GetTempPathW(MAX_PATH + 1, buffer);
  if (length == 0 || length > MAX_PATH) throw std::runtime_error("GetTempPathW failed");
  return std::wstring(buffer, length);
}

}  // namespace

ScratchDirectory::ScratchDirectory() {
  GUID guid;
  if (FAILED(::CoCreateGuid(&guid))) throw std::runtime_error("CoCreateGuid failed");
  wchar_t name[64];
  swprintf(name, 64, L"velto-test-%08lx%04x%04x", guid.Data1, guid.Data2, guid.Data3);
  path_ = TemporaryFolder() + name;
  if (!::CreateDirectoryW(path_.c_str(), nullptr)) {
    throw std::runtime_error("cannot create the scratch directory");
  }
}

ScratchDirectory::~ScratchDirectory() {
  std::error_code ignored;
  std::filesystem::remove_all(std::filesystem::path(path_), ignored);
}

std::wstring ScratchDirectory::operator/(const std::wstring& relative) const {
  return path_ + L"\\" + relative;
}

CurrentDirectoryScope::CurrentDirectoryScope(const std::wstring& path) {
  wchar_t buffer[MAX_PATH];
  const DWORD length = ::GetCurrentDirectoryW(MAX_PATH, buffer);
  previous_.assign(buffer, length);
  if (!::SetCurrentDirectoryW(path.c_str())) {
    throw std::runtime_error("cannot change the current directory");
  }
}

CurrentDirectoryScope::~CurrentDirectoryScope() {
  ::SetCurrentDirectoryW(previous_.c_str());
}

void CreateDirectories(const std::wstring& path) {
  std::filesystem::create_directories(std::filesystem::path(path));
}

bool PathExists(const std::wstring& path) {
  return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string ReadFileBytes(const std::wstring& path) {
  std::ifstream in(std::filesystem::path(path), std::ios::binary);
  if (!in) throw std::runtime_error("cannot open a file to read");
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const std::wstring& path, const std::string& bytes) {
  std::ofstream out(std::filesystem::path(path), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write a file");
}

std::vector<std::wstring> FolderEntries(const std::wstring& folder) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW data;
  UniqueFindHandle find(::FindFirstFileW((folder + L"\\*").c_str(), &data));
  if (!find) return names;
  do {
    const std::wstring name = data.cFileName;
    if (name != L"." && name != L"..") names.push_back(name);
  } while (::FindNextFileW(find.get(), &data));
  return names;
}

void DeleteMachineKey(const wchar_t* parent, const wchar_t* name) {
  UniqueHkey key;
  if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, parent, 0, KEY_ALL_ACCESS | KEY_WOW64_32KEY,
                      key.put()) == ERROR_SUCCESS) {
    ::RegDeleteTreeW(key.get(), name);
  }
}

void SetMachineString(const wchar_t* keyName, const wchar_t* name, const std::wstring& value) {
  UniqueHkey key;
  ASSERT_EQ(::RegCreateKeyExW(HKEY_LOCAL_MACHINE, keyName, 0, nullptr, 0,
                              KEY_SET_VALUE | KEY_WOW64_32KEY, nullptr, key.put(), nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(::RegSetValueExW(key.get(), name, 0, REG_SZ,
                             reinterpret_cast<const BYTE*>(value.c_str()),
                             static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);
}

DWORD UpdateServiceState() {
  UniqueScHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (!manager) return 0;
  UniqueScHandle service(
      ::OpenServiceW(manager.get(), L"OrvelVeltoPlayerUpdateSvc", SERVICE_QUERY_STATUS));
  SERVICE_STATUS status{};
  if (!service || !::QueryServiceStatus(service.get(), &status)) return 0;
  return status.dwCurrentState;
}

std::wstring UpdateServiceBinaryPath() {
  UniqueScHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (!manager) return L"";
  UniqueScHandle service(
      ::OpenServiceW(manager.get(), L"OrvelVeltoPlayerUpdateSvc", SERVICE_QUERY_CONFIG));
  std::vector<unsigned char> buffer(8192);
  DWORD needed = 0;
  if (!service || !::QueryServiceConfigW(service.get(),
                                         reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data()),
                                         static_cast<DWORD>(buffer.size()), &needed)) {
    return L"";
  }
  return reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data())->lpBinaryPathName;
}

std::string Utf16LeBytes(const std::wstring& text) {
  std::string bytes;
  for (wchar_t unit : text) {
    bytes.push_back(static_cast<char>(unit & 0xFF));
    bytes.push_back(static_cast<char>((unit >> 8) & 0xFF));
  }
  return bytes;
}

std::vector<std::wstring> LogRecords(const std::wstring& path) {
  std::vector<std::wstring> records;
  if (!PathExists(path)) return records;
  const std::string bytes = ReadFileBytes(path);
  std::wstring text;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    text.push_back(static_cast<wchar_t>(static_cast<unsigned char>(bytes[i]) |
                                        (static_cast<unsigned char>(bytes[i + 1]) << 8)));
  }
  size_t start = 0;
  for (size_t end; (end = text.find(L"\r\n", start)) != std::wstring::npos; start = end + 2) {
    const std::wstring line = text.substr(start, end - start);
    const size_t bracket = line.find(L" [");
    records.push_back(bracket == std::wstring::npos ? line : line.substr(bracket + 1));
  }
  return records;
}

std::vector<std::wstring> WithoutDetails(const std::vector<std::wstring>& records) {
  std::vector<std::wstring> codes;
  for (const std::wstring& record : records) {
    const size_t code = record.find(L' ');
    codes.push_back(record.substr(0, record.find(L' ', code + 1)));
  }
  return codes;
}

std::wstring SystemFolder() {
  wchar_t buffer[MAX_PATH];
  const UINT length = ::GetSystemDirectoryW(buffer, MAX_PATH);
  return std::wstring(buffer, length);
}

std::wstring SystemConfigFilePath() {
  return SystemFolder() + L"\\Quorvani\\Velto\\qms.cfg";
}

std::string Utf8(const std::wstring& text) {
  std::string narrow;
  EXPECT_TRUE(WideToUtf8(text, narrow));
  return narrow;
}

std::wstring TestBinaryDirectory() {
  wchar_t buffer[MAX_PATH];
  const DWORD length = ::GetModuleFileNameW(nullptr, buffer, MAX_PATH);
  std::wstring path(buffer, length);
  return path.substr(0, path.find_last_of(L'\\'));
}

std::wstring ProductExecutablePath() {
  return TestBinaryDirectory() + L"\\VeltoPlayerUpdateService.exe";
}

DWORD RunProcess(const std::wstring& executable, const std::wstring& arguments,
                 const std::wstring& workingDirectory, DWORD timeoutMs) {
  std::wstring commandLine = L"\"" + executable + L"\"";
  if (!arguments.empty()) commandLine += L" " + arguments;
  return RunCommandLine(executable, commandLine, workingDirectory, timeoutMs);
}

UniqueHandle StartProcess(const std::wstring& executable, const std::wstring& arguments,
                          const std::wstring& workingDirectory) {
  return StartCommandLine(executable, L"\"" + executable + L"\" " + arguments, workingDirectory);
}

UniqueHandle StartCommandLine(const std::wstring& executable, const std::wstring& commandLine,
                              const std::wstring& workingDirectory) {
  std::wstring writable = commandLine;
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION info{};
  if (!::CreateProcessW(executable.c_str(), writable.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        workingDirectory.c_str(), &startup, &info)) {
    const DWORD error = ::GetLastError();
    ADD_FAILURE() << "CreateProcessW failed with " << error;
    return UniqueHandle();
  }
  UniqueHandle thread(info.hThread);
  return UniqueHandle(info.hProcess);
}

DWORD RunCommandLine(const std::wstring& executable, const std::wstring& commandLine,
                     const std::wstring& workingDirectory, DWORD timeoutMs) {
  UniqueHandle process = StartCommandLine(executable, commandLine, workingDirectory);
  if (!process) return static_cast<DWORD>(-2);
  if (::WaitForSingleObject(process.get(), timeoutMs) != WAIT_OBJECT_0) {
    ::TerminateProcess(process.get(), 99);
    ADD_FAILURE() << "the process did not end within " << timeoutMs << " ms";
    return static_cast<DWORD>(-3);
  }
  DWORD exitCode = 0;
  ::GetExitCodeProcess(process.get(), &exitCode);
  return exitCode;
}

namespace {

// Names the update server reads its switches from; see update_server.py.
constexpr wchar_t kFaultSuffix[] = L".fault.json";
constexpr wchar_t kTlsSwitch[] = L".tls.json";

bool EndsWith(const std::wstring& text, const std::wstring& tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

TestServer::TestServer() {
  wchar_t buffer[MAX_PATH];
  const DWORD length = ::GetEnvironmentVariableW(L"VELTO_SERVER_ROOT", buffer, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) {
    throw std::runtime_error("VELTO_SERVER_ROOT is not set: register the test with NEEDS_SERVER");
  }
  root_.assign(buffer, length);
  if (!PathExists(root_)) {
    throw std::runtime_error("the update server's folder is missing: " + Utf8(root_));
  }
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(root_))) {
    std::filesystem::remove_all(entry.path());
  }
}

TestServer::~TestServer() { ClearAllSwitches(); }

std::wstring TestServer::PathOf(const std::wstring& relativePath) const {
  std::wstring path = root_;
  bool named = false;
  size_t start = 0;
  while (start <= relativePath.size()) {
    size_t end = relativePath.find_first_of(L"/\\", start);
    if (end == std::wstring::npos) end = relativePath.size();
    const std::wstring segment = relativePath.substr(start, end - start);
    if (segment == L"..") throw std::invalid_argument("\"..\" in a path under the server's root");
    if (!segment.empty() && segment != L".") {
      path += L"\\" + segment;
      named = true;
    }
    start = end + 1;
  }
  if (!named) throw std::invalid_argument("an empty path under the server's root");
  return path;
}

void TestServer::Publish(const std::wstring& relativePath, const std::string& bytes) const {
  const std::wstring path = PathOf(relativePath);
  CreateDirectories(path.substr(0, path.find_last_of(L'\\')));
  WriteFileBytes(path, bytes);
}

void TestServer::SetFault(const std::wstring& relativePath, const std::string& json) const {
  WriteFileBytes(PathOf(relativePath) + kFaultSuffix, json);
}

void TestServer::ClearFault(const std::wstring& relativePath) const {
  std::filesystem::remove(std::filesystem::path(PathOf(relativePath) + kFaultSuffix));
}

void TestServer::UseUntrustedCertificate(bool untrusted) const {
  const std::wstring path = root_ + L"\\" + kTlsSwitch;
  if (untrusted) {
    WriteFileBytes(path, R"({"certificate": "untrusted"})");
  } else {
    std::filesystem::remove(std::filesystem::path(path));
  }
}

void TestServer::ClearAllSwitches() const noexcept {
  std::error_code ignored;
  std::filesystem::remove(std::filesystem::path(root_ + L"\\" + kTlsSwitch), ignored);
  std::vector<std::filesystem::path> switches;
  std::error_code error;
  for (std::filesystem::recursive_directory_iterator it(std::filesystem::path(root_), error), end;
       !error && it != end; it.increment(error)) {
    if (EndsWith(it->path().filename().wstring(), kFaultSuffix)) switches.push_back(it->path());
  }
  for (const auto& path : switches) std::filesystem::remove(path, ignored);
}

void RemoveSaveLeftovers(const std::wstring& folder) {
  for (const std::wstring& name : FolderEntries(folder)) {
    const bool temporary = name.size() > 4 && _wcsicmp(name.c_str() + name.size() - 4, L".tmp") == 0;
    if (temporary && (_wcsnicmp(name.c_str(), L"qms", 3) == 0 || _wcsnicmp(name.c_str(), L"rf", 2) == 0)) {
      ::DeleteFileW((folder + L"\\" + name).c_str());
    }
  }
}

DWORD RunProcessWithOutput(const std::wstring& executable, const std::wstring& arguments,
                           const std::wstring& folder, const std::wstring& outputPath) {
  SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
  UniqueFileHandle output(::CreateFileW(outputPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                                        &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  EXPECT_TRUE(output);
  std::wstring commandLine = L"\"" + executable + L"\" " + arguments;
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = output.get();
  startup.hStdError = output.get();
  startup.hStdInput = nullptr;
  PROCESS_INFORMATION info{};
  if (!::CreateProcessW(executable.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0,
                        nullptr, folder.c_str(), &startup, &info)) {
    ADD_FAILURE() << "CreateProcessW failed with " << ::GetLastError();
    return 99;
  }
  UniqueHandle process(info.hProcess);
  UniqueHandle thread(info.hThread);
  if (::WaitForSingleObject(process.get(), 60000) != WAIT_OBJECT_0) {
    ::TerminateProcess(process.get(), 99);
    ADD_FAILURE() << "the process did not end in time";
  }
  DWORD exitCode = 99;
  (void)::GetExitCodeProcess(process.get(), &exitCode);
  return exitCode;
}

}  // namespace velto::test
