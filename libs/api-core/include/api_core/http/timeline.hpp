#pragma once
// The timeline of one exchange: which phases ran, when each started, how long it took, whether it
// failed or rode on a kept connection, the facts noted about it, and the phases that ran inside
// it. The send pipeline records it, the transport and protocol clients add to it, the response
// keeps it in its timing, and history stores it.
//
// Invariants:
// - Every millisecond count is a `Millis`, which is always a finite number: the writers would
//   write a NaN or an infinity as null, and no reader takes null back, so such a value must never
//   get into a record. Recorders make counts through `Millis`'s constructors, which also turn
//   negative counts into 0 (an elapsed time cannot be negative); the readers refuse a number that
//   is not finite and keep every finite one as it was stored.
// - The readers refuse phases nested deeper than `kMaxPhaseDepth` levels, in every reader kind,
//   so a crafted document cannot exhaust the stack; recorders nest far less than that.
// - All records are plain values: a timeline owns its phases, a phase its facts and children.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "api_core/time.hpp"

namespace api_core::json {
class Reader;
class Writer;
}  // namespace api_core::json

namespace api_core::http::timeline {

// A count of milliseconds that is always finite.
class Millis {
 public:
  constexpr Millis() = default;
  // NaN, infinities and negatives become 0.
  explicit Millis(double ms) : ms_(std::isfinite(ms) && ms > 0 ? ms : 0.0) {}
  explicit Millis(const time::Duration& d);

  double value() const { return ms_; }

  friend bool operator==(Millis, Millis) = default;

 private:
  friend bool read_form(json::Reader& r, Millis& out);
  double ms_ = 0;
};

// In declaration order; the order is the index buffered content may give instead of the word.
enum class PhaseKind : std::uint8_t {
  prepare,
  secrets,
  oauth_token,
  pre_request_script,
  variables,
  auth,
  cookie_lookup,
  stage,
  hop,
  attempt,
  retry_wait,
  proxy_resolution,
  pac_fetch,
  pac_evaluation,
  dns,
  connect,
  proxy_connect,
  tls,
  request_write,
  server_wait,
  download,
  challenge,
  cookie_storage,
  post_response_script,
  assertions,
  redaction,
  history_write,
  cookie_jar_write,
  other,
};
inline constexpr std::size_t kPhaseKindCount = 29;

// The name of a fact. Any key may carry any value form; which form each key gets is the
// recorders' business.
enum class FactKey : std::uint8_t {
  level,
  tests,
  scheme,
  cookies,
  name,
  references,
  routes,
  system_proxy,
  url,
  method,
  status,
  hop,
  attempt,
  host,
  addresses,
  address,
  proxy,
  protocol,
  cipher,
  alpn,
  server_name,
  resumed,
  client_certificate,
  header_bytes,
  body_bytes,
  wire_bytes,
  decoded_bytes,
  chunks,
  frames,
  encoding,
  spooled,
  stream_id,
  multiplexed,
  connection_age,
  requests_served,
  error,
};
inline constexpr std::size_t kFactKeyCount = 36;

// Where a script is attached: the value of a `level` fact on script phases.
enum class ScriptLevel : std::uint8_t { collection, folder, request };

// The variant of a fact value, in the order of `FactValue`'s alternatives (the `type` word).
enum class FactType : std::uint8_t { text, count, bytes, ms, flag, level };
inline constexpr std::size_t kFactTypeCount = 6;

std::string_view word(PhaseKind kind);
std::string_view word(FactKey key);
std::string_view word(ScriptLevel level);
std::string_view word(FactType type);

struct FactText {
  std::string value;
  friend bool operator==(const FactText&, const FactText&) = default;
};
struct FactCount {
  std::uint64_t value = 0;
  friend bool operator==(const FactCount&, const FactCount&) = default;
};
// A number of bytes.
struct FactBytes {
  std::uint64_t value = 0;
  friend bool operator==(const FactBytes&, const FactBytes&) = default;
};
struct FactMs {
  Millis value;
  friend bool operator==(const FactMs&, const FactMs&) = default;
};
struct FactFlag {
  bool value = false;
  friend bool operator==(const FactFlag&, const FactFlag&) = default;
};
struct FactLevel {
  ScriptLevel value = ScriptLevel::collection;
  friend bool operator==(const FactLevel&, const FactLevel&) = default;
};

// The value of a fact, adjacently tagged in JSON: {"type": word, "value": payload}.
struct FactValue : std::variant<FactText, FactCount, FactBytes, FactMs, FactFlag, FactLevel> {
  using variant::variant;

  static FactValue text(std::string v) { return FactText{std::move(v)}; }
  static FactValue count(std::uint64_t v) { return FactCount{v}; }
  static FactValue bytes(std::uint64_t v) { return FactBytes{v}; }
  // Clamped as `Millis` clamps.
  static FactValue ms(double v) { return FactMs{Millis(v)}; }
  static FactValue ms(const time::Duration& v) { return FactMs{Millis(v)}; }
  static FactValue flag(bool v) { return FactFlag{v}; }
  static FactValue level(ScriptLevel v) { return FactLevel{v}; }

  FactType type() const { return static_cast<FactType>(index()); }
};

struct PhaseFact {
  FactKey key = FactKey::name;
  FactValue value;
  friend bool operator==(const PhaseFact&, const PhaseFact&) = default;
};

struct TimelinePhase {
  PhaseKind kind = PhaseKind::other;
  Millis start_ms;     // from the start of the recording
  Millis duration_ms;
  bool failed = false;
  bool reused = false;  // satisfied by a kept connection (zero-length dns, connect or tls)
  std::vector<PhaseFact> facts;          // in the order noted
  std::vector<TimelinePhase> children;   // phases that ran inside this one

  static TimelinePhase timed(PhaseKind kind, Millis start, Millis duration) {
    TimelinePhase p;
    p.kind = kind;
    p.start_ms = start;
    p.duration_ms = duration;
    return p;
  }
  TimelinePhase& fact(FactKey key, FactValue value) {
    facts.push_back(PhaseFact{key, std::move(value)});
    return *this;
  }

  friend bool operator==(const TimelinePhase&, const TimelinePhase&) = default;
};

struct Timeline {
  Millis total_ms;                     // from the start of the recording to its end
  std::vector<TimelinePhase> phases;   // top-level phases in the order the recorder settled them
  friend bool operator==(const Timeline&, const Timeline&) = default;
};

// Replaces the text of every `text` fact in `phases` and, recursively, in their children by
// `map(text)`, depth first: a phase's own facts before its children's, children before the next
// sibling. Keys and facts of every other form are left as they are.
void map_fact_values(std::vector<TimelinePhase>& phases,
                     const std::function<std::string(std::string_view)>& map);

// --- JSON forms -------------------------------------------------------------------------------

// A top-level phase is level 1; the readers refuse a phase below this level.
inline constexpr std::size_t kMaxPhaseDepth = 32;

bool read_form(json::Reader& r, Millis& out);
void write_form(json::Writer& w, Millis v);
bool read_form(json::Reader& r, PhaseKind& out);
void write_form(json::Writer& w, PhaseKind v);
bool read_form(json::Reader& r, FactKey& out);
void write_form(json::Writer& w, FactKey v);
bool read_form(json::Reader& r, ScriptLevel& out);
void write_form(json::Writer& w, ScriptLevel v);
// The `type` word of a fact value (buffered content also takes its index).
bool read_form(json::Reader& r, FactType& out);
void write_form(json::Writer& w, FactType v);
bool read_form(json::Reader& r, FactValue& out);
void write_form(json::Writer& w, const FactValue& v);
bool read_form(json::Reader& r, PhaseFact& out);
void write_form(json::Writer& w, const PhaseFact& v);
bool read_form(json::Reader& r, TimelinePhase& out);
void write_form(json::Writer& w, const TimelinePhase& v);
bool read_form(json::Reader& r, Timeline& out);
void write_form(json::Writer& w, const Timeline& v);

// The `value` of a fact value whose type is already known.
bool read_fact_payload(json::Reader& r, FactType type, FactValue& out);
// The place of a phase member named `name` (kind 0 … children 6), or kPhaseMemberIgnored.
inline constexpr std::size_t kPhaseMemberIgnored = 7;
std::size_t phase_member_index(std::string_view name);

}  // namespace api_core::http::timeline
