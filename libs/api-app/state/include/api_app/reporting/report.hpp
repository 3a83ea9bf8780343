#pragma once
// A report: the only record about the user's use of Quenlade that may leave the device, either a
// crash or the usage counts of one session. Every report that is queued or sent has passed
// `Report::check`; builders make sure of that through `build::fit`, and the queue checks again
// whatever it reads back, so a report that breaks a limit never leaves.
//
// The JSON form is compact and in declaration order (id, createdAt, appVersion, os, event; inside
// event the kind first), maps in ascending byte order of their keys.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "api_core/time.hpp"
#include "api_core/uuid.hpp"

namespace api_app::reporting {

inline constexpr std::size_t kMaxReportBytes = 16384;
inline constexpr std::size_t kMaxFrames = 64;
inline constexpr std::size_t kMaxNameLength = 64;

enum class Os : std::uint8_t { macos, windows, linux };
// "rust" is the core (this C++ library), "ui" the front end.
enum class CrashSource : std::uint8_t { rust, ui };

struct Crash {
  CrashSource source = CrashSource::rust;
  std::string error_kind;
  std::string message;
  std::vector<std::string> frames;
  friend bool operator==(const Crash&, const Crash&) = default;
};

using UsageCounts = std::map<std::string, std::uint32_t>;

struct Usage {
  UsageCounts screens;
  UsageCounts commands;
  friend bool operator==(const Usage&, const Usage&) = default;
};

using Event = std::variant<Crash, Usage>;

// Why a report may not be kept. Both carry their sentence; only the size can be mended by
// dropping frames, so `fit` tells them apart by kind.
struct CheckError {
  enum class Kind : std::uint8_t { TooLarge, Refused };
  Kind kind = Kind::Refused;
  std::string text;
  const std::string& message() const { return text; }
  friend bool operator==(const CheckError&, const CheckError&) = default;
};

struct Report {
  api_core::uuid::Uuid id;
  api_core::time::OffsetDateTime created_at;
  std::string app_version;
  Os os = Os::linux;
  Event event;

  // The first limit the report breaks, in the order: size, version, names, message, frames.
  std::expected<void, CheckError> check() const;

  friend bool operator==(const Report&, const Report&) = default;
};

// The compact JSON form. Fails only for a creation time that RFC 3339 cannot write.
std::expected<std::string, std::string> to_json(const Report& report);
// Members in any order, unknown ones skipped; a missing or repeated member, an unknown kind, os
// or source, or a value of the wrong type fails with the JSON layer's sentence.
std::expected<Report, std::string> report_from_json(std::string_view text);

// The name rule: 1 to 64 of the characters A-Z a-z 0-9 _ . : - +, and nothing the scanner
// names. `label` is the word the failure starts with.
std::optional<std::string> check_name(std::string_view label, std::string_view text);
// The first frame the scanner names something in, as a refusal sentence.
std::optional<std::string> check_frames(const std::vector<std::string>& frames);

namespace build {
// The report itself when it passes; otherwise a crash loses its message, then the frames that
// are not clean on their own, then frames from the end while it is too large. None when even
// that does not make it pass (a usage report is never trimmed).
std::optional<Report> fit(Report report);
}  // namespace build

}  // namespace api_app::reporting
