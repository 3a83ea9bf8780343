/*
 * Gives environments, their variables and their colours a JSON form, and publishes the colour
 * words and member names. Two constant arrays hold those strings; the forms take them by index and
 * the public functions return views of the same arrays, so what is listed and what is parsed stay
 * in step. Reading and writing a type share one form that is built on first use.
 */
#include "api_core/model/environment.hpp"

#include <array>

#include "api_core/json/forms.hpp"
#include "api_core/json/record.hpp"
#include "api_core/json/unions.hpp"

namespace api_core::model::environment {
namespace {

namespace json = api_core::json;

// Position ties a word to its Colour. A new colour needs the array size, this list and the
// arguments in colour_form changed together.
constexpr std::array<std::string_view, 8> kColours{"grey",   "blue", "green",  "yellow",
                                                   "orange", "red",  "purple", "pink"};
// environment_form picks these by index, so reordering them would attach names to the wrong
// fields: entry 3 must stay "colour".
constexpr std::array<std::string_view, 6> kMembers{"id",     "name",      "variables",
                                                   "colour", "protected", "shared"};

const json::Words<Colour>& colour_form() {
  static const json::Words<Colour> words{kColours[0], kColours[1], kColours[2], kColours[3],
                                         kColours[4], kColours[5], kColours[6], kColours[7]};
  return words;
}

const json::Record<EnvironmentVariable>& variable_form() {
  static const json::Record<EnvironmentVariable> form(
      json::names::record::EnvironmentVariable, {
                                 json::field<&EnvironmentVariable::name>("name"),
                                 json::field<&EnvironmentVariable::value>("value"),
                                 json::field<&EnvironmentVariable::enabled>("enabled"),
                             });
  return form;
}

// Unlike variable_form, this one refuses members it does not list, so a misspelt name is an error
// instead of being dropped unnoticed.
const json::Record<VariableInput>& variable_input_form() {
  static const json::Record<VariableInput> form(
      json::names::record::VariableInput,
      {
          json::field<&VariableInput::name>("name"),
          json::field<&VariableInput::enabled>("enabled"),
          json::field<&VariableInput::secret>("secret"),
          json::field<&VariableInput::value>("value"),
          json::field<&VariableInput::previous_name>("previous_name"),
          json::field<&VariableInput::reference>("reference"),
      },
      /*refuse_unknown=*/true);
  return form;
}

// The four members after "name" are marked defaulted and may be left out; "id" and "name" have no
// such default.
const json::Record<Environment>& environment_form() {
  static const json::Record<Environment> form(
      json::names::record::Environment, {
                         json::field<&Environment::id>(kMembers[0]),
                         json::field<&Environment::name>(kMembers[1]),
                         json::field<&Environment::variables>(kMembers[2], json::defaulted),
                         json::field<&Environment::colour>(kMembers[3], json::defaulted),
                         json::field<&Environment::protected_>(kMembers[4], json::defaulted),
                         json::field<&Environment::shared>(kMembers[5], json::defaulted),
                     });
  return form;
}

}  // namespace

// The view stays valid for the whole run because the array has static storage.
std::span<const std::string_view> colour_words() {
  return kColours;
}
// Goes through the form that write_form uses, so the word returned is the one that appears in
// JSON.
std::string_view word(Colour colour) {
  return colour_form().word(colour);
}
std::span<const std::string_view> member_names() {
  return kMembers;
}

bool read_form(json::Reader& r, Colour& out) {
  return colour_form().read(r, out);
}
void write_form(json::Writer& w, Colour v) {
  colour_form().write(w, v);
}
bool read_form(json::Reader& r, EnvironmentVariable& out) {
  return variable_form().read(r, out);
}
void write_form(json::Writer& w, const EnvironmentVariable& v) {
  variable_form().write(w, v);
}
bool read_form(json::Reader& r, VariableInput& out) {
  return variable_input_form().read(r, out);
}
void write_form(json::Writer& w, const VariableInput& v) {
  variable_input_form().write(w, v);
}
bool read_form(json::Reader& r, Environment& out) {
  return environment_form().read(r, out);
}
void write_form(json::Writer& w, const Environment& v) {
  environment_form().write(w, v);
}

}  // namespace api_core::model::environment
