#pragma once

#include <string>
#include <vector>

#include "logreader/LogDecoder.h"
#include "logreader/LogRecord.h"
#include "logreader/Utf16Text.h"

namespace velto::logreader::test {

// The bytes the service writes for a text: UTF-16LE, no byte-order mark.
inline std::string Utf16Bytes(const std::u16string& text) {
  std::string bytes;
  for (const char16_t unit : text) {
    bytes.push_back(static_cast<char>(unit & 0xFF));
    bytes.push_back(static_cast<char>(unit >> 8));
  }
  return bytes;
}

inline std::vector<LogRecord> Decode(const std::string& bytes) {
  LogDecoder decoder;
  std::vector<LogRecord> records = decoder.Feed(bytes.data(), bytes.size());
  for (LogRecord& r : decoder.Finish()) records.push_back(std::move(r));
  return records;
}

// The one record of a line with its line end.
inline LogRecord ReadOne(const std::u16string& line) {
  const std::vector<LogRecord> records = Decode(Utf16Bytes(line + u"\r\n"));
  return records.size() == 1 ? records[0] : LogRecord{};
}

// A record in a few words, to compare sequences of them:
// "1 event 1203 12029", "2 text C:\x.exe", "3 damaged: <why>".
inline std::string Summary(const LogRecord& r) {
  std::string s = std::to_string(r.line) + ' ';
  switch (r.kind) {
    case RecordKind::Event:
      s += "event " + std::to_string(r.code);
      if (r.hasDetail) s += ' ' + Utf16ToUtf8(r.detail);
      return s;
    case RecordKind::Text:
      return s + "text " + Utf16ToUtf8(r.text);
    case RecordKind::Damaged:
      return s + "damaged: " + r.damage;
  }
  return s;
}

inline std::vector<std::string> Summaries(const std::vector<LogRecord>& records) {
  std::vector<std::string> out;
  for (const LogRecord& r : records) out.push_back(Summary(r));
  return out;
}

}  // namespace velto::logreader::test
