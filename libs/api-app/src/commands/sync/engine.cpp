// The engine's shared status, the readers of the sync wire and the publication of a workspace's
// status.

#include <algorithm>
#include <charconv>
#include <limits>
#include <random>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "api_app/app.hpp"
#include "api_app/commands/account.hpp"
#include "api_app/store/outbox.hpp"
#include "api_app/sync/engine.hpp"
#include "api_runtime/broadcast.hpp"
#include "api_sql/pool.hpp"

namespace api_app::sync {

namespace {

// A null object: callers can use the secrets interface without testing for its presence. settle
// answers with no text, which a sync cycle takes as nothing standing in the way.
class NoSharedSecrets final : public SharedSecrets {
 public:
  void forget() const override {}
  api_runtime::Future<void> rotate_waiting(const App&, Uuid) const override { co_return; }
  api_runtime::Future<std::optional<std::string>> settle(const App&, Uuid) const override {
    co_return std::nullopt;
  }
  api_runtime::Future<void> deliver_lacking(const App&, Uuid) const override { co_return; }
};

// A JSON integer that is not negative.
std::optional<std::uint64_t> unsigned_of(const nlohmann::json& value) {
  // The parser stores non-negative integers as unsigned; the signed branch serves values built in
  // code. So 7 is accepted, while -1, 7.0 and "7" give nullopt.
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(value.get<std::int64_t>());
  return std::nullopt;
}

// The pointer refers into the object, so it is good only while the object lives and the member is
// not erased. A member holding JSON null is found and returned; only a missing one gives nullptr.
const nlohmann::json* member(const nlohmann::json& object, std::string_view name) {
  const auto found = object.find(name);
  return found == object.end() ? nullptr : &*found;
}

// The reason as the person reads it: the first character upper-cased, a full stop at the end.
std::string sentence(std::string_view reason) {
  std::string out;
  if (!reason.empty()) {
    std::int32_t at = 0;
    UChar32 first = 0;
    // U8_NEXT moves `at` past the first character and sets `first` negative when the bytes are not
    // valid UTF-8; the reason is then kept as it came. Upper-casing works on a string because one
    // character may become several, as ß becomes SS.
    U8_NEXT(reinterpret_cast<const std::uint8_t*>(reason.data()), at,
            static_cast<std::int32_t>(reason.size()), first);
    if (first >= 0) {
      icu::UnicodeString(first).toUpper().toUTF8String(out);
      out.append(reason.substr(static_cast<std::size_t>(at)));
    } else {
      out.assign(reason);
    }
  }
  // An empty reason comes out as a single full stop.
  if (!out.ends_with('.')) out.push_back('.');
  return out;
}

}  // namespace

std::shared_ptr<const SharedSecrets> no_shared_secrets() {
  static const auto none = std::make_shared<const NoSharedSecrets>();
  return none;
}

// The enum's value is the index, so the words must stay in the order of State's enumerators, and a
// new state needs its word here.
std::string_view state_text(State state) {
  static constexpr std::string_view words[] = {"syncing", "idle", "offline", "stopped",
                                               "update_required"};
  return words[static_cast<std::size_t>(state)];
}

Shared::Shared(std::shared_ptr<const api_runtime::Broadcast<SyncEvent>> events)
    : events_(std::move(events)) {
  status_.state = State::idle;
}

// Comparing, storing and sending happen under one lock, so events go out in the order in which
// statuses were stored. A status equal to the last one sends nothing.
void Shared::publish(Status status) {
  std::lock_guard lock(mutex_);
  if (status == status_) return;
  status_ = status;
  if (events_) (void)events_->send(SyncEvent(StatusChanged{std::move(status)}));
}

// Works like publish, but only for the task whose number is the current one. After replace has
// handed out number 5, a task still holding 4 can no longer overwrite the status of its successor.
void Shared::publish_as(std::uint64_t task, Status status) {
  std::lock_guard lock(mutex_);
  if (task != current_ || status == status_) return;
  status_ = status;
  if (events_) (void)events_->send(SyncEvent(StatusChanged{std::move(status)}));
}

// Makes the number handed out earlier stale and returns the new one for the task that takes over.
std::uint64_t Shared::replace() {
  std::lock_guard lock(mutex_);
  return ++current_;
}

Status Shared::status() const {
  std::lock_guard lock(mutex_);
  return status_;
}

void Shared::send(SyncEvent event) const {
  if (events_) (void)events_->send(std::move(event));
}

std::shared_ptr<const Engine> Engine::make_default(
    std::shared_ptr<const api_runtime::Broadcast<SyncEvent>> events) {
  auto engine = std::make_shared<Engine>();
  engine->following = std::make_shared<Following>();
  engine->shared = std::make_shared<Shared>(std::move(events));
  auto random = std::make_shared<std::mutex>();
  auto generator = std::make_shared<std::mt19937_64>(std::random_device{}());
  // Both ends are included, so draw(1) gives 0 or 1. The generator changes with each draw and is
  // not thread-safe, hence the lock; copies of the function share the generator and the lock
  // through the captured pointers.
  engine->draw = [random, generator](std::uint64_t most) {
    std::lock_guard lock(*random);
    return std::uniform_int_distribution<std::uint64_t>(0, most)(*generator);
  };
  engine->secrets = no_shared_secrets();
  return engine;
}

Ended no_such_workspace() { return Gone{std::string(kNoSuchWorkspace)}; }

// Maps a reply with an unwelcome status to the end of a run. A 404 means that the workspace is
// gone; other statuses are put into words by the account code, which needs the server's address,
// so failing to find that address ends the run with its own message.
api_runtime::Future<Ended> rejected(const App& app, commands::account::Reply reply) {
  if (reply.status == 404) co_return no_such_workspace();
  auto looking = commands::account::signed_in_server(app);
  auto server = co_await std::move(looking);
  if (!server) co_return Interrupted{server.error().message()};
  co_return Interrupted{commands::account::refused(*server, reply).message()};
}

// --- the wire ------------------------------------------------------------------------------

std::optional<SyncedDocument> key_of(const nlohmann::json& value) {
  if (!value.is_object()) return std::nullopt;
  const auto* kind = member(value, "kind");
  const auto* id = member(value, "id");
  if (!kind || !kind->is_string() || !id || !id->is_string()) return std::nullopt;
  auto named = store::outbox::kind_named(kind->get_ref<const std::string&>());
  if (!named) return std::nullopt;
  auto parsed = Uuid::parse(id->get_ref<const std::string&>());
  if (!parsed) return std::nullopt;
  return SyncedDocument{*named, *parsed};
}

// A change needs a readable key, sequence and revision. A missing document and a JSON null both
// leave the document pointer null, which the pull treats as a deletion.
std::optional<Change> read_change(const nlohmann::json& element) {
  if (!element.is_object()) return std::nullopt;
  const auto* key = member(element, "key");
  const auto* sequence = member(element, "sequence");
  const auto* revision = member(element, "revision");
  if (!key || !sequence || !revision) return std::nullopt;
  auto read_key = key_of(*key);
  if (!read_key) return std::nullopt;
  auto read_sequence = unsigned_of(*sequence);
  if (!read_sequence) return std::nullopt;
  auto read_revision = unsigned_of(*revision);
  if (!read_revision) return std::nullopt;
  Change change{*read_key, *read_sequence, *read_revision, nullptr};
  if (const auto* document = member(element, "document"); document && !document->is_null())
    change.document = std::make_shared<const nlohmann::json>(*document);
  return change;
}

// One unreadable change rejects the whole page, so a caller cannot move past a change it did not
// understand.
std::optional<Page> read_page(std::string_view body, std::uint64_t since) {
  auto value = nlohmann::json::parse(body, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return std::nullopt;
  // Casting const away is allowed because value itself is a non-const local; the elements are
  // altered below.
  auto* changes = const_cast<nlohmann::json*>(member(value, "changes"));
  if (!changes || !changes->is_array()) return std::nullopt;
  Page page;
  page.changes.reserve(changes->size());
  for (auto& element : *changes) {
    if (!element.is_object()) return std::nullopt;
    // The document moves into the change rather than being copied: pages carry whole documents.
    nlohmann::json document = nullptr;
    if (auto found = element.find("document"); found != element.end()) document = std::move(*found);
    // Taken out before read_change runs, since that function would otherwise make a document of
    // the moved-from member. The real one is attached after the key and numbers have been read.
    element.erase("document");
    auto change = read_change(element);
    if (!change) return std::nullopt;
    if (!document.is_null()) change->document = std::make_shared<const nlohmann::json>(std::move(document));
    page.changes.push_back(std::move(*change));
  }
  // A missing or unusable next leaves the position where the request started: with since 40 and
  // next given as the string "41", the page says 40.
  page.next = since;
  if (const auto* next = member(value, "next")) page.next = unsigned_of(*next).value_or(since);
  // Anything but a JSON true counts as no more, which ends the caller's loop.
  if (const auto* more = member(value, "more")) page.more = more->is_boolean() && more->get<bool>();
  return page;
}

std::optional<std::uint64_t> notify_sequence(std::string_view text) {
  auto value = nlohmann::json::parse(text, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return std::nullopt;
  const auto* sequence = member(value, "sequence");
  if (!sequence) return std::nullopt;
  return unsigned_of(*sequence);
}

// "applied" and "unchanged" give the same outcome, as both leave nothing to settle. Unknown words
// are refused rather than guessed at. Conflicts are kept as JSON text, with "null" when the server
// named none.
std::optional<Answer> answered(const nlohmann::json& element) {
  if (!element.is_object()) return std::nullopt;
  const auto* key = member(element, "key");
  const auto* revision = member(element, "revision");
  const auto* outcome = member(element, "outcome");
  if (!key || !revision || !outcome || !outcome->is_string()) return std::nullopt;
  auto read_key = key_of(*key);
  auto read_revision = unsigned_of(*revision);
  if (!read_key || !read_revision) return std::nullopt;
  Answer answer{*read_key, *read_revision, Outcome::applied, {}};
  const auto& text = outcome->get_ref<const std::string&>();
  if (text == "applied" || text == "unchanged") {
    answer.outcome = Outcome::applied;
  } else if (text == "merged") {
    answer.outcome = Outcome::merged;
  } else if (text == "conflict") {
    answer.outcome = Outcome::conflict;
    const auto* conflicts = member(element, "conflicts");
    answer.conflicts = conflicts ? conflicts->dump() : "null";
  } else {
    return std::nullopt;
  }
  return answer;
}

// The number of answers must equal the number of writes sent, and each must be readable; otherwise
// the whole reply is refused, so no write is left without an answer unnoticed.
std::optional<std::vector<Answer>> read_answers(std::string_view body, std::size_t writes) {
  auto value = nlohmann::json::parse(body, nullptr, false);
  if (value.is_discarded() || !value.is_object()) return std::nullopt;
  const auto* results = member(value, "results");
  if (!results || !results->is_array() || results->size() != writes) return std::nullopt;
  std::vector<Answer> out;
  out.reserve(writes);
  for (const auto& element : *results) {
    auto answer = answered(element);
    if (!answer) return std::nullopt;
    out.push_back(std::move(*answer));
  }
  return out;
}

// Finds the one write a refusal is about. For a detail of "write 3: name is empty", the place is
// 3, counted from one, so the result is the third key with the reason "Name is empty."
std::optional<RefusedWrite> refused_write(const std::vector<SyncedDocument>& keys,
                                          std::uint16_t status, const nlohmann::json& body) {
  if (body.is_object()) {
    const auto* detail = member(body, "detail");
    if (detail && detail->is_string()) {
      std::string_view text = detail->get_ref<const std::string&>();
      constexpr std::string_view lead = "write ";
      // Searching before the prefix is checked does no harm: a text shorter than the prefix gives
      // npos.
      const auto colon = text.find(": ", lead.size());
      if (text.starts_with(lead) && colon != std::string_view::npos) {
        std::string_view place = text.substr(lead.size(), colon - lead.size());
        if (place.starts_with('+')) place.remove_prefix(1);
        std::size_t at = 0;
        const auto [end, ec] = std::from_chars(place.data(), place.data() + place.size(), at);
        // The whole place must be digits, after at most one leading plus sign. "3a", an empty
        // place and a number too large for size_t all fail, and the range test below then keeps 0
        // and numbers past the last key from indexing the list.
        const bool whole = !place.empty() && ec == std::errc{} && end == place.data() + place.size() &&
                           std::ranges::all_of(place, [](char c) { return c >= '0' && c <= '9'; });
        if (whole && at >= 1 && at <= keys.size())
          return RefusedWrite{keys[at - 1], sentence(text.substr(colon + 2))};
      }
    }
  }
  // A body that is too large can be blamed on a document only when it was sent alone; with two or
  // more keys the result is nullopt and the caller has to decide.
  if (status == 413 && keys.size() == 1) return RefusedWrite{keys.front(), std::string(kTooLarge)};
  return std::nullopt;
}

// --- the status ----------------------------------------------------------------------------

namespace {

struct Records {
  std::vector<SyncedDocument> pending;
  std::uint32_t conflicts = 0;
  std::vector<RefusedDocument> refused;
};

// Gathers pending, conflicts and refused for one workspace; a failure in any of the three queries
// fails the whole reading.
std::expected<Records, store::StoreError> read_records(api_sql::Connection& c,
                                                       const std::string& workspace) {
  using store::StoreError;
  Records out;
  // A row callback can return only a database error, so a key's StoreError is carried out through
  // this variable. It has to be looked at before the query's own result, which by then holds just
  // the placeholder decode error.
  std::optional<StoreError> bad;
  // Grouping lists each document once, ordered by its earliest queued write: positions 1 for A, 2
  // for B and 3 for A give A, B.
  auto pending = c.query(
      "SELECT kind, id FROM sync_outbox WHERE workspace = ? GROUP BY kind, id ORDER BY min(position)",
      {workspace}, [&](const api_sql::Row& row) -> std::expected<void, api_sql::Error> {
        auto key = store::outbox::read_key(row);
        if (!key) {
          bad = key.error();
          return std::unexpected(api_sql::Error::decode(""));
        }
        out.pending.push_back(*key);
        return {};
      });
  if (bad) return std::unexpected(*bad);
  if (!pending) return std::unexpected(StoreError::database(pending.error()));
  auto counted = c.query("SELECT count(*) FROM sync_conflicts WHERE workspace = ?", {workspace},
                         [&](const api_sql::Row& row) -> std::expected<void, api_sql::Error> {
                           auto n = row.int64(0);
                           if (!n) return std::unexpected(n.error());
                           // Clamped, so a count outside 32 bits shows as the largest value
                           // instead of wrapping round.
                           out.conflicts = *n < 0 || *n > std::numeric_limits<std::uint32_t>::max()
                                               ? std::numeric_limits<std::uint32_t>::max()
                                               : static_cast<std::uint32_t>(*n);
                           return {};
                         });
  if (!counted) return std::unexpected(StoreError::database(counted.error()));
  // At most one of the two joins can match, since each demands its own kind. A refused document
  // that is no longer stored still gets its row, with no name.
  auto refused = c.query(
      "SELECT r.kind, r.id, r.reason, COALESCE(c.name, e.name) FROM sync_refused r\n"
      "LEFT JOIN collections c ON r.kind = 'collection' AND c.workspace = r.workspace AND c.id = r.id\n"
      "LEFT JOIN environments e ON r.kind = 'environment' AND e.workspace = r.workspace AND e.id = r.id\n"
      "WHERE r.workspace = ? ORDER BY r.kind, r.id",
      {workspace}, [&](const api_sql::Row& row) -> std::expected<void, api_sql::Error> {
        auto key = store::outbox::read_key(row);
        if (!key) {
          bad = key.error();
          return std::unexpected(api_sql::Error::decode(""));
        }
        auto reason = row.text(2);
        if (!reason) return std::unexpected(reason.error());
        auto name = row.optional_text(3);
        if (!name) return std::unexpected(name.error());
        out.refused.push_back(RefusedDocument{key->kind, key->id, std::move(*name), std::move(*reason)});
        return {};
      });
  if (bad) return std::unexpected(*bad);
  if (!refused) return std::unexpected(StoreError::database(refused.error()));
  return out;
}

}  // namespace

// Reads the lists from the store at the time of the call, then publishes them with the given state
// and error. Call it after the writes it should show have been committed.
api_runtime::Future<void> publish_status(const App& app, Uuid workspace, State state,
                                         std::optional<std::string> error, const Health& health) {
  const bool read_only = health.read_only;
  auto reading = app.store.pool().run(
      [key = workspace.to_string()](api_sql::Connection& c)
          -> std::expected<std::expected<Records, store::StoreError>, api_sql::Error> {
        return read_records(c, key);
      });
  auto read = co_await std::move(reading);
  Records records;
  // A status that cannot be read still says where sync stands; its lists wait for the next one.
  if (read && *read) records = std::move(**read);
  Status status;
  status.workspace = workspace;
  status.state = state;
  status.pending = std::move(records.pending);
  status.conflicts = records.conflicts;
  status.refused = std::move(records.refused);
  status.read_only = read_only;
  status.error = std::move(error);
  app.sync_engine->publish(std::move(status));
}

}  // namespace api_app::sync
