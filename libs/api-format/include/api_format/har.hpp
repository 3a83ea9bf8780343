#pragma once
// HTTP Archive documents in: one request per archived exchange, inside one folder "HAR", with the
// recorded response kept as a saved example (Base64 content decoded to its bytes). A WebSocket
// exchange becomes a WebSocket request with the messages it sent. Every note names its entry
// ("entry 3: status"). No credentials are taken out.

#include <expected>
#include <string>
#include <string_view>

#include "api_core/model/tree.hpp"
#include "api_format/report.hpp"

namespace api_format::har {

struct Result {
  api_core::model::tree::Collection collection;
  report::Report report;
};

// Fails with "the file is not valid JSON: {}" or "the document has no log.entries array".
std::expected<Result, std::string> import_with_report(std::string_view text);

}  // namespace api_format::har
