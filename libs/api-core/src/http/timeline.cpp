/*
 * Reads and writes the JSON of a timeline: nested phases, each with facts whose values come in six
 * types. Word lists tie enumerators to their JSON names, and the record tables and the fact union
 * build on them. Compact output bypasses the tables through hand-written functions that must match
 * them member for member. Reading a phase recurses into its children, so a counter for each thread
 * limits the depth, while map_fact_values walks the same tree with its own stack.
 */
#include "api_core/http/timeline.hpp"

#include <cmath>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "api_core/json/forms.hpp"
#include "api_core/json/record.hpp"
#include "api_core/json/unions.hpp"
#include "compact_text.hpp"

namespace api_core::http::timeline {

Millis::Millis(const time::Duration& d) : Millis(d.as_millis_f64()) {}

namespace {

// The word sets: the one place each list of words lives, in declaration order.

const json::Words<PhaseKind>& phase_kind_words() {
  // A word's position decides its enumerator, so a new kind goes at the same place here and in
  // PhaseKind. Inserting it in only one of them would shift the names of all later kinds.
  static const json::Words<PhaseKind> words{
      "prepare",
      "secrets",
      "oauth_token",
      "pre_request_script",
      "variables",
      "auth",
      "cookie_lookup",
      "stage",
      "hop",
      "attempt",
      "retry_wait",
      "proxy_resolution",
      "pac_fetch",
      "pac_evaluation",
      "dns",
      "connect",
      "proxy_connect",
      "tls",
      "request_write",
      "server_wait",
      "download",
      "challenge",
      "cookie_storage",
      "post_response_script",
      "assertions",
      "redaction",
      "history_write",
      "cookie_jar_write",
      "other",
  };
  return words;
}

const json::Words<FactKey>& fact_key_words() {
  // Matched to FactKey by position, like the phase kinds.
  static const json::Words<FactKey> words{
      "level",
      "tests",
      "scheme",
      "cookies",
      "name",
      "references",
      "routes",
      "system_proxy",
      "url",
      "method",
      "status",
      "hop",
      "attempt",
      "host",
      "addresses",
      "address",
      "proxy",
      "protocol",
      "cipher",
      "alpn",
      "server_name",
      "resumed",
      "client_certificate",
      "header_bytes",
      "body_bytes",
      "wire_bytes",
      "decoded_bytes",
      "chunks",
      "frames",
      "encoding",
      "spooled",
      "stream_id",
      "multiplexed",
      "connection_age",
      "requests_served",
      "error",
  };
  return words;
}

const json::Words<ScriptLevel>& script_level_words() {
  static const json::Words<ScriptLevel> words{"collection", "folder", "request"};
  return words;
}

const json::Words<FactType>& fact_type_words() {
  // These words are the "type" tags of fact values. Both the union below and the compact path take
  // them from here, so the two cannot drift apart on a tag.
  static const json::Words<FactType> words{"text", "count", "bytes", "ms", "flag", "level"};
  return words;
}

// --- fact values ---------------------------------------------------------------------------

// The payload forms, one per variant. Counts and byte counts are unsigned 64-bit integers whose
// failures expect "u64".
struct TextPayload {
  static bool read(json::Reader& r, FactText& out) { return json::read_form(r, out.value); }
  static void write(json::Writer& w, const FactText& v) { json::write_form(w, v.value); }
};
struct CountPayload {
  static bool read(json::Reader& r, FactCount& out) { return json::read_form(r, out.value); }
  static void write(json::Writer& w, const FactCount& v) { json::write_form(w, v.value); }
};
struct BytesPayload {
  static bool read(json::Reader& r, FactBytes& out) { return json::read_form(r, out.value); }
  static void write(json::Writer& w, const FactBytes& v) { json::write_form(w, v.value); }
};
// Goes through the Millis reader of this namespace, not a plain number reader, so a value that is
// not finite is refused for facts too.
struct MsPayload {
  static bool read(json::Reader& r, FactMs& out) { return read_form(r, out.value); }
  static void write(json::Writer& w, const FactMs& v) { write_form(w, v.value); }
};
struct FlagPayload {
  static bool read(json::Reader& r, FactFlag& out) { return json::read_form(r, out.value); }
  static void write(json::Writer& w, const FactFlag& v) { json::write_form(w, v.value); }
};
struct LevelPayload {
  static bool read(json::Reader& r, FactLevel& out) { return read_form(r, out.value); }
  static void write(json::Writer& w, const FactLevel& v) { write_form(w, v.value); }
};

const json::Union<FactValue>& fact_value_form() {
  const auto& t = fact_type_words();
  // Tag and payload sit side by side in one object: a count of 3 is {"type":"count","value":3}. A
  // new fact type needs an entry here and a case in both put_fact_value and read_fact_payload.
  static const json::Union<FactValue> form = json::Union<FactValue>::adjacent(
      "FactValue", "type", "value",
      {
          json::newtype<FactValue, FactText, TextPayload>(t.word(FactType::text)),
          json::newtype<FactValue, FactCount, CountPayload>(t.word(FactType::count)),
          json::newtype<FactValue, FactBytes, BytesPayload>(t.word(FactType::bytes)),
          json::newtype<FactValue, FactMs, MsPayload>(t.word(FactType::ms)),
          json::newtype<FactValue, FactFlag, FlagPayload>(t.word(FactType::flag)),
          json::newtype<FactValue, FactLevel, LevelPayload>(t.word(FactType::level)),
      });
  return form;
}

// --- records -------------------------------------------------------------------------------

const json::Record<PhaseFact>& phase_fact_form() {
  static const json::Record<PhaseFact> form(json::names::record::PhaseFact, {
                                                             json::field<&PhaseFact::key>("key"),
                                                             json::field<&PhaseFact::value>("value"),
                                                         });
  return form;
}

const json::Record<TimelinePhase>& phase_form() {
  // The four defaulted members may be missing on read but have no skip flag, so they are written
  // even when false or empty. put_phase relies on that and writes them without a test. The order
  // of the fields matters as well, since put_phase repeats it.
  static const json::Record<TimelinePhase> form(
      json::names::record::TimelinePhase, {
                           json::field<&TimelinePhase::kind>("kind"),
                           json::field<&TimelinePhase::start_ms>("start_ms"),
                           json::field<&TimelinePhase::duration_ms>("duration_ms"),
                           json::field<&TimelinePhase::failed>("failed", json::defaulted),
                           json::field<&TimelinePhase::reused>("reused", json::defaulted),
                           json::field<&TimelinePhase::facts>("facts", json::defaulted),
                           json::field<&TimelinePhase::children>("children", json::defaulted),
                       });
  return form;
}

const json::Record<Timeline>& timeline_form() {
  static const json::Record<Timeline> form(json::names::record::Timeline, {
                                                           json::field<&Timeline::total_ms>("total_ms"),
                                                           json::field<&Timeline::phases>("phases"),
                                                       });
  return form;
}

// --- compact text written straight ---------------------------------------------------------
//
// A stored result holds its whole timeline, a dozen phases with their facts, and its member by
// member write was most of the cost of storing a fast run's results. Into a compact text
// writer the records are written here in one pass, member for member what the forms above
// write; the tests hold the two to the same text.

using namespace std::string_view_literals;

using detail::CompactText;

// Compact twin of fact_value_form: the tag first, then the bare payload. std::get throws if the
// variant holds another alternative, so type() has to agree with what is stored.
void put_fact_value(CompactText& out, const FactValue& v) {
  out.raw("{\"type\":"sv);
  out.word(word(v.type()));
  out.raw(",\"value\":"sv);
  switch (v.type()) {
    case FactType::text:
      // Text is the one payload that needs escaping, and this call also adds its quotes.
      json::append_escaped_string(out.string(), std::get<FactText>(v).value);
      break;
    case FactType::count:
      out.u64(std::get<FactCount>(v).value);
      break;
    case FactType::bytes:
      out.u64(std::get<FactBytes>(v).value);
      break;
    case FactType::ms:
      out.f64(std::get<FactMs>(v).value.value());
      break;
    case FactType::flag:
      out.raw(std::get<FactFlag>(v).value ? "true"sv : "false"sv);
      break;
    case FactType::level:
      out.word(word(std::get<FactLevel>(v).value));
      break;
  }
  out.ch('}');
}

// Compact twin of phase_form. It writes a phase with its facts inline and calls itself for the
// children, so a whole subtree goes into out without returning to the tables.
void put_phase(CompactText& out, const TimelinePhase& p) {
  out.raw("{\"kind\":"sv);
  out.word(word(p.kind));
  out.raw(",\"start_ms\":"sv);
  out.f64(p.start_ms.value());
  out.raw(",\"duration_ms\":"sv);
  out.f64(p.duration_ms.value());
  // Comma, key and value form one piece, as a flag has just two possible texts.
  out.raw(p.failed ? ",\"failed\":true"sv : ",\"failed\":false"sv);
  out.raw(p.reused ? ",\"reused\":true"sv : ",\"reused\":false"sv);
  out.raw(",\"facts\":["sv);
  for (std::size_t i = 0; i < p.facts.size(); ++i) {
    if (i > 0) out.ch(',');
    out.raw("{\"key\":"sv);
    out.word(word(p.facts[i].key));
    out.raw(",\"value\":"sv);
    put_fact_value(out, p.facts[i].value);
    out.ch('}');
  }
  out.raw("],\"children\":["sv);
  for (std::size_t i = 0; i < p.children.size(); ++i) {
    if (i > 0) out.ch(',');
    put_phase(out, p.children[i]);
  }
  // Closes the children array and then the phase opened at the top.
  out.raw("]}"sv);
}

// How deep the phase being read stands. Reading is synchronous and never leaves its thread, and
// the readers of a nested buffered payload run inside the outer read, so one counter per thread
// sees every level whichever reader kind holds it.
thread_local std::size_t phase_depth = 0;

// Counts one level for as long as it lives. The destructor takes the level back on each way out,
// failed reads included; otherwise a refused document would leave the count raised for the next
// read on this thread.
class DepthGuard {
 public:
  DepthGuard() { ++phase_depth; }
  ~DepthGuard() { --phase_depth; }
  // A copy would lower the counter a second time without having raised it.
  DepthGuard(const DepthGuard&) = delete;
  DepthGuard& operator=(const DepthGuard&) = delete;
  // The guard has already counted its own phase, so exactly kMaxPhaseDepth levels pass and the
  // next one is refused.
  bool too_deep() const { return phase_depth > kMaxPhaseDepth; }
};

}  // namespace

std::string_view word(PhaseKind kind) { return phase_kind_words().word(kind); }
std::string_view word(FactKey key) { return fact_key_words().word(key); }
std::string_view word(ScriptLevel level) { return script_level_words().word(level); }
std::string_view word(FactType type) { return fact_type_words().word(type); }

// Replaces each text fact in the whole tree with what map returns for it and leaves the other fact
// types alone. A phase is handled before its children, and those before its next sibling, which is
// the order in which map sees the texts.
void map_fact_values(std::vector<TimelinePhase>& phases,
                     const std::function<std::string(std::string_view)>& map) {
  // An explicit stack: the trees handed in need not have come through the depth-capped readers.
  struct Level {
    std::vector<TimelinePhase>* list;
    std::size_t next;
  };
  // Each entry holds a list of phases and the index of the next one to visit. The pointers stay
  // good because the walk changes texts and never the vectors of phases.
  std::vector<Level> stack{{&phases, 0}};
  while (!stack.empty()) {
    Level& top = stack.back();
    // Also true at once for an empty list, so empty input ends the loop without calling map.
    if (top.next == top.list->size()) {
      stack.pop_back();
      continue;
    }
    // The index moves on before the children are pushed, so the walk resumes at the next sibling
    // once they are done.
    TimelinePhase& phase = (*top.list)[top.next++];
    for (PhaseFact& fact : phase.facts) {
      if (auto* text = std::get_if<FactText>(&fact.value)) text->value = map(text->value);
    }
    // Must stay the last step of the round: push_back may move the entries, and top would then
    // refer to freed memory.
    if (!phase.children.empty()) stack.push_back({&phase.children, 0});
  }
}

bool read_form(json::Reader& r, Millis& out) {
  double ms = 0;
  if (!json::read_form(r, ms)) return false;
  // Only a value tree or buffered content made in code can hold one; JSON text cannot.
  if (!std::isfinite(ms)) {
    return r.fail_here(json::failure::invalid_value(json::Unexpected::of_float(ms), "a finite f64"));
  }
  // Set only after the check, so a refused number leaves the earlier value in out.
  out.ms_ = ms;
  return true;
}
void write_form(json::Writer& w, Millis v) { w.f64(v.value()); }

bool read_form(json::Reader& r, PhaseKind& out) { return phase_kind_words().read(r, out); }
void write_form(json::Writer& w, PhaseKind v) { phase_kind_words().write(w, v); }
bool read_form(json::Reader& r, FactKey& out) { return fact_key_words().read(r, out); }
void write_form(json::Writer& w, FactKey v) { fact_key_words().write(w, v); }
bool read_form(json::Reader& r, ScriptLevel& out) { return script_level_words().read(r, out); }
void write_form(json::Writer& w, ScriptLevel v) { script_level_words().write(w, v); }
bool read_form(json::Reader& r, FactType& out) { return fact_type_words().read(r, out); }
void write_form(json::Writer& w, FactType v) { fact_type_words().write(w, v); }
bool read_form(json::Reader& r, FactValue& out) { return fact_value_form().read(r, out); }
// The table is used only when put_compact reports that it has not written the value.
void write_form(json::Writer& w, const FactValue& v) {
  if (!detail::put_compact(w, [&v](CompactText& out) { put_fact_value(out, v); }))
    fact_value_form().write(w, v);
}
bool read_form(json::Reader& r, PhaseFact& out) { return phase_fact_form().read(r, out); }
void write_form(json::Writer& w, const PhaseFact& v) { phase_fact_form().write(w, v); }

bool read_form(json::Reader& r, TimelinePhase& out) {
  // Must come before the table reads anything: children are phases too and come back through this
  // function, each adding one to the count. An outermost phase stands at depth 1.
  const DepthGuard guard;
  if (guard.too_deep()) {
    return r.fail_here(json::failure::custom(
        fmt::format("timeline phases nest deeper than {} levels", kMaxPhaseDepth)));
  }
  return phase_form().read(r, out);
}
// One call covers the whole subtree on the compact path, as put_phase handles the children itself.
void write_form(json::Writer& w, const TimelinePhase& v) {
  if (!detail::put_compact(w, [&v](CompactText& out) { put_phase(out, v); }))
    phase_form().write(w, v);
}

bool read_form(json::Reader& r, Timeline& out) { return timeline_form().read(r, out); }
void write_form(json::Writer& w, const Timeline& v) { timeline_form().write(w, v); }

// Reads a bare payload when the type is already known, without the object and tag that the union
// reads around it. Returns false if the payload does not fit the type.
bool read_fact_payload(json::Reader& r, FactType type, FactValue& out) {
  FactValue value;
  // Stays false for a type outside the cases below, so such a type counts as a failed read.
  bool ok = false;
  switch (type) {
    case FactType::text:
      // emplace switches the variant to the wanted alternative first, then the reader fills it in
      // place.
      ok = TextPayload::read(r, value.emplace<FactText>());
      break;
    case FactType::count:
      ok = CountPayload::read(r, value.emplace<FactCount>());
      break;
    case FactType::bytes:
      ok = BytesPayload::read(r, value.emplace<FactBytes>());
      break;
    case FactType::ms:
      ok = MsPayload::read(r, value.emplace<FactMs>());
      break;
    case FactType::flag:
      ok = FlagPayload::read(r, value.emplace<FactFlag>());
      break;
    case FactType::level:
      ok = LevelPayload::read(r, value.emplace<FactLevel>());
      break;
  }
  // The payload was read into a local value, so a failure halfway leaves out untouched.
  if (ok) out = std::move(value);
  return ok;
}

// Looks a member name up in the table that reads phases, so the index follows that table and no
// second list of names has to be kept in step.
std::size_t phase_member_index(std::string_view name) {
  const int i = phase_form().members().find(name);
  // A negative result means an unknown name. It is caught before the cast, which would turn -1
  // into a huge index.
  return i < 0 ? kPhaseMemberIgnored : static_cast<std::size_t>(i);
}

}  // namespace api_core::http::timeline
