/*
 * Puts raw findings into short English phrases without reading the machine again. Numbers that
 * have no name here are shown as numbers instead of being treated as errors. An empty result
 * carries meaning in two places: an edition that counts as installed, and browser settings that
 * name nothing.
 */
#include "doctor/FindingsText.h"

#include "base/DisplayText.h"
#include "update/InstalledReading.h"

namespace velto::doctor {

namespace {

constexpr unsigned kRegSz = 1;
constexpr unsigned kRegExpandSz = 2;
constexpr unsigned kRegDword = 4;
constexpr unsigned kRegQword = 11;

const std::string kVersionName = "\"" + NarrowText(kInstalledVersionValue) + "\"";

}  // namespace

std::string RegistryTypeName(unsigned type) {
  switch (type) {
    case 0: return "REG_NONE";
    case kRegSz: return "REG_SZ";
    case kRegExpandSz: return "REG_EXPAND_SZ";
    case 3: return "REG_BINARY";
    case kRegDword: return "REG_DWORD";
    case 7: return "REG_MULTI_SZ";
    case kRegQword: return "REG_QWORD";
  }
  // Types not listed above keep their number: 5 gives "type 5".
  return "type " + std::to_string(type);
}


std::string NotInstalledBecause(const EditionFindings& e, bool excludedByOs) {
  // This wins over whatever was read, even a valid version.
  if (excludedByOs) {
    return "never updated by this service on Windows 8 and later, where the system keeps it "
           "current";
  }
  switch (e.reading.reason) {
    case InstalledVersionReason::Installed:
      // An Installed reading whose version equals the default one leaves the switch and gets the
      // last return, as text that is not a version.
      if (e.reading.version != PlayerVersion{}) return {};
      break;
    case InstalledVersionReason::NoKey: return "no registry key";
    case InstalledVersionReason::NoVersionValue:
      return "the key has no " + kVersionName + " value";
    case InstalledVersionReason::VersionUnreadable:
      return kVersionName + " is longer than the service reads";
    case InstalledVersionReason::VersionNotText:
      return kVersionName + " is stored as " + RegistryTypeName(e.versionStored.type) + ", not as text";
    case InstalledVersionReason::DebuggerBuild:
      return "a debugger build (\"" + NarrowText(kScriptDebuggerValue) + "\" is not 0), never replaced";
    case InstalledVersionReason::NotAVersion:
    case InstalledVersionReason::UnknownEdition:
      break;
  }
  return kVersionName + " \"" + e.versionText + "\" does not read as a version";
}


std::string MachineProxyText(const ProxyFindings& p) {
  // Has to come first: a setting that was not read still has its default access type and would
  // come out as "access type 0".
  if (!p.read) return "could not be read";
  if (p.accessType == kProxyAccessNone) return "direct, no proxy";
  if (p.accessType == kProxyAccessNamed) {
    return "proxy " + p.proxy + (p.bypass.empty() ? "" : ", bypassed for " + p.bypass);
  }
  return "access type " + std::to_string(p.accessType);
}


std::string UserProxyText(const ProxyFindings& p) {
  std::string text;
  const auto add = [&text](const std::string& part) {
    text += (text.empty() ? "" : ", ") + part;
  };
  if (p.userAutoDetect) add("automatic detection");
  if (!p.userAutoConfigUrl.empty()) add("the automatic configuration script " + p.userAutoConfigUrl);
  // A bypass list without a proxy is left out. Automatic detection plus proxy p:8080 with bypass
  // *.lan gives "automatic detection, the proxy p:8080 (bypassed for *.lan)".
  if (!p.userProxy.empty()) {
    add("the proxy " + p.userProxy + (p.userBypass.empty() ? "" : " (bypassed for " + p.userBypass + ")"));
  }
  // Settings that were never filled in give an empty text too, since userRead is not looked at
  // here; a caller that needs the difference has to check it.
  return text;
}


std::string ProxyAccessName(unsigned accessType) {
  switch (accessType) {
    case kProxyAccessNone: return "no-proxy";
    case kProxyAccessNamed: return "named-proxy";
  }
  return "type " + std::to_string(accessType);
}


}  // namespace velto::doctor
