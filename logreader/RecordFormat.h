#pragma once

#include <string>

#include "log/LogLine.h"
#include "logreader/LogRecord.h"

namespace velto::logreader {

// "2026-03-05 07:04:09.031Z"; with 'T' as the separator, strict ISO 8601.
std::string FormatTime(const UtcTime& time, char separator = ' ');

// "info", "warning", "error"; "" for anything else.
const char* LevelName(int level);

// The raw text of a damaged record as the reader shows it: escaped (see
// ShowUtf16), a left-over byte as \xHH, and cut after `limit` characters
// with a note of how many more there were.
std::string ShowRaw(const LogRecord& record, std::size_t limit = 240);

// One readable line per record, without the line end:
//   2026-03-05 07:04:09.031Z error   1203 DownloadNoTempFile | package download: ...
//     | detail 12029 ERROR_WINHTTP_CANNOT_CONNECT: no connection to the server could be made
// (all on one line). Free text follows the level after "text:"; a damaged
// record reads "damaged line N: <why>: "<raw>"".
std::string FormatReadable(const LogRecord& record);

// The same as one JSON object on one line.
std::string FormatJson(const LogRecord& record);

// The whole catalogue of event codes as a Markdown table, by number, with
// each code's level, name and meaning, for the administrator documentation.
std::string FormatCatalogue();

}  // namespace velto::logreader
