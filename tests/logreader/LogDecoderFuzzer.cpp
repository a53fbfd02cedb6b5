// Fuzz target of the log reader: any bytes as a log file. Besides the
// sanitizers' checks, the records must not depend on where the bytes were
// split between two reads (as when following a growing log), and every record
// must format.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "logreader/LogDecoder.h"
#include "logreader/RecordFilter.h"
#include "logreader/RecordFormat.h"

using namespace velto::logreader;

namespace {

std::vector<std::string> Read(const char* data, std::size_t size, std::size_t split) {
  LogDecoder decoder;
  std::vector<LogRecord> records = decoder.Feed(data, split);
  for (LogRecord& r : decoder.Feed(data + split, size - split)) records.push_back(std::move(r));
  for (LogRecord& r : decoder.Finish()) records.push_back(std::move(r));
  std::vector<std::string> shown;
  for (const LogRecord& r : records) {
    shown.push_back(FormatReadable(r) + '\n' + FormatJson(r));
    (void)RecordFilter{}.Accepts(r);
  }
  return shown;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const char* bytes = reinterpret_cast<const char*>(data);
  const std::vector<std::string> whole = Read(bytes, size, size);
  const std::size_t split = size == 0 ? 0 : data[0] % (size + 1);
  if (Read(bytes, size, split) != whole) std::abort();
  return 0;
}
