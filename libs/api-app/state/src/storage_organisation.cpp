// The facade's operations on an organisation's PostgreSQL database.

#include "storage_organisation.hpp"

#include "api_app/storage_documents.hpp"

#include "api_app/json_environment.hpp"
#include "api_app/json_tree.hpp"

#include <api_core/json/document.hpp>
#include <api_core/text.hpp>
#include <api_store/sync.hpp>
#include <api_store/tenancy.hpp>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <limits>

namespace api_app::storage {

namespace pg = api_store::pg;
using api_store::sync::Kind;
using pg::Out;
using pg::Transaction;

namespace {

// Runs `body(Transaction&)` in the tenancy scope of `storage`. A coroutine that starts when
// awaited: it holds its own copy of the storage, so the caller's may be gone by then.
template <class T, class F>
Result<T> in_scope(PgStorage storage, F body) {
  // The body is moved into the scope and runs later, when the result is awaited. It must therefore
  // own what it uses: the callers below capture ids, parameters, labels and documents by value,
  // because a reference to one of their locals would dangle by the time the transaction opens.
  auto running = api_store::tenancy::scope(storage, std::move(body));
  Out<T> result = co_await std::move(running);
  co_return result;
}

// A body that returns without reaching this leaves its writes uncommitted, so the error paths
// below simply return.
Out<void> commit(Transaction& tx) { return tx.commit(); }

// The one read of an operation, then its commit: the rows become records after the commit.
Out<pg::Rows> read_and_commit(Transaction& tx, std::string_view sql, std::initializer_list<pg::Param> params) {
  // An empty result is not a failure here. Callers test size() themselves and decide what zero
  // rows mean.
  auto rows = tx.execute(sql, params);
  if (!rows) return rows;
  // A failed commit discards rows that were already fetched, so the caller sees the error and
  // never half an answer. Decoding comes after this point, and a decoding error then has no
  // transaction left to undo.
  if (auto done = tx.commit(); !done) return std::unexpected(std::move(done.error()));
  return rows;
}

// Gives a function that is not itself a coroutine a way to report an error found before any
// database work. The caller gets the same awaitable Result type as from in_scope, and the error
// appears when it is awaited.
template <class T>
Result<T> failed_now(store::StoreError e) {
  co_return Out<T>(std::unexpect, std::move(e));
}

// For JSON that parses or converts badly as a document, as opposed to pg::decoding, which parsed()
// uses for a column whose text is not JSON at all.
std::unexpected<store::StoreError> document_failure(const api_core::json::Error& e) {
  return std::unexpected(store::StoreError::document(e));
}

// Text from a column that does not parse is reported as a decoding error of the database value.
// documents::history parses for itself instead, because it reports the same failure as a document
// error.
Out<nlohmann::json> parsed(std::string_view text) {
  auto value = api_core::json::parse_value(text);
  if (!value) return std::unexpected(pg::decoding(value.error().text()));
  return std::move(*value);
}

// The organisation's id, bound as the last parameter of every read.
pg::Param org_of(const PgStorage& s) { return pg::uuid(s.organisation); }

// Locks, checks with `check` (Lock -> Out<void>) and records `document`, then commits: the new
// clock.
template <class Check>
Out<std::int64_t> write_change(const PgStorage& s, Transaction& tx, Uuid id, const std::string& label,
                               Kind kind, const nlohmann::json* document, const std::string& origin,
                               Check check) {
  // The lock comes first, so the state that check looks at is the state the change is recorded
  // against. Checking before locking would let another writer change the document in between.
  auto lock = api_store::sync::lock_document(s, tx, id, label, kind);
  if (!lock) return std::unexpected(std::move(lock.error()));
  // A refused check returns before record_change and before the commit, so nothing of this attempt
  // is kept.
  if (auto checked = check(*lock); !checked) return std::unexpected(std::move(checked.error()));
  auto clock = api_store::sync::record_change(document, origin, label, s, tx, *lock);
  if (!clock) return clock;
  // The clock is handed out after the commit has succeeded. A caller that holds a clock can use it
  // as the revision of its next save.
  if (auto done = commit(tx); !done) return std::unexpected(std::move(done.error()));
  return clock;
}

// For writes that go ahead whatever the lock found: a missing document and a newer clock are both
// accepted.
Out<void> no_check(const api_store::sync::Lock&) { return {}; }

// PostgreSQL's bigint is signed, so counts above its maximum are cut to 9223372036854775807
// instead of turning negative in the cast. A count of 500 stays 500, and the largest unsigned
// value, 18446744073709551615, becomes that maximum.
std::int64_t clamped(std::uint64_t n) {
  return static_cast<std::int64_t>(std::min<std::uint64_t>(n, std::numeric_limits<std::int64_t>::max()));
}

// Now minus `days` days, kept inside what a date-time holds.
api_core::time::OffsetDateTime cutoff_of(std::uint64_t days) {
  // 64 bits of nanoseconds reach about 292 years either side of 1970, while the capped 2^40 days
  // come to roughly 9.5e25 nanoseconds. The subtraction is therefore done in 128 bits and narrowed
  // once it is known to fit.
  __extension__ using Wide = __int128;
  // For one day the product is 86,400,000,000,000 nanoseconds. With zero days the cutoff is the
  // present moment, so trimming by it removes everything recorded before now.
  Wide nanos = Wide{api_core::time::OffsetDateTime::now_utc().unix_nanos()} -
               Wide{std::min<std::uint64_t>(days, std::uint64_t{1} << 40)} * 86400 * 1'000'000'000;
  // A very long retention stops at the earliest representable moment instead of wrapping round to
  // a future date, which would make the trim delete entries it should keep. No upper bound is
  // needed, since the days are only subtracted.
  if (nanos < Wide{std::numeric_limits<std::int64_t>::min()}) nanos = std::numeric_limits<std::int64_t>::min();
  return api_core::time::OffsetDateTime::from_unix_nanos(static_cast<std::int64_t>(nanos));
}

// The nine summary columns id, at, environment_name, method, url, status, duration_ms, error,
// session of row `r`, from column `first` on.
Out<store::history::Summary> summary_of(const pg::Rows& rows, int r) {
  // Columns are read by fixed position from 0 to 9, so both queries that use this must select them
  // in the same order. Position 9 is the protocol, selected as document ->> 'protocol'. The first
  // column that does not decode ends the read with its error.
  auto id = rows.uuid(r, 0);
  if (!id) return std::unexpected(id.error());
  auto at = rows.timestamptz(r, 1);
  if (!at) return std::unexpected(at.error());
  auto environment = rows.optional_text(r, 2);
  if (!environment) return std::unexpected(environment.error());
  auto method = rows.text(r, 3);
  if (!method) return std::unexpected(method.error());
  auto url = rows.text(r, 4);
  if (!url) return std::unexpected(url.error());
  // Stays empty when the column is null, which is what record_history stores for an exchange that
  // got no response.
  std::optional<std::uint16_t> status;
  if (!rows.is_null(r, 5)) {
    auto s = rows.int8(r, 5);
    if (!s) return std::unexpected(s.error());
    // The column can hold values the field cannot. 65535 is accepted, while 65536 and -1 are
    // decoding errors, where a plain cast would turn them into 0 and 65535.
    if (*s < 0 || *s > 65535)
      return std::unexpected(pg::decoding(fmt::format("status {} is out of range for a 16-bit number", *s)));
    status = static_cast<std::uint16_t>(*s);
  }
  auto duration = rows.int8(r, 6);
  if (!duration) return std::unexpected(duration.error());
  auto error = rows.optional_text(r, 7);
  if (!error) return std::unexpected(error.error());
  auto session = rows.boolean(r, 8);
  if (!session) return std::unexpected(session.error());
  auto protocol = rows.optional_text(r, 9);
  if (!protocol) return std::unexpected(protocol.error());
  // A negative duration is read as its magnitude, so -5 gives 5. Subtracting in unsigned
  // arithmetic also covers the lowest 64-bit value, whose magnitude of 2^63 has no signed
  // counterpart and would overflow if negated directly.
  std::uint64_t magnitude = *duration < 0 ? std::uint64_t(0) - static_cast<std::uint64_t>(*duration)
                                          : static_cast<std::uint64_t>(*duration);
  return store::history::Summary{*id,          *at,       std::move(*environment), std::move(*method),
                                 std::move(*url), status, magnitude,               std::move(*error),
                                 *session,        std::move(*protocol)};
}

// --- search ---------------------------------------------------------------------------------

std::string lowered(std::string_view text) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

// Case-insensitive substring test. The needle must already be lowered, since only the field is
// lowered here; search() does that once for the whole run.
struct Matcher {
  std::string needle;
  [[nodiscard]] bool operator()(std::string_view field) const {
    // An empty field never matches. An empty needle is found at position 0 of every other field,
    // so an empty query matches whatever has text.
    return !field.empty() && lowered(field).find(needle) != std::string::npos;
  }
  // Without this overload a std::string argument would be ambiguous, because it converts equally
  // well to a string_view and to an optional string.
  [[nodiscard]] bool operator()(const std::string& field) const { return (*this)(std::string_view(field)); }
  [[nodiscard]] bool operator()(const std::optional<std::string>& field) const {
    // An absent field, such as a script that was never set, counts as no match.
    return field && (*this)(std::string_view(*field));
  }
};

// A request body's searchable text: the bytes held in memory, when they are UTF-8.
std::string searchable_body(const api_core::http::body::Body& body) {
  namespace b = api_core::http::body;
  // Stays null for body kinds that are neither Bytes nor Spool; those give an empty text, which
  // the matcher never matches.
  const std::vector<std::uint8_t>* bytes = nullptr;
  if (const auto* held = std::get_if<b::Bytes>(&body)) bytes = &held->bytes;
  // Of a spooled body just the preview is looked at, so text that lies beyond it is not found.
  if (const auto* spool = std::get_if<b::Spool>(&body)) bytes = &spool->preview;
  if (bytes == nullptr) return {};
  std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  // Binary content is replaced by an empty text as a whole, so an image or archive cannot produce
  // chance matches.
  return api_core::text::is_valid_utf8(text) ? std::string(text) : std::string();
}

// The path {"Shop", "Orders"} becomes "Shop / Orders". One name stands alone without a separator,
// and an empty path gives an empty text.
std::string joined_path(const std::vector<std::string>& path) {
  std::string out;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (i > 0) out += " / ";
    out += path[i];
  }
  return out;
}

using store::search::HitKind;
using store::search::SearchHit;

// A request gives at most one hit, however many of its fields match. The path in the hit names the
// collection and the folders around it but not the request, whose own name is carried separately.
void request_hits(const api_core::model::tree::RequestNode& node, const std::string& collection_id,
                  const std::vector<std::string>& path, const Matcher& match, std::vector<SearchHit>& out) {
  if (match(node.name) || match(node.request.url) || match(node.pre_request_script) ||
      match(node.post_response_script) || match(searchable_body(node.request.body))) {
    out.push_back(hit(HitKind::request, collection_id, node.id.to_string(), node.name,
                      node.request.method.as_str(), node.request.url, joined_path(path)));
  }
}

// Walks depth first: the folder itself, then its subfolders, then its requests. This order of
// discovery matters, because search() uses it to break ties between hits of the same kind and
// name.
void folder_hits(const api_core::model::tree::Folder& folder, const std::string& collection_id,
                 std::vector<std::string> path, const Matcher& match, std::vector<SearchHit>& out) {
  // The path is this call's own copy, so adding the name here does not reach the folder's
  // siblings. The name goes in before the test, so a folder's hit shows a path that ends in the
  // folder itself, unlike a request's.
  path.push_back(folder.name);
  if (match(folder.name) || match(folder.pre_request_script) || match(folder.post_response_script))
    out.push_back(hit(HitKind::folder, collection_id, folder.id.to_string(), folder.name, "", "", joined_path(path)));
  for (const auto& sub : folder.folders) folder_hits(sub, collection_id, path, match, out);
  for (const auto& request : folder.requests) request_hits(request, collection_id, path, match, out);
}

// The declaration order of the enumerators is the order in which the kinds appear in the results.
// Reordering HitKind would reorder what a search returns.
int rank(HitKind kind) { return static_cast<int>(kind); }

}  // namespace

namespace documents {

namespace {

// The stored outcome comes out of the document before the exchange's reader sees it, as locally.
std::optional<store::history::Outcome> outcome_out_of(nlohmann::json& document) {
  // A document that is not an object passes through untouched, and the exchange's reader decides
  // what to make of it.
  if (!document.is_object()) return std::nullopt;
  auto found = document.find("outcome");
  if (found == document.end()) return std::nullopt;
  std::optional<store::history::Outcome> outcome;
  // The name is looked up while the element still exists, since the erase below invalidates the
  // iterator. A value that is not a string gives no outcome but is removed all the same.
  if (found->is_string()) outcome = store::history::outcome_from_name(found->get_ref<const std::string&>());
  document.erase(found);
  return outcome;
}

}  // namespace

// Text to JSON, then JSON to a collection. The single-collection read passes a failure on to its
// caller, while search() skips the document.
std::expected<store::Store::Collection, store::StoreError> collection(std::string_view text) {
  auto value = parsed(text);
  if (!value) return std::unexpected(std::move(value.error()));
  auto read = api_core::model::tree::Collection::from_document(std::move(*value));
  if (!read) {
    // A document written in a newer format gets an error of its own, so callers can tell it apart
    // from a damaged one.
    if (const auto* newer = std::get_if<api_core::model::format::NewerFormat>(&read.error()))
      return std::unexpected(store::StoreError::newer_format(*newer));
    return document_failure(std::get<api_core::json::Error>(read.error()));
  }
  return std::move(*read);
}

std::expected<store::Store::Environment, store::StoreError> environment(std::string_view text) {
  auto value = parsed(text);
  if (!value) return std::unexpected(std::move(value.error()));
  auto read = api_app::json::read_environment_from_value(*value);
  if (!read) return document_failure(read.error());
  return std::move(*read);
}

// Reverses what record_history stores: the exchange comes back together with the outcome that was
// spliced into its document. The outcome is empty when none was stored.
std::expected<std::pair<store::history::Exchange, std::optional<store::history::Outcome>>, store::StoreError>
history(std::string_view text) {
  auto value = api_core::json::parse_value(text);
  if (!value) return document_failure(value.error());
  // This must run before the read below, which consumes the value by moving from it.
  const std::optional<store::history::Outcome> outcome = outcome_out_of(*value);
  auto exchange = store::history::Exchange::read(std::move(*value));
  if (!exchange) return document_failure(exchange.error());
  return std::pair(std::move(*exchange), outcome);
}

}  // namespace documents

// --- collections and environments -------------------------------------------------------------

namespace organisation {

Result<std::optional<store::Store::StoredCollection>> collection(const PgStorage& pg, Uuid id) {
  using T = std::optional<store::Store::StoredCollection>;
  // The parameters are built now, while the reference to the storage is certainly valid; the body
  // uses its copies later.
  return in_scope<T>(pg, [id, org = org_of(pg), ws = pg::uuid(pg.workspace)](Transaction& tx) -> Out<T> {
    auto rows = read_and_commit(tx, "SELECT document, clock FROM collections\n"
                           "WHERE id = $1 AND workspace_id = $2 AND organisation_id = $3 AND NOT deleted",
                           {pg::uuid(id), ws, org});
    if (!rows) return std::unexpected(std::move(rows.error()));
    // An unknown id, another workspace's collection and a deleted one all end here as an empty
    // answer, not as an error.
    if (rows->size() == 0) return T();
    auto text = rows->json_text(0, 0);
    if (!text) return std::unexpected(std::move(text.error()));
    auto clock = rows->int8(0, 1);
    if (!clock) return std::unexpected(std::move(clock.error()));
    auto read = documents::collection(*text);
    if (!read) return std::unexpected(std::move(read.error()));
    // A negative clock is raised to 0. The clock travels with the document because save_collection
    // expects it back as the revision.
    return T(store::Store::StoredCollection{std::move(*read), std::max<std::int64_t>(*clock, 0)});
  });
}

// Gives the environment without its clock. A caller that means to use update_environment gets the
// revision from environment_revision.
Result<std::optional<store::Store::Environment>> environment(const PgStorage& pg, Uuid id) {
  using T = std::optional<store::Store::Environment>;
  return in_scope<T>(pg, [id, org = org_of(pg), ws = pg::uuid(pg.workspace)](Transaction& tx) -> Out<T> {
    auto rows = read_and_commit(tx, 
        "SELECT document FROM environments WHERE id = $1 AND workspace_id = $2 AND organisation_id = $3 AND NOT deleted",
        {pg::uuid(id), ws, org});
    if (!rows) return std::unexpected(std::move(rows.error()));
    // Rows marked as deleted are filtered by the query, so a deleted environment looks the same as
    // one that never existed.
    if (rows->size() == 0) return T();
    auto text = rows->json_text(0, 0);
    if (!text) return std::unexpected(std::move(text.error()));
    auto read = documents::environment(*text);
    if (!read) return std::unexpected(std::move(read.error()));
    return T(std::move(*read));
  });
}

// Takes the few values a listing needs straight from the table, so no document is parsed. A
// collection without an order in its document counts as 0, and equal names are ordered by id to
// keep the list stable between calls.
Result<std::vector<store::collections::CollectionRow>> collection_list(const PgStorage& pg) {
  using T = std::vector<store::collections::CollectionRow>;
  return in_scope<T>(pg, [org = org_of(pg), ws = pg::uuid(pg.workspace)](Transaction& tx) -> Out<T> {
    auto rows = read_and_commit(tx, "SELECT id, name, COALESCE((document ->> 'order')::bigint, 0) FROM collections\n"
                           "WHERE workspace_id = $1 AND organisation_id = $2 AND NOT deleted ORDER BY name, id",
                           {ws, org});
    if (!rows) return std::unexpected(std::move(rows.error()));
    T out;
    for (int r = 0; r < rows->size(); ++r) {
      auto id = rows->uuid(r, 0);
      if (!id) return std::unexpected(std::move(id.error()));
      auto name = rows->text(r, 1);
      if (!name) return std::unexpected(std::move(name.error()));
      auto order = rows->int8(r, 2);
      if (!order) return std::unexpected(std::move(order.error()));
      out.push_back({*id, std::move(*name), *order});
    }
    return out;
  });
}

// Unlike collection_list this reads whole documents, and one that does not decode fails the entire
// list instead of being left out.
Result<std::vector<store::Store::Environment>> environments(const PgStorage& pg) {
  using T = std::vector<store::Store::Environment>;
  return in_scope<T>(pg, [org = org_of(pg), ws = pg::uuid(pg.workspace)](Transaction& tx) -> Out<T> {
    auto rows = read_and_commit(tx, "SELECT document FROM environments\n"
                           "WHERE workspace_id = $1 AND organisation_id = $2 AND NOT deleted ORDER BY name, id",
                           {ws, org});
    if (!rows) return std::unexpected(std::move(rows.error()));
    T out;
    for (int r = 0; r < rows->size(); ++r) {
      auto text = rows->json_text(r, 0);
      if (!text) return std::unexpected(std::move(text.error()));
      auto read = documents::environment(*text);
      if (!read) return std::unexpected(std::move(read.error()));
      out.push_back(std::move(*read));
    }
    return out;
  });
}

// Optimistic save of an existing collection: the revision must be the clock the caller last saw.
// If two clients both read clock 7 and the first one saves, the second still offers 7 against a
// later clock and gets a conflict instead of overwriting the first.
Result<std::int64_t> save_collection(const PgStorage& pg, store::Store::Collection collection,
                                     std::int64_t revision) {
  auto value = api_app::json::collection_to_value(collection);
  // A collection that cannot be written as JSON is refused before any transaction is opened.
  if (!value) return failed_now<std::int64_t>(store::StoreError::document(value.error()));
  std::string label = fmt::format("Collection {}", collection.name);
  return in_scope<std::int64_t>(
      pg, [pg, id = collection.id, label, origin = collection.origin, document = std::move(*value),
           revision](Transaction& tx) -> Out<std::int64_t> {
        // The check may capture by reference because write_change calls it before returning, while
        // the label and revision in this body are still alive.
        return write_change(pg, tx, id, label, Kind::Collection, &document, origin,
                            [&](const api_store::sync::Lock& lock) -> Out<void> {
                              // The existence test comes first, so a collection that is gone is
                              // reported as not found and not as a conflict over its clock.
                              if (!lock.previous) return std::unexpected(store::StoreError::not_found(label));
                              if (lock.clock != revision) return std::unexpected(store::StoreError::conflict(label));
                              return {};
                            });
      });
}

// Takes no revision and makes no check: an id that already has a live document is not refused
// here. Callers that must not overwrite use save_collection.
Result<std::int64_t> insert_collection(const PgStorage& pg, store::Store::Collection collection) {
  auto value = api_app::json::collection_to_value(collection);
  if (!value) return failed_now<std::int64_t>(store::StoreError::document(value.error()));
  std::string label = fmt::format("Collection {}", collection.name);
  return in_scope<std::int64_t>(pg, [pg, id = collection.id, label, origin = collection.origin,
                                     document = std::move(*value)](Transaction& tx) -> Out<std::int64_t> {
    return write_change(pg, tx, id, label, Kind::Collection, &document, origin, no_check);
  });
}

// Writes whatever clock the stored environment has, so the last writer wins. The origin recorded
// is the fixed "server", where collections pass the origin they carry themselves.
Result<std::int64_t> save_environment(const PgStorage& pg, store::Store::Environment environment) {
  std::string label = fmt::format("Environment {}", environment.name);
  return in_scope<std::int64_t>(pg, [pg, id = environment.id, label,
                                     document = api_app::json::write_environment_to_value(environment)](
                                        Transaction& tx) -> Out<std::int64_t> {
    return write_change(pg, tx, id, label, Kind::Environment, &document, "server", no_check);
  });
}

// The guarded counterpart of save_environment: it needs an existing environment and the clock that
// environment_revision gave. Offering 3 while the stored clock is 4 is a conflict, and the stored
// document stays as it was.
Result<std::int64_t> update_environment(const PgStorage& pg, store::Store::Environment environment,
                                        std::int64_t revision) {
  std::string label = fmt::format("Environment {}", environment.name);
  return in_scope<std::int64_t>(pg, [pg, id = environment.id, label, revision,
                                     document = api_app::json::write_environment_to_value(environment)](
                                        Transaction& tx) -> Out<std::int64_t> {
    return write_change(pg, tx, id, label, Kind::Environment, &document, "server",
                        [&](const api_store::sync::Lock& lock) -> Out<void> {
                          if (!lock.previous) return std::unexpected(store::StoreError::not_found(label));
                          if (lock.clock != revision) return std::unexpected(store::StoreError::conflict(label));
                          return {};
                        });
  });
}

// Reads the clock without fetching or parsing the document. Empty means there is no live
// environment with this id in the workspace.
Result<std::optional<std::int64_t>> environment_revision(const PgStorage& pg, Uuid id) {
  using T = std::optional<std::int64_t>;
  return in_scope<T>(pg, [id, org = org_of(pg), ws = pg::uuid(pg.workspace)](Transaction& tx) -> Out<T> {
    auto rows = read_and_commit(tx, 
        "SELECT clock FROM environments WHERE id = $1 AND workspace_id = $2 AND organisation_id = $3 AND NOT deleted",
        {pg::uuid(id), ws, org});
    if (!rows) return std::unexpected(std::move(rows.error()));
    if (rows->size() == 0) return T();
    auto clock = rows->int8(0, 0);
    if (!clock) return std::unexpected(std::move(clock.error()));
    return T(*clock);
  });
}

// Empty covers two cases: there is no live collection with this id, or there is one whose update
// time is null.
Result<std::optional<api_core::time::OffsetDateTime>> collection_updated_at(const PgStorage& pg, Uuid id) {
  using T = std::optional<api_core::time::OffsetDateTime>;
  return in_scope<T>(pg, [id, org = org_of(pg), ws = pg::uuid(pg.workspace)](Transaction& tx) -> Out<T> {
    auto rows = read_and_commit(tx, 
        "SELECT updated_at FROM collections WHERE id = $1 AND workspace_id = $2 AND organisation_id = $3 AND NOT deleted",
        {pg::uuid(id), ws, org});
    if (!rows) return std::unexpected(std::move(rows.error()));
    if (rows->size() == 0 || rows->is_null(0, 0)) return T();
    auto at = rows->timestamptz(0, 0);
    if (!at) return std::unexpected(std::move(at.error()));
    return T(*at);
  });
}

// --- settings -------------------------------------------------------------------------------

Result<std::optional<nlohmann::json>> setting(const PgStorage& pg, std::string key) {
  using T = std::optional<nlohmann::json>;
  // Settings belong to an account within the organisation. The workspace plays no part in the
  // lookup, so a key has the same value in all of the account's workspaces.
  return in_scope<T>(pg, [org = org_of(pg), account = pg::uuid(pg.account),
                          key = std::move(key)](Transaction& tx) -> Out<T> {
    auto rows = read_and_commit(tx, "SELECT document FROM settings WHERE organisation_id = $1 AND account_id = $2 AND key = $3",
                           {org, account, pg::text(key)});
    if (!rows) return std::unexpected(std::move(rows.error()));
    // A missing key gives an empty optional, while a stored JSON null gives an optional that holds
    // null. Callers can tell "never set" from "set to null".
    if (rows->size() == 0) return T();
    auto text = rows->json_text(0, 0);
    if (!text) return std::unexpected(std::move(text.error()));
    auto value = parsed(*text);
    if (!value) return std::unexpected(std::move(value.error()));
    return T(std::move(*value));
  });
}

Result<void> set_setting(const PgStorage& pg, std::string key, const nlohmann::json& value) {
  // The value is turned into text here, at the call, so the caller's JSON need not outlive the
  // call although the statement runs later.
  return in_scope<void>(pg, [org = org_of(pg), account = pg::uuid(pg.account), key = std::move(key),
                             text = api_core::json::compact(value)](Transaction& tx) -> Out<void> {
    // Insert and update are one statement, so two callers who set a new key at the same moment do
    // not fail on the duplicate. The later one replaces the document and moves updated_at.
    auto written = tx.execute("INSERT INTO settings (organisation_id, account_id, key, document)\n"
                              "VALUES ($1, $2, $3, $4)\n"
                              "ON CONFLICT (organisation_id, account_id, key) DO UPDATE SET document = "
                              "EXCLUDED.document, updated_at = now()",
                              {org, account, pg::text(key), pg::jsonb(text)});
    if (!written) return std::unexpected(std::move(written.error()));
    return commit(tx);
  });
}

Result<std::shared_ptr<const store::SettingTexts>> kept_settings(const PgStorage& pg) {
  using T = std::shared_ptr<const store::SettingTexts>;
  // Loads the account's settings in one query, so that later lookups need no query of their own.
  return in_scope<T>(pg, [org = org_of(pg), account = pg::uuid(pg.account),
                          workspace = pg.workspace.to_string()](Transaction& tx) -> Out<T> {
    auto rows = read_and_commit(tx, "SELECT key, document FROM settings WHERE organisation_id = $1 AND account_id = $2",
                           {org, account});
    if (!rows) return std::unexpected(std::move(rows.error()));
    // Every key is the account's here, the per-workspace ones included: both maps hold them all.
    auto texts = std::make_shared<store::SettingTexts>();
    texts->workspace = workspace;
    for (int r = 0; r < rows->size(); ++r) {
      auto key = rows->text(r, 0);
      if (!key) return std::unexpected(std::move(key.error()));
      auto text = rows->json_text(r, 1);
      // A document that cannot be read is kept as an error under its key. The other settings stay
      // usable, and the failure shows when that key is asked for.
      std::expected<std::string, api_sql::Error> held =
          text ? std::expected<std::string, api_sql::Error>(std::move(*text))
               : std::unexpected(api_sql::Error::decode("the setting's document is not JSON"));
      // The first map gets copies and the second takes the originals. Swapping the two would fill
      // one map from moved-from values.
      texts->installation.emplace(*key, held);
      texts->workspace_keys.emplace(std::move(*key), std::move(held));
    }
    return T(std::move(texts));
  });
}

// --- search ---------------------------------------------------------------------------------

Result<std::vector<store::search::SearchHit>> search(const PgStorage& pg, std::string query) {
  using T = std::vector<SearchHit>;
  return in_scope<T>(pg, [org = org_of(pg), account = pg::uuid(pg.account), ws = pg::uuid(pg.workspace),
                          query = std::move(query)](Transaction& tx) -> Out<T> {
    // Both reads share one transaction and are committed before any matching starts, so the
    // parsing and searching below do not hold it open.
    auto documents = tx.execute(
        "SELECT document FROM collections WHERE workspace_id = $1 AND organisation_id = $2 AND NOT deleted ORDER BY name, id",
        {ws, org});
    if (!documents) return std::unexpected(std::move(documents.error()));
    // History is searched across the account's workspaces, while the collections above come from
    // the current one.
    auto history = tx.execute(
        "SELECT id, url FROM command_history WHERE organisation_id = $1 AND account_id = $2 ORDER BY at DESC, id DESC",
        {org, account});
    if (!history) return std::unexpected(std::move(history.error()));
    if (auto done = commit(tx); !done) return std::unexpected(std::move(done.error()));

    // The query is lowered once here, and each field is lowered as it is tested.
    const Matcher match{lowered(query)};
    T tree;
    for (int r = 0; r < documents->size(); ++r) {
      auto text = documents->json_text(r, 0);
      // A column without readable JSON is skipped like a document that does not parse, so one bad
      // collection does not cost the user the rest of the results.
      if (!text) continue;
      auto read = documents::collection(*text);
      if (!read) continue;  // a document that does not read is skipped
      const auto& c = *read;
      const std::string id = c.id.to_string();
      // A collection's hit carries its own id twice, as the item and as the collection it belongs
      // to.
      if (match(c.name) || match(c.pre_request_script) || match(c.post_response_script))
        tree.push_back(hit(HitKind::collection, id, id, c.name, "", "", c.name));
      // The starting path for everything inside, so hits in the tree read "Collection / Folder".
      const std::vector<std::string> path{c.name};
      for (const auto& folder : c.folders) folder_hits(folder, id, path, match, tree);
      for (const auto& request : c.requests) request_hits(request, id, path, match, tree);
    }
    // By kind, then by name, equal hits in the order they were found.
    std::vector<std::size_t> order(tree.size());
    // Positions are sorted, not the hits themselves, because the original position is needed as
    // the last criterion.
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) {
      const SearchHit& a = tree[x];
      const SearchHit& b = tree[y];
      if (a.kind != b.kind) return rank(a.kind) < rank(b.kind);
      if (a.name != b.name) return a.name < b.name;
      // std::sort does not keep equal elements in order by itself. Comparing positions supplies
      // that, and makes the order total.
      return x < y;
    });
    T out;
    std::int64_t taken = 0;
    for (std::size_t i = 0; i < order.size(); ++i) {
      // The count restarts when the kind changes. This works because the sort has put hits of one
      // kind next to each other.
      if (i > 0 && tree[order[i]].kind != tree[order[i - 1]].kind) taken = 0;
      // The counter is compared before it is raised, so a limit of 2 would let through the hits
      // counted 0 and 1 and drop the third. The cut comes after sorting, so the first names of a
      // kind are kept and not the first ones discovered.
      if (taken++ < store::search::kHitsPerKind) out.push_back(tree[order[i]]);
    }
    std::int64_t found = 0;
    // Rows arrive newest first, so the walk stops at the limit with the most recent matches. They
    // are added after the tree's hits and keep their order by time. A row that does not decode
    // fails the search, unlike an unreadable collection.
    for (int r = 0; r < history->size() && found < store::search::kHitsPerKind; ++r) {
      auto id = history->uuid(r, 0);
      if (!id) return std::unexpected(std::move(id.error()));
      auto url = history->text(r, 1);
      if (!url) return std::unexpected(std::move(url.error()));
      if (!match(*url)) continue;
      // History hits have no collection, name, method or path, just the entry's id and url.
      out.push_back(hit(HitKind::history, "", id->to_string(), "", "", *url, ""));
      ++found;
    }
    return out;
  });
}

// --- history --------------------------------------------------------------------------------

Result<bool> record_history(PgStorage pg, store::history::NewEntry entry, std::uint64_t entries,
                            std::uint64_t days) {
  // The organisation keeps the exchange whole: no body is cut as in a local document.
  auto text = api_app::json::write_exchange(entry.exchange);
  // An exchange that cannot be written as JSON ends the call before anything is stored.
  if (!text) co_return std::unexpected(store::StoreError::document(text.error()));
  // The member is spliced in before the closing brace: {"a":1} becomes {"a":1,"outcome":"..."}.
  // The size test leaves out an empty object, where the leading comma would make invalid JSON.
  if (entry.outcome && text->size() > 2 && text->back() == '}')
    text->insert(text->size() - 1, fmt::format(R"(,"outcome":"{}")", store::history::outcome_name(*entry.outcome)));
  // The organisation's table has no column of its own for the protocol: the document keeps it,
  // and the reads take it out beside the summary columns.
  if (entry.protocol && text->size() > 2 && text->back() == '}')
    text->insert(text->size() - 1, fmt::format(R"(,"protocol":{})", nlohmann::json(*entry.protocol).dump()));
  // Refers into the entry, which this coroutine owns as a by-value parameter.
  const auto& exchange = entry.exchange;
  // The order must match $1 to $13 in the statement below, as nothing but position ties a value to
  // its column. A missing response binds a typed null as the status, and the session flag says
  // whether the exchange has a transcript. The text is moved in last, after both splices.
  std::vector<pg::Param> params{
      pg::uuid(entry.id),
      org_of(pg),
      pg::uuid(pg.account),
      pg::uuid(pg.workspace),
      pg::timestamptz(entry.at),
      pg::optional_text(entry.environment_name),
      pg::text(entry.method ? *entry.method : std::string(exchange.request.method.as_str())),
      pg::text(exchange.request.url),
      exchange.response ? pg::Param{pg::Type::int4, std::to_string(exchange.response->status)}
                        : pg::null(pg::Type::int4),
      pg::int8(clamped(entry.duration_ms)),
      pg::optional_text(entry.error),
      pg::boolean(exchange.transcript.has_value()),
      pg::jsonb(std::move(*text)),
  };
  // The insert commits in a transaction of its own, so the entry is stored whatever happens to the
  // trimming that follows.
  auto inserting = in_scope<void>(pg, [params = std::move(params)](Transaction& tx) -> Out<void> {
    auto inserted = tx.execute(
        "INSERT INTO command_history (id, organisation_id, account_id, workspace_id, at, environment_name, method, url, status, duration_ms, error, session, document)\n"
        "VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13)",
        params);
    if (!inserted) return std::unexpected(std::move(inserted.error()));
    return commit(tx);
  });
  auto inserted = co_await std::move(inserting);
  if (!inserted) co_return std::unexpected(std::move(inserted.error()));
  // Runs after the insert so that the new entry counts towards the limit. With a limit of 100 and
  // 100 entries stored, the new one makes 101 and the oldest goes.
  auto trimming = trim_history(pg, entries, days);
  auto trimmed = co_await std::move(trimming);
  // Three outcomes for the caller: true when the entry is stored and the history trimmed, false
  // when it is stored but the trim failed, and an error when it was not stored.
  co_return trimmed.has_value();
}

Result<std::optional<store::history::HistoryEntry>> history_entry(const PgStorage& pg, Uuid id) {
  using T = std::optional<store::history::HistoryEntry>;
  // Looks in all of the account's workspaces. Another account's entry is not found, even within
  // the same organisation.
  return in_scope<T>(pg, [id, org = org_of(pg), account = pg::uuid(pg.account)](Transaction& tx) -> Out<T> {
    // The summary columns are read with the document, so an entry answers its duration and error
    // as a local one does.
    auto rows = read_and_commit(tx, "SELECT id, at, environment_name, method, url, status, duration_ms, error, session,\n"
                           "document ->> 'protocol', document FROM command_history\n"
                           "WHERE id = $1 AND organisation_id = $2 AND account_id = $3",
                           {pg::uuid(id), org, account});
    if (!rows) return std::unexpected(std::move(rows.error()));
    if (rows->size() == 0) return T();
    auto summary = summary_of(*rows, 0);
    if (!summary) return std::unexpected(std::move(summary.error()));
    // The document follows the ten columns that summary_of reads, hence position 10. Adding a
    // summary column means moving this index too.
    auto text = rows->json_text(0, 10);
    if (!text) return std::unexpected(std::move(text.error()));
    auto read = documents::history(*text);
    if (!read) return std::unexpected(std::move(read.error()));
    // Members are initialised from left to right, so the id, time and environment name are copied
    // before the summary is moved from.
    return T(store::history::HistoryEntry{summary->id, summary->at, summary->environment_name,
                                          std::move(read->first), std::move(*summary), read->second});
  });
}

Result<void> trim_history(const PgStorage& pg, std::uint64_t entries, std::uint64_t days) {
  // The cutoff is fixed when the function is called, not when the transaction runs. An entry limit
  // beyond the signed range becomes the largest one, which in practice keeps everything.
  return in_scope<void>(pg, [org = org_of(pg), account = pg::uuid(pg.account), cutoff = cutoff_of(days),
                             keep = clamped(entries)](Transaction& tx) -> Out<void> {
    // Age goes first, so the count below applies to what is left. An entry exactly at the cutoff
    // stays.
    auto aged = tx.execute("DELETE FROM command_history WHERE organisation_id = $1 AND account_id = $2 AND at < $3",
                           {org, account, pg::timestamptz(cutoff)});
    if (!aged) return std::unexpected(std::move(aged.error()));
    // Keeps the newest entries and deletes the others. The id decides between equal times, so the
    // choice is definite. With a limit of 0 the subquery is empty, NOT IN holds for all rows and
    // the account's history is emptied.
    auto cut = tx.execute(
        "DELETE FROM command_history WHERE organisation_id = $1 AND account_id = $2 AND id NOT IN\n"
        "(SELECT id FROM command_history WHERE organisation_id = $1 AND account_id = $2 ORDER BY at DESC, id DESC LIMIT $3)",
        {org, account, pg::int8(keep)});
    if (!cut) return std::unexpected(std::move(cut.error()));
    // One commit covers both deletions, so a failure in the second also leaves the aged entries in
    // place.
    return commit(tx);
  });
}

Result<std::vector<store::history::Summary>> history_page(const PgStorage& pg, std::optional<Uuid> before,
                                                         std::int64_t limit) {
  using T = std::vector<store::history::Summary>;
  // Pages by position in the order, not by offset, so entries recorded between two calls do not
  // shift the next page. With e5 to e1 from newest to oldest and a limit of 2, the first page is
  // e5 and e4, and passing e4 as before gives e3 and e2.
  return in_scope<T>(pg, [org = org_of(pg), account = pg::uuid(pg.account),
                          before = before ? pg::uuid(*before) : pg::null(pg::Type::uuid),
                          limit](Transaction& tx) -> Out<T> {
    // Time and id are compared as a pair, in step with the ORDER BY, so entries with equal times
    // are neither repeated nor skipped. A null $3 switches the condition off for the first page.
    // If the named entry no longer exists, the comparison yields null and the page is empty.
    auto rows = read_and_commit(tx, 
        "SELECT id, at, environment_name, method, url, status, duration_ms, error, session,\n"
        "document ->> 'protocol' FROM command_history WHERE organisation_id = $1 AND account_id = $2\n"
        "AND ($3::uuid IS NULL OR (at, id) < (SELECT at, id FROM command_history WHERE id = $3 AND organisation_id = $1 AND account_id = $2))\n"
        "ORDER BY at DESC, id DESC LIMIT $4",
        {org, account, before, pg::int8(limit)});
    if (!rows) return std::unexpected(std::move(rows.error()));
    T page;
    for (int r = 0; r < rows->size(); ++r) {
      auto summary = summary_of(*rows, r);
      if (!summary) return std::unexpected(std::move(summary.error()));
      page.push_back(std::move(*summary));
    }
    return page;
  });
}

Result<void> clear_history(const PgStorage& pg) {
  // Clears the account's entries in all of its workspaces, since the statement has no workspace
  // condition. An already empty history is a success.
  return in_scope<void>(pg, [org = org_of(pg), account = pg::uuid(pg.account)](Transaction& tx) -> Out<void> {
    auto cleared = tx.execute("DELETE FROM command_history WHERE organisation_id = $1 AND account_id = $2",
                              {org, account});
    if (!cleared) return std::unexpected(std::move(cleared.error()));
    return commit(tx);
  });
}

}  // namespace organisation

Result<bool> delete_document(const PgStorage& storage, Uuid id, std::string label, Kind kind) {
  // Uses the same lock, record and commit sequence as write_change, written out here because
  // finding nothing is the answer false and not an error. No revision is asked for, so a deletion
  // goes through whatever the document's clock.
  return in_scope<bool>(storage, [storage, id, label = std::move(label), kind](Transaction& tx) -> Out<bool> {
    auto lock = api_store::sync::lock_document(storage, tx, id, label, kind);
    if (!lock) return std::unexpected(std::move(lock.error()));
    // Nothing live to delete: the transaction goes without a commit, so the head row the lock may
    // have made does not remain.
    if (!lock->previous) return false;
    // The null document is what makes this change a deletion; the saves pass a pointer to one. The
    // clock it returns is checked for failure and then dropped.
    auto clock = api_store::sync::record_change(nullptr, "server", label, storage, tx, *lock);
    if (!clock) return std::unexpected(std::move(clock.error()));
    if (auto done = commit(tx); !done) return std::unexpected(std::move(done.error()));
    return true;
  });
}

}  // namespace api_app::storage
