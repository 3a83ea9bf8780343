#pragma once
// The flows of a workspace: one row of flows per flow, its document the flow's compact JSON in
// the current document format. A flow id is unique across workspaces, so a save only ever
// rewrites a row of the current workspace: the id of a flow kept in another one is refused as a
// conflict and that row is left as it was.
//
// Every function reads the store's current workspace once, when it builds its statement.

#include <cstdint>
#include <optional>

#include "api_app/store/error.hpp"
#include "api_app/store/store.hpp"
#include "api_core/model/flow.hpp"
#include "api_core/time.hpp"
#include "api_core/uuid.hpp"

namespace api_app::store::flows {

// The collection document format a saved flow's request steps are written in.
inline constexpr std::int64_t kFlowFormat = 2;

// Inserts the flow in the current workspace, or replaces its name, document and time there;
// StoreError::conflict ("The flow was changed elsewhere. ...") when its id is another
// workspace's.
Result<void> save_flow(const Store& store, const api_core::model::flow::Flow& flow,
                       api_core::time::OffsetDateTime updated_at);

// The flow of the current workspace; a document that does not read is StoreError::Document, a
// row of a newer format than this build writes a decode failure.
Result<std::optional<api_core::model::flow::Flow>> flow(const Store& store, api_core::uuid::Uuid id);

}  // namespace api_app::store::flows
