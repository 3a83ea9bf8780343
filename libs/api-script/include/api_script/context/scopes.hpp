#pragma once
// The layered variable scopes in which every `{{name}}` reference of a request, a script, a
// collection run or a flow is resolved, and the two substitutions over them.
//
// Six levels with a fixed priority (a lower number wins): local variables, the request level that
// runners and flows carry between requests, the current data row, the active environment, the
// collection's variables and the workspace's Globals. Each level maps names to variable values;
// a name is any text (the empty one too), compared byte for byte, at most once per level, and a
// level lists its names in ascending byte order.
//
// Scopes is a plain value: copied, moved into a script's context and back, used by one task at a
// time, with no locking of its own. A level is absent until something touches it; an absent level
// and an empty one give the same answer to every lookup and compare equal.
//
// Two substitutions:
// - Scopes::substitute_within is the one whose result is sent: nested references are expanded,
//   secret values are read from a secret source and handed back so the caller can redact them,
//   cycles fail, and the bytes that variables contribute are counted against a caller's budget.
// - substitute with a lookup (the script lookup, by default) is the one scripts see: one pass, text
//   values only, never fails. Secrets never reach a script: a reference to a secret stays as it
//   was written.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api_core/error.hpp"
#include "api_core/vars/store.hpp"
#include "api_core/vars/value.hpp"

namespace api_script::context {

using api_core::vars::value::VariableValue;

// The levels, valued by priority: 0 is looked at first, 5 last.
enum class Scope : std::uint8_t {
  local_variable,
  request,
  iteration_data,
  environment,
  collection_variables,
  globals,
};

inline constexpr std::size_t kScopeCount = 6;

// Every level in priority order.
inline constexpr std::array<Scope, kScopeCount> kScopesInOrder = {
    Scope::local_variable,       Scope::request, Scope::iteration_data, Scope::environment,
    Scope::collection_variables, Scope::globals,
};

// "localVariable", "request", "iterationData", "environment", "collectionVariables", "globals":
// also the name of the level's object in scripts, where it has one.
std::string_view scope_name(Scope scope);

// The start of every budget that substitute_within counts down, and the limit its too-large
// failure reports: 256 MiB.
inline constexpr std::uint64_t kExpansionLimit = 268435456;

// One level's variables.
class ScopeStore {
 public:
  using Map = std::map<std::string, VariableValue, std::less<>>;
  using const_iterator = Map::const_iterator;

  ScopeStore() = default;

  // Inserts the name, or replaces the value it already has, whatever its kind.
  void set(std::string name, VariableValue value);
  // Removes the name; false when it was not there (and nothing changed).
  bool unset(std::string_view name);
  void clear();

  // The name's value, or null. The pointer lives until the store next changes.
  const VariableValue* find(std::string_view name) const;
  bool contains(std::string_view name) const { return find(name) != nullptr; }

  bool empty() const { return variables_.empty(); }
  std::size_t size() const { return variables_.size(); }
  // In ascending byte order of the names.
  const_iterator begin() const { return variables_.begin(); }
  const_iterator end() const { return variables_.end(); }

  friend bool operator==(const ScopeStore&, const ScopeStore&) = default;

 private:
  Map variables_;
};

// Where a name was found and what it holds there. The reference points into the Scopes it came
// from and lives until that value next changes.
struct Resolved {
  Scope scope;
  const VariableValue& value;
};

// What a sending substitution produced.
struct Substituted {
  std::string text;
  // Every secret value inserted, each once, in the order of first use.
  std::vector<std::string> secrets;
};

class Scopes {
 public:
  Scopes() = default;

  // The name's value in the highest-priority level that defines it, whatever its kind: a secret
  // at a higher level hides a text of the same name at a lower one. None when no level has it.
  std::optional<Resolved> resolve(std::string_view name) const;

  // The text scripts see for a name: the resolved value when it is of kind text; none when the
  // name is undefined or its winning value is a secret or a reference (a lower-priority text of
  // the same name is not used). The view lives until this value next changes.
  std::optional<std::string_view> script_text(std::string_view name) const;

  // The level's store, or null while the level is absent.
  const ScopeStore* store(Scope scope) const;
  // The level's store for changing, created empty when the level is absent.
  ScopeStore& store_mut(Scope scope);

  // The secret-source key of every variable of kind secret (its stored key) or reference
  // ("reference:" and its reference's diagnostic text), level by level in priority order and name
  // by name within a level. Text variables give nothing; a key may occur more than once.
  std::vector<std::string> secret_keys() const;

  // Replaces every reference to a defined name in `text` with its expansion: a text value is
  // expanded in turn, a secret or reference value is read from `source` and inserted verbatim
  // (never scanned for references). References to undefined names stay as written.
  //
  // Every byte that comes from a variable (text at any depth, or a secret value) is taken from
  // `remaining`; the caller's own text, and references to undefined names in it, cost nothing.
  // Passing one counter to several calls limits their sum. The counter keeps what a failed call
  // took.
  //
  // Fails with exactly one of:
  // - VariableCycle, a name met again while its own value is being expanded; the chain runs from
  //   its first occurrence to the name again ("a -> b -> a");
  // - VariableTooLarge, the counter would go below zero; it names the variable whose value was
  //   being expanded, or the secret variable being inserted, and the limit kExpansionLimit;
  // - VariableUnavailable, a secret source answered nothing or failed (its own failure is not
  //   passed on) for the named variable.
  // Nothing of the partial output survives a failure.
  //
  // The work done is bounded by the sizes of the texts and the bytes produced, also when values
  // refer many times to others whose values are empty, and nesting depth uses no call stack.
  std::expected<Substituted, api_core::error::Error> substitute_within(
      std::string_view text, const api_core::vars::store::SecretSource& source,
      std::uint64_t& remaining) const;

  // Absent and empty levels compare equal.
  friend bool operator==(const Scopes& a, const Scopes& b);

 private:
  std::array<std::optional<ScopeStore>, kScopeCount> levels_;
};

// Maps a name to the text to put in place of its reference, or none to leave the reference as
// written. A returned view must stay valid until the substitution that asked returns.
using Lookup = std::function<std::optional<std::string_view>(std::string_view name)>;

// One pass: each reference whose name the lookup answers is replaced by that text, which is not
// scanned again; every other reference stays as written. No budget, no failure.
std::string substitute(std::string_view text, const Lookup& lookup);
// The same with the script lookup, Scopes::script_text.
std::string substitute(std::string_view text, const Scopes& scopes);

}  // namespace api_script::context
