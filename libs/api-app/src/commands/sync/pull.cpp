// One run of the sync client: the notify socket or long polling, sync cycles, and the pull of the
// change log with each change applied in its own transaction.

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "api_app/app.hpp"
#include "api_app/commands/account.hpp"
#include "api_app/store/migrations.hpp"
#include "api_app/store/outbox.hpp"
#include "api_app/store/probe.hpp"
#include "api_app/store/store.hpp"
#include "api_app/sync/engine.hpp"
#include "api_protocols/websocket/exchange.hpp"
#include "api_sql/pool.hpp"

namespace api_app::sync {

namespace {

namespace account = commands::account;
namespace outbox = store::outbox;
namespace ws = api_protocols::websocket;
using store::StoreError;
using namespace boost::asio::experimental::awaitable_operators;

// How a failed account call ends a run.
Ended ended_by(const account::Outcome& outcome) {
  if (std::holds_alternative<account::Unreachable>(outcome)) return Offline{};
  const auto* error = account::outcome_error(outcome);
  if (error && error->kind() == error::CommandErrorKind::update_required)
    return UpdateRequired{error->message()};
  return Interrupted{error ? error->message() : std::string()};
}
// An error about the client being too old gets its own ending; every other error becomes
// Interrupted with its message.
Ended ended_by(const error::CommandError& error) {
  if (error.kind() == error::CommandErrorKind::update_required) return UpdateRequired{error.message()};
  return Interrupted{error.message()};
}

std::string unreadable_changes() { return fmt::format(fmt::runtime(kUnreadable), "changes"); }

// The two parts are not exclusive: changed lists what was altered before a failure stopped the
// page.
struct Applied {
  std::vector<SyncedDocument> changed;
  std::optional<StoreError> failure;
};

std::expected<void, StoreError> db_fail(const api_sql::Error& e) {
  return std::unexpected(StoreError::database(e));
}

// One change in its own transaction; whether the document changed locally.
std::expected<bool, StoreError> apply_one(api_sql::Connection& c, const std::string& workspace,
                                          const Change& change) {
  // An immediate transaction takes SQLite's write lock at the start, so no other connection can
  // write between the checks below and the write that rests on them.
  auto tx = api_sql::Transaction::begin_immediate(c);
  if (!tx) return std::unexpected(StoreError::database(tx.error()));
  // The cursor moves in the same transaction as the document, so a crash can neither skip a change
  // nor count it without its effect. It comes before the branches, so each path that commits, even
  // one that stores nothing, moves past the change.
  auto moved = c.execute(
      "INSERT INTO sync_cursors (workspace, sequence) VALUES (?, ?)\n"
      "ON CONFLICT (workspace) DO UPDATE SET sequence = excluded.sequence",
      {workspace, static_cast<std::int64_t>(change.sequence)});
  if (!moved) return std::unexpected(StoreError::database(moved.error()));
  store::probe("pulled-cursor-moved");
  const std::string kind(outbox::kind_text(change.key.kind));
  const std::string id = change.key.id.to_string();
  const auto commit = [&]() -> std::expected<void, StoreError> {
    if (auto done = tx->commit(); !done) return db_fail(done.error());
    return {};
  };
  // Globals stays local in every workspace.
  if (change.key.kind == DocumentKind::environment && id == store::GLOBALS_ID) {
    // Committed although nothing is stored, or the cursor would stay put and the same change would
    // be fetched again.
    if (auto done = commit(); !done) return std::unexpected(done.error());
    return false;
  }
  // A deletion is stored as the text "null", not as SQL NULL, which keeps "deleted on the server"
  // apart from "no server copy yet".
  const std::string text = change.document ? change.document->dump() : std::string("null");
  auto refreshed = c.execute(
      "UPDATE sync_conflicts SET revision = ?, theirs = ?\n"
      "WHERE workspace = ? AND kind = ? AND id = ?",
      {static_cast<std::int64_t>(change.revision), text, workspace, kind, id});
  if (!refreshed) return std::unexpected(StoreError::database(refreshed.error()));
  // The document is already in conflict: only the server's side of it is renewed and the local
  // document is left alone. The answer is still true, so listeners are told and can draw the
  // conflict afresh.
  if (*refreshed > 0) {
    if (auto done = commit(); !done) return std::unexpected(done.error());
    return true;
  }
  // Queued or refused local writes mean that the person's version has not reached the server;
  // storing the pulled one would overwrite it.
  bool local_work = false;
  auto looked = c.query(
      "SELECT 1 FROM sync_outbox WHERE workspace = ?1 AND kind = ?2 AND id = ?3\n"
      "UNION ALL SELECT 1 FROM sync_refused WHERE workspace = ?1 AND kind = ?2 AND id = ?3\n"
      "LIMIT 1",
      {workspace, kind, id}, [&](const api_sql::Row&) -> std::expected<void, api_sql::Error> {
        local_work = true;
        return {};
      });
  if (!looked) return std::unexpected(StoreError::database(looked.error()));
  std::optional<std::int64_t> recorded;
  auto read = c.query("SELECT revision FROM sync_revisions WHERE workspace = ? AND kind = ? AND id = ?",
                      {workspace, kind, id}, [&](const api_sql::Row& row) -> std::expected<void, api_sql::Error> {
                        auto v = row.int64(0);
                        if (!v) return std::unexpected(v.error());
                        recorded = *v;
                        return {};
                      });
  if (!read) return std::unexpected(StoreError::database(read.error()));
  // A revision already held is not applied again: with 7 recorded, an incoming 6 or 7 is skipped
  // and 8 goes on. A negative recorded value is kept out of the comparison, as the cast would turn
  // it into a huge number.
  if (local_work || (recorded && *recorded >= 0 &&
                     static_cast<std::uint64_t>(*recorded) >= change.revision)) {
    if (auto done = commit(); !done) return std::unexpected(done.error());
    return false;
  }
  auto stored = outbox::apply_pulled(*tx, workspace, change.key.kind, change.key.id, change.document.get());
  if (!stored) return std::unexpected(stored.error());
  // The revision is recorded only when the document was stored, and in the same transaction, so
  // the two cannot disagree. For a deletion no text is kept.
  if (*stored) {
    std::optional<std::string> kept;
    if (change.document) kept = text;
    if (auto r = outbox::record_revision(*tx, workspace, change.key.kind, id,
                                         static_cast<std::int64_t>(change.revision), std::move(kept));
        !r)
      return std::unexpected(r.error());
  }
  store::probe("pulled-document-written");
  if (auto done = commit(); !done) return std::unexpected(done.error());
  store::probe("pulled-committed");
  return *stored;
}

// Stops at the first failure, since going on would move the cursor past the change that failed.
// Each earlier change has its own commit and stays.
Applied apply_changes(api_sql::Connection& c, const std::string& workspace, const Page& page) {
  Applied out;
  for (const auto& change : page.changes) {
    auto one = apply_one(c, workspace, change);
    if (!one) {
      out.failure = std::move(one.error());
      return out;
    }
    if (*one) out.changed.push_back(change.key);
  }
  return out;
}

// Without a row the cursor is 0, so the first pull of a workspace asks for everything since 0.
std::expected<std::uint64_t, StoreError> read_cursor(api_sql::Connection& c, const std::string& workspace) {
  std::uint64_t cursor = 0;
  auto r = c.query("SELECT sequence FROM sync_cursors WHERE workspace = ?", {workspace},
                   [&](const api_sql::Row& row) -> std::expected<void, api_sql::Error> {
                     auto v = row.int64(0);
                     if (!v) return std::unexpected(v.error());
                     cursor = *v < 0 ? 0 - static_cast<std::uint64_t>(*v) : static_cast<std::uint64_t>(*v);
                     return {};
                   });
  if (!r) return std::unexpected(StoreError::database(r.error()));
  return cursor;
}

// EXISTS yields one row holding 0 or 1, so an unknown workspace and a missing permission both read
// as false rather than as an error.
std::expected<bool, StoreError> may_write(api_sql::Connection& c, const std::string& workspace) {
  bool writable = false;
  auto r = c.query(
      "SELECT EXISTS (SELECT 1 FROM workspaces w, json_each(w.permissions)\n"
      "WHERE w.id = ? AND json_each.value = 'collection:write')",
      {workspace}, [&](const api_sql::Row& row) -> std::expected<void, api_sql::Error> {
        auto v = row.int64(0);
        if (!v) return std::unexpected(v.error());
        writable = *v != 0;
        return {};
      });
  if (!r) return std::unexpected(StoreError::database(r.error()));
  return writable;
}

// Runs body on a pooled connection and folds the two error layers, the pool's and the body's own,
// into one StoreError.
template <class T, class F>
api_runtime::Future<std::expected<T, StoreError>> on_connection(const App& app, F body) {
  auto running = app.store.pool().run(
      [body = std::move(body)](api_sql::Connection& c) mutable
          -> std::expected<std::expected<T, StoreError>, api_sql::Error> { return body(c); });
  auto r = co_await std::move(running);
  if (!r) co_return std::unexpected(StoreError::database(r.error()));
  co_return std::move(*r);
}

// The notify address: the route resolved against the server, on ws or wss.
std::optional<api_core::url::Url> notify_url(const api_core::url::Url& server, const Target& target) {
  auto resolved = account::route(
      server, fmt::format("api/v1/organisations/{}/sync/{}/{}", target.organisation.to_string(),
                          target.remote.to_string(), "notify"));
  if (!resolved) return std::nullopt;
  const std::string href = resolved->href();
  const std::string& scheme = resolved->scheme();
  // The rest begins at the colon after the scheme, so putting wss or ws in front swaps only the
  // scheme and keeps host, port and path. Every scheme other than https gets ws.
  const std::string rest = href.substr(scheme.size());
  auto socket_url = api_core::url::Url::parse((scheme == "https" ? "wss" : "ws") + rest);
  if (!socket_url) return std::nullopt;
  return std::move(*socket_url);
}

// The notify request: the bearer token, the version and the protocol, no subprotocol and no
// compression, messages up to 64 MiB, every connection setting its default.
ws::Connect build_sync_request(std::string_view token) {
  ws::Connect settings;
  settings.headers = {{"Authorization", fmt::format("Bearer {}", token)},
                      {"quenlade-version", std::string(account::kAppVersion)},
                      {"quenlade-protocol", std::to_string(account::kProtocol)}};
  settings.limit = 67'108'864;
  settings.deflate = false;
  // The upgrade answer is kept for its protocol headers; frames are not recorded.
  settings.record = true;
  return settings;
}

}  // namespace

// Fetches one page and stores nothing. A wait of 0 asks for an immediate answer; a larger one is
// passed on for long polling. Any status but 200 is judged by rejected, which tells a vanished
// workspace from other refusals.
api_runtime::Future<std::expected<Page, Ended>> pull(const App& app, Uuid organisation, Uuid remote,
                                                     std::uint64_t since, std::uint64_t wait) {
  const std::string query = fmt::format("changes?since={}&limit={}&wait={}", since, 500, wait);
  auto calling = account::call_server(
      app, "GET",
      fmt::format("api/v1/organisations/{}/sync/{}/{}", organisation.to_string(), remote.to_string(), query));
  account::Outcome outcome = co_await std::move(calling);
  if (!std::holds_alternative<account::Reply>(outcome)) co_return std::unexpected(ended_by(outcome));
  auto& reply = std::get<account::Reply>(outcome);
  if (reply.status != 200) {
    auto judging = rejected(app, std::move(reply));
    Ended ended = co_await std::move(judging);
    co_return std::unexpected(std::move(ended));
  }
  auto page = read_page(reply.body, since);
  if (!page) co_return std::unexpected(Interrupted{unreadable_changes()});
  co_return std::move(*page);
}

// Takes the page by value because it moves into the work done on the connection; next is read
// before that move. The position is returned only when every change went through, so on failure
// the caller keeps its old cursor.
api_runtime::Future<std::expected<std::uint64_t, Ended>> apply(const App& app, Uuid workspace, Page page) {
  const std::uint64_t next = page.next;
  auto applying = app.store.pool().run(
      [key = workspace.to_string(), page = std::move(page)](api_sql::Connection& c)
          -> std::expected<Applied, api_sql::Error> { return apply_changes(c, key, page); });
  auto applied = co_await std::move(applying);
  if (!applied) co_return std::unexpected(Interrupted{StoreError::database(applied.error()).message()});
  // What committed before a failure is in the store: the page is told so either way.
  if (!applied->changed.empty())
    app.sync_engine->shared->send(SyncEvent(DocumentsChanged{workspace, std::move(applied->changed)}));
  if (applied->failure) co_return std::unexpected(Interrupted{applied->failure->message()});
  co_return next;
}

namespace {

// The state of one run.
struct Run {
  App app;
  Target target;
  std::shared_ptr<Health> health;
  std::uint64_t cursor = 0;
};

// One cycle: push, then pull until the log has no more. None when it completed.
api_runtime::Future<std::optional<Ended>> cycle(Run& run) {
  const App& app = run.app;
  Health& health = *run.health;
  const Uuid workspace = run.target.workspace;
  const std::string key = workspace.to_string();
  // While an update is required, the syncing state is not shown, so the earlier status stands
  // until a cycle completes.
  if (!health.update_required) {
    auto publishing = publish_status(app, workspace, State::syncing, std::nullopt, health);
    co_await std::move(publishing);
  }
  auto asking = on_connection<bool>(app, [key](api_sql::Connection& c) { return may_write(c, key); });
  auto writable = co_await std::move(asking);
  if (!writable) co_return Interrupted{writable.error().message()};
  std::optional<std::string> push_failure;
  // Pushing is skipped only when the last push found the workspace read-only and the stored
  // permissions still lack writing. Once the permission appears, the next cycle pushes again and
  // health.read_only takes the new answer.
  if (!(health.read_only && !*writable)) {
    auto pushing = push(app, workspace, run.target.organisation, run.target.remote);
    auto pushed = co_await std::move(pushing);
    if (pushed) {
      health.read_only = pushed->read_only;
    } else if (auto* interrupted = std::get_if<Interrupted>(&pushed.error())) {
      push_failure = interrupted->text.value_or(std::string());
    } else {
      co_return std::move(pushed.error());
    }
  }
  // Read from the store after the push, because the stored cursor is the one committed along with
  // the changes; the copy in Run may be older.
  auto reading = on_connection<std::uint64_t>(app, [key](api_sql::Connection& c) { return read_cursor(c, key); });
  auto cursor = co_await std::move(reading);
  if (!cursor) co_return Interrupted{cursor.error().message()};
  run.cursor = *cursor;
  for (;;) {
    auto pulling = pull(app, run.target.organisation, run.target.remote, run.cursor, 0);
    auto page = co_await std::move(pulling);
    if (!page) co_return std::move(page.error());
    // Has to be read before the page is moved into apply.
    const bool more = page->more;
    auto applying = apply(app, workspace, std::move(*page));
    auto next = co_await std::move(applying);
    if (!next) co_return std::move(next.error());
    // Each page starts where the last one ended: with the cursor at 0 and a first page whose next
    // is 500 and more is true, the second request asks for changes since 500.
    run.cursor = *next;
    if (!more) break;
  }
  if (!health.read_only) {
    auto settling = app.sync_engine->secrets->settle(app, workspace);
    auto settled = co_await std::move(settling);
    // A text from settle ends the cycle. The push failure came first and is reported in its place
    // when there is one.
    if (settled) co_return Interrupted{push_failure ? *push_failure : *settled};
  }
  // Reported only now, after the pull has run to its end. The lines below count the cycle as a
  // success, so they must not be reached with a failure outstanding.
  if (push_failure) co_return Interrupted{*push_failure};
  // Only a completed cycle resets the count of waits and clears the update flag.
  health.waits = 0;
  health.update_required = false;
  auto publishing = publish_status(app, workspace, State::idle, std::nullopt, health);
  co_await std::move(publishing);
  co_return std::nullopt;
}

// What woke a run that waits with a notify socket: a frame worth a cycle, a frame to ignore, or
// the end of the socket.
enum class Woken : std::uint8_t { cycle, ignore, ended };

// A notice starts a cycle only when it is ahead of what has been applied: at cursor 40, a frame
// with 40 is ignored and one with 41 is not. Text that cannot be read and other frames are ignored
// too; an error or a close ends the waiting.
Woken judge_frame(const std::expected<ws::Event, ws::Error>& event, std::uint64_t cursor) {
  if (!event) return Woken::ended;
  if (std::holds_alternative<ws::Close>(*event)) return Woken::ended;
  if (const auto* text = std::get_if<ws::Text>(&*event)) {
    const auto sequence = notify_sequence(text->text);
    if (sequence && *sequence > cursor) return Woken::cycle;
  }
  return Woken::ignore;
}

// Takes the store by value, so the coroutine owns its copy for as long as it waits.
api_runtime::Future<void> changed(store::Store s) { co_await s.changes(); }

// The first of `other` and the store's change signal (the second alternative). Which is tried
// first is drawn on every wait, so that when both are ready neither starves the other; the one
// that loses is abandoned.
template <class T>
api_runtime::Future<std::variant<T, std::monostate>> or_changed(const Run& run,
                                                               api_runtime::Future<T> other) {
  auto signal = changed(run.app.store);
  // Here the result already has the promised order: index 0 for other, index 1 for the signal.
  if (run.app.sync_engine->draw(1) == 0) co_return co_await (std::move(other) || std::move(signal));
  auto raced = co_await (std::move(signal) || std::move(other));
  // With the operands swapped the indexes are swapped too, so they are mapped back; callers rely
  // on index 1 meaning a local change whichever order was drawn.
  if (raced.index() == 0) co_return std::variant<T, std::monostate>(std::in_place_index<1>);
  co_return std::variant<T, std::monostate>(std::in_place_index<0>, std::move(std::get<1>(raced)));
}

// Waits with the socket until a cycle is due; Interrupted when the socket ends.
api_runtime::Future<std::optional<Ended>> wait_on_socket(Run& run, ws::Socket& socket) {
  for (;;) {
    auto racing = or_changed(run, socket.next());
    auto woke = co_await std::move(racing);
    if (woke.index() == 1) co_return std::nullopt;
    switch (judge_frame(std::get<0>(woke), run.cursor)) {
      case Woken::cycle:
        co_return std::nullopt;
      case Woken::ended:
        // There is no text here: the end of the socket carries no message for the person.
        co_return Interrupted{std::nullopt};
      case Woken::ignore:
        break;
    }
  }
}

// Long polling until a local edit asks for a cycle; a run's end when a poll fails.
api_runtime::Future<std::optional<Ended>> wait_polling(Run& run) {
  for (;;) {
    auto racing =
        or_changed(run, pull(run.app, run.target.organisation, run.target.remote, run.cursor, 25));
    auto woke = co_await std::move(racing);
    // The poll was abandoned before its page was applied, so nothing is lost: the cursor has not
    // moved and the next pull asks from the same place.
    if (woke.index() == 1) co_return std::nullopt;
    auto& page = std::get<0>(woke);
    if (!page) co_return std::move(page.error());
    auto applying = apply(run.app, run.target.workspace, std::move(*page));
    auto next = co_await std::move(applying);
    if (!next) co_return std::move(next.error());
    run.cursor = *next;
  }
}

// The socket or nothing (long polling), or how the run ends.
api_runtime::Future<std::expected<std::optional<ws::Socket>, Ended>> open_notify(const App& app,
                                                                                 const Target& target) {
  auto asking = account::access_token(app);
  auto access = co_await std::move(asking);
  if (!access) co_return std::unexpected(ended_by(access.error()));
  auto url = notify_url(access->server, target);
  if (!url) {
    account::wipe(access->token);
    co_return std::unexpected(Interrupted{std::string(kNoSyncAddress)});
  }
  // Makes at most two attempts: a first 401 leads to one more try with a renewed token, and every
  // other outcome returns.
  for (int attempt = 0;; ++attempt) {
    auto connecting = ws::connect(*url, build_sync_request(access->token));
    auto opened = co_await std::move(connecting);
    if (opened) {
      account::wipe(access->token);
      co_return std::optional<ws::Socket>(std::move(*opened));
    }
    const auto& failure = opened.error();
    if (failure.kind == ws::Error::Kind::rejected && failure.code == 401) {
      // Even the renewed token was turned down, so the account is signed out and that error ends
      // the run.
      if (attempt > 0) {
        account::wipe(access->token);
        auto signing_out = account::signed_out(app);
        error::CommandError out = co_await std::move(signing_out);
        co_return std::unexpected(ended_by(out));
      }
      // The refused token is handed over with the request for a new one, so it can be wiped only
      // after the renewal has been awaited.
      auto renewing = account::access_token(app, access->token);
      auto renewed = co_await std::move(renewing);
      account::wipe(access->token);
      if (!renewed) co_return std::unexpected(ended_by(renewed.error()));
      access = std::move(renewed);
      continue;
    }
    account::wipe(access->token);
    if (failure.kind == ws::Error::Kind::rejected && failure.code == 404)
      co_return std::unexpected(no_such_workspace());
    if (failure.kind == ws::Error::Kind::unreachable) co_return std::unexpected(Offline{});
    // The server answered or failed in some other way, for instance by rejecting the upgrade with
    // another status; sync carries on without a socket.
    co_return std::optional<ws::Socket>();
  }
}

}  // namespace

// Runs until something ends it and returns how. The order is fixed: open the socket, check the
// protocol, rotate waiting secrets, then alternate a full cycle with a wait. The parameters are
// taken by value because the coroutine suspends many times and must own what it uses.
api_runtime::Future<Ended> watch(App app, Target target, std::shared_ptr<Health> health) {
  auto opening = open_notify(app, target);
  auto opened = co_await std::move(opening);
  if (!opened) co_return std::move(opened.error());
  std::optional<ws::Socket> socket = std::move(*opened);
  if (socket) {
    std::optional<std::string> protocol;
    std::optional<std::string> oldest;
    // The first transcript entry is the answer to the upgrade. With no entry, or one of another
    // type, both protocol values stay empty and the check below gets nothing to compare.
    const auto* upgrade = socket->transcript.entries.empty()
                              ? nullptr
                              : std::get_if<api_core::protocol::Message>(&socket->transcript.entries.front());
    if (upgrade) {
      if (auto text = upgrade->payload.printable()) {
        const auto lines = ws::header_lines(*text);
        protocol = ws::header(lines, "quenlade-protocol");
        oldest = ws::header(lines, "quenlade-oldest-protocol");
      }
    }
    // Recording is needed only for that answer. Left on, the transcript would grow with each frame
    // for as long as the socket lives.
    socket->record = false;
    socket->transcript.entries.clear();
    auto server = account::server_url(target.server);
    if (server) {
      std::optional<std::string_view> p, o;
      if (protocol) p = *protocol;
      if (oldest) o = *oldest;
      // Checked before any cycle, so a client that does not fit the server ends here without
      // pushing or pulling. The views point into protocol and oldest, which outlive the call.
      if (auto fits = account::compatible(*server, p, o); !fits) co_return ended_by(fits.error());
    }
  }
  // Awaited before the first push, and before app and target are moved into the Run below.
  auto rotating = app.sync_engine->secrets->rotate_waiting(app, target.workspace);
  co_await std::move(rotating);
  Run run{std::move(app), std::move(target), std::move(health), 0};
  // The cycle comes before the first wait, so changes made while no run was active are exchanged
  // at once, and it also replaces the Run's starting cursor of 0 with the stored one.
  for (;;) {
    auto cycling = cycle(run);
    auto ended = co_await std::move(cycling);
    if (ended) co_return std::move(*ended);
    if (socket) {
      auto waiting = wait_on_socket(run, *socket);
      auto woke = co_await std::move(waiting);
      if (woke) co_return std::move(*woke);
    } else {
      auto waiting = wait_polling(run);
      auto woke = co_await std::move(waiting);
      if (woke) co_return std::move(*woke);
    }
  }
}

}  // namespace api_app::sync
