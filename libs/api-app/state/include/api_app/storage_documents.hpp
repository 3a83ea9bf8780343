#pragma once
// How the organisation branch of the storage facade reads the jsonb documents it fetched: the
// text the server answers for a collection, an environment or a history entry, into its record.
// A document written by another program, or by another version, arrives here: every failure is a
// store error, never a crash.

#include "api_app/store/store.hpp"

#include <optional>
#include <string_view>
#include <utility>

namespace api_app::storage::documents {

// A collection document, brought up to the current format first; NewerFormat for a newer one.
std::expected<store::Store::Collection, store::StoreError> collection(std::string_view text);
std::expected<store::Store::Environment, store::StoreError> environment(std::string_view text);
// A history document and the outcome it states (taken out before the exchange is read).
std::expected<std::pair<store::history::Exchange, std::optional<store::history::Outcome>>, store::StoreError>
history(std::string_view text);

}  // namespace api_app::storage::documents
