// Settling a sync conflict: keeping mine, taking theirs, or taking theirs and keeping mine as a
// new document.

#include <algorithm>

#include <fmt/format.h>

#include "api_app/app.hpp"
#include "api_app/commands/collection_store.hpp"
#include "api_app/commands/workspaces.hpp"
#include "api_app/store/outbox.hpp"
#include "api_app/store/probe.hpp"
#include "api_app/store/store.hpp"
#include "api_app/sync/conflicts.hpp"
#include "api_app/sync/engine.hpp"
#include "api_sql/pool.hpp"
#include "sides.hpp"

namespace api_app::sync::conflicts {

namespace {

namespace tree = api_core::model::tree;
namespace outbox = store::outbox;
using api_core::model::environment::Environment;
using api_core::uuid::Uuid;
using error::CommandErrorKind;
using Secret = api_core::vars::value::Secret;

CommandError refusal(CommandErrorKind kind, std::string text) { return {kind, std::move(text)}; }

// Every node of the copy gets a new id: two documents never share one.
void fresh_request_ids(tree::RequestNode& request) {
  request.id = Uuid::new_v4();
  // Examples carry ids of their own, so renewing only the request's id would leave the copy
  // sharing them with the original.
  for (auto& example : request.examples) example.id = Uuid::new_v4();
}

// The value is viewed as its `variant` so that std::get_if can look inside it. The result is null
// for any other alternative and otherwise points into `v`, so it must not outlive it.
const Secret* secret_in(const api_core::vars::value::VariableValue& v) {
  return std::get_if<Secret>(&static_cast<const api_core::vars::value::VariableValue::variant&>(v));
}

// Walks the variables in order and keeps the key of each secret. A secret with an empty key names
// no entry and is skipped; a key used by two variables appears twice.
std::vector<std::string> secret_handles(const Environment& environment) {
  std::vector<std::string> out;
  for (const auto& variable : environment.variables)
    if (const auto* s = secret_in(variable.value); s && !s->key.empty()) out.push_back(s->key);
  return out;
}

using Written = std::expected<std::expected<void, StoreError>, api_sql::Error>;

// What planning hands to the transaction, held by value because the write runs in a lambda given
// to the pool. `revision` and `local` are the values the plan was made from; write_resolution
// compares them with the database before it changes anything.
struct Decided {
  std::string workspace;
  DocumentKind kind{};
  Uuid id;
  std::string description;
  std::int64_t revision = 0;
  // Empty when the document has no row here, so a document deleted on this computer still compares
  // equal as long as it stays deleted.
  std::optional<std::int64_t> local;
  // Two kinds of absence: an empty optional means the server's copy has not arrived, while a JSON
  // null means that the server has no such document.
  std::optional<nlohmann::json> theirs;
  Resolution plan;
};

// The transaction: the decisive reads again, then the outcome, the records and the outbox.
std::expected<void, StoreError> write_resolution(api_sql::Transaction& tx, const Decided& d) {
  auto& c = tx.connection();
  const std::string kind(outbox::kind_text(d.kind));
  const std::string id = d.id.to_string();
  const auto db = [](const api_sql::Error& e) { return std::unexpected(StoreError::database(e)); };
  std::optional<std::int64_t> conflict_revision;
  // A query without rows succeeds and leaves `conflict_revision` empty. The query's own failure is
  // therefore checked first, or a database error would be reported as a conflict that is gone.
  auto read = c.query("SELECT revision FROM sync_conflicts WHERE workspace = ? AND kind = ? AND id = ?",
                      {d.workspace, kind, id}, [&](const api_sql::Row& row) -> std::expected<void, api_sql::Error> {
                        auto v = row.int64(0);
                        if (!v) return std::unexpected(v.error());
                        conflict_revision = *v;
                        return {};
                      });
  if (!read) return db(read.error());
  // The row can disappear between planning and this transaction, for instance when the same
  // conflict is resolved twice.
  if (!conflict_revision)
    return std::unexpected(StoreError::not_found(fmt::format("The conflict on {}", d.description)));
  std::optional<std::int64_t> local;
  // A table name cannot be a bound parameter, so it is formatted into the statement. It comes from
  // these two literals and not from input; the workspace and id stay bound.
  const std::string table = d.kind == DocumentKind::collection ? "collections" : "environments";
  auto looked = c.query(fmt::format("SELECT revision FROM {} WHERE workspace = ? AND id = ?", table),
                        {d.workspace, id}, [&](const api_sql::Row& row) -> std::expected<void, api_sql::Error> {
                          auto v = row.int64(0);
                          if (!v) return std::unexpected(v.error());
                          local = *v;
                          return {};
                        });
  if (!looked) return db(looked.error());
  // Refuses a plan whose inputs have moved. With a plan made at server revision 7 and local
  // revision 3, a later edit that makes the local revision 4, or a pull that makes the conflict's
  // revision 8, ends here before any write. Two empty local revisions are equal, which lets a
  // deleted document through.
  if (*conflict_revision != d.revision || local != d.local)
    return std::unexpected(StoreError::conflict(d.description));

  // `theirs` has arrived: the plan is only made once it has.
  const nlohmann::json& theirs = *d.theirs;
  // The server's text is recorded beside its revision as the new base; it stays empty when the
  // server has no document.
  std::optional<std::string> base;
  if (!theirs.is_null()) base = theirs.dump();

  if (const auto* write = std::get_if<Write>(&d.plan)) {
    // An outcome without a document is a deletion. Collections go through the store's own delete,
    // while an environment is one row removed here.
    if (!write->document) {
      if (d.kind == DocumentKind::collection) {
        if (auto gone = store::Store::delete_collection(tx, d.workspace, d.id); !gone)
          return std::unexpected(gone.error());
      } else if (auto gone = c.execute("DELETE FROM environments WHERE workspace = ? AND id = ?",
                                       {d.workspace, id});
                 !gone) {
        return db(gone.error());
      }
    } else if (const auto* collection = write->document->collection()) {
      // The merged copy belongs to this computer's workspace, whatever a side said.
      tree::Collection own = *collection;
      // A workspace key that does not parse as an id leaves the merged copy's workspace as it was.
      if (auto parsed = Uuid::parse(d.workspace)) own.workspace = *parsed;
      if (auto stored = outbox::store_document(tx, d.workspace, outbox::Document(std::move(own))); !stored)
        return stored;
    } else {
      Environment environment = *write->document->environment();
      // Has to come before the store, because the next statement moves the environment into the
      // document.
      if (auto kept = outbox::keep_local_handles(tx, d.workspace, environment); !kept) return kept;
      if (auto stored = outbox::store_document(tx, d.workspace, outbox::Document(std::move(environment)));
          !stored)
        return stored;
    }
    // The server's revision and text become what the local document is based on, though the
    // outcome itself has still to be pushed.
    if (auto recorded = outbox::record_revision(tx, d.workspace, d.kind, id, d.revision, base); !recorded)
      return recorded;
    // Queues the outcome on top of the server's revision. If an entry with no `push` is already
    // waiting with base 5 and the conflict is at 7, that entry's base becomes 7 instead of a
    // second one being added. An entry whose `push` is set does not match the conflict target, so
    // it is not rewritten.
    auto queued = c.execute(
        "INSERT INTO sync_outbox (workspace, kind, id, base) VALUES (?, ?, ?, ?)\n"
        "ON CONFLICT (workspace, kind, id) WHERE push IS NULL\n"
        "DO UPDATE SET base = excluded.base",
        {d.workspace, kind, id, d.revision});
    if (!queued) return db(queued.error());
  } else {
    // A null pointer passes on that the server has no such document.
    auto applied = outbox::apply_pulled(tx, d.workspace, d.kind, d.id, theirs.is_null() ? nullptr : &theirs);
    if (!applied) return std::unexpected(applied.error());
    // The revision is recorded only when the server's copy was really applied. When it was not,
    // the conflict is still settled below.
    if (*applied) {
      if (auto recorded = outbox::record_revision(tx, d.workspace, d.kind, id, d.revision, base); !recorded)
        return recorded;
    }
    // The local edit has been given up, so its waiting entry must go too, or it would remain
    // queued against the copy just taken. Entries with `push` set are left alone.
    auto dropped = c.execute(
        "DELETE FROM sync_outbox\n"
        "WHERE workspace = ? AND kind = ? AND id = ? AND push IS NULL",
        {d.workspace, kind, id});
    if (!dropped) return db(dropped.error());
    // The copy is written in the same transaction as the server's version, so the user's content
    // cannot be replaced without the copy being kept.
    if (const auto* both = std::get_if<TakeTheirsAndCopy>(&d.plan)) {
      outbox::Document copy = both->copy.collection()
                                  ? outbox::Document(*both->copy.collection())
                                  : outbox::Document(*both->copy.environment());
      const Uuid copy_id = both->copy.collection() ? both->copy.collection()->id
                                                   : both->copy.environment()->id;
      if (auto stored = outbox::store_document(tx, d.workspace, copy); !stored) return stored;
      // The copy has a new id and is unknown to the server, so it needs an outbox entry of its
      // own.
      auto queued = outbox::enqueue_edit(tx, d.workspace, kind, copy_id);
      if (!queued) return std::unexpected(queued.error());
    }
  }
  // Both outcomes end here. The conflict row goes in the same commit as the documents and the
  // outbox, and every earlier return skips that commit, so a failed step leaves the conflict to be
  // chosen again.
  auto settled = c.execute("DELETE FROM sync_conflicts WHERE workspace = ? AND kind = ? AND id = ?",
                           {d.workspace, kind, id});
  if (!settled) return db(settled.error());
  if (auto done = tx.commit(); !done) return db(done.error());
  return {};
}

// The names of the workspace's documents of `kind`.
api_runtime::Future<std::expected<std::vector<std::string>, CommandError>> names_of(const App& app,
                                                                                    DocumentKind kind) {
  std::vector<std::string> out;
  if (kind == DocumentKind::collection) {
    auto listing = app.store.collections();
    auto rows = co_await std::move(listing);
    if (!rows) co_return std::unexpected(CommandError::from_store(rows.error()));
    for (auto& row : *rows) out.push_back(std::move(row.name));
  } else {
    auto listing = app.store.environment_documents();
    auto rows = co_await std::move(listing);
    if (!rows) co_return std::unexpected(CommandError::from_store(rows.error()));
    for (auto& row : *rows) out.push_back(std::move(row.name));
  }
  co_return out;
}

}  // namespace

// The comparison is exact, including case. For "Shop" with "Shop (my copy)" and "Shop (my copy) 2"
// taken, the first name fails, n = 2 fails and n = 3 returns "Shop (my copy) 3". The loop ends
// because `taken` is finite.
std::string copy_name(std::string_view name, const std::vector<std::string>& taken) {
  const std::string first = fmt::format("{} (my copy)", name);
  const auto is_taken = [&](const std::string& candidate) {
    return std::ranges::find(taken, candidate) != taken.end();
  };
  if (!is_taken(first)) return first;
  for (std::uint64_t n = 2;; ++n) {
    std::string numbered = fmt::format("{} {}", first, n);
    if (!is_taken(numbered)) return numbered;
  }
}

// Reads the conflict, checks that the caller's choice still fits it, makes a plan without touching
// the documents, then writes that plan in one transaction. Planning awaits other work, so the
// state may change meanwhile; write_resolution therefore checks the revisions again. Cleaning up
// handles and announcing the change wait until the commit has succeeded.
api_runtime::Future<std::expected<void, CommandError>> resolve(const App& app, DocumentKind kind,
                                                              Uuid id, std::uint64_t revision,
                                                              Choice choice) {
  const std::string workspace = app.store.workspace_key();
  auto reading = read_conflicted(app, workspace, kind, id);
  auto read = co_await std::move(reading);
  if (!read) co_return std::unexpected(std::move(read.error()));
  Conflicted conflicted = std::move(*read);
  const std::string name = conflicted.name().value_or("");
  // A server deletion is a JSON null and passes this check; only a copy that has not arrived is
  // refused.
  if (!conflicted.theirs)
    co_return std::unexpected(refusal(
        CommandErrorKind::conflict,
        fmt::format("The server's copy of {} hasn't arrived yet. Choose once it has synced.", name)));
  // The sign is tested before the cast: -1 would turn into 18446744073709551615 and could equal a
  // caller's unsigned value.
  if (conflicted.revision < 0 || static_cast<std::uint64_t>(conflicted.revision) != revision)
    co_return std::unexpected(refusal(
        CommandErrorKind::conflict,
        fmt::format("{} changed on the server again. Compare it again before choosing.", name)));
  // Taking theirs needs no reading of it: a copy this build cannot read is set aside by the
  // write, as a pull sets it aside, instead of blocking the choice.
  std::expected<Sides, StoreError> sides = Sides{};
  if (choice == Choice::theirs) {
    // Our side is still read, because its secret handles are needed for the cleanup after the
    // commit. `base` and `theirs` stay empty on this path.
    auto mine = read_side(kind, conflicted.mine);
    if (!mine) sides = std::unexpected(std::move(mine.error()));
    else sides->mine = std::move(*mine);
  } else {
    sides = Sides::of(conflicted);
  }
  if (!sides) co_return std::unexpected(CommandError::from_store(sides.error()));

  // Returns a pointer into `sides`, or null for a side that has no document.
  const auto side = [](const std::optional<Document>& s) { return s ? &*s : nullptr; };
  // Starts as TakeTheirs, so that choice needs no further planning; the other two replace the plan
  // below.
  Decided decided{workspace,
                  kind,
                  id,
                  fmt::format("{} {}", kind == DocumentKind::collection ? "Collection" : "Environment", name),
                  conflicted.revision,
                  conflicted.local,
                  conflicted.theirs,
                  TakeTheirs{}};
  // Handles made for an environment's copy before the transaction. The database cannot roll them
  // back, so each failure after their creation has to forget them; the list stays empty for other
  // plans.
  std::vector<std::string> created;
  switch (choice) {
    case Choice::mine: {
      // Without a base there is no telling which side changed a field. That matters only when both
      // sides still have a document, so a deletion on either side goes on without one.
      if (!sides->base && sides->mine && sides->theirs)
        co_return std::unexpected(refusal(
            CommandErrorKind::conflict,
            fmt::format("{} last synced before this version kept the server's copy, so keeping "
                        "yours would undo the server's other changes. Keep the server's copy or "
                        "both instead.",
                        name)));
      auto kept = api_sync::merge::keep_mine(side(sides->base), side(sides->mine), side(sides->theirs));
      if (!kept)
        co_return std::unexpected(CommandError::from_store(
            StoreError::document(api_core::json::Error(kept.error().message()))));
      decided.plan = Write{std::move(*kept)};
      break;
    }
    case Choice::theirs: break;
    case Choice::both: {
      if (!sides->mine)
        co_return std::unexpected(refusal(
            CommandErrorKind::invalid,
            fmt::format("{} was deleted here, so there is no copy to keep.", name)));
      auto naming = names_of(app, kind);
      auto taken = co_await std::move(naming);
      if (!taken) co_return std::unexpected(std::move(taken.error()));
      if (const auto* mine = sides->mine->collection()) {
        tree::Collection copy = *mine;
        copy.id = Uuid::new_v4();
        copy.workspace = *Uuid::parse(workspace);
        for (auto& folder : copy.folders) {
          folder.id = Uuid::new_v4();
          commands::collections::renew_ids(folder);
        }
        // Requests directly under the collection are in no folder, so the loop above does not
        // reach them.
        for (auto& request : copy.requests) fresh_request_ids(request);
        copy.name = copy_name(mine->name, *taken);
        decided.plan = TakeTheirsAndCopy{Document(std::make_shared<const tree::Collection>(std::move(copy)))};
      } else {
        Environment copy = *sides->mine->environment();
        copy.name = copy_name(copy.name, *taken);
        auto copying = commands::workspaces::copied(app, std::move(copy), Uuid::new_v4());
        auto made = co_await std::move(copying);
        // Taken over before the result is checked, since a failed copy may already have created
        // some handles.
        created = std::move(made.created);
        if (!made.environment) {
          auto forgetting = commands::workspaces::forget_handles(app, std::move(created));
          co_await std::move(forgetting);
          co_return std::unexpected(std::move(made.environment.error()));
        }
        decided.plan = TakeTheirsAndCopy{Document(std::move(*made.environment))};
      }
      break;
    }
  }

  // Worked out now because `decided` is moved into the lambda below and cannot be read afterwards.
  std::optional<DocumentKey> copy_key;
  if (const auto* both = std::get_if<TakeTheirsAndCopy>(&decided.plan)) {
    copy_key = both->copy.collection() ? DocumentKey{DocumentKind::collection, both->copy.collection()->id}
                                       : DocumentKey{DocumentKind::environment, both->copy.environment()->id};
  }
  store::probe("sync-conflict-planned");
  // An immediate transaction takes SQLite's write lock at the start, so no other writer can get
  // between the repeated reads and the writes. The outer result carries database failures, the
  // inner one a refusal by write_resolution.
  auto writing = app.store.pool().run([decided = std::move(decided)](api_sql::Connection& c) -> Written {
    auto tx = api_sql::Transaction::begin_immediate(c);
    if (!tx) return std::unexpected(tx.error());
    return write_resolution(*tx, decided);
  });
  auto written = co_await std::move(writing);
  std::optional<CommandError> failure;
  if (!written) failure = CommandError::from_store(StoreError::database(written.error()));
  else if (!*written) failure = CommandError::from_store(written->error());
  if (failure) {
    auto forgetting = commands::workspaces::forget_handles(app, std::move(created));
    co_await std::move(forgetting);
    co_return std::unexpected(std::move(*failure));
  }
  app.store.notify_changes();

  // Handles the resolved environment no longer uses are this device's to delete, now that the
  // commit no longer needs them.
  if (const auto* mine = sides->mine ? sides->mine->environment() : nullptr) {
    // Reads back what was stored instead of trusting the plan, since the write may have adjusted
    // the environment or set the server's copy aside.
    auto looking = app.store.environment(id);
    auto stored = co_await std::move(looking);
    if (!stored) co_return std::unexpected(CommandError::from_store(stored.error()));
    std::vector<std::string> dropped;
    // An environment that no longer exists keeps nothing, so all of its own handles are dropped.
    // If ours used a and b, both its own, and the stored one uses b, only a is forgotten.
    const auto kept = *stored ? secret_handles(**stored) : std::vector<std::string>{};
    // Only the environment's own handles: any other names an entry this copy never wrote.
    for (auto& handle : secret_handles(*mine))
      if (store::environments::is_own_handle(id, handle) &&
          std::ranges::find(kept, handle) == kept.end())
        dropped.push_back(std::move(handle));
    auto forgetting = commands::workspaces::forget_handles(app, std::move(dropped));
    co_await std::move(forgetting);
  }

  DocumentsChanged changed{*Uuid::parse(workspace), {DocumentKey{kind, id}}};
  if (copy_key) changed.documents.push_back(*copy_key);
  app.sync_engine->shared->send(SyncEvent(std::move(changed)));
  co_return std::expected<void, CommandError>{};
}

}  // namespace api_app::sync::conflicts
