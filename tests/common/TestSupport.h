#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "base/UniqueResource.h"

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

// The names in `folder` but "." and "..", in the order the system lists
// them; empty when the folder cannot be listed.
std::vector<std::wstring> FolderEntries(const std::wstring& folder);
// Deletes the temporary files a save of qms.cfg (qms*.tmp) or Wine's
// ReplaceFileW (rf*.tmp) may have left in `folder` in an earlier test, so
// that a test sees only what it leaves itself.
void RemoveSaveLeftovers(const std::wstring& folder);

// Deletes HKLM\<parent>\<name> with everything below it, in the 32-bit view
// the product uses; nothing happens when it is not there.
void DeleteMachineKey(const wchar_t* parent, const wchar_t* name);

// Writes the REG_SZ value `name` of HKLM\<keyName>, in the 32-bit view the
// product uses, creating the key when needed; a failure fails the test.
void SetMachineString(const wchar_t* keyName, const wchar_t* name, const std::wstring& value);

// The current state of the update service (SERVICE_RUNNING and so on), or 0
// when it is not registered.
DWORD UpdateServiceState();
// The binary path the update service is registered with, or the empty text.
std::wstring UpdateServiceBinaryPath();

// The little-endian UTF-16 bytes of a wide text, as the log stores it.
std::string Utf16LeBytes(const std::wstring& text);

// The records of an event log file without their time stamps, one element
// per line, e.g. "[info] 1613"; empty when there is no file.
std::vector<std::wstring> LogRecords(const std::wstring& path);

// The records without their details, e.g. "[error] 1282 0" -> "[error] 1282",
// for failures whose detail is whatever last error a Wine stub leaves.
std::vector<std::wstring> WithoutDetails(const std::vector<std::wstring>& records);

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

// Runs `executable` with `arguments` in `folder`, its standard output and
// error written to the file `outputPath`, for at most a minute; returns its
// exit code (99 when it had to be stopped or could not start, which fails
// the test).
DWORD RunProcessWithOutput(const std::wstring& executable, const std::wstring& arguments,
                           const std::wstring& folder, const std::wstring& outputPath);

// Starts `executable` as RunProcess does and returns the process without
// waiting for it; an empty handle (and a failed test) when it cannot start.
UniqueHandle StartProcess(const std::wstring& executable, const std::wstring& arguments,
                          const std::wstring& workingDirectory);
// The same with the whole command line given as it is.
UniqueHandle StartCommandLine(const std::wstring& executable, const std::wstring& commandLine,
                              const std::wstring& workingDirectory);

// As RunProcess, with the whole command line given as it is: argv[0] need
// not name `executable` (a parent may start a program by a bare name).
DWORD RunCommandLine(const std::wstring& executable, const std::wstring& commandLine,
                     const std::wstring& workingDirectory, DWORD timeoutMs = 30000);

// The update server stand-in that tests registered with NEEDS_SERVER run
// against (tests/server/README.md). It serves the folder VELTO_SERVER_ROOT
// names as https://localhost/ (port 443, a certificate the prefix trusts)
// and http://localhost/ (port 80); a file published at "pub/a.xml" is
// answered for GET /pub/a.xml. The server reads every switch again at each
// request, so a test may change them between two requests.
//
// Construct one per test: the constructor empties the served folder, so no
// test sees files or switches of an earlier one, and the destructor switches
// every fault off again. Relative paths separate folders with "/" or "\" and
// may not contain "..". Throws (failing the test) when the test was not
// registered with NEEDS_SERVER.
class TestServer {
 public:
  static constexpr wchar_t kHost[] = L"localhost";
  static constexpr unsigned short kHttpsPort = 443;
  static constexpr unsigned short kHttpPort = 80;

  TestServer();
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  // The served folder, e.g. Z:\...\testserver\root.
  const std::wstring& root() const { return root_; }
  // The file a relative path names under the served folder.
  std::wstring PathOf(const std::wstring& relativePath) const;

  // Writes `bytes` as the file at `relativePath`, creating its folders.
  void Publish(const std::wstring& relativePath, const std::string& bytes) const;

  // Switches a fault on for one file, e.g. R"({"status": 404})",
  // R"({"chunked": true, "chunk_size": 3})", R"({"close_after": 10})",
  // R"({"delay_after": 10, "delay_seconds": 5})" or R"({"empty": true})";
  // switches combine. An invalid switch makes the server answer 500.
  void SetFault(const std::wstring& relativePath, const std::string& json) const;
  void ClearFault(const std::wstring& relativePath) const;

  // From the next TLS handshake on, present a certificate for "localhost"
  // issued by a CA that nobody trusts (or the trusted one again).
  void UseUntrustedCertificate(bool untrusted) const;

 private:
  void ClearAllSwitches() const noexcept;

  std::wstring root_;
};

}  // namespace velto::test
