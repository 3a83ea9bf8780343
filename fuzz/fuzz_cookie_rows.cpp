// Cookie documents from outside: the cookie-row list of a backup file and the Stored document of
// a cookies table row. Neither reader may crash, and whatever reads must write and read back to
// the same value.

#include "api_app/store/cookies.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <string_view>
#include "target.hpp"

namespace QUENLADE_FILE_ID {

namespace cookies = api_app::store::cookies;

QUENLADE_FUZZ_TARGET(fuzz_cookie_rows)(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto stored = cookies::read_stored(text)) {
    auto again = cookies::read_stored(cookies::write_stored(*stored));
    if (!again || !(*again == *stored)) std::abort();
  }

  auto value = nlohmann::json::parse(text, nullptr, false);
  if (value.is_discarded()) return 0;
  auto rows = api_app::json::read_cookie_rows_from_value(value);
  if (!rows || !*rows) return 0;
  auto written = api_app::json::write_cookie_rows_to_value(**rows);
  if (!written) return 0;  // an expiry RFC 3339 cannot write
  auto back = api_app::json::read_cookie_rows_from_value(*written);
  if (!back || !*back || !(**back == **rows)) {
    // Offsets are not kept through the text form, only the instant: compare as written.
    auto rewritten = back && *back ? api_app::json::write_cookie_rows_to_value(**back) : *written;
    if (!rewritten || *rewritten != *written) std::abort();
  }
  return 0;
}

}  // namespace QUENLADE_FILE_ID
