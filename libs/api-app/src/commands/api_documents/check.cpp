// The API document check command.

#include "api_app/commands/api_documents.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "../collections/commands.hpp"
#include "api_openapi/diff.hpp"
#include "api_openapi/lint.hpp"
#include "api_openapi/parse.hpp"

namespace api_app::commands::api_documents {

namespace {

using error::CommandError;
using error::CommandErrorKind;

// Which differences are added to the breaking count when two documents are compared. Linting does
// not use it.
enum class FailOn : std::uint8_t { breaking, potentially_breaking, none };

// Sent for a mix that is neither a lint nor a compare, such as a before without a head.
constexpr std::string_view kCombination =
    "Document goes with nothing, and before and head go together. Send a document to lint, or a "
    "before and a head to compare.";

CommandError invalid(std::string message) { return CommandError(CommandErrorKind::invalid, std::move(message)); }

// The first 64 characters (Unicode scalar values) of a text.
std::string first_characters(std::string_view text) {
  // Characters are counted by their first byte. A UTF-8 continuation byte has the form 10xxxxxx,
  // so masking it with 0xC0 leaves 0x80 and it is skipped: é is C3 A9, and A9 does not count. The
  // cut falls on the first byte of the 65th character, so no character is split, and a text of
  // exactly 64 is returned whole.
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (count == 64) return std::string(text.substr(0, i));
    ++count;
  }
  return std::string(text);
}

// Reads in two stages, text to value and value to document, and gives a failure of either the same
// opening words. The name goes straight into that sentence, so callers pass it with its article,
// as in "the head document".
std::expected<api_openapi::model::Document, CommandError> read_document(const std::string& text,
                                                                       std::string_view name) {
  auto value = api_openapi::parse::parse_text(text);
  if (!value) return std::unexpected(invalid(fmt::format("Couldn't read {}. {}", name, value.error().message())));
  auto document = api_openapi::parse::parse_value(std::move(*value));
  if (!document) {
    return std::unexpected(invalid(fmt::format("Couldn't read {}. {}", name, document.error().message())));
  }
  return std::move(*document);
}

// {"findings", "differences", "breaking", "ruleSetVersion"}, in that order.
nlohmann::ordered_json check_answer(const CheckResult& result) {
  // Made an array at once, because a default JSON value is null: a result without findings then
  // goes out as [].
  nlohmann::ordered_json findings = nlohmann::ordered_json::array();
  for (const auto& f : result.findings) {
    findings.push_back({{"rule", f.rule}, {"severity", f.severity}, {"path", f.path}, {"message", f.message}});
  }
  nlohmann::ordered_json differences = nlohmann::ordered_json::array();
  for (const auto& d : result.differences) {
    differences.push_back(
        {{"change", d.change}, {"operation", d.operation}, {"path", d.path}, {"message", d.message}});
  }
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["findings"] = std::move(findings);
  out["differences"] = std::move(differences);
  out["breaking"] = result.breaking;
  out["ruleSetVersion"] = result.rule_set_version;
  return out;
}

}  // namespace

// Settles the arguments before it reads a document, in the order rules, fail-on level,
// combination, and reports the first failure. Rules and level are checked in both modes, so an
// unknown level is refused even for a lint, which has no use for it.
std::expected<CheckResult, CommandError> check(const CheckArgs& args) {
  auto rules = api_openapi::lint::RuleSet::defaults();
  if (args.rules) {
    auto configured = api_openapi::lint::RuleSet::from_config(*args.rules);
    if (!configured) return std::unexpected(invalid(configured.error().message()));
    rules = std::move(*configured);
  }
  FailOn fail_on = FailOn::breaking;
  if (args.fail_on) {
    if (*args.fail_on == "breaking") {
      fail_on = FailOn::breaking;
    } else if (*args.fail_on == "potentially-breaking") {
      fail_on = FailOn::potentially_breaking;
    } else if (*args.fail_on == "none") {
      fail_on = FailOn::none;
    } else {
      // The level is the caller's own text, so at most 64 characters of it are put into the
      // message.
      return std::unexpected(invalid(fmt::format(
          "There is no {} fail-on level. Choose breaking, potentially-breaking or none.", first_characters(*args.fail_on))));
    }
  }
  // Document with before makes both flags false, and so does before alone or nothing at all.
  const bool lint = args.document && !args.before && !args.head;
  const bool compare = !args.document && args.before && args.head;
  if (!lint && !compare) return std::unexpected(invalid(std::string(kCombination)));

  CheckResult result;
  if (lint) {
    auto document = read_document(*args.document, "the document");
    if (!document) return std::unexpected(std::move(document.error()));
    for (auto& f : api_openapi::lint::lint(*document, rules)) {
      result.findings.push_back({std::string(f.rule), std::string(api_openapi::lint::to_string(f.severity)),
                                 std::move(f.pointer), std::move(f.message)});
    }
    return result;
  }
  auto before = read_document(*args.before, "the before document");
  if (!before) return std::unexpected(std::move(before.error()));
  auto head = read_document(*args.head, "the head document");
  if (!head) return std::unexpected(std::move(head.error()));
  using api_openapi::diff::Change;
  for (auto& d : api_openapi::diff::diff(*before, *head)) {
    // The level decides only the count; each difference is listed whatever it is. One Breaking and
    // two PotentiallyBreaking differences add 1 at breaking, 3 at potentially-breaking and 0 at
    // none.
    const bool counts = (fail_on == FailOn::breaking && d.change == Change::Breaking) ||
                        (fail_on == FailOn::potentially_breaking &&
                         (d.change == Change::Breaking || d.change == Change::PotentiallyBreaking));
    if (counts) ++result.breaking;
    result.differences.push_back({std::string(api_openapi::diff::to_string(d.change)), std::move(d.operation),
                                  std::move(d.path), std::move(d.message)});
  }
  return result;
}

}  // namespace api_app::commands::api_documents

namespace api_app::commands::bodies {

// Takes args by value, so the coroutine owns the texts it reads. Nothing is awaited: the check
// runs through in one go.
Body api_document_check(const App&, api_documents::CheckArgs args) {
  auto result = api_documents::check(args);
  if (!result) co_return std::unexpected(std::move(result.error()));
  auto encoded = Answer::in_order(api_documents::check_answer(*result));
  if (!encoded) co_return std::unexpected(error::result_not_encoded(encoded.error()));
  co_return std::move(*encoded);
}

}  // namespace api_app::commands::bodies
