/*
 * Asks the service control manager how the update service is registered, then looks at the
 * executable that registration points to. GatherService runs the queries in order and stops early
 * if the manager, the service or its configuration cannot be reached, leaving an error text or a
 * missing mark. Once the configuration is read, later failures merely leave single fields at their
 * initial values. InspectBinary judges the file by its version resource, not by its path.
 */
#include <windows.h>
#include <winver.h>

#include <vector>

#include "base/DisplayText.h"
#include "base/OutwardNames.h"
#include "base/UniqueResource.h"
#include "doctor/Gather.h"
#include "system/StartedProgram.h"

namespace velto::doctor {

namespace {

// For example, "OpenService failed with 5" when access is denied.
std::string ErrorText(const char* call, DWORD error) {
  return std::string(call) + " failed with " + std::to_string(error);
}

// A directory of that name does not count as a file.
bool FileExists(const std::wstring& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::wstring VersionString(const std::vector<BYTE>& info, const wchar_t* name) {
  // The resource script declares US English, Unicode.
  const std::wstring query = std::wstring(L"\\StringFileInfo\\040904b0\\") + name;
  // The query sets this to point into info, so the text is copied before returning. A missing
  // entry gives an empty string.
  void* value = nullptr;
  UINT length = 0;
  if (!::VerQueryValueW(info.data(), query.c_str(), &value, &length) || value == nullptr) {
    return {};
  }
  return std::wstring(static_cast<const wchar_t*>(value));
}

// Whether `file` is this program's kind: its version resource names the
// update service's executable.
void InspectBinary(const std::wstring& file, ServiceFindings& f) {
  DWORD ignored = 0;
  const DWORD size = ::GetFileVersionInfoSizeW(file.c_str(), &ignored);
  if (size == 0) {
    // Taken before the message is built, since later calls may change the thread's last error.
    const DWORD lastError = ::GetLastError();
    f.fileKind = "a file without version information (" + std::to_string(lastError) + ")";
    return;
  }
  std::vector<BYTE> info(size);
  if (!::GetFileVersionInfoW(file.c_str(), 0, size, info.data())) {
    const DWORD lastError = ::GetLastError();
    f.fileKind = "version information not readable (" + std::to_string(lastError) + ")";
    return;
  }
  const std::wstring original = VersionString(info, L"OriginalFilename");
  const std::wstring description = VersionString(info, L"FileDescription");
  const std::wstring version = VersionString(info, L"FileVersion");
  // Compares the original name stored in the resource, ignoring case, so a renamed copy is still
  // recognised. A file without that entry has an empty name and does not match.
  f.fileIsUpdateService = ::_wcsicmp(original.c_str(), kServiceExecutableName) == 0;
  f.fileKind = f.fileIsUpdateService
                   ? NarrowText(description + L" " + version)
                   : "a program named \"" + NarrowText(original.empty() ? L"(no name)" : original) +
                         "\" (" + NarrowText(description) + ")";
}

}  // namespace

ServiceFindings GatherService() {
  ServiceFindings f;
  // Asks for the right to connect and nothing more. Both handles close themselves on each return
  // path.
  UniqueScHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (!manager) {
    const DWORD lastError = ::GetLastError();
    f.error = ErrorText("OpenSCManager", lastError);
    return f;
  }
  UniqueScHandle service(::OpenServiceW(manager.get(), kServiceName,
                                        SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS));
  if (!service) {
    const DWORD lastError = ::GetLastError();
    // Only this code proves that the service is absent. Other failures, such as denied access, are
    // recorded as errors so they do not pass for a missing service.
    if (lastError == ERROR_SERVICE_DOES_NOT_EXIST) {
      f.presence = Presence::Missing;
    } else {
      f.error = ErrorText("OpenService", lastError);
    }
    return f;
  }

  DWORD needed = 0;
  (void)::QueryServiceConfigW(service.get(), nullptr, 0, &needed);  // asks for the size only
  // The strings that config points to lie in this same buffer, behind the structure, so it must
  // outlive each use of config. If no size was reported, the bare structure size is tried, and a
  // failure is caught below.
  std::vector<BYTE> buffer(needed > 0 ? needed : sizeof(QUERY_SERVICE_CONFIGW));
  auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
  if (!::QueryServiceConfigW(service.get(), config, static_cast<DWORD>(buffer.size()), &needed)) {
    const DWORD lastError = ::GetLastError();
    f.error = ErrorText("QueryServiceConfig", lastError);
    return f;
  }
  // Set only now, so a present service has a configuration that was really read.
  f.presence = Presence::Present;
  const std::wstring binaryPath = config->lpBinaryPathName ? config->lpBinaryPathName : L"";
  // As the service control manager reads it when it starts the service.
  const ProgramCommand command = ResolveCommandLine(binaryPath);
  const std::wstring& file = command.program;
  f.quoted = command.quoted;
  f.binaryPath = NarrowText(binaryPath);
  f.binaryFile = NarrowText(file);
  f.binaryArguments = NarrowText(command.arguments);
  f.startType = config->dwStartType;
  f.account = NarrowText(config->lpServiceStartName ? config->lpServiceStartName : L"");
  f.fileExists = FileExists(file);
  if (f.fileExists) InspectBinary(file, f);

  needed = 0;
  (void)::QueryServiceConfig2W(service.get(), SERVICE_CONFIG_DESCRIPTION, nullptr, 0, &needed);
  // The description is optional: if either query fails, hasDescription keeps its initial value and
  // the rest of the findings stand. An empty text counts as no description.
  if (needed > 0) {
    std::vector<BYTE> description(needed);
    if (::QueryServiceConfig2W(service.get(), SERVICE_CONFIG_DESCRIPTION, description.data(),
                               needed, &needed)) {
      const auto* text = reinterpret_cast<SERVICE_DESCRIPTIONW*>(description.data());
      f.hasDescription = text->lpDescription != nullptr && text->lpDescription[0] != L'\0';
    }
  }

  SERVICE_STATUS status{};
  if (::QueryServiceStatus(service.get(), &status)) f.state = status.dwCurrentState;
  return f;
}

}  // namespace velto::doctor
