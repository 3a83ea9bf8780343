#pragma once
// Declarative checks that a user attaches to a request: which part of the response to look at,
// how to compare it, and what to compare it with. The send pipeline evaluates them and records
// each outcome under the assertion's display name; exports reuse that name for the tests they
// write, so the name is part of what users see and keep.
//
// JSON form: an object {"target", "property", "comparator", "expected"}, always written with all
// four members in that order; `target` and `comparator` are required, the two texts default to
// empty. The readers also take the array form [target, property, comparator, expected], whose
// last element may be left off. Targets and comparators are written as their lower-case words.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "api_core/json/reader.hpp"
#include "api_core/json/writer.hpp"

namespace api_core::model::assertion {

// What part of the response is examined.
enum class AssertionTarget : std::uint8_t {
  status,         // the response status
  header,         // one response header, named by `property`
  json_path,      // a value selected from the JSON body by `property`
  response_time,  // the duration of the exchange, in milliseconds
  body,           // the response body
};

// How the actual value is compared with `expected`.
enum class Comparator : std::uint8_t {
  equals,
  not_equals,
  contains,
  not_contains,
  greater_than,
  less_than,
  exists,
  not_exists,
};
// The name the stored forms and their readers know the comparator by.
using AssertionComparator = Comparator;

struct Assertion {
  AssertionTarget target = AssertionTarget::status;
  // The header's name for `header`, the path into the body for `json_path`; ignored otherwise.
  std::string property;
  Comparator comparator = Comparator::equals;
  // As the user wrote it; ignored by `exists` and `not_exists`.
  std::string expected;

  // The display name, such as "Status equals 200" or "Response time is less than 500 ms".
  // `property` and `expected` are used verbatim, so an empty one still leaves its blank.
  std::string name() const;

  friend bool operator==(const Assertion&, const Assertion&) = default;
};

// The words of each choice in the order of the enum's values, and the record's member names in
// declaration order. The forms below are built from the same tables.
std::span<const std::string_view> target_words();
std::span<const std::string_view> comparator_words();
std::span<const std::string_view> member_names();

std::string_view word(AssertionTarget target);
std::string_view word(Comparator comparator);

bool read_form(api_core::json::Reader& r, AssertionTarget& out);
void write_form(api_core::json::Writer& w, AssertionTarget v);
bool read_form(api_core::json::Reader& r, Comparator& out);
void write_form(api_core::json::Writer& w, Comparator v);
bool read_form(api_core::json::Reader& r, Assertion& out);
void write_form(api_core::json::Writer& w, const Assertion& v);

}  // namespace api_core::model::assertion
