// The organisation server's sync answers as the sync client reads them: change-log pages, notify
// frames, push answers and refusals. None may crash or loop, and what a reader accepts keeps the
// rules the client relies on.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

// The engine header takes the runtime's lock type from the includes before it.
#include "api_runtime/sync.hpp"
#include "api_app/sync/engine.hpp"
#include "target.hpp"

namespace QUENLADE_FILE_ID {

QUENLADE_FUZZ_TARGET(fuzz_sync_answers)(const std::uint8_t* data, std::size_t size) {
  namespace sync = api_app::sync;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto page = sync::read_page(text, 7)) {
    for (const auto& change : page->changes) {
      if (change.document && change.document->is_null()) __builtin_trap();
    }
  }
  (void)sync::notify_sequence(text);
  for (std::size_t writes : {std::size_t{0}, std::size_t{1}, std::size_t{3}}) {
    if (auto answers = sync::read_answers(text, writes); answers && answers->size() != writes)
      __builtin_trap();
  }
  const auto body = nlohmann::json::parse(text, nullptr, false);
  if (!body.is_discarded()) {
    (void)sync::key_of(body);
    const std::vector<sync::SyncedDocument> keys(2);
    for (std::uint16_t status : {std::uint16_t{400}, std::uint16_t{413}}) {
      if (auto refusal = sync::refused_write(keys, status, body); refusal && !refusal->reason.ends_with('.'))
        __builtin_trap();
    }
  }
  return 0;
}

}  // namespace QUENLADE_FILE_ID
