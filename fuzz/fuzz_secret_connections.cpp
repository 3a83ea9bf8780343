// A saved connection list, connection settings and stored credentials as the secret connection
// commands read them. None may crash; settings that read are tidied and checked without fault,
// and credentials that read must read again the same after they are written.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "api_app/json_environment.hpp"
#include "api_app/secrets/providers.hpp"
#include "api_core/json/document.hpp"
#include "target.hpp"

namespace QUENLADE_FILE_ID {

QUENLADE_FUZZ_TARGET(fuzz_secret_connections)(const std::uint8_t* data, std::size_t size) {
  namespace providers = api_app::secrets::providers;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto credentials = api_app::json::read_credentials_from_str(text);
  if (credentials) {
    (void)providers::missing(*credentials);
    auto written = api_app::json::write_credentials(*credentials);
    if (!written) __builtin_trap();
    auto again = api_app::json::read_credentials_from_str(*written);
    if (!again || !(*again == *credentials)) __builtin_trap();
  }
  auto value = nlohmann::json::parse(text, nullptr, false);
  if (value.is_discarded()) return 0;
  if (auto settings = api_app::json::read_connection_settings_from_value(value)) {
    const auto tidy = providers::tidied(*settings);
    (void)providers::problem(tidy);
    if (providers::tidied(tidy) != tidy) __builtin_trap();
    if (credentials) (void)providers::accepts(tidy, *credentials);
  }
  if (auto list = api_core::json::from_value<std::vector<api_core::model::secret_manager::Connection>>(value)) {
    auto written = api_core::json::to_value(*list);
    if (!written) __builtin_trap();
    auto again = api_core::json::from_value<std::vector<api_core::model::secret_manager::Connection>>(*written);
    if (!again || *again != *list) __builtin_trap();
  }
  return 0;
}

}  // namespace QUENLADE_FILE_ID
