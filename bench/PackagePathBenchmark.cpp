// One measurement of the installer package path, in a process of its own so
// that the peak memory it reports belongs to that measurement alone.
//
//   package_path_benchmark SCENARIO SIZE PACKAGE CONTENT SCRATCH [--hold FILE]
//
// SCENARIO
//   path       DownloadInstallerPackage(ActiveX) as the service runs it:
//              download to disk, read back writing the installer, verify it
//   read       WinHTTP alone: the same request, the body read into one
//              reused buffer and dropped
//   verify     crypt32 alone: CryptVerifyMessageSignature for the size, then
//              for the content, over the package already in memory
//   phases     `path` once more, with a timestamp and the memory in use at
//              each step the product's seams and files let us see
//   breakdown  the crypt32 calls the product's verifier makes, one by one:
//              the message without its content, then the content in pieces
//              read from CONTENT; then the verifier as a whole
// SIZE     a label for the report (the content's size in MiB)
// PACKAGE  the signed package; `path`, `phases` and `read` fetch the copy the
//          update server stand-in publishes at the ActiveX package's URL
// CONTENT  the installer the package carries, to check the result against
// SCRATCH  an empty folder: current directory and TMP of the `path` runs
// --hold FILE  after the result is printed, wait (at most 60 s) until FILE
//          exists, so that the caller can read the process's memory figures
//          from the Unix side before it goes
//
// Prints one line "result scenario=... ok=0|1 seconds=... peak_working_set=...
// peak_pagefile=... ..." and, for phases and breakdown, "step name=...
// seconds=... working_set=... private=..." lines. Only the part between the
// two clock readings is timed; reading inputs and checking outputs are not.
// Exit code 0 when the scenario did what it should, 1 when not, 2 for a
// wrong command line.

#include <windows.h>
#include <wincrypt.h>
#include <winhttp.h>
#include <psapi.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "base/PlayerVersion.h"
#include "base/UniqueResource.h"
#include "net/BuiltInRoot.h"
#include "net/DownloadInstallerPackage.h"
#include "net/PackageVerifier.h"
#include "net/SignedMessageSplit.h"
#include "net/WinHttpApi.h"
#include "update/UpdateSettings.h"

namespace {

using velto::UniqueFileHandle;
using velto::UniqueHinternet;

constexpr wchar_t kHost[] = L"localhost";
constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

struct Arguments {
  std::wstring scenario;
  std::wstring size;
  std::wstring package;
  std::wstring content;
  std::wstring scratch;
  std::wstring hold;
};

std::int64_t Now() {
  LARGE_INTEGER counter;
  ::QueryPerformanceCounter(&counter);
  return counter.QuadPart;
}

double Seconds(std::int64_t from, std::int64_t to) {
  static const double frequency = [] {
    LARGE_INTEGER f;
    ::QueryPerformanceFrequency(&f);
    return static_cast<double>(f.QuadPart);
  }();
  return static_cast<double>(to - from) / frequency;
}

PROCESS_MEMORY_COUNTERS Memory() {
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof(counters);
  if (!::GetProcessMemoryInfo(::GetCurrentProcess(), &counters, sizeof(counters))) {
    std::memset(&counters, 0, sizeof(counters));
  }
  return counters;
}

// The result line. Memory figures are read here, at once after the timed
// part and before any check, so that a check cannot raise them.
void PrintResult(const Arguments& args, bool ok, double seconds, unsigned long long bytes) {
  const PROCESS_MEMORY_COUNTERS m = Memory();
  std::printf(
      "result scenario=%ls size=%ls ok=%d seconds=%.6f bytes=%llu peak_working_set=%llu "
      "peak_pagefile=%llu working_set=%llu pagefile=%llu\n",
      args.scenario.c_str(), args.size.c_str(), ok ? 1 : 0, seconds, bytes,
      static_cast<unsigned long long>(m.PeakWorkingSetSize),
      static_cast<unsigned long long>(m.PeakPagefileUsage),
      static_cast<unsigned long long>(m.WorkingSetSize),
      static_cast<unsigned long long>(m.PagefileUsage));
  std::fflush(stdout);
}

void Fail(const char* what, DWORD error) {
  std::printf("error %s (%lu, 0x%08lx)\n", what, error, error);
  std::fflush(stdout);
}

// Compares a file with bytes in memory, or with a second file, a mebibyte at
// a time, so that the check adds next to nothing to the process's memory.
class ChunkReader {
 public:
  explicit ChunkReader(const std::wstring& path)
      : file_(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr)),
        buffer_(1 << 20) {}
  bool valid() const { return file_.valid(); }
  // Reads the next chunk into data(); 0 at the end or on a failure (then
  // failed() is true).
  size_t Next() {
    DWORD read = 0;
    if (!::ReadFile(file_.get(), buffer_.data(), static_cast<DWORD>(buffer_.size()), &read,
                    nullptr)) {
      failed_ = true;
      read = 0;
    }
    return read;
  }
  const unsigned char* data() const { return buffer_.data(); }
  bool failed() const { return failed_; }

 private:
  UniqueFileHandle file_;
  std::vector<unsigned char> buffer_;
  bool failed_ = false;
};

bool FileEquals(const std::wstring& path, const unsigned char* data, size_t size) {
  ChunkReader reader(path);
  if (!reader.valid()) return false;
  size_t offset = 0;
  for (;;) {
    const size_t length = reader.Next();
    if (length == 0) return !reader.failed() && offset == size;
    if (length > size - offset || std::memcmp(reader.data(), data + offset, length) != 0) {
      return false;
    }
    offset += length;
  }
}

// Both are files read with ReadFile in chunks of the same size, so a chunk
// of one lines up with the chunk of the other unless the sizes differ.
bool FilesEqual(const std::wstring& a, const std::wstring& b) {
  ChunkReader left(a);
  ChunkReader right(b);
  if (!left.valid() || !right.valid()) return false;
  for (;;) {
    const size_t l = left.Next();
    const size_t r = right.Next();
    if (l != r || std::memcmp(left.data(), right.data(), l) != 0) return false;
    if (l == 0) return !left.failed() && !right.failed();
  }
}

unsigned long long FileSize(const std::wstring& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return 0;
  return (static_cast<unsigned long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

bool Exists(const std::wstring& path) {
  return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The current directory and the temporary folder of a download run: both in
// the scratch folder, so that nothing of the run lands in the prefix, and a
// log folder, so that the product's error records are kept.
bool PrepareScratch(const Arguments& args) {
  const std::wstring temp = args.scratch + L"\\tmp";
  (void)::CreateDirectoryW(temp.c_str(), nullptr);  // an existing one is fine
  (void)::CreateDirectoryW((args.scratch + L"\\Quorvani").c_str(), nullptr);
  (void)::CreateDirectoryW((args.scratch + L"\\Quorvani\\Velto").c_str(), nullptr);
  if (!::SetCurrentDirectoryW(args.scratch.c_str())) {
    Fail("SetCurrentDirectoryW", ::GetLastError());
    return false;
  }
  if (!::SetEnvironmentVariableW(L"TMP", (temp + L"\\").c_str())) {
    Fail("SetEnvironmentVariableW", ::GetLastError());
    return false;
  }
  velto::TheUpdateSettings().secondaryHost = kHost;
  return true;
}

// After the timed part: the installer was written in full and is the
// package's content, byte for byte.
bool InstallerIsContent(const Arguments& args) {
  if (FilesEqual(args.scratch + L"\\" + velto::kInstallerFileName, args.content)) return true;
  std::printf("error the written installer differs from the content\n");
  return false;
}

int RunPath(const Arguments& args) {
  if (!PrepareScratch(args)) return 1;
  const std::int64_t start = Now();
  const bool downloaded = velto::DownloadInstallerPackage(velto::TheUpdateSettings().secondaryHost, velto::PlayerEdition::ActiveX);
  const std::int64_t end = Now();
  PrintResult(args, downloaded, Seconds(start, end), FileSize(args.package));
  if (!downloaded) {
    std::printf("error DownloadInstallerPackage returned false; see %ls\\Quorvani\\Velto\n",
                args.scratch.c_str());
    return 1;
  }
  return InstallerIsContent(args) ? 0 : 1;
}

int RunRead(const Arguments& args) {
  unsigned long long total = 0;
  DWORD error = 0;
  const char* failed = nullptr;
  const std::int64_t start = Now();
  {
    UniqueHinternet session(::WinHttpOpen(velto::kDownloadUserAgent,
                                          WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                                          WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
    UniqueHinternet connection;
    UniqueHinternet request;
    if (session) {
      // As the product sets it, so that both runs make the same calls.
      DWORD receiveTimeout = 3600000;
      (void)::WinHttpSetOption(session.get(), WINHTTP_OPTION_RECEIVE_TIMEOUT, &receiveTimeout,
                               sizeof(receiveTimeout));
      connection.reset(::WinHttpConnect(session.get(), kHost, INTERNET_DEFAULT_HTTP_PORT, 0));
    }
    if (connection) {
      request.reset(::WinHttpOpenRequest(connection.get(), L"GET", velto::kActiveXPackagePath,
                                         nullptr, WINHTTP_NO_REFERER,
                                         WINHTTP_DEFAULT_ACCEPT_TYPES, 0));
    }
    if (!request || !::WinHttpSendRequest(request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0,
                                          WINHTTP_NO_REQUEST_DATA, 0, 0, 0) ||
        !::WinHttpReceiveResponse(request.get(), nullptr)) {
      error = ::GetLastError();
      failed = "request";
    } else {
      std::vector<unsigned char> buffer(64 * 1024);
      for (;;) {
        DWORD available = 0;
        if (!::WinHttpQueryDataAvailable(request.get(), &available)) {
          error = ::GetLastError();
          failed = "WinHttpQueryDataAvailable";
          break;
        }
        if (available == 0) break;
        if (available > buffer.size()) buffer.resize(available);
        DWORD read = 0;
        if (!::WinHttpReadData(request.get(), buffer.data(), available, &read)) {
          error = ::GetLastError();
          failed = "WinHttpReadData";
          break;
        }
        total += read;
      }
    }
  }
  const std::int64_t end = Now();
  const unsigned long long expected = FileSize(args.package);
  const bool ok = failed == nullptr && total == expected;
  PrintResult(args, ok, Seconds(start, end), total);
  if (failed != nullptr) Fail(failed, error);
  if (failed == nullptr && total != expected) {
    std::printf("error read %llu bytes, the package has %llu\n", total, expected);
  }
  return ok ? 0 : 1;
}

int RunVerify(const Arguments& args) {
  std::vector<unsigned char> package;
  if (!velto::ReadWholeFile(args.package, package)) {
    Fail("reading the package", ::GetLastError());
    return 1;
  }
  const unsigned long long packageSize = package.size();

  DWORD error = 0;
  std::vector<unsigned char> content;
  const std::int64_t start = Now();
  CRYPT_VERIFY_MESSAGE_PARA para{};
  para.cbSize = sizeof(para);
  para.dwMsgAndCertEncodingType = kEncoding;
  DWORD contentSize = 0;
  bool ok = ::CryptVerifyMessageSignature(&para, 0, package.data(),
                                          static_cast<DWORD>(package.size()), nullptr,
                                          &contentSize, nullptr) != FALSE;
  if (ok) {
    content.resize(contentSize);
    PCCERT_CONTEXT signer = nullptr;
    ok = ::CryptVerifyMessageSignature(&para, 0, package.data(),
                                       static_cast<DWORD>(package.size()), content.data(),
                                       &contentSize, &signer) != FALSE;
    if (!ok) error = ::GetLastError();
    if (signer != nullptr) ::CertFreeCertificateContext(signer);
    content.resize(contentSize);
  } else {
    error = ::GetLastError();
  }
  const std::int64_t end = Now();
  PrintResult(args, ok, Seconds(start, end), packageSize);
  if (!ok) {
    Fail("CryptVerifyMessageSignature", error);
    return 1;
  }
  if (!FileEquals(args.content, content.data(), content.size())) {
    std::printf("error the verified content differs from the installer\n");
    return 1;
  }
  return 0;
}

// Samples the process's memory in use about every millisecond and keeps the
// largest figures of each step; in a `phases` run it also tells the steps
// apart by the files the product creates and removes.
class StepSampler {
 public:
  static constexpr int kSteps = 8;

  // Returns once the first sample is taken, so that a step entered next is
  // sampled from its start.
  void Start() {
    thread_ = std::thread([this] { Loop(); });
    while (!sampled_) ::Sleep(0);
  }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  void Enter(int step) {
    times_[step] = Now();
    step_ = step;
  }
  // Steps marked from the sampler by files: `first` begins once `gone` has
  // existed and is gone again, `second` once `appears` exists.
  void WatchFiles(std::wstring gone, int first, std::wstring appears, int second) {
    gone_ = std::move(gone);
    goneStep_ = first;
    appears_ = std::move(appears);
    appearsStep_ = second;
  }
  std::int64_t Time(int step) const { return times_[step]; }
  unsigned long long WorkingSet(int step) const { return workingSet_[step]; }
  unsigned long long Private(int step) const { return private_[step]; }

 private:
  void Loop() {
    bool goneSeen = false;
    while (!stop_) {
      if (!gone_.empty()) {
        const int step = step_;
        if (step < goneStep_) {
          if (Exists(gone_)) {
            goneSeen = true;
          } else if (goneSeen) {
            Enter(goneStep_);
          }
        } else if (step < appearsStep_ && Exists(appears_)) {
          Enter(appearsStep_);
        }
      }
      Sample();
      sampled_ = true;
      ::Sleep(1);
    }
    Sample();
  }
  void Sample() {
    const PROCESS_MEMORY_COUNTERS m = Memory();
    const int step = step_;
    if (m.WorkingSetSize > workingSet_[step]) workingSet_[step] = m.WorkingSetSize;
    if (m.PagefileUsage > private_[step]) private_[step] = m.PagefileUsage;
  }

  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> sampled_{false};
  std::atomic<int> step_{0};
  std::atomic<std::int64_t> times_[kSteps] = {};
  unsigned long long workingSet_[kSteps] = {};
  unsigned long long private_[kSteps] = {};
  std::wstring gone_;
  int goneStep_ = kSteps;
  std::wstring appears_;
  int appearsStep_ = kSteps;
};

void PrintStep(const char* name, const StepSampler& sampler, int step, std::int64_t end) {
  std::printf("step name=%s seconds=%.6f working_set=%llu private=%llu\n", name,
              Seconds(sampler.Time(step), end), sampler.WorkingSet(step), sampler.Private(step));
}

// The product's seams, used to see when the request has been answered (the
// work folder is named right after it) and when the body has ended. Each
// keeps the last error as the real call left it.
class EndOfBodyHttp : public velto::WinHttpApi {
 public:
  explicit EndOfBodyHttp(StepSampler& sampler, int step) : sampler_(sampler), step_(step) {}
  BOOL QueryDataAvailable(HINTERNET request, DWORD* available) override {
    const BOOL ok = WinHttpApi::QueryDataAvailable(request, available);
    if (ok && *available == 0) {
      const DWORD error = ::GetLastError();
      sampler_.Enter(step_);
      ::SetLastError(error);
    }
    return ok;
  }

 private:
  StepSampler& sampler_;
  int step_;
};

// Hands out one known GUID, so that the work folder's name is known in
// advance and its package file can be watched.
class KnownGuid : public velto::GuidApi {
 public:
  KnownGuid(StepSampler& sampler, int step) : sampler_(sampler), step_(step) {}
  static constexpr GUID kGuid = {0x6d1c2a57, 0x3e4b, 0x4c1f,
                                 {0x9a, 0x27, 0x51, 0x0b, 0x8e, 0x44, 0xd2, 0x13}};
  HRESULT Create(GUID* guid) override {
    sampler_.Enter(step_);
    *guid = kGuid;
    return S_OK;
  }

 private:
  StepSampler& sampler_;
  int step_;
};

int RunPhases(const Arguments& args) {
  if (!PrepareScratch(args)) return 1;
  wchar_t guidText[64];
  if (velto::RealGuids().ToText(KnownGuid::kGuid, guidText, 64) <= 0) return 1;
  const std::wstring packageFile = args.scratch + L"\\tmp\\" + guidText + L"\\vpi.tmp";
  const std::wstring installer = args.scratch + L"\\" + velto::kInstallerFileName;

  enum { kRequest, kDownload, kReadBack, kVerify };
  StepSampler sampler;
  EndOfBodyHttp http(sampler, kReadBack);
  KnownGuid guids(sampler, kDownload);
  sampler.WatchFiles(packageFile, kVerify, L"", StepSampler::kSteps);
  sampler.Start();
  sampler.Enter(kRequest);
  const std::int64_t start = sampler.Time(kRequest);
  const bool downloaded = velto::DownloadInstallerPackage(velto::TheUpdateSettings().secondaryHost, velto::PlayerEdition::ActiveX, http,
                                                          guids);
  const std::int64_t end = Now();
  sampler.Stop();
  PrintResult(args, downloaded, Seconds(start, end), FileSize(args.package));
  if (!downloaded) return 1;

  // A step the sampler missed (shorter than its period) ends where the next
  // one starts.
  const char* names[] = {"request", "download to disk",
                         "read back, write installer, delete", "verify the installer file"};
  std::int64_t stepEnd = end;
  std::int64_t ends[4];
  for (int step = kVerify; step >= kRequest; --step) {
    ends[step] = stepEnd;
    if (sampler.Time(step) != 0) stepEnd = sampler.Time(step);
  }
  for (int step = kRequest; step <= kVerify; ++step) {
    if (sampler.Time(step) == 0) {
      std::printf("step name=%s seconds=-1 working_set=0 private=0\n", names[step]);
    } else {
      PrintStep(names[step], sampler, step, ends[step]);
    }
  }
  return InstallerIsContent(args) ? 0 : 1;
}

// The content file's bytes in order, read into one reused buffer, as the
// product reads its installer file.
class FilePieces : public velto::ContentPieces {
 public:
  explicit FilePieces(const std::wstring& path)
      : file_(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr)) {}
  bool Next(DWORD size, const unsigned char** piece) override {
    if (buffer_.size() < size) buffer_.resize(size);
    DWORD total = 0;
    while (total < size) {
      DWORD read = 0;
      if (!::ReadFile(file_.get(), buffer_.data() + total, size - total, &read, nullptr)) {
        return false;
      }
      if (read == 0) {
        ::SetLastError(ERROR_HANDLE_EOF);
        return false;
      }
      total += read;
    }
    *piece = buffer_.data();
    return true;
  }

 private:
  UniqueFileHandle file_;
  std::vector<unsigned char> buffer_;
};

BOOL WINAPI IgnoreOutput(const void*, BYTE*, DWORD, BOOL) { return TRUE; }

int RunBreakdown(const Arguments& args) {
  // The message without its content, as the download builds it from the
  // package file's head and tail (the package is read whole here, to split
  // it, and let go before anything is measured).
  std::vector<unsigned char> detached;
  unsigned long long contentSize = 0;
  {
    std::vector<unsigned char> package;
    if (!velto::ReadWholeFile(args.package, package)) {
      Fail("reading the package", ::GetLastError());
      return 1;
    }
    velto::SignedMessageLayout layout;
    if (velto::LocateSignedContent(package.data(), package.size(), package.size(), layout) !=
        velto::SplitResult::Located) {
      Fail("splitting the package", 0);
      return 1;
    }
    detached = velto::DetachedSignedMessage(package.data(), package.size(), layout,
                                            package.data() + layout.restOffset,
                                            package.size() - layout.restOffset);
    contentSize = layout.contentSize;
  }
  enum { kIdle, kDecode, kFeed, kSignature, kDigest, kClose, kProduct };
  const char* names[] = {"",
                         "CryptMsgOpenToDecode+Update (no content)",
                         "CryptMsgUpdate (content in pieces)",
                         "signer, CryptMsgControl (signature)",
                         "CryptMsgGetParam (computed digest)",
                         "CryptMsgClose",
                         "PackageVerifier::VerifyDetachedPackage"};
  StepSampler sampler;
  std::int64_t ends[StepSampler::kSteps] = {};
  sampler.Start();
  bool ok = true;

  // The calls the product's verifier makes, in its order (the chain walk, a
  // few certificates, is left out), the content read from the installer.
  sampler.Enter(kDecode);
  CMSG_STREAM_INFO stream{};
  stream.cbContent = CMSG_INDEFINITE_LENGTH;
  stream.pfnStreamOutput = IgnoreOutput;
  HCRYPTMSG message = ::CryptMsgOpenToDecode(kEncoding, CMSG_DETACHED_FLAG, 0, 0, nullptr, &stream);
  ok = message != nullptr &&
       ::CryptMsgUpdate(message, detached.data(), static_cast<DWORD>(detached.size()), TRUE);
  ends[kDecode] = Now();

  // The memory in use around the feeding: what grows in between is what
  // crypt32 keeps of the content (with our one piece buffer).
  const PROCESS_MEMORY_COUNTERS beforeFeed = Memory();
  PROCESS_MEMORY_COUNTERS afterFeed{};
  sampler.Enter(kFeed);
  {
    FilePieces pieces(args.content);
    for (unsigned long long fed = 0; ok && fed < contentSize;) {
      const DWORD size = static_cast<DWORD>(
          contentSize - fed < velto::PackageVerifier::kPieceSize ? contentSize - fed
                                                                 : velto::PackageVerifier::kPieceSize);
      const unsigned char* piece = nullptr;
      ok = pieces.Next(size, &piece);
      fed += size;
      ok = ok && ::CryptMsgUpdate(message, piece, size, fed == contentSize);
    }
  }
  ends[kFeed] = Now();
  afterFeed = Memory();

  sampler.Enter(kSignature);
  std::vector<unsigned char> signerInfo;
  DWORD infoSize = 0;
  ok = ok && ::CryptMsgGetParam(message, CMSG_SIGNER_CERT_INFO_PARAM, 0, nullptr, &infoSize);
  if (ok) signerInfo.resize(infoSize);
  ok = ok && ::CryptMsgGetParam(message, CMSG_SIGNER_CERT_INFO_PARAM, 0, signerInfo.data(),
                                &infoSize);
  HCERTSTORE store = ok ? ::CertOpenStore(CERT_STORE_PROV_MSG, kEncoding, 0, 0, message)
                        : nullptr;
  PCCERT_CONTEXT signer =
      store != nullptr ? ::CertGetSubjectCertificateFromStore(
                             store, kEncoding, reinterpret_cast<CERT_INFO*>(signerInfo.data()))
                       : nullptr;
  ok = ok && signer != nullptr &&
       ::CryptMsgControl(message, 0, CMSG_CTRL_VERIFY_SIGNATURE, signer->pCertInfo);
  if (signer != nullptr) ::CertFreeCertificateContext(signer);
  if (store != nullptr) ::CertCloseStore(store, 0);
  ends[kSignature] = Now();

  sampler.Enter(kDigest);
  unsigned char digest[64];
  DWORD digestSize = sizeof(digest);
  ok = ok && ::CryptMsgGetParam(message, CMSG_COMPUTED_HASH_PARAM, 0, digest, &digestSize);
  ends[kDigest] = Now();

  sampler.Enter(kClose);
  if (message != nullptr) ::CryptMsgClose(message);
  ends[kClose] = Now();

  sampler.Enter(kProduct);
  {
    velto::PackageVerifier verifier(velto::kBuiltInRootCertificate,
                                    velto::kBuiltInRootCertificateSize);
    FilePieces pieces(args.content);
    ok = ok && verifier.VerifyDetachedPackage(detached, contentSize, pieces);
  }
  ends[kProduct] = Now();
  sampler.Stop();

  PrintResult(args, ok, Seconds(sampler.Time(kDecode), ends[kProduct]), contentSize);
  for (int step = kDecode; step <= kProduct; ++step) {
    PrintStep(names[step], sampler, step, ends[step]);
  }
  std::printf("feed before=%llu after=%llu largest=%llu\n",
              static_cast<unsigned long long>(beforeFeed.WorkingSetSize),
              static_cast<unsigned long long>(afterFeed.WorkingSetSize), sampler.WorkingSet(kFeed));
  return ok ? 0 : 1;
}

// Keeps the process, and so its memory figures, until the caller has read them.
void Hold(const std::wstring& file) {
  if (file.empty()) return;
  for (int i = 0; i < 6000 && !Exists(file); ++i) ::Sleep(10);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 6 && !(argc == 8 && std::wstring(argv[6]) == L"--hold")) {
    std::fprintf(stderr,
                 "usage: package_path_benchmark path|read|verify|phases|breakdown SIZE PACKAGE "
                 "CONTENT SCRATCH [--hold FILE]\n");
    return 2;
  }
  Arguments args{argv[1], argv[2], argv[3], argv[4], argv[5], argc == 8 ? argv[7] : L""};
  int code = 2;
  if (args.scenario == L"path") {
    code = RunPath(args);
  } else if (args.scenario == L"read") {
    code = RunRead(args);
  } else if (args.scenario == L"verify") {
    code = RunVerify(args);
  } else if (args.scenario == L"phases") {
    code = RunPhases(args);
  } else if (args.scenario == L"breakdown") {
    code = RunBreakdown(args);
  } else {
    std::fprintf(stderr, "package_path_benchmark: unknown scenario %ls\n", args.scenario.c_str());
  }
  std::fflush(stdout);
  Hold(args.hold);
  return code;
}
