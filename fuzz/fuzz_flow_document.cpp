// Feeds arbitrary bytes, as a stored flow row or a flow_update argument could hold them, through
// the flow reader (object and list forms), the upgrade of older stored documents and the checks
// run before a flow is stored or run, and checks what must hold whatever the bytes:
// - reading either gives a flow or a failure, and so does the upgrade of the parsed value;
// - a format above the current one is always refused by the upgrade, whatever the document;
// - the checks answer the same twice, and the run check fails with the shape check's own text
//   whenever the shape check fails.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "api_app/store/flows.hpp"
#include "api_core/json/document.hpp"
#include "api_test/flow.hpp"
#include "target.hpp"

namespace QUENLADE_FILE_ID {

namespace {

void check(const api_test::flow::Flow& flow) {
  const auto shape = api_test::flow::check_shape(flow);
  const auto runnable = api_test::flow::check_runnable(flow);
  if (api_test::flow::check_shape(flow) != shape) std::abort();
  if (api_test::flow::check_runnable(flow) != runnable) std::abort();
  if (!shape && (runnable || runnable.error() != shape.error())) std::abort();
}

}  // namespace

QUENLADE_FUZZ_TARGET(fuzz_flow_document)(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto read = api_core::json::from_text<api_test::flow::Flow>(text)) check(*read);

  auto value = api_core::json::parse_value(text);
  if (!value) return 0;
  nlohmann::json newer = *value;
  if (api_app::store::flows::bring_up_to_date(newer, 3, "fuzz")) std::abort();
  for (const std::uint64_t format : {0, 1, 2}) {
    nlohmann::json document = *value;
    if (!api_app::store::flows::bring_up_to_date(document, format, "fuzz")) continue;
    if (auto read = api_core::json::from_value<api_test::flow::Flow>(document)) check(*read);
  }
  return 0;
}

}  // namespace QUENLADE_FILE_ID
