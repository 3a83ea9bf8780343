/*
 * Turns one YAML document into a JSON value. The libyaml parser delivers events, and to_json
 * passes them to a Builder that keeps a stack of open lists and mappings and adds each finished
 * value to the one around it. Anchored values are stored as copies and copied again for each
 * alias, so running totals limit how far a small text can expand. Limits are reported by throwing
 * TooComplex and structural errors by std::runtime_error; to_json turns both into the error text
 * it returns.
 */
#include "api_format/yaml.hpp"

#include <yaml.h>

#include <charconv>
#include <cmath>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

namespace api_format::yaml {

namespace {

using nlohmann::json;

// The refusal texts below spell these limits out in words ("128 levels", "64 MiB"), so a changed
// number has to be changed there too.
constexpr std::size_t kMaxDepth = 128;
constexpr std::size_t kMaxAnchors = 50'000;
constexpr std::size_t kMaxAliases = 50'000;
constexpr std::uint64_t kMaxBytes = 64ull << 20;
constexpr std::size_t kMaxMergeKeys = 10'000;
constexpr std::uint64_t kMaxRecordedNodes = 100'000;
constexpr std::uint64_t kMaxReplayedNodes = 1'000'000;

// What was too much, as the refusal names it after kTooComplex.
struct TooComplex {
  std::string_view why;
};

// The size of a value with its aliases expanded: every scalar, list and mapping counts as one
// node, keys included, and bytes are those of the scalar texts.
struct Weight {
  std::uint64_t nodes = 0;
  std::uint64_t bytes = 0;
};

struct Anchored {
  json value;
  Weight weight;
};

// A list or mapping whose end has not been read yet. In a mapping, `key` tells whether the next
// node is a key (empty) or a value (set).
struct Frame {
  bool mapping = false;
  json value;
  Weight weight;
  std::optional<std::string> anchor;
  std::optional<std::string> key;  // a mapping's key waiting for its value
  bool key_is_merge = false;
  std::vector<json> merges;  // mappings merged in, applied when the mapping ends
};

// False for empty text, so a bare "0x" or "0o" is not taken for a number and ends up as text.
bool all_digits(std::string_view s, int base) {
  if (s.empty()) return false;
  for (const char c : s) {
    const bool ok = base == 16 ? std::isxdigit(static_cast<unsigned char>(c)) != 0
                    : base == 8 ? (c >= '0' && c <= '7')
                                : (c >= '0' && c <= '9');
    if (!ok) return false;
  }
  return true;
}

json integer(std::string_view digits, int base, bool negative, std::string_view original) {
  std::uint64_t u = 0;
  const auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), u, base);
  if (ec == std::errc() && p == digits.data() + digits.size()) {
    if (!negative) return u;
    // The negative range reaches one further than the positive. For -9223372036854775808, u is
    // 2^63, and 0 - u wraps to the bit pattern of INT64_MIN.
    if (u <= static_cast<std::uint64_t>(INT64_MAX) + 1) return static_cast<std::int64_t>(0 - u);
  }
  // Too large for 64 bits: the nearest double, as JSON readers give.
  if (base == 10) return std::strtod(std::string(original).c_str(), nullptr);
  // A hexadecimal or octal number beyond 64 bits stays the text it was.
  return std::string(original);
}

// A plain scalar by the core schema.
json resolve_plain(std::string_view s) {
  if (s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL") return nullptr;
  if (s == "true" || s == "True" || s == "TRUE") return true;
  if (s == "false" || s == "False" || s == "FALSE") return false;
  std::string_view body = s;
  bool negative = false;
  // The sign is split off for decimal numbers only. The prefixes are tested on the whole text, so
  // "0x10" is 16 but "-0x10" stays text.
  if (body.front() == '-' || body.front() == '+') {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  if (s.starts_with("0x") && all_digits(s.substr(2), 16)) return integer(s.substr(2), 16, false, s);
  if (s.starts_with("0o") && all_digits(s.substr(2), 8)) return integer(s.substr(2), 8, false, s);
  // Leading zeros do not mean octal here: "010" is 10, and "0o10" is 8.
  if (all_digits(body, 10)) return integer(body, 10, negative, s);
  // [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?
  std::size_t i = 0, int_digits = 0, frac_digits = 0;
  while (i < body.size() && std::isdigit(static_cast<unsigned char>(body[i]))) ++i, ++int_digits;
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && std::isdigit(static_cast<unsigned char>(body[i]))) ++i, ++frac_digits;
  }
  // Needs a digit before or after the point: "1." and ".5" are numbers, "." is text.
  bool number = int_digits + frac_digits > 0;
  if (number && i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
    const std::size_t start = i;
    while (i < body.size() && std::isdigit(static_cast<unsigned char>(body[i]))) ++i;
    // An exponent without digits makes the whole scalar text, as in "1e".
    number = i > start;
  }
  // The scan must have used up everything, which keeps "1.2.3" as text. A value too large for a
  // double, such as "1e999", also stays text, since JSON has no infinity.
  if (number && i == body.size()) {
    const double d = std::strtod(std::string(s).c_str(), nullptr);
    if (std::isfinite(d)) return d;
  }
  return std::string(s);
}

// libyaml counts lines and columns from 0; people and editors count from 1.
std::string position(const yaml_mark_t& mark) {
  return fmt::format(" at line {}, column {}", mark.line + 1, mark.column + 1);
}

class Builder {
 public:
  // Returns the finished document once its root node completes.
  std::optional<json> take() { return std::move(done_); }

  void scalar(const yaml_event_t& e) {
    const std::string_view text(reinterpret_cast<const char*>(e.data.scalar.value), e.data.scalar.length);
    scalar_bytes_ += text.size();
    if (scalar_bytes_ > kMaxBytes) throw TooComplex{"its texts hold more than 64 MiB"};
    const auto* tag = reinterpret_cast<const char*>(e.data.scalar.tag);
    const bool plain = e.data.scalar.style == YAML_PLAIN_SCALAR_STYLE;
    const bool as_text = !plain || (tag != nullptr && std::string_view(tag) == "tag:yaml.org,2002:str") ||
                         (tag != nullptr && std::string_view(tag) == "!");
    json value = as_text ? json(std::string(text)) : resolve_plain(text);
    const Weight w{1, text.size()};
    // The value is recorded before add moves it away. The original text goes along as a possible
    // key, so the key in `1: a` is "1" even though the scalar resolves to a number. Only a plain,
    // untagged << merges; a quoted one is an ordinary key.
    record(e.data.scalar.anchor, value, w);
    add(std::move(value), w, std::string(text), plain && tag == nullptr && text == "<<");
  }

  void alias(const yaml_event_t& e) {
    if (++aliases_ > kMaxAliases) throw TooComplex{"it uses its anchors (*name) more than 50,000 times"};
    const std::string name(reinterpret_cast<const char*>(e.data.alias.anchor));
    const auto it = anchors_.find(name);
    if (it == anchors_.end()) throw std::runtime_error(fmt::format("found undefined alias{}", position(e.start_mark)));
    // The expanded size is added up and checked before the copy is made. The totals run over the
    // whole text, so many small aliases are limited just like one large one.
    replayed_.nodes += it->second.weight.nodes;
    replayed_.bytes += it->second.weight.bytes;
    if (replayed_.nodes > kMaxReplayedNodes || replayed_.bytes > kMaxBytes)
      throw TooComplex{"its aliases (*name) repeat anchored parts into more than 1,000,000 values or 64 MiB"};
    std::optional<std::string> key;
    if (it->second.value.is_string()) key = it->second.value.get<std::string>();
    add(json(it->second.value), it->second.weight, std::move(key), false, &e.start_mark);
  }

  void open(const yaml_event_t& e, bool mapping) {
    if (stack_.size() >= kMaxDepth) throw TooComplex{"its lists and mappings nest more than 128 levels deep"};
    // A list or mapping that starts where a key is expected is refused, because JSON keys are
    // strings.
    if (!stack_.empty() && stack_.back().mapping && !stack_.back().key)
      throw std::runtime_error(fmt::format("a mapping key must be a scalar{}", position(e.start_mark)));
    Frame f;
    f.mapping = mapping;
    f.value = mapping ? json::object() : json::array();
    f.weight = {1, 0};
    const yaml_char_t* anchor = mapping ? e.data.mapping_start.anchor : e.data.sequence_start.anchor;
    if (anchor != nullptr) f.anchor = std::string(reinterpret_cast<const char*>(anchor));
    stack_.push_back(std::move(f));
  }

  void close() {
    Frame f = std::move(stack_.back());
    stack_.pop_back();
    // Merging waits until the end so that the mapping's own keys win wherever << stands. Among
    // merged mappings the earlier wins: {a: 1} and then {a: 2, b: 3} give a = 1, b = 3.
    for (const auto& source : f.merges)
      for (const auto& [k, v] : source.items())
        if (!f.value.contains(k)) f.value[k] = v;
    // Recorded only now, complete with merged keys. An alias inside its own anchored part
    // therefore does not find that part.
    if (f.anchor) record_named(*f.anchor, f.value, f.weight);
    add(std::move(f.value), f.weight, std::nullopt, false);
  }

 private:
  void record(const yaml_char_t* anchor, const json& value, Weight w) {
    if (anchor != nullptr) record_named(std::string(reinterpret_cast<const char*>(anchor)), value, w);
  }

  void record_named(const std::string& name, const json& value, Weight w) {
    // Nested anchors count once per level, since each is stored as a copy of its own: `&a [&b
    // [1]]` records 2 nodes for b and 3 for a, 5 in all.
    recorded_.nodes += w.nodes;
    recorded_.bytes += w.bytes;
    if (recorded_.nodes > kMaxRecordedNodes || recorded_.bytes > kMaxBytes)
      throw TooComplex{"its anchored parts (&name), with the aliases (*name) inside them expanded, hold more than 100,000 values or 64 MiB"};
    // A name used again replaces its earlier value and needs no new place, so only new names are
    // held to the limit.
    if (!anchors_.contains(name) && anchors_.size() >= kMaxAnchors) throw TooComplex{"it names more than 50,000 anchors (&name)"};
    anchors_[name] = Anchored{value, w};
  }

  void add(json value, Weight w, std::optional<std::string> key_text, bool merge_key,
           const yaml_mark_t* mark = nullptr) {
    // With no container open the value is the root of the document.
    if (stack_.empty()) {
      done_ = std::move(value);
      return;
    }
    Frame& top = stack_.back();
    top.weight.nodes += w.nodes;
    top.weight.bytes += w.bytes;
    if (!top.mapping) {
      top.value.push_back(std::move(value));
      return;
    }
    if (!top.key) {
      if (!key_text)
        throw std::runtime_error(fmt::format("a mapping key must be a scalar{}",
                                             mark != nullptr ? position(*mark) : std::string()));
      // The key waits here for the next node. Clearing it after the value is what keeps keys and
      // values alternating.
      top.key = std::move(key_text);
      top.key_is_merge = merge_key;
      return;
    }
    if (top.key_is_merge) {
      if (++merge_keys_ > kMaxMergeKeys) throw TooComplex{"it merges mappings (<<) more than 10,000 times"};
      if (value.is_object()) {
        top.merges.push_back(std::move(value));
      } else if (value.is_array()) {
        // A list after << merges its mappings in order; entries of another kind are dropped, as is
        // a value that is neither a mapping nor a list.
        for (auto& m : value)
          if (m.is_object()) top.merges.push_back(std::move(m));
      }
    } else {
      // For a key that appears twice the later value wins.
      top.value[*top.key] = std::move(value);
    }
    top.key.reset();
    top.key_is_merge = false;
  }

  std::vector<Frame> stack_;
  std::map<std::string, Anchored> anchors_;
  std::optional<json> done_;
  std::uint64_t scalar_bytes_ = 0;
  std::size_t aliases_ = 0;
  std::size_t merge_keys_ = 0;
  Weight recorded_;
  Weight replayed_;
};

struct Parser {
  yaml_parser_t parser;
  Parser() { yaml_parser_initialize(&parser); }
  ~Parser() { yaml_parser_delete(&parser); }
  // A copy would make yaml_parser_delete release the same buffers twice.
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;
};

// Releases the event on each way out of the loop body, exceptions included. `held` is set only
// after a successful parse, so an event that was never filled is not deleted.
struct Event {
  yaml_event_t event{};
  bool held = false;
  ~Event() {
    if (held) yaml_event_delete(&event);
  }
};

std::string reader_error(const yaml_parser_t& p) {
  std::string out = p.problem != nullptr ? p.problem : "the YAML reader failed";
  if (p.context != nullptr) out = fmt::format("{} {}", p.context, out);
  return out + position(p.problem_mark);
}

}  // namespace

std::expected<json, std::string> to_json(std::string_view text) {
  // A UTF-8 byte order mark is dropped first and does not count towards the size.
  if (text.size() >= 3 && text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  if (text.size() > kMaxBytes) return std::unexpected(fmt::format("{}: the file is larger than 64 MiB", kTooComplex));
  Parser p;
  yaml_parser_set_input_string(&p.parser, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  Builder builder;
  std::optional<json> document;
  try {
    for (;;) {
      Event e;
      if (!yaml_parser_parse(&p.parser, &e.event)) return std::unexpected(reader_error(p.parser));
      e.held = true;
      switch (e.event.type) {
        case YAML_STREAM_END_EVENT:
          // Reached for an empty text or one of comments only. A document that is merely empty,
          // such as "---", yields null instead.
          if (!document) return std::unexpected(std::string("the text ends before a YAML document begins"));
          return *std::move(document);
        case YAML_DOCUMENT_START_EVENT:
          if (document)
            return std::unexpected("the text holds more than one YAML document; the second begins" +
                                   position(e.event.start_mark));
          break;
        case YAML_DOCUMENT_END_EVENT:
          // The document is kept until the stream ends, so an error or a second document after it
          // still refuses the whole text.
          document = builder.take();
          break;
        case YAML_SCALAR_EVENT: builder.scalar(e.event); break;
        case YAML_ALIAS_EVENT: builder.alias(e.event); break;
        case YAML_SEQUENCE_START_EVENT: builder.open(e.event, false); break;
        case YAML_MAPPING_START_EVENT: builder.open(e.event, true); break;
        case YAML_SEQUENCE_END_EVENT:
        case YAML_MAPPING_END_EVENT: builder.close(); break;
        default: break;
      }
    }
  } catch (const TooComplex& e) {
    return std::unexpected(fmt::format("{}: {}", kTooComplex, e.why));
  } catch (const std::runtime_error& e) {
    return std::unexpected(std::string(e.what()));
  }
}

}  // namespace api_format::yaml
