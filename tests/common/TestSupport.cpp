#include "common/TestSupport.h"

#include <gtest/gtest.h>
#include <objbase.h>

#include <filesystem>
#include <fstream>
#include <iterator>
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

  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION info{};
  if (!::CreateProcessW(executable.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0,
                        nullptr, workingDirectory.c_str(), &startup, &info)) {
    const DWORD error = ::GetLastError();
    ADD_FAILURE() << "CreateProcessW failed with " << error;
    return static_cast<DWORD>(-2);
  }
  UniqueHandle process(info.hProcess);
  UniqueHandle thread(info.hThread);

  if (::WaitForSingleObject(process.get(), timeoutMs) != WAIT_OBJECT_0) {
    ::TerminateProcess(process.get(), 99);
    ADD_FAILURE() << "the process did not end within " << timeoutMs << " ms";
    return static_cast<DWORD>(-3);
  }
  DWORD exitCode = 0;
  ::GetExitCodeProcess(process.get(), &exitCode);
  return exitCode;
}

}  // namespace velto::test
