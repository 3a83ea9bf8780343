#pragma once
// An environment: a named set of variables kept in a workspace beside its collections, and the
// document it is stored, exported, synchronised and kept in git as (one file per environment in
// the directory "environments").
//
// The record is plain data and carries no mark of its own role: which environment is a
// workspace's fixed Globals environment, and which one is active, belong to the store and the
// environment commands. The protected and shared flags are carried through every read and write
// unchanged; the commands that use environments give them their effect.
//
// JSON form, the environment document: an object {"id", "name", "variables", "colour",
// "protected", "shared"}, always written with all six members in that order ("variables" as []
// when there are none, the flags as false), the id hyphenated in lower case and the colour as its
// bare word. "id" and "name" are required; absent "variables" is an empty list, absent "colour"
// grey, absent flags false; null is refused for every member. Members of other names are skipped,
// so a document written by a later version still reads. The readers also take the array form
// [id, name, variables, colour, protected, shared], of which only the first two are required.
// The document carries no format number.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "api_core/json/reader.hpp"
#include "api_core/json/writer.hpp"
#include "api_core/uuid.hpp"
#include "api_core/vars/value.hpp"

namespace api_core::model::environment {

// The colour the front end shows an environment in. Every environment has one; grey is the
// default.
enum class Colour : std::uint8_t { grey, blue, green, yellow, orange, red, purple, pink };

// One variable of an environment: {"name", "value", "enabled"}, all three required; the value is
// a variable value in its own JSON form (a bare string is refused). Names are not checked for
// uniqueness: two variables of one name both read, in their order.
struct EnvironmentVariable {
  std::string name;
  vars::value::VariableValue value;
  bool enabled = false;  // whether the variable is switched on
  friend bool operator==(const EnvironmentVariable&, const EnvironmentVariable&) = default;
};

struct Environment {
  uuid::Uuid id;
  std::string name;
  // In the order the user keeps them.
  std::vector<EnvironmentVariable> variables;
  Colour colour = Colour::grey;
  // `protected` in JSON: sends that use the environment ask the user to confirm.
  bool protected_ = false;
  bool shared = false;
  friend bool operator==(const Environment&, const Environment&) = default;
};

// One variable as the environment editor sends it back: the only record that carries a secret's
// value, typed by the user, to the command that puts it into the secret store. It refuses members
// of other names, so a misspelt member is reported instead of a value silently lost. `value`,
// `previous_name` and `reference` are optional without a default: absent from an object is none,
// yet the array form must give all six positions (null for none).
struct VariableInput {
  std::string name;
  bool enabled = false;
  bool secret = false;  // the value is kept in the secret store
  std::optional<std::string> value;
  std::optional<std::string> previous_name;  // the name before this edit, when it changed
  std::optional<vars::value::SecretReference> reference;
  friend bool operator==(const VariableInput&, const VariableInput&) = default;
};

// "grey", "blue", "green", "yellow", "orange", "red", "purple", "pink": the order of the enum's
// values, and the list an unknown-colour failure names.
std::span<const std::string_view> colour_words();
std::string_view word(Colour colour);
// "id", "name", "variables", "colour", "protected", "shared".
std::span<const std::string_view> member_names();

// A colour is its word, or an object whose one member is the word and holds null (buffered
// content also takes {} there, and the word's index); "Grey" and any other word are refused.
bool read_form(json::Reader& r, Colour& out);
void write_form(json::Writer& w, Colour v);
// "struct EnvironmentVariable" / "struct EnvironmentVariable with 3 elements".
bool read_form(json::Reader& r, EnvironmentVariable& out);
void write_form(json::Writer& w, const EnvironmentVariable& v);
// "struct VariableInput" / "struct VariableInput with 6 elements".
bool read_form(json::Reader& r, VariableInput& out);
void write_form(json::Writer& w, const VariableInput& v);
// "struct Environment" / "struct Environment with 6 elements".
bool read_form(json::Reader& r, Environment& out);
void write_form(json::Writer& w, const Environment& v);

}  // namespace api_core::model::environment
