#pragma once
// The lint of API descriptions: thirteen fixed rules, a rule set a user may configure (turn rules
// off or change their severity), and the run of the enabled rules over a read document. The rule
// table below is the one order in which rules are listed anywhere; the findings of one run come
// in a fixed order (document-wide rules first, then each operation's), so two runs over the same
// document give the same list. Pure functions; the walks of the raw document are bounded by the
// reader's nesting cap.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "api_openapi/model.hpp"
#include "api_openapi/parse.hpp"

namespace api_openapi::lint {

enum class Severity : std::uint8_t { Info, Warning, Error };

// "info", "warning", "error".
std::string_view to_string(Severity severity);

struct Rule {
  std::string_view id;
  std::string_view description;
  Severity default_severity;
};

// The table row with exactly this id.
const Rule* rule(std::string_view id);
// The thirteen ids in table order.
std::span<const std::string_view> rule_ids();

struct RuleSet {
  std::vector<std::string_view> enabled;          // the table's own texts, in table order
  std::map<std::string_view, Severity> overrides;  // keyed by the table's own texts

  // Every rule, at its default severity.
  static RuleSet defaults();
  // A mapping (JSON or YAML) with "version" ("1") and "rules" (rule id to off, info, warning or
  // error); nothing is applied when any of it is wrong.
  static std::expected<RuleSet, parse::ParseError> from_config(std::string_view text);

  bool runs(std::string_view id) const;
  Severity severity(std::string_view id) const;
};

struct Finding {
  std::string pointer;  // empty for the whole document
  std::string message;
  std::string_view rule;
  Severity severity = Severity::Info;
};

std::vector<Finding> lint(const model::Document& document, const RuleSet& rules);

// The placeholder names of a path template, in order.
std::vector<std::string> placeholders(std::string_view path);

// At most 64 characters, then "…", and the result quoted.
std::string shorten(std::string_view text);

}  // namespace api_openapi::lint
