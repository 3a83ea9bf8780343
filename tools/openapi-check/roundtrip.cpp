// One API description through what a user does with it: imported as a collection, exported
// again, the export checked by the API document check, and each response a mock would answer
// from a schema. Prints one JSON object for check.mjs to compare with its own reading:
//   {"operations": n, "notes": [...], "export": "<text>", "undeclared": [...],
//    "mocks": [{"path", "method", "status", "media", "value"}]}

#include <fstream>
#include <iostream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "api_mock/schema.hpp"
#include "api_openapi/export.hpp"
#include "api_openapi/import.hpp"
#include "api_openapi/lint.hpp"
#include "api_openapi/parse.hpp"

namespace {

std::expected<api_openapi::model::Document, std::string> read(std::string_view text) {
  auto value = api_openapi::parse::parse_text(text);
  if (!value) return std::unexpected(value.error().message());
  auto document = api_openapi::parse::parse_value(std::move(*value));
  if (!document) return std::unexpected(document.error().message());
  return std::move(*document);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: openapi_roundtrip FILE\n";
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  auto document = read(text.str());
  if (!document) {
    std::cerr << argv[1] << ": " << document.error() << "\n";
    return 1;
  }
  nlohmann::json out;
  out["operations"] = document->operations.size();
  auto imported = api_openapi::import::to_collection(*document);
  out["notes"] = imported.notes;
  auto exported = api_openapi::export_::from_collection(imported.collection);
  out["export"] = exported.text;
  nlohmann::json undeclared = nlohmann::json::array();
  if (auto again = read(exported.text)) {
    for (const auto& f : api_openapi::lint::lint(*again, api_openapi::lint::RuleSet::defaults())) {
      if (f.rule == "path-parameter-not-declared") undeclared.push_back(f.pointer + " " + f.message);
    }
  } else {
    undeclared.push_back("the export could not be read again: " + again.error());
  }
  out["undeclared"] = std::move(undeclared);
  nlohmann::json mocks = nlohmann::json::array();
  for (const auto& op : document->operations) {
    for (const auto& response : op.responses) {
      for (const auto& media : response.content) {
        if (!media.schema || media.example || media.content_type.find("json") == std::string::npos) continue;
        std::uint64_t count = 0;
        mocks.push_back({{"path", op.path},
                         {"method", op.method},
                         {"status", response.status},
                         {"media", media.content_type},
                         {"value", api_mock::schema::build_example(*media.schema, 0, count, &document->root())}});
      }
    }
  }
  out["mocks"] = std::move(mocks);
  std::cout << out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
  return 0;
}
