// Feeds arbitrary bytes, as a user's data file could hold them, through the data-set reader and
// checks what must hold whatever the bytes:
// - it answers a data set or the content-read error for CSV or JSON, never anything else;
// - every row's names and values are valid UTF-8 text, and the run reports' escaping of them
//   leaves no character XML cannot carry;
// - reading is deterministic: a second read gives the same answer.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "api_core/error.hpp"
#include "api_core/text.hpp"
#include "api_test/data.hpp"
#include "api_test/report.hpp"
#include "target.hpp"

namespace QUENLADE_FILE_ID {

QUENLADE_FUZZ_TARGET(fuzz_data_set)(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto read = api_test::data::detect(text);
  if (!read) {
    const auto* kind = read.error().get_if<api_core::error::Read>();
    if (kind == nullptr || (kind->what != "CSV" && kind->what != "JSON")) std::abort();
  } else {
    for (const auto& row : read->rows) {
      for (const auto& [name, value] : row) {
        if (!api_core::text::is_valid_utf8(name) || !api_core::text::is_valid_utf8(value))
          std::abort();
        const std::string escaped = api_test::report::escape(value);
        for (const char c : escaped) {
          const auto byte = static_cast<unsigned char>(c);
          if (byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r') std::abort();
        }
      }
    }
  }
  if (api_test::data::detect(text) != read) std::abort();
  return 0;
}

}  // namespace QUENLADE_FILE_ID
