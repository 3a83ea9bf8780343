// Arbitrary text through the API description reader, the lint and the comparison of a document
// with itself. None may crash, loop or exhaust the stack (reference cycles, deep nesting), and a
// document compared with itself has no differences.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "api_openapi/diff.hpp"
#include "api_openapi/import.hpp"
#include "api_openapi/lint.hpp"
#include "api_openapi/parse.hpp"
#include "target.hpp"

namespace QUENLADE_FILE_ID {

QUENLADE_FUZZ_TARGET(fuzz_openapi_document)(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = api_openapi::parse::parse_text(text);
  if (!value) {
    if (value.error().message().empty()) std::abort();  // a refusal always says why
    return 0;
  }
  auto document = api_openapi::parse::parse_value(std::move(*value));
  if (!document) return 0;
  (void)api_openapi::lint::lint(*document, api_openapi::lint::RuleSet::defaults());
  if (!api_openapi::diff::diff(*document, *document).empty()) std::abort();
  (void)api_openapi::import::to_collection(*document);
  return 0;
}

}  // namespace QUENLADE_FILE_ID
