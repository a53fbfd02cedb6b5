/*
 * Judges a version document as clients would and boils an accepted one down to an Announcement.
 * CheckVersionDocument goes in stages: how the read went, the size clients accept, zero bytes, the
 * clients' own parser, and last the meaning of the parsed values. A failed stage adds one error
 * and returns empty, except for a zero byte, which is reported and does not stop the parse. So a
 * returned announcement does not mean that the report holds no error. Withdrawn editions and odd
 * frequencies are remarked on without changing the result.
 */
#include "release/DocumentCheck.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "log/EventCodes.h"
#include "net/FetchVersionDocument.h"
#include "net/VersionDocument.h"
#include "release/SiteFiles.h"
#include "release/SystemErrorText.h"
#include "settings/CheckPace.h"

namespace velto::release {

namespace {

// Looks the code up in the catalogue to add its meaning; a code that is not listed still gives its
// bare number.
std::string CodeText(EventCode code) {
  for (const EventCodeInfo& info : kEventCatalogue) {
    if (info.code == code) {
      return "event " + std::to_string(static_cast<int>(code)) + " (" + info.meaning + ")";
    }
  }
  return "event " + std::to_string(static_cast<int>(code));
}

// What follows a refused document on every client.
const std::string kRefusedConsequence =
    ", then " + EventNumberText(EventCode::FetchDocumentRejected) +
    "; nothing is recorded, so every client fetches again at each hourly run and updates "
    "nothing (warnings reach the log only with verbose logging)";

}  // namespace

bool IsWithdrawn(const PlayerVersion& announced) { return announced == PlayerVersion{}; }

std::optional<Announcement> CheckVersionDocument(const ServedFile& document, Report& report) {
  const std::string subject = ServedName(kVersionDocumentPath);
  // Each outcome but Read ends the check with one error, so the code after the switch can rely on
  // document.data.
  switch (document.outcome) {
    case ReadOutcome::Read:
      break;
    case ReadOutcome::Missing:
      report.Add(Severity::Error, subject,
                 std::string("missing from the site") +
                     (document.otherCase.empty()
                          ? ""
                          : " under its exact name: the site has " + document.otherCase +
                                ", and a web server on a case-sensitive host answers 404 for "
                                "version.xml") +
                     "; clients would get whatever the host answers instead "
                     "(an error page fails as " + CodeText(EventCode::DocumentNotWellFormed) +
                     " or " + CodeText(EventCode::DocumentNoVersion) + kRefusedConsequence + ")");
      return std::nullopt;
    case ReadOutcome::NotReadable:
      report.Add(Severity::Error, subject,
                 std::string(document.fromServer ? "not fetched: " : "cannot be read: ") +
                     SystemErrorText(document.error));
      return std::nullopt;
    case ReadOutcome::Empty:
      report.Add(Severity::Error, subject,
                 "empty; clients log " + CodeText(EventCode::DocumentNoVersion) +
                     kRefusedConsequence);
      return std::nullopt;
    case ReadOutcome::TooLarge:
      report.Add(Severity::Error, subject,
                 SizeText(document.size) + ", more than the " + SizeText(kDocumentReadLimit) +
                     " this check reads; a version document is a few hundred bytes: this is "
                     "not one");
      return std::nullopt;
  }
  // The clients' own limit, apart from the 16 MiB this check reads. A document of exactly
  // kMaxVersionDocumentSize bytes passes; the test runs before the terminator is added, so that
  // extra byte is not counted.
  if (document.data.size() > kMaxVersionDocumentSize) {
    report.Add(Severity::Error, subject,
               SizeText(document.data.size()) + ": clients read no more than " +
                   std::to_string(kMaxVersionDocumentSize) +
                   " bytes of a version document and refuse a longer one (they log " +
                   CodeText(EventCode::FetchDocumentTooLong) + "), then " +
                   EventNumberText(EventCode::FetchFailed) +
                   "; nothing is recorded, so every client fetches again at each hourly run "
                   "and updates nothing");
    return std::nullopt;
  }
  // A copy, because the served file is const while the parser takes a mutable pointer and needs a
  // terminator appended.
  std::vector<unsigned char> bytes = document.data;

  // Clients read the body chunk by chunk and keep each chunk up to its first
  // zero byte, so what they parse depends on where the network splits the
  // body: the same file can be accepted by one client and refused by the
  // next. The parse below shows one of those outcomes only.
  const auto zero = std::find(bytes.begin(), bytes.end(), '\0');
  // There is no return here, so the parse can still show one possible outcome. The iterator has to
  // be used before the push_back below, which may move the buffer. For the bytes 3C 00 the
  // reported offset is 1.
  if (zero != bytes.end()) {
    report.Add(Severity::Error, subject,
               "holds a zero byte at offset " + std::to_string(zero - bytes.begin()) +
                   "; clients drop what follows it within the chunk they receive it in, so "
                   "what they parse depends on how the bytes arrive (save the document as "
                   "UTF-8 text)");
  }
  // The parser gets a pointer and no length, so this zero marks the end of the text.
  bytes.push_back('\0');
  const VersionDocumentResult result = ReadVersionDocument(reinterpret_cast<char*>(bytes.data()));
  if (!result.ok()) {
    report.Add(Severity::Error, subject,
               "refused by clients: they log " + CodeText(*result.failure) + kRefusedConsequence);
    return std::nullopt;
  }

  Announcement announcement;
  // These fields are read without a test of their own; the return above for a result that is not
  // ok is what allows it.
  announcement.activeX = result.document.activeX->version;
  announcement.plugin = result.document.plugin->version;
  announcement.checkFrequency = *result.document.checkFrequency;
  report.Add(Severity::Ok, subject,
             "accepted by clients: ActiveX " + VersionText(announcement.activeX) + ", Plugin " +
                 VersionText(announcement.plugin) + ", checkFrequency " +
                 std::to_string(announcement.checkFrequency));

  for (const auto& [name, version] : {std::pair{"ActiveX", announcement.activeX},
                                      std::pair{"Plugin", announcement.plugin}}) {
    // A withdrawn edition does not end the check: the other one may still be announced, and the
    // caller sees the zero version.
    if (IsWithdrawn(version)) {
      report.Add(Severity::Note, subject,
                 std::string(name) +
                     " announces 0.0.0.0: the edition is withdrawn, no client updates it or "
                     "fetches its package (an attribute without digits also reads as 0)");
    }
  }

  // Clamped only for the message. With 7 in the document, days is 3 and the warning names both,
  // while the returned announcement still carries 7.
  const std::uint32_t days = ClampCheckFrequency(announcement.checkFrequency);
  if (days != announcement.checkFrequency) {
    report.Add(Severity::Warning, subject,
               "checkFrequency " + std::to_string(announcement.checkFrequency) + " is outside " +
                   std::to_string(kLowestCheckFrequency) + "-" +
                   std::to_string(kHighestCheckFrequency) + "; clients store " + std::to_string(days) +
                   " and check every " + std::to_string(days) + " day(s)");
  } else {
    report.Add(Severity::Note, subject,
               "clients check every " + std::to_string(days) + " day(s) after a recorded check");
  }
  return announcement;
}

}  // namespace velto::release
