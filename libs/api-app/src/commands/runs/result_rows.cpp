/*
 * Turns stored result documents into the short JSON rows a run's list shows. `StoredRows::append`
 * first makes one quick pass with simdjson, picking out the members a row needs and skipping the
 * rest. When that pass meets something it does not expect, the document is parsed in full and goes
 * through `append_row`. Both ways fill the same `Shown` and end in `write`, so a row looks the
 * same whichever was taken. The quick pass may therefore refuse a document freely, but must not
 * accept one it has misread.
 */
#include "result_rows.hpp"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <simdjson.h>

#include "../send/views.hpp"
#include "api_core/json/document.hpp"
#include "api_core/json/writer.hpp"
#include "api_core/time.hpp"
#include "api_core/uuid.hpp"
#include "result_views.hpp"

namespace api_app::commands::runs {

namespace {

namespace ondemand = simdjson::ondemand;
using api_core::run::AssertionResult;
using api_core::run::RunStatus;

// What a row shows of a result, from either reading.
struct Shown {
  std::uint64_t iteration = 0;
  api_core::uuid::Uuid request_id;
  std::string name;
  RunStatus status = RunStatus::running;
  // Empty when the result has no response; the row then shows a null response and no duration.
  std::optional<std::uint16_t> response_status;
  api_core::time::Duration duration;
  std::vector<AssertionResult> assertions;
  std::optional<std::string> error;
};

// Writes the row by hand with its members in name order. A result without an error and with a
// response of status 200 after 12 ms gives `"error":null` and
// `"response":{"duration_ms":12,"status":200}`.
void write(std::string& out, const Shown& s) {
  namespace json = api_core::json;
  out += R"({"error":)";
  if (s.error) {
    json::append_escaped_string(out, *s.error);
  } else {
    out += "null";
  }
  fmt::format_to(std::back_inserter(out), R"(,"iteration":{},"name":)", s.iteration);
  json::append_escaped_string(out, s.name);
  out += R"(,"request_id":")";
  // Goes between plain quotes without escaping, as a UUID's text has no character that needs it.
  out += s.request_id.to_string();
  out += R"(","response":)";
  if (s.response_status) {
    fmt::format_to(std::back_inserter(out), R"({{"duration_ms":{},"status":{}}})",
                   whole_ms(s.duration), *s.response_status);
  } else {
    out += "null";
  }
  out += R"(,"status":)";
  json::append_escaped_string(out, api_core::run::word(s.status));
  out += R"(,"tests":)";
  std::vector<send::TestView> tests;
  tests.reserve(s.assertions.size());
  for (const AssertionResult& a : s.assertions) tests.push_back(send::test_view(a));
  send::append_view_text(out, tests);
  out.push_back('}');
}

// The readers below answer false for anything other than what this system writes; the caller
// then reads the document whole.

bool text(ondemand::value v, std::string& out) {
  std::string_view s;
  if (v.get_string().get(s) != simdjson::SUCCESS) return false;
  // Copied out because the view points into the parser's own buffer, which the next document
  // overwrites.
  out.assign(s);
  return true;
}

bool optional_text(ondemand::value v, std::optional<std::string>& out) {
  ondemand::json_type type;
  // Asking for the type does not consume the value, so it can still be read as a string
  // afterwards. Null counts as a good reading of an absent text; a number or an object does not.
  if (v.type().get(type) != simdjson::SUCCESS) return false;
  if (type == ondemand::json_type::null) {
    out.reset();
    return true;
  }
  std::string s;
  if (!text(v, s)) return false;
  out = std::move(s);
  return true;
}

bool status_word(ondemand::value v, RunStatus& out) {
  std::string_view s;
  if (v.get_string().get(s) != simdjson::SUCCESS) return false;
  const auto words = api_core::run::status_words();
  const auto found = std::find(words.begin(), words.end(), s);
  if (found == words.end()) return false;
  // The place in the word list becomes the enum value, so `status_words` must list the words in
  // the order of the enumerators, starting from zero.
  out = static_cast<RunStatus>(found - words.begin());
  return true;
}

bool duration(ondemand::value v, api_core::time::Duration& out) {
  ondemand::object o;
  if (v.get_object().get(o) != simdjson::SUCCESS) return false;
  // Optionals tell a missing member from a zero one: `{"secs":0,"nanos":0}` is a duration,
  // `{"secs":0}` is refused.
  std::optional<std::uint64_t> secs;
  std::optional<std::uint64_t> nanos;
  for (auto field : o) {
    std::string_view key;
    if (field.unescaped_key().get(key) != simdjson::SUCCESS) return false;
    std::uint64_t n = 0;
    if (key != "secs" && key != "nanos") return false;
    if (field.value().get_uint64().get(n) != simdjson::SUCCESS) return false;
    (key == "secs" ? secs : nanos) = n;
  }
  // The range is checked before the cast; 4,294,967,296 would otherwise narrow to 0 and pass as a
  // valid count.
  if (!secs || !nanos || *nanos > UINT32_MAX) return false;
  auto made = api_core::time::Duration::from_parts(*secs, static_cast<std::uint32_t>(*nanos));
  if (!made) return false;
  out = *made;
  return true;
}

bool response_status(ondemand::value v, std::optional<std::uint16_t>& out) {
  ondemand::json_type type;
  if (v.type().get(type) != simdjson::SUCCESS) return false;
  if (type == ondemand::json_type::null) {
    out.reset();
    return true;
  }
  ondemand::object o;
  if (v.get_object().get(o) != simdjson::SUCCESS) return false;
  // The status is the response's first member; its headers and body are never looked at.
  for (auto field : o) {
    std::string_view key;
    if (field.unescaped_key().get(key) != simdjson::SUCCESS) return false;
    if (key != "status") continue;
    std::uint64_t n = 0;
    // A status above 65535 is refused here instead of being cut to 16 bits.
    if (field.value().get_uint64().get(n) != simdjson::SUCCESS || n > UINT16_MAX) return false;
    out = static_cast<std::uint16_t>(n);
    // Leaving in the middle of the object is allowed: the outer loop skips what is left of it when
    // it moves to the next member.
    return true;
  }
  return false;
}

bool assertion(ondemand::value v, AssertionResult& out) {
  ondemand::object o;
  if (v.get_object().get(o) != simdjson::SUCCESS) return false;
  // The name and the verdict must both be present. The other three texts may be missing and stay
  // empty, and an unknown member is passed over.
  bool named = false;
  bool judged = false;
  for (auto field : o) {
    std::string_view key;
    if (field.unescaped_key().get(key) != simdjson::SUCCESS) return false;
    ondemand::value value;
    if (field.value().get(value) != simdjson::SUCCESS) return false;
    if (key == "name") {
      if (!text(value, out.name)) return false;
      named = true;
    } else if (key == "passed") {
      if (value.get_bool().get(out.passed) != simdjson::SUCCESS) return false;
      judged = true;
    } else if (key == "expected") {
      if (!optional_text(value, out.expected)) return false;
    } else if (key == "actual") {
      if (!optional_text(value, out.actual)) return false;
    } else if (key == "message") {
      if (!optional_text(value, out.message)) return false;
    }
  }
  return named && judged;
}

bool assertions(ondemand::value v, std::vector<AssertionResult>& out) {
  ondemand::array list;
  if (v.get_array().get(list) != simdjson::SUCCESS) return false;
  for (auto item : list) {
    ondemand::value value;
    if (item.get(value) != simdjson::SUCCESS) return false;
    AssertionResult a;
    if (!assertion(value, a)) return false;
    // Appended one by one, so a failure further on leaves a partial list; the caller discards the
    // whole `Shown` then.
    out.push_back(std::move(a));
  }
  return true;
}

}  // namespace

struct StoredRows::Parser {
  ondemand::parser parser;
  // The document with the padding the parser reads past its end, kept at the largest size yet.
  std::unique_ptr<char[]> padded;
  std::size_t capacity = 0;

  // The members a row shows, read in one pass over the document; a value of another member is
  // skipped over without being read.
  bool read(std::string_view document, Shown& out) {
    const std::size_t needed = document.size() + simdjson::SIMDJSON_PADDING;
    // The buffer grows and does not shrink, so a page of documents settles on one allocation. Old
    // contents need no copying, as the document is written over them.
    if (capacity < needed) {
      padded = std::make_unique<char[]>(needed);
      capacity = needed;
    }
    std::copy(document.begin(), document.end(), padded.get());
    // Clears what a longer earlier document may have left behind the end of this one.
    std::fill_n(padded.get() + document.size(), simdjson::SIMDJSON_PADDING, '\0');
    ondemand::document doc;
    if (parser.iterate(padded.get(), document.size(), capacity).get(doc) != simdjson::SUCCESS)
      return false;
    ondemand::object o;
    if (doc.get_object().get(o) != simdjson::SUCCESS) return false;
    // One bit for each member a document must have, 63 together. `response` and `error` have none
    // and may be absent; a document lacking just its duration reaches 31 and is refused.
    enum : unsigned { kId = 1, kName = 2, kIteration = 4, kStatus = 8, kTests = 16, kDuration = 32 };
    unsigned seen = 0;
    for (auto field : o) {
      std::string_view key;
      if (field.unescaped_key().get(key) != simdjson::SUCCESS) return false;
      ondemand::value value;
      if (field.value().get(value) != simdjson::SUCCESS) return false;
      bool ok = true;
      if (key == "request_id") {
        std::string_view id;
        ok = value.get_string().get(id) == simdjson::SUCCESS;
        if (ok) {
          auto parsed = api_core::uuid::Uuid::parse(id);
          ok = parsed.has_value();
          if (ok) out.request_id = *parsed;
        }
        seen |= kId;
      } else if (key == "name") {
        ok = text(value, out.name);
        seen |= kName;
      } else if (key == "iteration") {
        ok = value.get_uint64().get(out.iteration) == simdjson::SUCCESS;
        seen |= kIteration;
      } else if (key == "status") {
        ok = status_word(value, out.status);
        seen |= kStatus;
      } else if (key == "response") {
        ok = response_status(value, out.response_status);
      } else if (key == "assertions") {
        ok = assertions(value, out.assertions);
        seen |= kTests;
      } else if (key == "duration") {
        ok = duration(value, out.duration);
        seen |= kDuration;
      } else if (key == "error") {
        ok = optional_text(value, out.error);
      }
      if (!ok) return false;
    }
    return seen == (kId | kName | kIteration | kStatus | kTests | kDuration);
  }
};

StoredRows::StoredRows() : parser_(std::make_unique<Parser>()) {}
// Defined here, where `Parser` is complete, because the `unique_ptr` needs the full type to delete
// it.
StoredRows::~StoredRows() = default;

void append_row(std::string& out, const api_core::run::RunResult& result) {
  // Filled by position, so the order here must follow the fields of `Shown`.
  Shown shown{result.iteration,
              result.request_id,
              result.name,
              result.status,
              result.response ? std::optional<std::uint16_t>(result.response->status) : std::nullopt,
              result.duration,
              result.assertions,
              result.error};
  write(out, shown);
}

std::expected<void, store::StoreError> StoredRows::append(std::string& out,
                                                          std::string_view document) {
  Shown shown;
  // Nothing is written until the whole document has been read, so a refused one leaves no half row
  // in `out`.
  if (parser_->read(document, shown)) {
    write(out, shown);
    return {};
  }
  // A fresh start from the document: nothing from the refused pass is used, and an error reported
  // is the full parser's.
  auto whole = api_core::json::from_text<api_core::run::RunResult>(document);
  if (!whole) return std::unexpected(store::StoreError::document(whole.error()));
  append_row(out, *whole);
  return {};
}

}  // namespace api_app::commands::runs
