/*
 * Turns reports into JSON and back, and decides whether a report may be stored or sent. The static
 * tables describe the JSON shape once, and both reading and writing go through them. Report::check
 * serialises the report to measure it, then runs its texts through scan() so that personal data
 * and credentials are refused. build::fit is the forgiving way in: it cuts a failing crash report
 * down until check accepts it, or gives nothing.
 */
#include "api_app/reporting/report.hpp"

#include <fmt/format.h>

#include "api_app/reporting/scan.hpp"
#include "api_core/json/document.hpp"
#include "api_core/json/forms.hpp"
#include "api_core/json/record.hpp"
#include "api_core/json/unions.hpp"

namespace api_app::reporting {

namespace json = api_core::json;

namespace {

// Filled with a field label and the phrase scan() returns, as in "message holds a URL".
constexpr std::string_view kHoldsSentence = "{} holds {}, which a report never carries";

// Built on first use and then shared, as are the other tables below; a function-local static
// avoids depending on the order in which files initialise their globals.
const json::Words<Os>& report_os_words() {
  static const json::Words<Os> words({"macos", "windows", "linux"});
  return words;
}
const json::Words<CrashSource>& report_source_words() {
  static const json::Words<CrashSource> words({"rust", "ui"});
  return words;
}

// Adapts the word table to the static read and write pair that json::field takes as its form; the
// other Form structs do the same for their tables.
struct OsForm {
  static bool read(json::Reader& r, Os& out) { return report_os_words().read(r, out); }
  static void write(json::Writer& w, Os v) { report_os_words().write(w, v); }
};
struct SourceForm {
  static bool read(json::Reader& r, CrashSource& out) { return report_source_words().read(r, out); }
  static void write(json::Writer& w, CrashSource v) { report_source_words().write(w, v); }
};

const json::Members& crash_members() {
  static const json::Members m(
      {json::field<&Crash::source, SourceForm>("source"),
       json::field<&Crash::error_kind>("errorKind"), json::field<&Crash::message>("message"),
       json::field<&Crash::frames>("frames")},
      false);
  return m;
}
const json::Members& usage_members() {
  static const json::Members m(
      {json::field<&Usage::screens>("screens"), json::field<&Usage::commands>("commands")}, false);
  return m;
}
// The "kind" member tells the two events apart, with "crash" read by crash_members and "usage" by
// usage_members.
const json::Union<Event>& event_form() {
  static const auto form = json::Union<Event>::internal(
      "Event", "kind",
      {json::variant<Event, Crash>("crash", "Crash", crash_members()),
       json::variant<Event, Usage>("usage", "Usage", usage_members())});
  return form;
}
struct EventForm {
  static bool read(json::Reader& r, Event& out) { return event_form().read(r, out); }
  static void write(json::Writer& w, const Event& v) { event_form().write(w, v); }
};

// These names are what stored files and uploads contain, so renaming one makes reports already in
// the queue unreadable, and Queue::list deletes those.
const json::Record<Report>& report_form() {
  static const json::Record<Report> form(
      "Report",
      {json::field<&Report::id>("id"), json::field<&Report::created_at, json::Rfc3339>("createdAt"),
       json::field<&Report::app_version>("appVersion"), json::field<&Report::os, OsForm>("os"),
       json::field<&Report::event, EventForm>("event")},
      false);
  return form;
}
struct ReportForm {
  static bool read(json::Reader& r, Report& out) { return report_form().read(r, out); }
  static void write(json::Writer& w, const Report& v) { report_form().write(w, v); }
};

// ASCII ranges spelled out, so the answer doesn't depend on the locale.
bool name_character(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '.' || c == ':' || c == '-' || c == '+';
}

// Wraps a reason that cutting the report shorter won't cure; fit() treats it differently from
// TooLarge.
CheckError refused(std::string text) {
  return {CheckError::Kind::Refused, std::move(text)};
}

}  // namespace

// Check, the queue and the upload all use this one form, so the size that is checked is the size
// that is stored.
std::expected<std::string, std::string> to_json(const Report& report) {
  auto text = json::to_compact<ReportForm>(report);
  if (!text) return std::unexpected(text.error().message());
  return std::move(*text);
}

std::expected<Report, std::string> report_from_json(std::string_view text) {
  auto report = json::from_text<Report, ReportForm>(text);
  if (!report) return std::unexpected(report.error().message());
  return std::move(*report);
}

// Returns the complaint, or nothing when the name is fine. Empty and overlong names fail the first
// test.
std::optional<std::string> check_name(std::string_view label, std::string_view text) {
  bool valid = !text.empty() && text.size() <= kMaxNameLength;
  for (char c : text) valid = valid && name_character(c);
  if (!valid)
    return fmt::format("{} is 1 to {} letters, digits and _ . : - +", label, kMaxNameLength);
  if (auto found = scan(text)) return fmt::format(fmt::runtime(kHoldsSentence), label, *found);
  return std::nullopt;
}

std::optional<std::string> check_frames(const std::vector<std::string>& frames) {
  for (const std::string& frame : frames)
    if (auto found = scan(frame))
      return fmt::format(fmt::runtime(kHoldsSentence), "a frame", *found);
  return std::nullopt;
}

// Size comes first and has its own error kind, so a report that is both too large and otherwise at
// fault is reported as TooLarge. The other failures are Refused with the first complaint found.
std::expected<void, CheckError> Report::check() const {
  auto text = to_json(*this);
  if (!text) return std::unexpected(refused(text.error()));
  if (text->size() > kMaxReportBytes)
    return std::unexpected(CheckError{
        CheckError::Kind::TooLarge,
        fmt::format("{} bytes, and a report may be at most {}", text->size(), kMaxReportBytes)});
  if (auto failed = check_name("appVersion", app_version)) return std::unexpected(refused(*failed));
  if (const auto* usage = std::get_if<Usage>(&event)) {
    // Both maps hold names as keys; the counts are plain numbers and need no check.
    for (const UsageCounts* counts : {&usage->screens, &usage->commands})
      for (const auto& [name, count] : *counts)
        if (auto failed = check_name("a screen or command name", name))
          return std::unexpected(refused(*failed));
    return {};
  }
  // Usage has returned above, so the event is a Crash here.
  const Crash& crash = std::get<Crash>(event);
  if (auto failed = check_name("errorKind", crash.error_kind))
    return std::unexpected(refused(*failed));
  // The message is free text, so it is scanned but not held to the character rule for names.
  if (auto found = scan(crash.message))
    return std::unexpected(refused(fmt::format(fmt::runtime(kHoldsSentence), "message", *found)));
  if (crash.frames.size() > kMaxFrames)
    return std::unexpected(refused(fmt::format("a crash carries at most {} frames", kMaxFrames)));
  if (auto failed = check_frames(crash.frames)) return std::unexpected(refused(*failed));
  return {};
}

namespace build {

// Takes the report by value because it is cut down in place. A report that passes at once comes
// back untouched, and a usage report that fails is given up, since there is nothing in it to
// shorten.
std::optional<Report> fit(Report report) {
  auto checked = report.check();
  if (checked) return report;
  if (auto* crash = std::get_if<Crash>(&report.event)) {
    // A frame is kept only when it passes on its own, so one bad frame costs only itself.
    Report single = report;
    Crash& probe = std::get<Crash>(single.event);
    // With the message gone and a single frame in place, the verdict turns on that frame. If
    // appVersion or errorKind is at fault, no frame passes and the final check fails as well.
    probe.message.clear();
    std::vector<std::string> kept;
    for (std::string& frame : crash->frames) {
      probe.frames.assign(1, frame);
      if (single.check()) kept.push_back(std::move(frame));
    }
    // Once the first check has failed the message is dropped, even if a frame was the cause.
    crash->message.clear();
    crash->frames = std::move(kept);
    checked = report.check();
    // Only size can be cured by dropping frames. They go from the end, one per round, so the first
    // ones survive longest; any other complaint leaves the loop and ends in nothing.
    while (!checked && checked.error().kind == CheckError::Kind::TooLarge) {
      // Still too large without message or frames, so there is nothing left to drop.
      if (crash->frames.empty()) return std::nullopt;
      crash->frames.pop_back();
      checked = report.check();
    }
  }
  if (!checked) return std::nullopt;
  return report;
}

}  // namespace build

}  // namespace api_app::reporting
