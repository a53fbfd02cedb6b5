#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace velto::test {

// A fresh, empty folder under the prefix's temporary folder, removed with
// everything in it when the object goes.
class ScratchDirectory {
 public:
  ScratchDirectory();
  ~ScratchDirectory();
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;

  const std::wstring& path() const { return path_; }
  // path() + "\" + relative
  std::wstring operator/(const std::wstring& relative) const;

 private:
  std::wstring path_;
};

// Makes `path` the current directory until the object goes.
class CurrentDirectoryScope {
 public:
  explicit CurrentDirectoryScope(const std::wstring& path);
  ~CurrentDirectoryScope();
  CurrentDirectoryScope(const CurrentDirectoryScope&) = delete;
  CurrentDirectoryScope& operator=(const CurrentDirectoryScope&) = delete;

 private:
  std::wstring previous_;
};

void CreateDirectories(const std::wstring& path);
bool PathExists(const std::wstring& path);
std::string ReadFileBytes(const std::wstring& path);
void WriteFileBytes(const std::wstring& path, const std::string& bytes);

// The little-endian UTF-16 bytes of a wide text, as the log stores it.
std::string Utf16LeBytes(const std::wstring& text);

// The records of an event log file without their time stamps, one element
// per line, e.g. "[info] 1613"; empty when there is no file.
std::vector<std::wstring> LogRecords(const std::wstring& path);

// The system folder and the qms.cfg the product reads there.
std::wstring SystemFolder();
std::wstring SystemConfigFilePath();

// UTF-8 of a wide text (fails the test when it cannot be converted).
std::string Utf8(const std::wstring& text);

// The folder the test executable lies in; the product's executable is built
// into the same folder.
std::wstring TestBinaryDirectory();
std::wstring ProductExecutablePath();

// Starts `executable` with the command line "<executable> <arguments>" in
// `workingDirectory`, waits up to `timeoutMs` and returns its exit code.
// Fails the test (and kills the process) when it does not end in time.
DWORD RunProcess(const std::wstring& executable, const std::wstring& arguments,
                 const std::wstring& workingDirectory, DWORD timeoutMs = 30000);

}  // namespace velto::test
