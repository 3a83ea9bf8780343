// The organisation server's answers as the account client reads them: token answers, organisation
// and workspace lists, device lists and the stored account record. None may crash or loop, and a
// record that reads must read again the same after it is written.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "api_app/commands/account.hpp"
#include "target.hpp"

namespace QUENLADE_FILE_ID {

QUENLADE_FUZZ_TARGET(fuzz_account_answers)(const std::uint8_t* data, std::size_t size) {
  namespace account = api_app::commands::account;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)account::read_tokens(text, api_core::time::OffsetDateTime::from_unix_nanos(0));
  (void)account::read_named_list(text);
  if (auto value = account::parse_strict(text)) {
    (void)account::read_device(*value);
    if (value->is_object() && value->contains("items") && (*value)["items"].is_array()) {
      for (const auto& item : (*value)["items"]) (void)account::read_device(item);
    }
  }
  if (auto record = account::account_from_text(text)) {
    if (account::account_from_value(account::account_to_value(*record)) != record) __builtin_trap();
  }
  return 0;
}

}  // namespace QUENLADE_FILE_ID
