// The send history and the certificates of the local store.

#include "api_app/store/history.hpp"

#include "api_app/json_tree.hpp"
#include "api_app/store/certificates.hpp"
#include "api_app/store/collections.hpp"
#include "api_app/store/cookies.hpp"
#include "api_app/store/store.hpp"
#include "on_pool.hpp"
#include "shared.hpp"

#include <api_core/json/document.hpp>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>
#include <mutex>

namespace api_app::store {

using api_sql::Connection;
using api_sql::Row;
using SqlError = api_sql::Error;
using detail::db;
using detail::Out;
namespace body = api_core::http::body;

namespace history {

namespace {

void cut(std::vector<std::uint8_t>& bytes) {
  if (bytes.size() > kMaxStoredBody) bytes.resize(kMaxStoredBody);
}

void reduce(body::Body& b) {
  if (auto* held = std::get_if<body::Bytes>(&b)) {
    cut(held->bytes);
  } else if (auto* spool = std::get_if<body::Spool>(&b)) {
    body::Bytes kept{std::move(spool->preview)};
    cut(kept.bytes);
    b = std::move(kept);
  } else if (auto* parts = std::get_if<body::Multipart>(&b)) {
    for (auto& part : parts->parts)
      if (auto* upload = std::get_if<body::Upload>(&part.value)) upload->bytes.clear();
  }
}

std::expected<std::optional<std::string>, SqlError> optional_text(const Row& r, int i) {
  return r.optional_text(i);
}

// One table for the writer and the reader of the stored outcome.
constexpr std::string_view kOutcomeNames[] = {"response", "transport", "not_sent", "cancelled"};
static_assert(std::size(kOutcomeNames) == static_cast<std::size_t>(Outcome::cancelled) + 1);

}  // namespace

std::string_view outcome_name(Outcome outcome) {
  return kOutcomeNames[static_cast<std::size_t>(outcome)];
}

std::optional<Outcome> outcome_from_name(std::string_view name) {
  for (std::size_t i = 0; i < std::size(kOutcomeNames); ++i) {
    if (kOutcomeNames[i] == name) return static_cast<Outcome>(i);
  }
  return std::nullopt;
}

Exchange reduced(Exchange exchange) {
  reduce(exchange.request.body);
  if (exchange.authored) reduce(exchange.authored->request.body);
  if (exchange.response) reduce(exchange.response->body);
  return exchange;
}

std::int64_t stored_nanos(const api_core::time::OffsetDateTime& at) {
  cookies::Nanos128 n = cookies::nanos_of(at);
  if (n > cookies::Nanos128{std::numeric_limits<std::int64_t>::max()})
    return std::numeric_limits<std::int64_t>::max();
  if (n < cookies::Nanos128{std::numeric_limits<std::int64_t>::min()})
    return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(n);
}

std::expected<Summary, StoreError> summary(const Row& r) {
  auto id_text = r.text(0);
  if (!id_text) return db(id_text.error());
  auto id = parse_id(std::move(*id_text));
  if (!id) return std::unexpected(id.error());
  auto at = r.int64(1);
  if (!at) return db(at.error());
  auto environment = optional_text(r, 2);
  if (!environment) return db(environment.error());
  auto method = r.text(3);
  if (!method) return db(method.error());
  auto url = r.text(4);
  if (!url) return db(url.error());
  std::optional<std::uint16_t> status;
  if (!r.is_null(5)) {
    auto s = r.int64(5);
    if (!s) return db(s.error());
    if (*s < 0 || *s > 65535)
      return db(SqlError::decode(fmt::format("status {} is out of range for a 16-bit number", *s)));
    status = static_cast<std::uint16_t>(*s);
  }
  auto duration = r.int64(6);
  if (!duration) return db(duration.error());
  auto error = optional_text(r, 7);
  if (!error) return db(error.error());
  auto session = r.int64(8);
  if (!session) return db(session.error());
  auto protocol = optional_text(r, 9);
  if (!protocol) return db(protocol.error());
  std::uint64_t magnitude = *duration < 0 ? std::uint64_t(0) - static_cast<std::uint64_t>(*duration)
                                          : static_cast<std::uint64_t>(*duration);
  return Summary{*id,     datetime_from_nanos(*at), std::move(*environment), std::move(*method),
                 std::move(*url), status,            magnitude,              std::move(*error),
                 *session != 0,   std::move(*protocol)};
}

}  // namespace history

namespace {

constexpr const char* kInsertHistory =
    "INSERT INTO history (workspace, id, at, environment_name, method, url, status, duration_ms, error, session, protocol, document)\n"
    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";

// The entry's document: the exchange's own members, then "outcome" when the entry states one.
// The exchange is always written as an object with its request first, so the member goes in
// before the closing brace without reading the text back.
std::expected<std::string, StoreError> history_document(const history::Exchange& kept,
    std::optional<history::Outcome> outcome) {
  auto text = api_app::json::write_exchange(kept);
  if (!text) return std::unexpected(StoreError::document(text.error()));
  if (outcome && text->size() > 2 && text->back() == '}') {
    text->insert(text->size() - 1,
                 fmt::format(R"(,"outcome":"{}")", history::outcome_name(*outcome)));
  }
  return std::move(*text);
}

// Takes the stored outcome out of a read document, so the exchange's reader sees only its own
// members. A word this version does not know reads as none: the entry still answers, its outcome
// told from its error text as for an entry stored before outcomes were kept.
std::optional<history::Outcome> take_outcome(nlohmann::json& document) {
  if (!document.is_object()) return std::nullopt;
  auto found = document.find("outcome");
  if (found == document.end()) return std::nullopt;
  std::optional<history::Outcome> outcome;
  if (found->is_string()) outcome = history::outcome_from_name(found->get_ref<const std::string&>());
  document.erase(found);
  return outcome;
}

// The document is given as owned text, or as text in place where it outlives the insert.
api_sql::Params insert_params(std::string workspace, const history::NewEntry& entry,
                              const history::Exchange& kept, api_sql::Value document) {
  api_sql::Value status = nullptr;
  if (kept.response) status = std::int64_t{kept.response->status};
  auto duration = static_cast<std::int64_t>(
      std::min<std::uint64_t>(entry.duration_ms, std::numeric_limits<std::int64_t>::max()));
  api_sql::Params params{std::move(workspace),
                         entry.id.to_string(),
                         history::stored_nanos(entry.at),
                         entry.environment_name ? api_sql::Value(*entry.environment_name) : nullptr,
                         entry.method ? *entry.method : std::string(kept.request.method.as_str()),
                         kept.request.url,
                         status,
                         duration,
                         entry.error ? api_sql::Value(*entry.error) : nullptr,
                         std::int64_t{kept.transcript ? 1 : 0},
                         entry.protocol ? api_sql::Value(*entry.protocol) : nullptr};
  // Moved in after the list: a list's values are copied into the vector, and the document of an
  // entry with a large body runs to megabytes.
  params.emplace_back(std::move(document));
  return params;
}

}  // namespace

namespace {

// The cutoff in nanoseconds for keeping `days` days, saturated like every stored instant.
std::int64_t cutoff_nanos(std::uint64_t days) {
  __extension__ using Wide = __int128;
  Wide cutoff = Wide{detail::now_nanos()} - Wide{days > 0 ? static_cast<std::int64_t>(std::min<std::uint64_t>(
                                                                days, std::uint64_t{1} << 40))
                                                          : 0} *
                                               86400 * 1'000'000'000;
  return cutoff < Wide{std::numeric_limits<std::int64_t>::min()}
             ? std::numeric_limits<std::int64_t>::min()
             : static_cast<std::int64_t>(cutoff);
}

std::expected<std::int64_t, SqlError> count_entries(Connection& c, const std::string& key) {
  std::int64_t count = 0;
  auto counted = c.query("SELECT count(*) FROM history WHERE workspace = ?", {key},
                         [&](const Row& rw) -> std::expected<void, SqlError> {
                           auto n = rw.int64(0);
                           if (!n) return std::unexpected(n.error());
                           count = *n;
                           return {};
                         });
  if (!counted) return std::unexpected(counted.error());
  return count;
}

// What a trim left: the workspace's count after it, and how many of the entries it was to drop
// were not older than its bound (none without a bound).
struct Trimmed {
  std::int64_t count = 0;
  std::int64_t short_by = 0;
};

// The entry a trim that runs before its insert must not pass: only entries older than it by
// (at, id) are dropped, as they would be once it is written.
struct Bound {
  std::int64_t at = 0;
  std::string id;
};

// Deletes the `count` oldest entries of the workspace, or of those older than `bound`; how many.
std::expected<std::uint64_t, SqlError> drop_oldest(Connection& c, const std::string& key,
                                                   std::int64_t count, const Bound* bound) {
  if (bound == nullptr)
    return c.execute("DELETE FROM history WHERE id IN\n"
                     "(SELECT id FROM history WHERE workspace = ?1 ORDER BY at ASC, id ASC LIMIT ?2)",
                     {key, count});
  return c.execute("DELETE FROM history WHERE id IN\n"
                   "(SELECT id FROM history WHERE workspace = ?1 AND (at, id) < (?3, ?4)\n"
                   "ORDER BY at ASC, id ASC LIMIT ?2)",
                   {key, count, bound->at, bound->id});
}

// Drops what is older than `at`, then the oldest entries past the `keep` newest, given that the
// workspace held `count` entries before the age delete. Both deletes walk the workspace's
// (at, id) index from the old end and touch only the rows they remove.
Out<Trimmed> trim_counted(Connection& c, const std::string& key, std::int64_t at, std::int64_t keep,
                          std::int64_t count, const Bound* bound = nullptr) {
  auto aged = c.execute("DELETE FROM history WHERE workspace = ? AND at < ?", {key, at});
  if (!aged) return db(aged.error());
  count -= static_cast<std::int64_t>(*aged);
  if (count <= keep) return Trimmed{std::max<std::int64_t>(count, 0), 0};
  auto cut = drop_oldest(c, key, count - keep, bound);
  if (!cut) return db(cut.error());
  const auto dropped = static_cast<std::int64_t>(*cut);
  return Trimmed{count - dropped, count - keep - dropped};
}

// The trim with the workspace counted first: for a trim asked for on its own.
Out<void> trim(Connection& c, const std::string& key, std::int64_t at, std::int64_t keep) {
  auto count = count_entries(c, key);
  if (!count) return db(count.error());
  auto trimmed = trim_counted(c, key, at, keep, *count);
  if (!trimmed) return std::unexpected(std::move(trimmed.error()));
  return {};
}

std::int64_t keep_count(std::uint64_t entries) {
  return static_cast<std::int64_t>(
      std::min<std::uint64_t>(entries, std::numeric_limits<std::int64_t>::max()));
}

}  // namespace

Result<void> Store::insert_history(history::NewEntry entry) const {
  history::Exchange kept = history::reduced(std::move(entry.exchange));
  auto text = history_document(kept, entry.outcome);
  if (!text) return detail::failed<void>(std::move(text.error()));
  auto params = insert_params(workspace_key(), entry, kept, std::move(*text));
  return detail::on_pool<void>(pool(), [shared = shared_, key = workspace_key(),
                                        params = std::move(params)](Connection& c) -> Out<void> {
    // An entry written without a trim leaves the workspace's count to be taken anew.
    history::KeptCounts& counts = shared->kept_counts;
    const std::lock_guard hold(counts.mutex);
    counts.by_workspace.erase(key);
    auto r = c.execute(kInsertHistory, params);
    if (!r) return db(r.error());
    return {};
  });
}

namespace {

// The bodies an entry keeps, in bytes, up to which its write runs on the caller's thread when
// the store lets it at once: the document's text and the SQL then take tens of microseconds,
// where handing them to the blocking pool and back costs two thread wake-ups. A larger entry
// (a megabyte body takes milliseconds to write out and store) is written on the blocking pool,
// so that no runtime thread is held that long.
constexpr std::size_t kWrittenHere = 16 * 1024;

// The bytes of the bodies the kept exchange holds; none when it holds what is not counted so
// (a file, the parts of a form, a live session's messages), which goes to the blocking pool.
std::optional<std::size_t> held_bytes(const history::Exchange& kept) {
  std::size_t total = 0;
  const auto add = [&](const body::Body& b) {
    if (std::holds_alternative<body::Empty>(b)) return true;
    const auto* held = std::get_if<body::Bytes>(&b);
    if (held == nullptr) return false;
    total += held->bytes.size();
    return true;
  };
  if (kept.transcript || !add(kept.request.body)) return std::nullopt;
  if (kept.authored && !add(kept.authored->request.body)) return std::nullopt;
  if (kept.response && !add(kept.response->body)) return std::nullopt;
  return total;
}

// One entry on its way into the history, with what its write needs on whichever thread it runs.
struct Recording {
  history::NewEntry entry;
  std::shared_ptr<Store::Shared> shared;
  std::string key;
  std::int64_t at = 0;
  std::int64_t keep = 0;
  // The kept exchange, then its document's text, made once.
  std::optional<history::Exchange> kept;
  std::optional<std::string> text;
};

// The entry and its trim in one transaction on `c`, its document prepared. With `wait` false the
// kept counts and the write lock are taken only when they are free: none, with nothing written,
// when either was held.
std::optional<Out<bool>> write_entry(Connection& c, Recording& r, bool wait) {
  const history::NewEntry& entry = r.entry;
  const std::string& key = r.key;
  const std::int64_t at = r.at;
  const std::int64_t keep = r.keep;
  // The document, megabytes for a large body, is bound where it lies: it outlives the
  // insert, and a copy into the statement would cost fresh pages of the same size.
  const auto params = insert_params(key, entry, *r.kept, api_sql::TextInPlace{*r.text});
  history::KeptCounts& counts = r.shared->kept_counts;
  std::unique_lock hold(counts.mutex, std::defer_lock);
  if (wait) {
    hold.lock();
  } else if (!hold.try_lock()) {
    return std::nullopt;
  }
  // Immediate: the write lock is waited for (the busy timeout) before anything is read, so
  // a store busy with another writer delays the entry instead of losing it. Without waiting, a
  // store found busy leaves the entry unwritten, for a write that waits.
  bool refused = false;
  std::optional<api_sql::Transaction> tx;
  const auto begin = [&]() -> Out<void> {
    tx.reset();
    auto begun = api_sql::Transaction::begin_immediate(c);
    if (!begun) {
      refused = !wait && begun.error().busy();
      return db(begun.error());
    }
    tx.emplace(std::move(*begun));
    return {};
  };
  const auto insert = [&]() -> Out<void> {
    if (auto done = c.execute(kInsertHistory, params); !done) return db(done.error());
    return {};
  };
  if (auto begun = begin(); !begun) {
    if (refused) return std::nullopt;
    return std::unexpected(std::move(begun.error()));
  }
  // The workspace's count before this entry: known from the last write, or counted.
  std::optional<std::int64_t> existing;
  std::uint32_t writes = 0;
  if (auto known = counts.by_workspace.find(key);
      known != counts.by_workspace.end() && known->second.writes < history::KeptCounts::kRecountEvery) {
    existing = known->second.entries;
    writes = known->second.writes + 1;
  } else if (auto counted = count_entries(c, key)) {
    existing = *counted;
  }
  const std::int64_t entry_at = history::stored_nanos(entry.at);
  // The trim goes before the insert when it can, dropping only entries older than the new
  // one, which leaves the same entries as a trim after it. The search index keeps its
  // pending terms in rowid order and writes them out as a segment of their own when an
  // older row comes after a newer one, so deleting the oldest entry after inserting the
  // newest cost every entry two segments and their merges. An entry that is itself past
  // the age limit or among the oldest past the count limit is trimmed after its insert.
  // The trim shares the entry's transaction without a savepoint, which would write the
  // pending terms out as well: a trim that fails is undone with the whole transaction, and
  // the entry is written again alone. It commits even when the trim cannot run, and the
  // next send trims again.
  std::optional<history::KeptCounts::Count> after;
  // A failed statement may have ended the transaction; the entry is never inserted outside it.
  const auto in_transaction = [&] { return !c.autocommit(); };
  if (existing && keep >= 1 && entry_at >= at) {
    const Bound bound{entry_at, entry.id.to_string()};
    auto trimmed = trim_counted(c, key, at, keep - 1, *existing, &bound);
    if (trimmed && in_transaction()) {
      if (auto inserted = insert(); !inserted) return std::unexpected(std::move(inserted.error()));
      if (trimmed->short_by == 0) {
        after = history::KeptCounts::Count{trimmed->count + 1, writes};
      } else if (auto cut = drop_oldest(c, key, trimmed->short_by, nullptr)) {
        after = history::KeptCounts::Count{trimmed->count + 1 - static_cast<std::int64_t>(*cut), writes};
      }
    }
  } else if (in_transaction()) {
    if (auto inserted = insert(); !inserted) return std::unexpected(std::move(inserted.error()));
    if (existing) {
      if (auto trimmed = trim_counted(c, key, at, keep, *existing + 1))
        after = history::KeptCounts::Count{trimmed->count, writes};
    }
  }
  if (!after) {
    counts.by_workspace.erase(key);
    if (auto begun = begin(); !begun) {
      if (refused) return std::nullopt;
      return std::unexpected(std::move(begun.error()));
    }
    if (auto inserted = insert(); !inserted) return std::unexpected(std::move(inserted.error()));
  }
  if (auto done = tx->commit(); !done) {
    counts.by_workspace.erase(key);
    return db(done.error());
  }
  if (after) counts.by_workspace[key] = *after;
  return after.has_value();
}

Result<bool> record(api_sql::Pool pool, Recording r) {
  // A small entry is written at once on this thread when the store lets it: a connection free,
  // no other writer holding the lock. Else, or when it is large, the write waits on the
  // blocking pool as any other, its document written there too.
  r.kept = history::reduced(std::move(r.entry.exchange));
  if (const auto bytes = held_bytes(*r.kept); bytes && *bytes <= kWrittenHere) {
    auto text = history_document(*r.kept, r.entry.outcome);
    if (!text) co_return std::unexpected(std::move(text.error()));
    r.text.emplace(std::move(*text));
    std::optional<std::optional<Out<bool>>> here =
        pool.try_run_here([&r](Connection& c) { return write_entry(c, r, false); });
    if (here && *here) co_return std::move(**here);
  }
  auto waiting = detail::on_pool<bool>(pool, [r = std::move(r)](Connection& c) mutable -> Out<bool> {
    if (!r.text) {
      auto text = history_document(*r.kept, r.entry.outcome);
      if (!text) return std::unexpected(std::move(text.error()));
      r.text.emplace(std::move(*text));
    }
    return *write_entry(c, r, true);
  });
  co_return co_await std::move(waiting);
}

}  // namespace

Result<bool> Store::record_history(history::NewEntry entry, std::uint64_t entries,
                                   std::uint64_t days) const {
  return record(pool(), Recording{std::move(entry), shared_, workspace_key(), cutoff_nanos(days),
                                  keep_count(entries), std::nullopt, std::nullopt});
}

Result<std::optional<history::HistoryEntry>> Store::history_entry(Uuid id) const {
  using T = std::optional<history::HistoryEntry>;
  return detail::on_pool<T>(pool(), [key = workspace_key(), id = id.to_string()](Connection& c) -> Out<T> {
    std::optional<history::Summary> found;
    std::string document;
    std::optional<StoreError> bad;
    auto r = c.query("SELECT id, at, environment_name, method, url, status, duration_ms, error, session,\n"
                     "protocol, document FROM history WHERE workspace = ? AND id = ?",
                     {key, id}, [&](const Row& rw) -> std::expected<void, SqlError> {
                       auto s = history::summary(rw);
                       if (!s) {
                         bad = s.error();
                         return std::unexpected(SqlError::decode(""));
                       }
                       auto d = rw.text(10);
                       if (!d) return std::unexpected(d.error());
                       found = std::move(*s);
                       document = std::move(*d);
                       return {};
                     });
    if (bad) return std::unexpected(*bad);
    if (!r) return db(r.error());
    if (!found) return T();
    auto value = api_core::json::from_text<nlohmann::json>(document);
    if (!value) return std::unexpected(StoreError::document(value.error()));
    const std::optional<history::Outcome> outcome = take_outcome(*value);
    auto exchange = history::Exchange::read(std::move(*value));
    if (!exchange) return std::unexpected(StoreError::document(exchange.error()));
    return T(history::HistoryEntry{found->id, found->at, found->environment_name, std::move(*exchange),
                                   std::move(found), outcome});
  });
}

Result<std::vector<history::Summary>> Store::history_page(std::optional<Uuid> before,
                                                          std::int64_t limit) const {
  using T = std::vector<history::Summary>;
  api_sql::Params params{before ? api_sql::Value(before->to_string()) : nullptr, limit, workspace_key()};
  return detail::on_pool<T>(pool(), [params = std::move(params)](Connection& c) -> Out<T> {
    T page;
    std::optional<StoreError> bad;
    auto r = c.query("SELECT id, at, environment_name, method, url, status, duration_ms, error, session,\n"
                     "protocol FROM history WHERE workspace = ?3\n"
                     "AND (?1 IS NULL OR (at, id) < (SELECT at, id FROM history WHERE id = ?1))\n"
                     "ORDER BY at DESC, id DESC LIMIT ?2",
                     params, [&](const Row& rw) -> std::expected<void, SqlError> {
                       auto s = history::summary(rw);
                       if (!s) {
                         bad = s.error();
                         return std::unexpected(SqlError::decode(""));
                       }
                       page.push_back(std::move(*s));
                       return {};
                     });
    if (bad) return std::unexpected(*bad);
    if (!r) return db(r.error());
    return page;
  });
}

Result<void> Store::trim_history(std::uint64_t entries, std::uint64_t days) const {
  return detail::on_pool<void>(
      pool(), [shared = shared_, key = workspace_key(), at = cutoff_nanos(days),
               keep = keep_count(entries)](Connection& c) -> Out<void> {
        history::KeptCounts& counts = shared->kept_counts;
        const std::lock_guard hold(counts.mutex);
        counts.by_workspace.erase(key);
        auto tx = api_sql::Transaction::begin(c);
        if (!tx) return db(tx.error());
        if (auto trimmed = trim(c, key, at, keep); !trimmed) return trimmed;
        if (auto done = tx->commit(); !done) return db(done.error());
        return {};
      });
}

Result<void> Store::clear_history() const {
  return detail::on_pool<void>(pool(), [shared = shared_, key = workspace_key()](Connection& c) -> Out<void> {
    history::KeptCounts& counts = shared->kept_counts;
    const std::lock_guard hold(counts.mutex);
    counts.by_workspace.erase(key);
    if (auto r = c.execute("DELETE FROM history WHERE workspace = ?", {key}); !r) return db(r.error());
    return {};
  });
}

// --- certificates --------------------------------------------------------------------------

Result<std::vector<certificates::CertificateRow>> Store::certificates(Uuid workspace) const {
  using T = std::vector<certificates::CertificateRow>;
  return detail::on_pool<T>(pool(), [key = workspace.to_string()](Connection& c) -> Out<T> {
    T out;
    std::optional<StoreError> bad;
    auto r = c.query("SELECT id, kind, name, host, subject, expires, certificate FROM certificates\n"
                     "WHERE workspace = ? ORDER BY inserted_order",
                     {key}, [&](const Row& rw) -> std::expected<void, SqlError> {
                       auto read = detail::texts<7>(rw);
                       if (!read) return std::unexpected(read.error());
                       auto& t = *read;
                       auto id = parse_id(t[0]);
                       if (!id) {
                         bad = id.error();
                         return std::unexpected(SqlError::decode(""));
                       }
                       certificates::CertificateKind kind;
                       if (t[1] == "client")
                         kind = certificates::CertificateKind::client;
                       else if (t[1] == "ca")
                         kind = certificates::CertificateKind::ca;
                       else
                         return std::unexpected(SqlError::decode(fmt::format("unknown certificate kind {}", t[1])));
                       auto expires = api_core::time::OffsetDateTime::parse_rfc3339(t[5]);
                       if (!expires) return std::unexpected(SqlError::decode(expires.error()));
                       out.push_back({*id, kind, std::move(t[2]), std::move(t[3]), std::move(t[4]), *expires,
                                      std::move(t[6])});
                       return {};
                     });
    if (bad) return std::unexpected(*bad);
    if (!r) return db(r.error());
    return out;
  });
}

Result<bool> Store::delete_certificate(Uuid workspace, Uuid id) const {
  return detail::on_pool<bool>(pool(), [key = workspace.to_string(), id = id.to_string()](Connection& c) -> Out<bool> {
    auto r = c.execute("DELETE FROM certificates WHERE workspace = ? AND id = ?", {key, id});
    if (!r) return db(r.error());
    return *r > 0;
  });
}

Result<bool> Store::delete_cookie(Uuid workspace, std::string name, std::string domain,
                                  std::string path) const {
  return detail::on_pool<bool>(
      pool(), [key = workspace.to_string(), name = std::move(name), domain = std::move(domain),
               path = std::move(path)](Connection& c) -> Out<bool> {
        auto r = c.execute(
            "DELETE FROM cookies WHERE workspace = ? AND name = ? AND domain = ? AND path = ?",
            {key, name, domain, path});
        if (!r) return db(r.error());
        return *r > 0;
      });
}

}  // namespace api_app::store
