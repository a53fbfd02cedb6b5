#pragma once

#include <cstdint>

#include "log/LogLevel.h"

namespace velto {

// The one catalogue of event codes. A code's level is fixed by its range:
//   1200-1304 error, 1400-1439 warning, 1600-1629 info.
// The list is append-only: a number, once shipped, keeps its meaning, because
// administrators and the log reader decode old logs with it.
//
// X(number, name, meaning): the meaning is what the log reader shows.
#define VELTO_EVENT_CODES(X)                                                                   \
  /* Entry and service runtime */                                                              \
  X(1239, ServiceControllerNoMemory, "memory exhausted while creating the service controller") \
  X(1240, ControlHandlerNotRegistered, "the service control handler could not be registered")  \
  X(1241, ServiceRunWithoutUpdater, "the service ran without an updater; no update cycle")     \
  X(1617, ProcessStarted, "process started")                                                   \
  X(1618, DispatcherStarting, "starting the service dispatcher")                               \
  X(1619, DispatcherNotAttached, "the service dispatcher could not attach")                    \
  X(1620, DispatcherReturned, "the service dispatcher returned after the service stopped")     \
  X(1622, ServiceControlReceived, "service control received (detail: control code)")           \
  X(1623, ServiceStopRequested, "stop requested; the running cycle is finished first")      \
  /* Update cycle */                                                                           \
  X(1234, ActiveXLaunchFailed, "the ActiveX installer could not be launched")                 \
  X(1300, PluginLaunchFailed, "the Plugin installer could not be launched")                   \
  X(1301, AttemptsExhausted, "too many installer launches; silent updating given up")         \
  X(1608, CycleStarted, "update cycle starts")                                                 \
  X(1609, ActiveXLaunched, "ActiveX installer launched")                                       \
  X(1610, PluginLaunched, "Plugin installer launched")                                         \
  X(1612, CycleEnded, "update cycle ends")                                                     \
  /* Updater settings */                                                                       \
  X(1233, SettingsNotRead, "qms.cfg could not be read into the settings (memory exhausted)")   \
  X(1237, SecondaryHostNotConverted, "the server domain could not be converted (package host)") \
  X(1238, PrimaryHostNotConverted, "the server domain could not be converted (version host)") \
  X(1613, AutoUpdateDisabledOn, "AutoUpdateDisable reads as true")                             \
  X(1614, AutoUpdateDisabledOff, "AutoUpdateDisable does not read as true")                    \
  X(1615, SilentAutoUpdateOn, "SilentAutoUpdateEnable reads as true")                          \
  X(1616, SilentAutoUpdateOff, "SilentAutoUpdateEnable does not read as true")                 \
  X(1628, SecondaryHostFromConfig, "package host taken from the server domain (detail: host)") \
  X(1629, PrimaryHostFromConfig, "version host taken from the server domain (detail: host)")   \
  /* Auto-update mode commands */                                                              \
  X(1418, ModeFileManagerNoMemory, "setting the mode: memory exhausted (file manager)")        \
  X(1419, QueryFileManagerNoMemory, "querying the mode: memory exhausted (file manager)")      \
  X(1428, ModeConfigNoMemory, "setting the mode: memory exhausted (qms.cfg)")                  \
  X(1429, QueryConfigNoMemory, "querying the mode: memory exhausted (qms.cfg)")                \
  X(1607, SilentAutoUpdateEnabled, "query: silent auto-update is enabled")                    \
  /* Version document fetch */                                                                 \
  X(1400, FetchNoSession, "version fetch: no WinHTTP session")                                 \
  X(1401, FetchNoConnection, "version fetch: no connection to the version host")               \
  X(1402, FetchNoRequest, "version fetch: the request could not be opened")                    \
  X(1403, FetchNotSent, "version fetch: the request was not sent")                             \
  X(1404, FetchQueryDataFailed, "version fetch: querying the available data failed")           \
  X(1405, FetchNoMemory, "version fetch: memory exhausted while reading the body")             \
  X(1406, FetchReadFailed, "version fetch: reading a chunk of the body failed")                \
  X(1407, FetchNoResponse, "version fetch: no response received; the body is not read")        \
  X(1408, FetchFailed, "version fetch failed; nothing is parsed")                              \
  X(1409, FetchDocumentRejected, "version fetch: the version document was rejected")           \
  /* Version document */                                                                       \
  X(1410, DocumentNoMemory, "version document: no memory for the XML document")                \
  X(1411, DocumentNoVersion, "version document: no top-level version element")                 \
  X(1430, DocumentResultNoMemory, "version document: no memory for the results")               \
  X(1431, DocumentNotWellFormed, "version document: not well-formed XML")                      \
  X(1434, DocumentActiveXAttributeMissing, "version document: an ActiveX attribute is missing") \
  X(1435, DocumentPluginAttributeMissing, "version document: a Plugin attribute is missing")   \
  X(1436, DocumentNoCheckFrequency, "version document: SAUConfig has no checkFrequency")       \
  X(1437, DocumentNoActiveX, "version document: no ActiveX element under version")             \
  X(1438, DocumentNoPlugin, "version document: no Plugin element under version")               \
  X(1439, DocumentNoSauConfig, "version document: no SAUConfig element under version")       \
  /* Installer package download */                                                             \
  X(1200, DownloadUnknownEdition, "package download: the edition is neither ActiveX nor Plugin") \
  X(1201, DownloadNoTempFolder, "package download: no usable temporary folder")               \
  X(1203, DownloadNoTempFile, "package download: the unique temporary file was not created")  \
  X(1205, DownloadTempFileNotDeleted, "package download: the unique temporary file was not deleted") \
  X(1206, DownloadNoWorkFolder, "package download: the work folder was not created")          \
  X(1207, DownloadNoPackageFile, "package download: the package file was not created")        \
  X(1209, DownloadQueryDataFailed, "package download: querying the available data failed")    \
  X(1210, DownloadNoMemory, "package download: memory exhausted during the download")         \
  X(1211, DownloadReadFailed, "package download: reading a chunk failed")                     \
  X(1212, DownloadWriteFailed, "package download: writing a chunk to the package file failed") \
  X(1214, DownloadRequestFailed, "package download: the request to the package host failed")  \
  X(1215, InstallerFileNotCreated, "the installer file was not created")                      \
  X(1216, InstallerFileNotWritten, "the installer file was not written")                      \
  X(1217, PackageRejected, "the package did not pass verification")                           \
  X(1413, PackageFileNotClosed, "package download: closing the package file failed")          \
  X(1414, PackageFileNotDeleted, "package download: deleting the package file failed")        \
  X(1415, WorkFolderNotRemoved, "package download: removing the work folder failed")          \
  X(1417, InstallerFileNotClosed, "closing the installer file failed")                        \
  X(1425, GuidNotConverted, "package download: the GUID could not be written as text")        \
  X(1426, GuidFolderFallback, "package download: no GUID-named folder; a unique name is used") \
  X(1600, DownloadActiveX, "download of the ActiveX package begins")                          \
  X(1601, DownloadPlugin, "download of the plug-in package begins")                           \
  /* Installer launch */                                                                       \
  X(1218, InstallerNotStarted, "the installer process could not be created")                  \
  X(1235, LaunchCommandNoMemory, "installer launch: no memory for the command line")          \
  X(1236, LaunchDownloadNoMemory, "installer launch: no memory for the download")             \
  X(1602, InstallerStarted, "the installer process was created")

enum class EventCode : std::int32_t {
#define VELTO_EVENT_ENUM(number, name, meaning) name = number,
  VELTO_EVENT_CODES(VELTO_EVENT_ENUM)
#undef VELTO_EVENT_ENUM
};

struct EventCodeInfo {
  EventCode code;
  const char* name;
  const char* meaning;
};

inline constexpr EventCodeInfo kEventCatalogue[] = {
#define VELTO_EVENT_INFO(number, name, meaning) {EventCode::name, #name, meaning},
    VELTO_EVENT_CODES(VELTO_EVENT_INFO)
#undef VELTO_EVENT_INFO
};

// The level of a code follows from its range alone. A number outside the
// three ranges is not a code of this system; it is treated as an error so
// that it can never be filtered away.
constexpr LogLevel LevelOf(std::int32_t number) {
  if (number >= 1400 && number <= 1439) return Warning;
  if (number >= 1600 && number <= 1629) return Info;
  return Error;
}

constexpr LogLevel LevelOf(EventCode code) {
  return LevelOf(static_cast<std::int32_t>(code));
}

}  // namespace velto
