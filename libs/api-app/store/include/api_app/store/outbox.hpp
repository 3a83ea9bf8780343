#pragma once
// The sync outbox: the local edits waiting to be sent to the server a workspace lives on.

#include "api_app/store/error.hpp"

#include <api_core/uuid.hpp>
#include <api_sql/connection.hpp>

#include <expected>
#include <string_view>

namespace api_app::store::outbox {

// Queues an edit of `kind` ("collection" or "environment") on the caller's transaction. Nothing
// is queued for the Globals environment, for a workspace that does not live on a server, or when
// the document already has a waiting row. Whether a row was queued.
std::expected<bool, StoreError> enqueue_edit(api_sql::Transaction& tx, std::string_view workspace,
                                             std::string_view kind, const api_core::uuid::Uuid& id);

}  // namespace api_app::store::outbox
