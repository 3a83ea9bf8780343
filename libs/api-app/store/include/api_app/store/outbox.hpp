#pragma once
// The local records of synchronisation: the outbox of edits waiting to be sent to the server a
// workspace lives on, the server revision each synced document was last equal to (with the
// server's copy at it), the documents set aside, and the writes that bring a pulled or accepted
// document into the collections and environments tables.
//
// Every operation here runs on the caller's transaction and neither begins nor commits one, so
// that a pull, a push or a clearing changes its records all together or not at all. Workspaces and
// ids are bound as hyphenated lower-case UUID text, kinds as "collection" or "environment".
//
// Secret handles name entries of this computer's secret store, so a document from the server
// never brings one in: a pulled environment keeps the handles its local copy holds, and any other
// handle becomes empty. A server document therefore cannot point a variable at the account's
// refresh token, a git token or another environment's secret.

#include "api_app/store/error.hpp"

#include <api_core/model/document_key.hpp>
#include <api_core/model/environment.hpp>
#include <api_core/model/tree.hpp>
#include <api_core/uuid.hpp>
#include <api_sql/connection.hpp>

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace api_app::store::environments {

// Whether `handle` is "env/{environment}/{uuid}", both UUIDs hyphenated in lower case: a handle
// the environment's own secret writes made.
bool is_own_handle(const api_core::uuid::Uuid& environment, std::string_view handle);

}  // namespace api_app::store::environments

namespace api_app::store::outbox {

using api_core::model::document::DocumentKey;
using api_core::model::document::DocumentKind;
using Environment = api_core::model::environment::Environment;

// The row texts of the two kinds.
std::string_view kind_text(DocumentKind kind);
// "collection" or "environment", exactly; any other text is a Database failure whose decoding
// text is "{} is not a kind of document".
std::expected<DocumentKind, StoreError> kind_named(std::string_view text);
// A row of (kind, id) text columns.
std::expected<DocumentKey, StoreError> read_key(const api_sql::Row& row);

// Queues an edit of `kind` ("collection" or "environment") on the caller's transaction. Nothing
// is queued for the Globals environment, for a workspace that does not live on a server, or when
// the document already has a waiting row. Whether a row was queued.
std::expected<bool, StoreError> enqueue_edit(api_sql::Transaction& tx, std::string_view workspace,
                                             std::string_view kind, const api_core::uuid::Uuid& id);

// Records the server revision the local copy now equals, with the server's copy at it (none for
// a deletion). An environment's copy is stored with this device's handles.
std::expected<void, StoreError> record_revision(api_sql::Transaction& tx,
                                                std::string_view workspace, DocumentKind kind,
                                                std::string_view id, std::int64_t revision,
                                                std::optional<std::string> document);

// The incoming environment takes this device's secret handles from its local copy, if any: a
// shared one through `only_own_handles`, an unshared one by variable name.
std::expected<void, StoreError> keep_local_handles(api_sql::Transaction& tx,
                                                   std::string_view workspace,
                                                   Environment& incoming);
// Every secret of `incoming` whose handle is not the environment's own takes the own handle of the
// first same-named secret of `local`, or becomes a secret with an empty handle.
void only_own_handles(Environment& incoming, const Environment* local);

// A collection or an environment to write into the tables.
using Document = std::variant<api_core::model::tree::Collection, Environment>;
// Writes the document as the workspace's copy, raising its revision; a collection's search
// entries follow it.
std::expected<void, StoreError> store_document(api_sql::Transaction& tx, std::string_view workspace,
                                               const Document& document);

// Puts one pulled document into the tables: none deletes it (a collection with its runs). True
// when stored or deleted; false when it did not read, and then it is set aside with the reason.
std::expected<bool, StoreError> apply_pulled(api_sql::Transaction& tx, std::string_view workspace,
                                             DocumentKind kind, const api_core::uuid::Uuid& id,
                                             const nlohmann::json* document);

// The rows of a push wait again; a row whose document meanwhile got a waiting row goes.
std::expected<void, StoreError> release_push(api_sql::Transaction& tx, std::string_view push);

// Sets a document aside with a reason; refusing it again keeps the newest reason.
std::expected<void, StoreError> refuse(api_sql::Transaction& tx, std::string_view workspace,
                                       DocumentKind kind, std::string_view id,
                                       std::string_view reason);

// One write of a push from its row (kind, id, base, document): {"base", "document", "key"}, with
// "kind" set in an object document; its key is appended to `keys`. A row that does not read is
// the store's error and appends nothing.
std::expected<nlohmann::json, StoreError> push_entry(const api_sql::Row& row,
                                                  std::vector<DocumentKey>& keys);

// Clears a set-aside document: its refusal, its outbox rows and its revision go, and the
// workspace's cursor with them, so that the next pull brings the server's copy back. A document
// the server never accepted, and that is still here, waits to be sent again instead.
std::expected<void, StoreError> clear_refused(api_sql::Transaction& tx, std::string_view workspace,
                                              DocumentKind kind, std::string_view id);

}  // namespace api_app::store::outbox
