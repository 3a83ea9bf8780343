/*
 * Ties the assertion types to their JSON form and to an English label. Each JSON form is one
 * function-local static table, built on first use, that serves the word lists, the reading and the
 * writing alike, so the strings taken in and the strings put out come from one place. The label is
 * assembled apart from those tables, by switches over the target and the comparator, so a new
 * enumerator needs both a JSON word and a phrase here.
 */
#include "api_core/model/assertion.hpp"

#include <fmt/format.h>

#include "api_core/json/record.hpp"
#include "api_core/json/unions.hpp"

namespace api_core::model::assertion {
namespace {

namespace json = api_core::json;

// No enumerator is named in the list, so a word's place is its only link to a value: keep the
// order in step with the enum.
const json::Words<AssertionTarget>& target_form() {
  static const json::Words<AssertionTarget> words{"status", "header", "json_path", "response_time",
                                                  "body"};
  return words;
}

const json::Words<Comparator>& comparator_form() {
  static const json::Words<Comparator> words{"equals",       "not_equals",   "contains",
                                             "not_contains", "greater_than", "less_than",
                                             "exists",       "not_exists"};
  return words;
}

// A status target uses no property and an existence check no expected value, and those two members
// carry the defaulted mark; target and comparator do not.
const json::Record<Assertion>& assertion_form() {
  static const json::Record<Assertion> form(
      json::names::record::Assertion, {
                       json::field<&Assertion::target>("target"),
                       json::field<&Assertion::property>("property", json::defaulted),
                       json::field<&Assertion::comparator>("comparator"),
                       json::field<&Assertion::expected>("expected", json::defaulted),
                   });
  return form;
}

// The property enters the label only for header and json_path: a header target with property
// "ETag" gives "Header ETag", while a body target ignores whatever the property holds.
std::string subject(const Assertion& a) {
  switch (a.target) {
    case AssertionTarget::status:
      return "Status";
    case AssertionTarget::header:
      return fmt::format("Header {}", a.property);
    case AssertionTarget::json_path:
      return fmt::format("JSON {}", a.property);
    case AssertionTarget::response_time:
      return "Response time";
    case AssertionTarget::body:
      return "Body";
  }
  // Reached only when the target holds a value outside the cases above; the label then starts with
  // the space that name() adds.
  return {};
}

// Only a timing compares against a number with a unit.
std::string_view unit(AssertionTarget target) {
  return target == AssertionTarget::response_time ? " ms" : "";
}

// Wording for people, kept apart from the JSON words: not_equals is "not_equals" in JSON but "does
// not equal" here.
std::string_view phrase(Comparator c) {
  switch (c) {
    case Comparator::equals:
      return "equals";
    case Comparator::not_equals:
      return "does not equal";
    case Comparator::contains:
      return "contains";
    case Comparator::not_contains:
      return "does not contain";
    case Comparator::greater_than:
      return "is greater than";
    case Comparator::less_than:
      return "is less than";
    case Comparator::exists:
      return "exists";
    case Comparator::not_exists:
      return "does not exist";
  }
  return {};
}

}  // namespace

// Joins subject, phrase, expected value and unit: response_time, less_than and "500" give
// "Response time is less than 500 ms".
std::string Assertion::name() const {
  std::string out = subject(*this);
  out += ' ';
  out += phrase(comparator);
  // An existence check has nothing to compare with, so neither the value nor the unit appears.
  if (comparator == Comparator::exists || comparator == Comparator::not_exists) return out;
  // The expected text goes in as it stands, without quotes, so an empty one leaves "Status equals
  // " with its trailing space.
  out += ' ';
  out += expected;
  out += unit(target);
  return out;
}

std::span<const std::string_view> target_words() {
  return target_form().words();
}
std::span<const std::string_view> comparator_words() {
  return comparator_form().words();
}
std::span<const std::string_view> member_names() {
  return assertion_form().members().names();
}

std::string_view word(AssertionTarget target) {
  return target_form().word(target);
}
std::string_view word(Comparator comparator) {
  return comparator_form().word(comparator);
}

bool read_form(json::Reader& r, AssertionTarget& out) {
  return target_form().read(r, out);
}
void write_form(json::Writer& w, AssertionTarget v) {
  target_form().write(w, v);
}
bool read_form(json::Reader& r, Comparator& out) {
  return comparator_form().read(r, out);
}
void write_form(json::Writer& w, Comparator v) {
  comparator_form().write(w, v);
}
bool read_form(json::Reader& r, Assertion& out) {
  return assertion_form().read(r, out);
}
void write_form(json::Writer& w, const Assertion& v) {
  assertion_form().write(w, v);
}

}  // namespace api_core::model::assertion
