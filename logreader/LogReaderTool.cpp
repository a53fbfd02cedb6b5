#include "logreader/LogReaderTool.h"

#include <filesystem>
#include <fstream>
#include <ostream>
#include <thread>

#include "logreader/LogDecoder.h"
#include "logreader/RecordFormat.h"

namespace velto::logreader {

const char kUsage[] =
    "Usage: velto-log [options] LOGFILE\n"
    "       velto-log --catalogue\n"
    "\n"
    "Reads the event log of the Velto Player Update Service (VeltoInstall.log,\n"
    "numeric records in UTF-16) and writes each record in words: its time (UTC),\n"
    "level, code, name and meaning, and its detail; a system error code is also\n"
    "given by its name and message where known.\n"
    "\n"
    "Options:\n"
    "  --level LEVEL       only records at LEVEL or above: info, warning or error\n"
    "  --codes A-B         only event codes A to B (or the one code A); may be\n"
    "                      repeated; leaves out free-text records\n"
    "  --since TIME        only records at or after TIME\n"
    "  --until TIME        only records up to and including TIME; a date alone\n"
    "                      includes the whole day\n"
    "                      TIME: 2026-03-05, 2026-03-05T07:04, 2026-03-05 07:04:09.031Z;\n"
    "                      UTC unless it ends in an offset such as +02:00\n"
    "  --json              one JSON object per line instead of readable lines\n"
    "  --follow            keep reading as the log grows, until interrupted\n"
    "  --follow-seconds N  follow for N seconds, then stop (implies --follow)\n"
    "  --catalogue         print the catalogue of event codes as a Markdown table\n"
    "  --help              show this text\n"
    "\n"
    "Damaged lines are shown whatever the filters (unless their time lies outside\n"
    "--since/--until), with the reason and the raw text: \\\\ is a backslash,\n"
    "\\uHHHH a character that cannot be shown, \\xHH a stray byte. They never stop\n"
    "the reading. A record written at another level than its code's is marked.\n"
    "\n"
    "Exit status: 0 the log was read (damaged lines included), 1 it could not be\n"
    "read, 2 wrong usage.\n";

namespace {

constexpr std::chrono::milliseconds kPollInterval{200};

bool ParseCode(const std::string& text, std::int32_t& value) {
  if (text.empty() || text.size() > 9) return false;
  value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return true;
}

bool ParseCodeRange(const std::string& text, CodeRange& range) {
  const std::size_t dash = text.find('-');
  if (dash == std::string::npos) {
    if (!ParseCode(text, range.first)) return false;
    range.last = range.first;
    return true;
  }
  return ParseCode(text.substr(0, dash), range.first) &&
         ParseCode(text.substr(dash + 1), range.last) && range.first <= range.last;
}

// Reads what the file holds beyond what was read before. The file is opened
// for each read and closed again, so the service's writer is never kept
// from it.
class LogFile {
 public:
  explicit LogFile(std::filesystem::path path) : path_(std::move(path)) {}

  enum class Result { Read, Missing, Shrunk };

  Result ReadMore(LogDecoder& decoder, std::vector<LogRecord>& records) {
    std::ifstream file(path_, std::ios::binary);
    if (!file) return Result::Missing;
    file.seekg(0, std::ios::end);
    const std::streamoff size = file.tellg();
    if (size >= 0 && size < offset_) {
      offset_ = 0;
      return Result::Shrunk;
    }
    file.seekg(offset_);
    char buffer[64 * 1024];
    while (file.read(buffer, sizeof buffer) || file.gcount() > 0) {
      const std::streamsize got = file.gcount();
      offset_ += got;
      for (LogRecord& r : decoder.Feed(buffer, static_cast<std::size_t>(got))) {
        records.push_back(std::move(r));
      }
    }
    return Result::Read;
  }

 private:
  std::filesystem::path path_;
  std::streamoff offset_ = 0;
};

class Printer {
 public:
  Printer(const ToolOptions& options, std::ostream& out) : options_(options), out_(out) {}

  void Print(const std::vector<LogRecord>& records) {
    for (const LogRecord& r : records) {
      if (r.kind == RecordKind::Damaged) ++damaged_;
      if (!options_.filter.Accepts(r)) continue;
      out_ << (options_.json ? FormatJson(r) : FormatReadable(r)) << '\n';
    }
  }

  int damaged() const { return damaged_; }

 private:
  const ToolOptions& options_;
  std::ostream& out_;
  int damaged_ = 0;
};

int Follow(const ToolOptions& options, LogFile& file, Printer& printer, std::ostream& out,
           std::ostream& err) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = options.followSeconds
                            ? std::optional<Clock::time_point>(
                                  Clock::now() + std::chrono::seconds(*options.followSeconds))
                            : std::nullopt;
  LogDecoder decoder;
  bool missingReported = false;
  for (;;) {
    std::vector<LogRecord> records;
    switch (file.ReadMore(decoder, records)) {
      case LogFile::Result::Missing:
        if (!missingReported) err << "velto-log: waiting for " << options.path << " to appear\n";
        missingReported = true;
        break;
      case LogFile::Result::Shrunk:
        // The service never shortens its log; someone replaced it. Start over.
        err << "velto-log: " << options.path << " became shorter; reading it from the start\n";
        records = decoder.Finish();
        break;
      case LogFile::Result::Read:
        missingReported = false;
        break;
    }
    printer.Print(records);
    out.flush();
    if (deadline && Clock::now() >= *deadline) break;
    // A half-written last line stays in the decoder until its line end
    // arrives with a later read.
    std::this_thread::sleep_for(kPollInterval);
  }
  printer.Print(decoder.Finish());
  return 0;
}

}  // namespace

bool ParseToolOptions(const std::vector<std::string>& args, ToolOptions& options,
                      std::string& error) {
  options = ToolOptions{};
  const auto fail = [&](std::string message) {
    error = std::move(message);
    return false;
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string arg = args[i];
    std::string value;
    bool hasValue = false;
    if (arg.rfind("--", 0) == 0) {
      const std::size_t equals = arg.find('=');
      if (equals != std::string::npos) {
        value = arg.substr(equals + 1);
        arg.resize(equals);
        hasValue = true;
      }
    }
    const auto needValue = [&]() {
      if (hasValue) return true;
      if (i + 1 >= args.size()) {
        return fail(arg + " needs a value");
      }
      value = args[++i];
      return true;
    };
    if (arg == "--help" || arg == "-h") {
      options.help = true;
    } else if (arg == "--json") {
      options.json = true;
    } else if (arg == "--follow") {
      options.follow = true;
    } else if (arg == "--catalogue") {
      options.catalogue = true;
    } else if (arg == "--level") {
      if (!needValue()) return false;
      if (value == "info") options.filter.minimumLevel = Info;
      else if (value == "warning") options.filter.minimumLevel = Warning;
      else if (value == "error") options.filter.minimumLevel = Error;
      else return fail("--level takes info, warning or error, not \"" + value + "\"");
    } else if (arg == "--codes") {
      if (!needValue()) return false;
      CodeRange range{};
      if (!ParseCodeRange(value, range)) {
        return fail("--codes takes a code or a range such as 1200-1304, not \"" + value + "\"");
      }
      options.filter.codes.push_back(range);
    } else if (arg == "--since" || arg == "--until") {
      if (!needValue()) return false;
      std::int64_t key = 0;
      const bool until = arg == "--until";
      if (!ParseIsoTime(value, until, key)) {
        return fail(arg + " takes an ISO time such as 2026-03-05T07:04:09Z, not \"" + value +
                       "\"");
      }
      (until ? options.filter.until : options.filter.since) = key;
    } else if (arg == "--follow-seconds") {
      if (!needValue()) return false;
      std::int32_t seconds = 0;
      if (!ParseCode(value, seconds)) {
        return fail("--follow-seconds takes a whole number of seconds, not \"" + value + "\"");
      }
      options.follow = true;
      options.followSeconds = seconds;
    } else if (arg.size() > 1 && arg[0] == '-') {
      return fail("unknown option " + arg);
    } else if (!options.path.empty()) {
      return fail("only one log file can be read at a time");
    } else {
      options.path = arg;
    }
  }
  if (!options.help && !options.catalogue && options.path.empty()) return fail("no log file given");
  return true;
}

int RunLogReader(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  ToolOptions options;
  std::string error;
  if (!ParseToolOptions(args, options, error)) {
    err << "velto-log: " << error << "\n\n" << kUsage;
    return 2;
  }
  if (options.help) {
    out << kUsage;
    return 0;
  }
  if (options.catalogue) {
    out << FormatCatalogue();
    return 0;
  }

  // u8path: the path arrives in UTF-8 on every system; on Windows this
  // opens it by its UTF-16 name, not through the ANSI code page.
  LogFile file(std::filesystem::u8path(options.path));
  Printer printer(options, out);
  int result = 0;
  if (options.follow) {
    result = Follow(options, file, printer, out, err);
  } else {
    LogDecoder decoder;
    std::vector<LogRecord> records;
    if (file.ReadMore(decoder, records) != LogFile::Result::Read) {
      err << "velto-log: cannot open " << options.path << "\n";
      return 1;
    }
    printer.Print(records);
    printer.Print(decoder.Finish());
  }
  out.flush();
  if (printer.damaged() > 0) {
    err << "velto-log: " << printer.damaged() << (printer.damaged() == 1 ? " damaged record" : " damaged records")
        << " in " << options.path << "\n";
  }
  return result;
}

}  // namespace velto::logreader
