// Arbitrary text through the YAML reader. It must never crash or grow without bound, and what it
// accepts must be a JSON value that can be written out.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "api_format/yaml.hpp"
#include "target.hpp"

namespace QUENLADE_FILE_ID {

QUENLADE_FUZZ_TARGET(fuzz_yaml_to_json)(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = api_format::yaml::to_json(text);
  if (value) {
    (void)value->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  } else if (value.error().empty()) {
    std::abort();  // a refusal always says why
  }
  return 0;
}

}  // namespace QUENLADE_FILE_ID
