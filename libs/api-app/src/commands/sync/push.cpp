// The push: outbox batches sent to the server, and what its answers and refusals make of them.
//
// Each batch is chosen and marked with its push id in one transaction committed before the
// request goes out, so no transaction is held across the network. A push that was sent and never
// answered is sent again as it was: the rows keep their push id and the documents as sent.

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "api_app/app.hpp"
#include "api_app/commands/account.hpp"
#include "api_app/json_environment.hpp"
#include "api_app/store/outbox.hpp"
#include "api_app/store/search.hpp"
#include "api_app/store/store.hpp"
#include "api_app/sync/engine.hpp"
#include "api_core/model/tree.hpp"
#include "api_sql/pool.hpp"

namespace api_app::sync {

namespace {

namespace outbox = store::outbox;
using store::StoreError;
using api_sql::Transaction;

inline constexpr std::int64_t kRowsPerBatch = 100;
inline constexpr std::int64_t kBatchLength = 4'194'304;

template <class T>
using Stored = std::expected<T, StoreError>;

std::unexpected<StoreError> database(const api_sql::Error& e) {
  return std::unexpected(StoreError::database(e));
}

// The push to send: its id, its writes and their keys; none when nothing waits.
struct Batch {
  std::string id;
  std::vector<nlohmann::json> writes;
  std::vector<SyncedDocument> keys;
};

Stored<std::optional<Batch>> choose_batch(api_sql::Connection& c, const std::string& workspace) {
  auto tx = Transaction::begin_immediate(c);
  if (!tx) return database(tx.error());
  std::optional<std::string> push;
  auto unanswered = c.query(
      "SELECT push FROM sync_outbox WHERE workspace = ? AND push IS NOT NULL\n"
      "ORDER BY position LIMIT 1",
      {workspace}, [&](const api_sql::Row& row) -> std::expected<void, api_sql::Error> {
        auto t = row.text(0);
        if (!t) return std::unexpected(t.error());
        push = std::move(*t);
        return {};
      });
  if (!unanswered) return database(unanswered.error());
  if (!push) {
    std::vector<std::int64_t> taken;
    std::int64_t total = 0;
    bool full = false;
    auto rows = c.query(
        "SELECT o.position, COALESCE(length(CASE o.kind\n"
        "WHEN 'collection' THEN (SELECT c.document FROM collections c\n"
        "WHERE c.workspace = o.workspace AND c.id = o.id)\n"
        "ELSE (SELECT e.document FROM environments e\n"
        "WHERE e.workspace = o.workspace AND e.id = o.id)\n"
        "END), 0)\n"
        "FROM sync_outbox o WHERE o.workspace = ? AND o.push IS NULL AND NOT\n"
        "(EXISTS (SELECT 1 FROM sync_conflicts k\n"
        "WHERE k.workspace = o.workspace AND k.kind = o.kind AND k.id = o.id)\n"
        "OR EXISTS (SELECT 1 FROM sync_refused r\n"
        "WHERE r.workspace = o.workspace AND r.kind = o.kind AND r.id = o.id))\n"
        "ORDER BY o.position LIMIT ?",
        {workspace, kRowsPerBatch}, [&](const api_sql::Row& row) -> std::expected<void, api_sql::Error> {
          if (full) return {};
          auto position = row.int64(0);
          if (!position) return std::unexpected(position.error());
          auto length = row.int64(1);
          if (!length) return std::unexpected(length.error());
          // The first row always goes, however long; after it the batch stays within the limit.
          if (total != 0 && total + *length > kBatchLength) {
            full = true;
            return {};
          }
          total += *length;
          taken.push_back(*position);
          return {};
        });
    if (!rows) return database(rows.error());
    if (taken.empty()) return std::optional<Batch>();
    push = Uuid::new_v4().to_string();
    std::string positions = "[";
    for (std::size_t i = 0; i < taken.size(); ++i) {
      if (i) positions += ',';
      positions += std::to_string(taken[i]);
    }
    positions += ']';
    auto marked = c.execute(
        "UPDATE sync_outbox SET push = ?1, document = CASE kind\n"
        "WHEN 'collection' THEN (SELECT c.document FROM collections c\n"
        "WHERE c.workspace = sync_outbox.workspace AND c.id = sync_outbox.id)\n"
        "ELSE (SELECT e.document FROM environments e\n"
        "WHERE e.workspace = sync_outbox.workspace AND e.id = sync_outbox.id)\n"
        "END\n"
        "WHERE position IN (SELECT value FROM json_each(?2))",
        {*push, positions});
    if (!marked) return database(marked.error());
  }
  Batch batch{*push, {}, {}};
  std::optional<StoreError> bad;
  auto read = c.query("SELECT kind, id, base, document FROM sync_outbox WHERE push = ? ORDER BY position",
                      {*push}, [&](const api_sql::Row& row) -> std::expected<void, api_sql::Error> {
                        auto write = outbox::push_entry(row, batch.keys);
                        if (!write) {
                          bad = write.error();
                          return std::unexpected(api_sql::Error::decode(""));
                        }
                        batch.writes.push_back(std::move(*write));
                        return {};
                      });
  if (!bad && !read) return database(read.error());
  // Committed even when a row does not read: the rows stay in the push, sent again as they are.
  if (auto done = tx->commit(); !done) return database(done.error());
  if (bad) return std::unexpected(*bad);
  return std::optional<Batch>(std::move(batch));
}

// Applies the answers of a push, each on the rows of that push alone: a key the push did not
// carry deletes nothing and records no revision.
Stored<void> apply_answers(api_sql::Connection& c, const std::string& workspace,
                           const std::string& push, const std::vector<Answer>& answers) {
  auto tx = Transaction::begin_immediate(c);
  if (!tx) return database(tx.error());
  for (const auto& answer : answers) {
    const std::string kind(outbox::kind_text(answer.key.kind));
    const std::string id = answer.key.id.to_string();
    bool deleted = false;
    std::optional<std::string> sent;
    auto taken = c.query("DELETE FROM sync_outbox WHERE push = ? AND kind = ? AND id = ? RETURNING document",
                         {push, kind, id}, [&](const api_sql::Row& row) -> std::expected<void, api_sql::Error> {
                           auto t = row.optional_text(0);
                           if (!t) return std::unexpected(t.error());
                           deleted = true;
                           if (*t) sent = std::move(*t);
                           return {};
                         });
    if (!taken) return database(taken.error());
    if (!deleted) continue;
    const auto revision = static_cast<std::int64_t>(answer.revision);
    switch (answer.outcome) {
      case Outcome::applied: {
        if (auto r = outbox::record_revision(*tx, workspace, answer.key.kind, id, revision, sent); !r)
          return r;
        auto rebased = c.execute(
            "UPDATE sync_outbox SET base = ?\n"
            "WHERE workspace = ? AND kind = ? AND id = ? AND push IS NULL",
            {revision, workspace, kind, id});
        if (!rebased) return database(rebased.error());
        break;
      }
      case Outcome::conflict: {
        auto recorded = c.execute(
            "INSERT INTO sync_conflicts (workspace, kind, id, revision, conflicts)\n"
            "VALUES (?, ?, ?, ?, ?)\n"
            "ON CONFLICT (workspace, kind, id) DO UPDATE SET\n"
            "revision = excluded.revision, conflicts = excluded.conflicts, theirs = NULL",
            {workspace, kind, id, revision, answer.conflicts});
        if (!recorded) return database(recorded.error());
        auto reset = c.execute("DELETE FROM sync_cursors WHERE workspace = ?", {workspace});
        if (!reset) return database(reset.error());
        break;
      }
      case Outcome::merged:
        break;
    }
  }
  if (auto done = tx->commit(); !done) return database(done.error());
  return {};
}

Stored<void> refuse_write(api_sql::Connection& c, const std::string& workspace,
                          const std::string& push, const RefusedWrite& refusal) {
  auto tx = Transaction::begin_immediate(c);
  if (!tx) return database(tx.error());
  const std::string id = refusal.key.id.to_string();
  if (auto r = outbox::refuse(*tx, workspace, refusal.key.kind, id, refusal.reason); !r) return r;
  auto dropped = c.execute("DELETE FROM sync_outbox WHERE workspace = ? AND kind = ? AND id = ?",
                           {workspace, std::string(outbox::kind_text(refusal.key.kind)), id});
  if (!dropped) return database(dropped.error());
  if (auto r = outbox::release_push(*tx, push); !r) return r;
  if (auto done = tx->commit(); !done) return database(done.error());
  return {};
}

// A new document whose id the server already holds moves to a new id and waits again. None
// when the refusal is not of that kind (then it is set aside like any other); the new key when
// it moved.
Stored<std::optional<Uuid>> rekey(api_sql::Connection& c, const std::string& workspace,
                                  const std::string& push, const SyncedDocument& key) {
  auto tx = Transaction::begin_immediate(c);
  if (!tx) return database(tx.error());
  const std::string kind(outbox::kind_text(key.kind));
  const std::string old_id = key.id.to_string();
  bool is_new = false;
  auto looked = c.query(
      "SELECT 1 FROM sync_outbox\n"
      "WHERE push = ? AND kind = ? AND id = ? AND base = 0 AND document IS NOT NULL",
      {push, kind, old_id}, [&](const api_sql::Row&) -> std::expected<void, api_sql::Error> {
        is_new = true;
        return {};
      });
  if (!looked) return database(looked.error());
  if (!is_new) return std::optional<Uuid>();
  std::optional<std::string> text;
  auto read = c.query(key.kind == DocumentKind::collection
                          ? "SELECT document FROM collections WHERE workspace = ? AND id = ?"
                          : "SELECT document FROM environments WHERE workspace = ? AND id = ?",
                      {workspace, old_id}, [&](const api_sql::Row& row) -> std::expected<void, api_sql::Error> {
                        auto t = row.text(0);
                        if (!t) return std::unexpected(t.error());
                        text = std::move(*t);
                        return {};
                      });
  if (!read) return database(read.error());
  if (!text) return std::optional<Uuid>();
  const Uuid fresh = Uuid::new_v4();
  const std::string new_id = fresh.to_string();
  if (key.kind == DocumentKind::environment) {
    auto environment = api_app::json::read_environment_from_str(*text);
    if (!environment) return std::unexpected(StoreError::document(environment.error()));
    if (auto r = c.execute("DELETE FROM environments WHERE workspace = ? AND id = ?", {workspace, old_id}); !r)
      return database(r.error());
    auto followed = c.execute(
        "UPDATE workspace_settings SET value = ?3\n"
        "WHERE workspace = ?1 AND key = 'active_environment' AND value = ?2",
        {workspace, nlohmann::json(old_id).dump(), nlohmann::json(new_id).dump()});
    if (!followed) return database(followed.error());
    environment->id = fresh;
    if (auto r = outbox::store_document(*tx, workspace, outbox::Document(std::move(*environment))); !r)
      return std::unexpected(r.error());
  } else {
    auto collection = api_core::model::tree::Collection::from_document_text(*text);
    if (!collection) {
      if (const auto* newer = std::get_if<api_core::model::format::NewerFormat>(&collection.error()))
        return std::unexpected(StoreError::newer_format(*newer));
      return std::unexpected(StoreError::document(std::get<api_core::json::Error>(collection.error())));
    }
    if (auto r = c.execute("DELETE FROM collections WHERE workspace = ? AND id = ?", {workspace, old_id}); !r)
      return database(r.error());
    if (auto r = store::search::remove_collection_entries(*tx, workspace, old_id); !r)
      return std::unexpected(r.error());
    for (const char* sql : {"UPDATE runs SET collection_id = ?3 WHERE workspace = ?1 AND collection_id = ?2",
                            "UPDATE perf_runs SET collection_id = ?3 WHERE workspace = ?1 AND collection_id = ?2"}) {
      if (auto r = c.execute(sql, {workspace, old_id, new_id}); !r) return database(r.error());
    }
    collection->id = fresh;
    if (auto r = outbox::store_document(*tx, workspace, outbox::Document(std::move(*collection))); !r)
      return std::unexpected(r.error());
  }
  if (auto r = c.execute("DELETE FROM sync_outbox WHERE workspace = ? AND kind = ? AND id = ?",
                         {workspace, kind, old_id});
      !r)
    return database(r.error());
  if (auto r = outbox::release_push(*tx, push); !r) return std::unexpected(r.error());
  if (auto r = c.execute("INSERT INTO sync_outbox (workspace, kind, id, base) VALUES (?, ?, ?, 0)",
                         {workspace, kind, new_id});
      !r)
    return database(r.error());
  if (auto done = tx->commit(); !done) return database(done.error());
  return std::optional<Uuid>(fresh);
}

// Runs a store step on the pool; a pool failure is a Database error like any other.
template <class T, class F>
api_runtime::Future<Stored<T>> on_store(const App& app, F body) {
  auto running = app.store.pool().run(
      [body = std::move(body)](api_sql::Connection& c) mutable
          -> std::expected<Stored<T>, api_sql::Error> { return body(c); });
  auto r = co_await std::move(running);
  if (!r) co_return std::unexpected(StoreError::database(r.error()));
  co_return std::move(*r);
}

Ended store_ended(const StoreError& e) { return Interrupted{e.message()}; }

}  // namespace

api_runtime::Future<std::expected<Pushed, Ended>> push(const App& app, Uuid workspace,
                                                       Uuid organisation, Uuid remote) {
  const std::string key = workspace.to_string();
  const std::string route =
      fmt::format("api/v1/organisations/{}/sync/{}/{}", organisation.to_string(), remote.to_string(), "push");
  for (;;) {
    auto choosing = on_store<std::optional<Batch>>(
        app, [key](api_sql::Connection& c) { return choose_batch(c, key); });
    auto chosen = co_await std::move(choosing);
    if (!chosen) co_return std::unexpected(store_ended(chosen.error()));
    if (!*chosen) co_return Pushed{false};
    Batch batch = std::move(**chosen);
    if (!Uuid::parse(batch.id)) {
      co_return std::unexpected(Interrupted{
          StoreError::database(api_sql::Error::decode("the push id is not a UUID")).message()});
    }
    nlohmann::json body = {{"id", batch.id}, {"writes", std::move(batch.writes)}};
    auto calling = commands::account::call_server(app, "POST", route, std::move(body));
    commands::account::Outcome outcome = co_await std::move(calling);
    if (std::holds_alternative<commands::account::Unreachable>(outcome))
      co_return std::unexpected(Offline{});
    if (const auto* failed = std::get_if<commands::account::Failed>(&outcome)) {
      if (failed->error.kind() == error::CommandErrorKind::update_required)
        co_return std::unexpected(UpdateRequired{failed->error.message()});
      co_return std::unexpected(Interrupted{failed->error.message()});
    }
    auto& reply = std::get<commands::account::Reply>(outcome);
    const auto status = reply.status;
    if (status == 400 || status == 409 || status == 413 || status == 422) {
      auto value = nlohmann::json::parse(reply.body, nullptr, false);
      if (value.is_discarded()) value = nullptr;
      auto refusal = refused_write(batch.keys, status, value);
      if (!refusal) {
        auto judging = rejected(app, std::move(reply));
        Ended ended = co_await std::move(judging);
        co_return std::unexpected(std::move(ended));
      }
      if (status == 409) {
        auto moving = on_store<std::optional<Uuid>>(
            app, [key, push = batch.id, refused = refusal->key](api_sql::Connection& c) {
              return rekey(c, key, push, refused);
            });
        auto moved = co_await std::move(moving);
        if (!moved) co_return std::unexpected(store_ended(moved.error()));
        if (*moved) {
          app.sync_engine->shared->send(SyncEvent(DocumentsChanged{
              workspace, {refusal->key, SyncedDocument{refusal->key.kind, **moved}}}));
          continue;
        }
      }
      auto refusing = on_store<void>(app, [key, push = batch.id, refusal = *refusal](api_sql::Connection& c) {
        return refuse_write(c, key, push, refusal);
      });
      auto refused = co_await std::move(refusing);
      if (!refused) co_return std::unexpected(store_ended(refused.error()));
      continue;
    }
    if (status == 403) co_return Pushed{true};
    if (status != 200) {
      auto judging = rejected(app, std::move(reply));
      Ended ended = co_await std::move(judging);
      co_return std::unexpected(std::move(ended));
    }
    auto answers = read_answers(reply.body, batch.keys.size());
    if (!answers) {
      co_return std::unexpected(Interrupted{fmt::format(fmt::runtime(kUnreadable), "an answer to a push")});
    }
    auto applying = on_store<void>(app, [key, push = batch.id, answers = std::move(*answers)](api_sql::Connection& c) {
      return apply_answers(c, key, push, answers);
    });
    auto applied = co_await std::move(applying);
    if (!applied) co_return std::unexpected(store_ended(applied.error()));
  }
}

}  // namespace api_app::sync
