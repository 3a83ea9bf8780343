/*
 * Holds the fixed table of lint rules and turns a user's configuration into the set of rules that
 * run and the severity each reports at. A configuration starts from the defaults, where every rule
 * is enabled, and each name it lists then either overrides a severity or switches that rule off. A
 * severity lookup takes the override first and the table's default second. The ids recorded along
 * the way are taken from the static table rather than from the parsed configuration, which is gone
 * once parsing returns.
 */
#include <algorithm>
#include <array>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "api_core/text.hpp"
#include "api_format/yaml.hpp"
#include "api_openapi/lint.hpp"

namespace api_openapi::lint {

namespace {

// Lookups compare ids byte for byte and stop at the first match, so an id must appear once. Adding
// a row means raising the size here and in kRuleIds together.
constexpr std::array<Rule, 13> kRules = {{
    {"unresolved-reference", "a $ref that points at nothing in the document", Severity::Error},
    {"path-parameter-not-declared", "a {placeholder} in a path that no parameter declares",
     Severity::Error},
    {"operation-id-required", "an operation with no operationId", Severity::Warning},
    {"operation-id-duplicate", "two operations sharing one operationId", Severity::Error},
    {"operation-id-style", "an operationId that is not lowerCamelCase", Severity::Info},
    {"tag-required", "an operation with no tag", Severity::Warning},
    {"summary-required", "an operation with no summary", Severity::Info},
    {"response-description-required", "a response with no description", Severity::Warning},
    {"response-schema-required", "a JSON response with no schema", Severity::Warning},
    {"no-servers", "a document that names no server", Severity::Warning},
    {"server-not-https", "a server URL that is not https", Severity::Warning},
    {"unused-component", "a component nothing references", Severity::Info},
    {"deprecated-operation", "an operation marked deprecated", Severity::Info},
}};

// Filled from kRules at compile time, so both hold the ids in the same order. If kRules were
// longer, the write past the end would fail to compile; if it were shorter, the tail would remain
// as empty ids.
constexpr std::array<std::string_view, 13> kRuleIds = [] {
  std::array<std::string_view, 13> ids{};
  for (std::size_t i = 0; i < kRules.size(); ++i) ids[i] = kRules[i].id;
  return ids;
}();

// Compared as text, so a configuration's "1" matches and "1.0" does not.
constexpr std::string_view kRuleSetVersion = "1";

std::string_view trim_ascii_and_unicode(std::string_view s) {
  return api_core::text::trim_white_space(s);
}

}  // namespace

std::string_view to_string(Severity severity) {
  switch (severity) {
    case Severity::Info:
      return "info";
    case Severity::Warning:
      return "warning";
    case Severity::Error:
      return "error";
  }
  // Reached only by a value outside the enumerators, which then reads as the gravest severity.
  return "error";
}

// The result points into the static table, so it stays valid for the whole run; an unknown id
// gives null. Case matters.
const Rule* rule(std::string_view id) {
  for (const auto& r : kRules) {
    if (r.id == id) return &r;
  }
  return nullptr;
}

std::span<const std::string_view> rule_ids() { return kRuleIds; }

RuleSet RuleSet::defaults() {
  RuleSet set;
  set.enabled.assign(kRuleIds.begin(), kRuleIds.end());
  return set;
}

bool RuleSet::runs(std::string_view id) const {
  return std::find(enabled.begin(), enabled.end(), id) != enabled.end();
}

// Does not ask whether the rule is enabled; runs() answers that. An id with neither an override
// nor a table row counts as an error.
Severity RuleSet::severity(std::string_view id) const {
  if (const auto it = overrides.find(id); it != overrides.end()) return it->second;
  const Rule* r = rule(id);
  return r != nullptr ? r->default_severity : Severity::Error;
}

std::string shorten(std::string_view text) {
  // Count Unicode scalar values by their lead bytes; cut before the 65th.
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Bytes of the form 10xxxxxx continue a character, so the steps below see only positions where
    // one starts and the cut cannot split a character.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    // A text of exactly 64 characters is quoted whole; one of 65 becomes its first 64 and an
    // ellipsis.
    if (count == 64) {
      std::string cut(text.substr(0, i));
      cut += "\u2026";
      return api_core::text::quoted(cut);
    }
    ++count;
  }
  return api_core::text::quoted(text);
}

// All or nothing: the first bad entry returns an error, and no partly configured set gets out.
std::expected<RuleSet, parse::ParseError> RuleSet::from_config(std::string_view text) {
  using parse::ParseError;
  auto value = api_format::yaml::to_json(text);
  if (!value) {
    return std::unexpected(ParseError(fmt::format("the rule configuration is not valid: {}", value.error())));
  }
  const nlohmann::json& config = *value;
  if (!config.is_object()) {
    return std::unexpected(ParseError("the rule configuration is a mapping of rule names to severities"));
  }
  if (const auto it = config.find("version"); it != config.end()) {
    // YAML reads an unquoted 1 as a number, which ends up here, hence the request for quotes in
    // the message.
    if (!it->is_string()) {
      return std::unexpected(ParseError(fmt::format(
          "the rule configuration's version is the rule set number {}, quoted", kRuleSetVersion)));
    }
    if (it->get_ref<const std::string&>() != kRuleSetVersion) {
      return std::unexpected(ParseError(
          fmt::format("the rule configuration is for rule set {}, and this build knows set {}",
                      it->get_ref<const std::string&>(), kRuleSetVersion)));
    }
  }
  RuleSet set = defaults();
  const auto rules = config.find("rules");
  // A missing rules key leaves the defaults in force, while a key that is present but null is
  // refused below.
  if (rules == config.end()) return set;
  if (!rules->is_object()) {
    return std::unexpected(
        ParseError("the rule configuration's rules map rule names to off, info, warning or error"));
  }
  std::vector<std::string_view> off;
  for (const auto& [key, setting] : rules->items()) {
    const Rule* r = rule(key);
    if (r == nullptr) {
      return std::unexpected(ParseError(fmt::format("there is no {} rule; the rules are {}", shorten(key),
                                                    fmt::join(kRuleIds, ", "))));
    }
    if (!setting.is_string()) {
      return std::unexpected(ParseError(fmt::format(
          "{} is not set to a severity; a rule is off, info, warning or error", shorten(key))));
    }
    const std::string& written = setting.get_ref<const std::string&>();
    // White space around the word is forgiven but its case is not: "Warn" is an error where "warn"
    // is accepted.
    const std::string_view word = trim_ascii_and_unicode(written);
    if (word == "error") {
      set.overrides[r->id] = Severity::Error;
    } else if (word == "warning" || word == "warn") {
      set.overrides[r->id] = Severity::Warning;
    } else if (word == "info") {
      set.overrides[r->id] = Severity::Info;
    } else if (word == "off" || word == "none" || word == "ignore") {
      off.push_back(r->id);
      set.overrides.erase(r->id);
    } else {
      return std::unexpected(ParseError(fmt::format("{} is set to {}; a rule is off, info, warning or error",
                                                    shorten(key), shorten(written))));
    }
  }
  // Switched-off rules leave the enabled list in one pass, once every setting has been accepted.
  // With two rules off, 11 of the 13 remain.
  std::erase_if(set.enabled, [&](std::string_view id) {
    return std::find(off.begin(), off.end(), id) != off.end();
  });
  return set;
}

}  // namespace api_openapi::lint
