#pragma once

#include <cstdint>
#include <string>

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
  X(1202, ModeNotSaved, "setting the mode: qms.cfg could not be saved; it is as it was (detail: system error)") \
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
  X(1208, FetchDocumentTooLong, "version fetch: the body grew beyond the longest version document; nothing is parsed (detail: the limit in bytes)") \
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
  X(1205, DownloadTempFileNotDeleted, "package download: the unique temporary file was not deleted (it stays)") \
  X(1206, DownloadNoWorkFolder, "package download: the work folder was not created")          \
  X(1207, DownloadNoPackageFile, "package download: the package file was not created")        \
  X(1209, DownloadQueryDataFailed, "package download: querying the available data failed")    \
  X(1210, DownloadNoMemory, "package download: memory exhausted during the download")         \
  X(1211, DownloadReadFailed, "package download: reading a chunk failed")                     \
  X(1212, DownloadWriteFailed, "package download: writing a chunk to the package file failed (223: the body grew beyond the largest package)") \
  X(1214, DownloadRequestFailed, "package download: the request to the package host failed")  \
  X(1215, InstallerFileNotCreated, "the installer file was not created")                      \
  X(1216, InstallerFileNotWritten, "the installer file was not written")                      \
  X(1217, PackageRejected, "the package did not pass verification")                           \
  X(1204, InstallerNotAnnounced, "the verified installer's file version is not the announced one; it is neither written nor started (detail: its file version, or why none was read)") \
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
  X(1602, InstallerStarted, "the installer process was created")                             \
  /* Service control */                                                                        \
  X(1219, RegisterNoManager, "registering the service: no access to the service manager")    \
  X(1220, ServiceNotCreated, "the service could not be created")                              \
  X(1221, StartNoManager, "starting the service: no access to the service manager")          \
  X(1222, StartNoService, "starting the service: the service could not be opened")           \
  X(1223, StartRefused, "the service start was refused")                                      \
  X(1224, StopNoManager, "stopping the service: no access to the service manager")           \
  X(1225, StopNoService, "stopping the service: the service could not be opened")            \
  X(1226, StopRefused, "the stop control was refused")                                        \
  X(1227, RemoveNoManager, "removing the service: no access to the service manager")         \
  X(1228, RemoveNoService, "removing the service: the service could not be opened")          \
  X(1229, RemoveRefused, "the service could not be marked for deletion")                      \
  X(1230, DescriptionNoManager, "describing the service: no access to the service manager")  \
  X(1231, DescriptionNoService, "describing the service: the service could not be opened")   \
  X(1232, DescriptionNotStored, "the service description could not be stored")                \
  X(1302, QueryNoManager, "looking for the service: no access to the service manager")       \
  X(1303, ReconfigureNoManager, "reconfiguring the service: no access to the service manager") \
  X(1304, ReconfigureNoService, "reconfiguring the service: the service could not be opened") \
  X(1427, ReconfigureRefused, "the service configuration could not be changed")               \
  X(1603, ServiceCreated, "service created")                                                   \
  X(1604, ServiceStartAccepted, "service start accepted")                                      \
  X(1605, ServiceStopAccepted, "service stop control accepted")                                \
  X(1606, ServiceMarkedForDeletion, "service marked for deletion")                             \
  /* Scheduled task */                                                                         \
  X(1242, TaskV1SchedulerNotCreated, "task (1.0): the task scheduler could not be created")    \
  X(1243, TaskV1ComNotInitialized, "task (1.0): COM could not be initialised")                 \
  X(1244, TaskV1NotActivated, "task (1.0): looking for the existing task failed")              \
  X(1245, TaskV1TriggerCountFailed, "task (1.0): the triggers of the existing task could not be counted") \
  X(1246, TaskV1NoTrigger, "task (1.0): the existing task has no trigger")                     \
  X(1247, TaskV1TriggerNotOpened, "task (1.0): the first trigger of the existing task could not be opened") \
  X(1248, TaskV1TriggerNotRead, "task (1.0): the existing trigger could not be read")          \
  X(1249, TaskV1TriggerNotWritten, "task (1.0): the existing trigger could not be written back") \
  X(1250, TaskV1NoPersistFile, "task (1.0): the existing task offers no way to save it")       \
  X(1251, TaskV1NotSaved, "task (1.0): the existing task could not be saved")                  \
  X(1252, TaskV1WorkItemNotCreated, "task (1.0): the new task could not be created")           \
  X(1253, TaskV1AccountNotSet, "task (1.0): the local system account could not be set")        \
  X(1254, TaskV1TriggerNotCreated, "task (1.0): the trigger of the new task could not be created") \
  X(1255, TaskV1NewTriggerNotSet, "task (1.0): the trigger of the new task could not be set")  \
  X(1256, TaskV1NewNoPersistFile, "task (1.0): the new task offers no way to save it")         \
  X(1257, TaskV1NewNotSaved, "task (1.0): the new task could not be saved")                    \
  X(1213, TaskV1ProgramNotSet, "task (1.0): the program of the existing task could not be set; the task is left as it was") \
  X(1421, TaskV1CreatorNotSet, "task (1.0): the creator could not be set")                     \
  X(1422, TaskV1CommentNotSet, "task (1.0): the comment could not be set")                     \
  X(1423, TaskV1ApplicationNotSet, "task (1.0): the application could not be set")             \
  X(1424, TaskV1FlagsNotSet, "task (1.0): the flags could not be set")                         \
  X(1624, TaskV1Updated, "task (1.0): the existing task now repeats hourly and runs this executable")                   \
  X(1625, TaskV1Created, "task (1.0): the task was created")                                   \
  X(1258, TaskV2ComNotInitialized, "task (2.0): COM could not be initialised")                 \
  X(1259, TaskV2SecurityNotInitialized, "task (2.0): the COM security could not be set")       \
  X(1260, TaskV2ServiceNotCreated, "task (2.0): the task service could not be created")        \
  X(1261, TaskV2NotConnected, "task (2.0): the task service could not connect")                \
  X(1262, TaskV2NoRootFolder, "task (2.0): the root task folder could not be opened")          \
  X(1263, TaskV2NoDefinition, "task (2.0): the definition of the existing task could not be read") \
  X(1264, TaskV2NoTriggers, "task (2.0): the triggers of the existing task could not be read") \
  X(1265, TaskV2TriggerCountFailed, "task (2.0): the triggers of the existing task could not be counted") \
  X(1266, TaskV2NoTrigger, "task (2.0): the existing task has no trigger")                     \
  X(1267, TaskV2TriggerNotOpened, "task (2.0): the first trigger of the existing task could not be opened") \
  X(1268, TaskV2NoRepetition, "task (2.0): the repetition of the existing trigger could not be read") \
  X(1269, TaskV2IntervalNotSet, "task (2.0): the repetition interval of the existing task could not be set") \
  X(1270, TaskV2NotReregistered, "task (2.0): the existing task could not be registered again") \
  X(1271, TaskV2DefinitionNotCreated, "task (2.0): the new task definition could not be created") \
  X(1272, TaskV2NoSettings, "task (2.0): the settings of the new task could not be read")      \
  X(1273, TaskV2CompatibilityNotSet, "task (2.0): the compatibility could not be set")         \
  X(1274, TaskV2BatteriesNotSet, "task (2.0): the battery setting could not be set")           \
  X(1275, TaskV2NetworkNotSet, "task (2.0): the network setting could not be set")             \
  X(1276, TaskV2NoRegistrationInfo, "task (2.0): the registration information could not be read") \
  X(1277, TaskV2AuthorNotSet, "task (2.0): the author could not be set")                       \
  X(1278, TaskV2DescriptionNotSet, "task (2.0): the description could not be set")             \
  X(1279, TaskV2NewNoTriggers, "task (2.0): the triggers of the new task could not be read")   \
  X(1280, TaskV2TriggerNotCreated, "task (2.0): the daily trigger could not be created")       \
  X(1281, TaskV2NoDailyTrigger, "task (2.0): the new trigger is not a daily trigger")          \
  X(1282, TaskV2TriggerIdNotSet, "task (2.0): the trigger id could not be set")                \
  X(1283, TaskV2StartBoundaryNotSet, "task (2.0): the start boundary could not be set")        \
  X(1284, TaskV2DaysIntervalNotSet, "task (2.0): the days interval could not be set")          \
  X(1285, TaskV2NewNoRepetition, "task (2.0): the repetition of the new trigger could not be read") \
  X(1286, TaskV2DurationNotSet, "task (2.0): the repetition duration could not be set")        \
  X(1287, TaskV2NewIntervalNotSet, "task (2.0): the repetition interval of the new task could not be set") \
  X(1288, TaskV2NoActions, "task (2.0): the actions of the task could not be read")        \
  X(1289, TaskV2ActionNotCreated, "task (2.0): the action could not be created, or an existing task's actions not dropped")               \
  X(1290, TaskV2NoExecAction, "task (2.0): the new action is not a program action")            \
  X(1291, TaskV2PathNotSet, "task (2.0): the program of the action could not be set")          \
  X(1292, TaskV2NotRegistered, "task (2.0): the new task could not be registered")             \
  X(1626, TaskV2Updated, "task (2.0): the existing task now repeats hourly and runs this executable")                   \
  X(1627, TaskV2Created, "task (2.0): the task was created")                                   \
  X(1293, DeleteTaskV1SchedulerNotCreated, "task deletion (1.0): the task scheduler could not be created") \
  X(1294, DeleteTaskV1ComNotInitialized, "task deletion (1.0): COM could not be initialised")  \
  X(1295, DeleteTaskV2ComNotInitialized, "task deletion (2.0): COM could not be initialised")  \
  X(1296, DeleteTaskV2SecurityNotInitialized, "task deletion (2.0): the COM security could not be set") \
  X(1297, DeleteTaskV2ServiceNotCreated, "task deletion (2.0): the task service could not be created") \
  X(1298, DeleteTaskV2NotConnected, "task deletion (2.0): the task service could not connect") \
  X(1299, DeleteTaskV2NoRootFolder, "task deletion (2.0): the root task folder could not be opened")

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

// The code's number as the log writes it, for texts that name it.
inline std::string EventNumberText(EventCode code) {
  return std::to_string(static_cast<std::int32_t>(code));
}

}  // namespace velto
