// The OpenAPI kind of the collection import.

#include "api_app/commands/import_openapi.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "api_core/text.hpp"
#include "api_openapi/import.hpp"
#include "api_openapi/parse.hpp"

namespace api_app::commands::import {

// Turns a note into one sentence: trimmed, first letter in upper case, exactly one full stop at
// the end. For example, " no servers.. " becomes "No servers.".
std::string sentence(std::string_view raw) {
  std::string_view text = api_core::text::trim_white_space(raw);
  while (!text.empty() && text.back() == '.') text.remove_suffix(1);
  // A text of nothing but white space and full stops says nothing: it becomes "." alone.
  for (std::string_view rest = text; !rest.empty();) {
    // Handles stops separated by spaces: ". ." reaches here as ". ", and once its stop is removed
    // nothing is left, so text is emptied.
    rest = api_core::text::trim_white_space(rest);
    if (rest.empty() || rest.front() != '.') break;
    rest.remove_prefix(1);
    if (api_core::text::trim_white_space(rest).empty()) text = {};
  }
  std::string out;
  if (!text.empty()) {
    std::int32_t at = 0;
    UChar32 first = 0;
    // Moves at past the first code point, however many bytes it takes; first is negative for
    // malformed UTF-8, and such text is kept unchanged.
    U8_NEXT(text.data(), at, static_cast<std::int32_t>(text.size()), first);
    if (first < 0) {
      out = std::string(text);
    } else {
      // Upper case can be longer than the original, as "ß" becomes "SS", so a string is converted,
      // not a single character.
      icu::UnicodeString(first).toUpper().toUTF8String(out);
      out.append(text.substr(static_cast<std::size_t>(at)));
    }
  }
  out.push_back('.');
  return out;
}

std::expected<OpenApiImport, error::CommandError> parse_openapi(std::string_view text) {
  const auto refused = [](const std::string& message) {
    return error::CommandError(error::CommandErrorKind::invalid,
                               fmt::format("The text could not be imported: {}.", message));
  };
  auto value = api_openapi::parse::parse_text(text);
  if (!value) return std::unexpected(refused(value.error().message()));
  auto document = api_openapi::parse::parse_value(std::move(*value));
  if (!document) return std::unexpected(refused(document.error().message()));
  // Notes do not stop the import; they are returned as warnings beside the collection.
  auto imported = api_openapi::import::to_collection(*document);
  OpenApiImport out{std::move(imported.collection), {}};
  for (const auto& note : imported.notes) out.warnings.push_back(sentence(note));
  return out;
}

}  // namespace api_app::commands::import
