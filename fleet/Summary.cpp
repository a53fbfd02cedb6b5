/*
 * Condenses the per-minute rows of a finished run into a Summary and writes results in three
 * forms. Summarize walks the rows for the load on both hosts, the hours each release takes to
 * reach the marks, and the running number of machines lost to notify mode. WriteText and WriteJson
 * format that Summary and take release details from the Scenario, matched by position, so both
 * must belong to the same run. WriteCsv bypasses the Summary and prints the rows themselves. No
 * state is kept between calls.
 */
#include "fleet/Summary.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iomanip>
#include <sstream>

#include <nlohmann/json.hpp>

#include "settings/CheckPace.h"

namespace velto::fleet {

namespace {

constexpr double kSecondsPerMinute = 60;
// Index 0 is ActiveX and 1 is Plugin, the order of the arrays in MinuteRow. These spellings become
// JSON keys, so readers of the output depend on them.
constexpr const char* kEditionNames[2] = {"activex", "plugin"};
constexpr const char* kEditionTitles[2] = {"ActiveX", "Plugin"};

// The two callbacks pick a host's requests and bytes out of a row, so one loop serves both hosts.
// The request peak and the byte peak are found separately and may lie in different minutes;
// peakMinute belongs to the requests. A busiest minute of 1,200 requests gives 20 requests/s.
HostFigures FiguresOfHost(const RunResult& run, double (*requests)(const MinuteRow&),
                 double (*bytes)(const MinuteRow&)) {
  HostFigures figures;
  double totalRequests = 0;
  double totalBytes = 0;
  double peakBytes = 0;
  double peakRequests = 0;
  for (std::size_t t = 0; t < run.minutes.size(); ++t) {
    const double r = requests(run.minutes[t]);
    const double b = bytes(run.minutes[t]);
    totalRequests += r;
    totalBytes += b;
    // The strict comparison keeps the earliest of equally busy minutes, and leaves minute 0 when
    // there were no requests.
    if (r > peakRequests) {
      peakRequests = r;
      figures.peakMinute = static_cast<std::int64_t>(t);
    }
    if (b > peakBytes) peakBytes = b;
  }
  const double seconds = static_cast<double>(run.minutes.size()) * kSecondsPerMinute;
  figures.peakRequestsPerSecond = peakRequests / kSecondsPerMinute;
  figures.peakBitsPerSecond = peakBytes * 8 / kSecondsPerMinute;
  // A run without minutes has no duration, so its means stay 0 instead of dividing by zero.
  if (seconds > 0) {
    figures.meanRequestsPerSecond = totalRequests / seconds;
    figures.meanBitsPerSecond = totalBytes * 8 / seconds;
  }
  return figures;
}

// Hours from `from` until the share current first reaches `mark`, looking
// at the minutes before `until`; a row is the state at the end of its minute.
std::optional<double> HoursTo(const RunResult& run, int e, double mark, std::int64_t from,
                              std::int64_t until) {
  // With no managed machines the target below would be 0, and the first row would already count as
  // having reached it.
  if (run.managed[e] <= 0) return std::nullopt;
  for (std::int64_t t = from; t < until; ++t) {
    if (run.minutes[static_cast<std::size_t>(t)].current[e] >= mark * run.managed[e]) {
      // The mark is reached at the end of row t, hence the + 1: from minute 1440, a mark met in
      // row 1499 took 60 minutes, or 1.0 hour.
      return static_cast<double>(t + 1 - from) / static_cast<double>(kMinutesPerHour);
    }
  }
  return std::nullopt;
}

std::string Fixed(double value, int decimals) {
  std::ostringstream text;
  text << std::fixed << std::setprecision(decimals) << value;
  return text.str();
}

std::string Rate(double bitsPerSecond) {
  const RateUnit unit = UnitOf(bitsPerSecond);
  return Fixed(bitsPerSecond / unit.bitsPerSecond, 1) + " " + unit.name;
}

// Days count from 0, as in the scenario: minute 1510 is "day 1 01:10".
std::string When(std::int64_t minute) {
  char text[32];
  std::snprintf(text, sizeof text, "day %lld %02lld:%02lld", static_cast<long long>(minute / kMinutesPerDay),
                static_cast<long long>(minute % kMinutesPerDay / kMinutesPerHour),
                static_cast<long long>(minute % kMinutesPerHour));
  return text;
}

std::string Hours(const std::optional<double>& hours) {
  return hours ? Fixed(*hours, 1) + " h" : "never";
}

// A number of machines: a cohort run's expected value, rounded to whole
// machines (a per-machine run's counts are whole already).
std::uint64_t Count(double machines) {
  // The test for zero or less also keeps a negative value from wrapping round in the unsigned
  // cast.
  return machines <= 0 ? 0 : static_cast<std::uint64_t>(std::llround(machines));
}

// A mark that was not reached becomes null, so the key is present either way and cannot be
// mistaken for 0 hours.
nlohmann::ordered_json HoursJson(const std::optional<double>& hours) {
  return hours ? nlohmann::ordered_json(*hours) : nlohmann::ordered_json(nullptr);
}

nlohmann::ordered_json HostJson(const HostFigures& host) {
  nlohmann::ordered_json json;
  json["peak_requests_per_second"] = host.peakRequestsPerSecond;
  json["mean_requests_per_second"] = host.meanRequestsPerSecond;
  json["peak_bits_per_second"] = host.peakBitsPerSecond;
  json["mean_bits_per_second"] = host.meanBitsPerSecond;
  json["peak_minute"] = host.peakMinute;
  return json;
}

}  // namespace

std::string Grouped(double value) {
  std::string digits = std::to_string(static_cast<long long>(value + 0.5));
  // Commas go in from the right, so the positions still to come on the left stay valid: 1234567
  // becomes 1234,567 and then 1,234,567. Stopping at 0 keeps a three-digit number from getting a
  // leading comma.
  for (int i = static_cast<int>(digits.size()) - 3; i > 0; i -= 3) digits.insert(static_cast<std::size_t>(i), ",");
  return digits;
}

// Climbs one unit per factor of 1000: 2,500,000 passes 1,000 and 1,000,000 and stops at Mbit/s.
// Rates below 1 stay in bit/s, and Tbit/s also takes everything above it. The name points to a
// string literal, so the caller does not own it.
RateUnit UnitOf(double bitsPerSecond) {
  static const char* const names[] = {"bit/s", "kbit/s", "Mbit/s", "Gbit/s", "Tbit/s"};
  RateUnit unit{1, names[0]};
  for (int i = 1; i < 5 && bitsPerSecond >= unit.bitsPerSecond * 1000; ++i) {
    unit = {unit.bitsPerSecond * 1000, names[i]};
  }
  return unit;
}

Summary Summarize(const RunResult& run) {
  Summary summary;
  summary.machines = run.machines;
  // Integer division drops an unfinished last day, which gets no entry in notifyByDay either.
  summary.days = static_cast<std::int64_t>(run.minutes.size()) / kMinutesPerDay;
  summary.document = FiguresOfHost(
      run, [](const MinuteRow& r) { return r.documentRequests; },
      [](const MinuteRow& r) { return r.documentBytes; });
  summary.packages = FiguresOfHost(
      run, [](const MinuteRow& r) { return r.packageRequests[0] + r.packageRequests[1]; },
      [](const MinuteRow& r) { return r.packageBytes; });

  const auto total = static_cast<std::int64_t>(run.minutes.size());
  for (std::size_t i = 0; i < run.releaseMinutes.size(); ++i) {
    ReleaseFigures release;
    release.fromMinute = run.releaseMinutes[i];
    // A release is measured until the next one is published, the last until the run ends. With
    // releases at minutes 0 and 4320, the first is judged on rows 0 to 4319.
    const std::int64_t until = i + 1 < run.releaseMinutes.size() ? run.releaseMinutes[i + 1] : total;
    for (int e = 0; e < 2; ++e) {
      for (int k = 0; k < 3; ++k) {
        // Limiting both ends to the number of rows keeps HoursTo inside the vector; a release
        // published after the run's end gets an empty range and so no hours.
        release.hoursTo[e][k] = HoursTo(run, e, kCurrentMarks[k], std::min(release.fromMinute, total),
                                        std::min(until, total));
      }
    }
    summary.releases.push_back(release);
  }
  for (int e = 0; e < 2; ++e) {
    EditionFigures& edition = summary.editions[e];
    edition.managed = run.managed[e];
    if (!run.minutes.empty()) edition.currentShareEnd = CurrentShare(run, run.minutes.back(), e);
    // The edition's own hours repeat those of the last release, which is what WriteText reports as
    // "since the last release".
    if (!summary.releases.empty()) {
      for (int k = 0; k < 3; ++k) edition.hoursTo[k] = summary.releases.back().hoursTo[e][k];
    }
  }
  double notify = 0;
  for (std::size_t t = 0; t < run.minutes.size(); ++t) {
    summary.launches += run.minutes[t].launches;
    for (int e = 0; e < 2; ++e) {
      summary.editions[e].switchedToNotify += run.minutes[t].switchedToNotifyManaged[e];
    }
    notify += run.minutes[t].switchedToNotify;
    // Row 1439 is the last minute of the first day, so entry 0 is the total at that day's end. The
    // entries are cumulative, not per day.
    if ((t + 1) % kMinutesPerDay == 0) summary.notifyByDay.push_back(notify);
  }
  summary.switchedToNotify = notify;
  return summary;
}

void WriteCsv(const RunResult& run, std::ostream& out) {
  out << "minute,day,document_requests,activex_package_requests,plugin_package_requests,"
         "document_bytes,package_bytes,activex_current,plugin_current,launches,"
         "switched_to_notify,notify_total,activex_current_share,plugin_current_share\n";
  double notify = 0;
  char line[512];
  for (std::size_t t = 0; t < run.minutes.size(); ++t) {
    const MinuteRow& r = run.minutes[t];
    notify += r.switchedToNotify;
    // The values must stay in the order of the 14 column names above. The day is a fraction,
    // 0.500000 for minute 720, and notify is the running total including this row.
    std::snprintf(line, sizeof line,
                  "%zu,%.6f,%.2f,%.2f,%.2f,%.0f,%.0f,%.2f,%.2f,%.2f,%.2f,%.2f,%.6f,%.6f\n", t,
                  static_cast<double>(t) / static_cast<double>(kMinutesPerDay), r.documentRequests,
                  r.packageRequests[0], r.packageRequests[1], r.documentBytes, r.packageBytes,
                  r.current[0], r.current[1], r.launches, r.switchedToNotify, notify,
                  CurrentShare(run, r, 0), CurrentShare(run, r, 1));
    out << line;
  }
}

void WriteText(const Summary& s, const Scenario& scenario, std::ostream& out) {
  out << "fleet of " << Grouped(s.machines) << " machines over " << s.days
      << (s.days == 1 ? " day\n" : " days\n");
  for (std::size_t i = 0; i < scenario.releases.size(); ++i) {
    const Release& r = scenario.releases[i];
    out << "release " << i + 1 << " (" << When(r.fromMinute) << ", " << r.source << "): ActiveX "
        << VersionText(r.activeX) << ", Plugin " << VersionText(r.plugin) << ", check frequency "
        << ClampCheckFrequency(r.checkFrequency);
    // The document's own value is shown only where the clamp changed it, since the machines follow
    // the clamped one.
    if (ClampCheckFrequency(r.checkFrequency) != r.checkFrequency) {
      out << " (announced " << r.checkFrequency << ")";
    }
    out << "\n";
  }
  const auto host = [&](const char* name, const HostFigures& h) {
    out << name << ": peak " << Fixed(h.peakRequestsPerSecond, 1) << " requests/s (minute of "
        << When(h.peakMinute) << "), mean " << Fixed(h.meanRequestsPerSecond, 1)
        << " requests/s; peak " << Rate(h.peakBitsPerSecond) << ", mean " << Rate(h.meanBitsPerSecond)
        << "\n";
  };
  host("document host (primary)", s.document);
  host("package host (secondary)", s.packages);
  for (int e = 0; e < 2; ++e) {
    const EditionFigures& edition = s.editions[e];
    // The 50, 90 and 99 % in this sentence are fixed text for entries 0, 1 and 2 of kCurrentMarks;
    // changing the marks means changing this and the JSON keys too.
    out << kEditionTitles[e] << ": " << Grouped(edition.managed)
        << " machines on which the service keeps it current; "
        << Fixed(edition.currentShareEnd * 100, 1) << " % current at the end; since the last release 50 % after "
        << Hours(edition.hoursTo[0]) << ", 90 % after " << Hours(edition.hoursTo[1]) << ", 99 % after "
        << Hours(edition.hoursTo[2]) << "; " << Grouped(edition.switchedToNotify)
        << " of them lost to notify mode\n";
  }
  out << "installers started: " << Grouped(s.launches) << "\n";
  out << "machines lost to notify mode: " << Grouped(s.switchedToNotify);
  if (s.notifyByDay.size() >= 1) out << " (after day 1: " << Grouped(s.notifyByDay[0]);
  // Entry 6 is the end of the seventh day. Seven entries imply at least one, so the bracket opened
  // above is always there and is closed under the same condition.
  if (s.notifyByDay.size() >= 7) out << ", after day 7: " << Grouped(s.notifyByDay[6]);
  if (s.notifyByDay.size() >= 1) out << ")";
  out << "\n";
}

void WriteJson(const Summary& s, const Scenario& scenario, const std::string& mode,
               std::ostream& out) {
  nlohmann::ordered_json json;
  json["machines"] = static_cast<std::uint64_t>(s.machines);
  json["days"] = s.days;
  json["mode"] = mode;
  json["hosts"]["document"] = HostJson(s.document);
  json["hosts"]["packages"] = HostJson(s.packages);
  for (int e = 0; e < 2; ++e) {
    nlohmann::ordered_json edition;
    edition["managed_machines"] = Count(s.editions[e].managed);
    edition["current_share_end"] = s.editions[e].currentShareEnd;
    edition["hours_to_50"] = HoursJson(s.editions[e].hoursTo[0]);
    edition["hours_to_90"] = HoursJson(s.editions[e].hoursTo[1]);
    edition["hours_to_99"] = HoursJson(s.editions[e].hoursTo[2]);
    edition["switched_to_notify"] = Count(s.editions[e].switchedToNotify);
    json["editions"][kEditionNames[e]] = edition;
  }
  json["launches"] = Count(s.launches);
  json["switched_to_notify"] = Count(s.switchedToNotify);
  // Created as an array first, so that a run shorter than a day writes [] and not a missing key.
  json["notify_by_day"] = nlohmann::ordered_json::array();
  for (const double machines : s.notifyByDay) json["notify_by_day"].push_back(Count(machines));
  json["releases"] = nlohmann::ordered_json::array();
  // Both lists are indexed together, so the loop ends with the shorter one.
  for (std::size_t i = 0; i < s.releases.size() && i < scenario.releases.size(); ++i) {
    const Release& r = scenario.releases[i];
    nlohmann::ordered_json release;
    release["source"] = r.source;
    release["day"] = static_cast<double>(r.fromMinute) / static_cast<double>(kMinutesPerDay);
    release["activex"] = VersionText(r.activeX);
    release["plugin"] = VersionText(r.plugin);
    // The frequency the machines follow, and the document's own value.
    release["check_frequency"] = ClampCheckFrequency(r.checkFrequency);
    release["announced_check_frequency"] = r.checkFrequency;
    for (int e = 0; e < 2; ++e) {
      // Mark 1 is the 90 % one. The std::string is needed because two character pointers cannot be
      // joined with +.
      release[std::string(kEditionNames[e]) + "_hours_to_90"] = HoursJson(s.releases[i].hoursTo[e][1]);
    }
    json["releases"].push_back(release);
  }
  // A file name that is not UTF-8 keeps its other characters.
  out << json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << "\n";
}

}  // namespace velto::fleet
