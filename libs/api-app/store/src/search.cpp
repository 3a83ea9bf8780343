/*
 * Keeps a text index of collections, folders and requests in step with their documents, and finds
 * the entries that hold a search term. An entry is two rows under one id: `search_entries` says
 * what and where it is and holds a digest of its texts, `search` holds the texts.
 * `index_collection` flattens a collection into entries and compares them with the stored rows by
 * node id and digest, so unchanged texts are not written again. For a search, `query_for` picks a
 * LIKE scan or a phrase match by the term's length; for a phrase, `phrase_matches` gives the ids
 * in the order to show them and `kHitSql` turns an id into a hit. Both ways limit the hits of each
 * kind separately.
 */
#include "api_app/store/search.hpp"

#include <api_core/text.hpp>

#include <nlohmann/json.hpp>

#include <sqlite3.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <deque>
#include <limits>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>

namespace api_app::store::search {

using api_sql::Connection;
using api_sql::Row;
using SqlError = api_sql::Error;
namespace tree = api_core::model::tree;

namespace {

std::unexpected<StoreError> db(const SqlError& e) { return std::unexpected(StoreError::database(e)); }

// The four words SipHash works on. The rotations and their order are fixed by the algorithm:
// changing one changes the digests, and the stored ones would no longer match.
struct SipState {
  std::uint64_t v0, v1, v2, v3;
  void round() {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  }
};

// Ends each text with 0xFF, a byte that valid UTF-8 does not contain, so that the borders between
// texts count in the digest: "ab", "c" gives 61 62 FF 63 FF, while "a", "bc" gives 61 FF 62 63 FF.
void append(std::vector<std::uint8_t>& out, std::string_view text) {
  out.insert(out.end(), text.begin(), text.end());
  out.push_back(0xFF);
}

// A body's indexed text: the first bytes held in memory, invalid UTF-8 replaced.
std::string body_text(const api_core::http::body::Body& body) {
  namespace b = api_core::http::body;
  // Stays null for a body of any other kind, which is then indexed as empty text.
  const std::vector<std::uint8_t>* bytes = nullptr;
  if (const auto* held = std::get_if<b::Bytes>(&body)) bytes = &held->bytes;
  if (const auto* spool = std::get_if<b::Spool>(&body)) bytes = &spool->preview;
  if (!bytes) return {};
  // The cut counts bytes and can fall inside a character; the lossy decoding below then replaces
  // the broken end.
  std::size_t n = std::min(bytes->size(), kMaxIndexedBody);
  return api_core::text::decode_lossy(
      std::string_view(reinterpret_cast<const char*>(bytes->data()), n));
}

// {"API", "Users"} gives "API / Users" and an empty path gives "". A name that itself holds " / "
// is not escaped, so the text cannot be split back with certainty.
std::string joined(std::span<const std::string> path) {
  std::string out;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (i) out += " / ";
    out += path[i];
  }
  return out;
}

// Writes both rows of an entry, the entry first because its row id becomes the text's. They are
// two statements, so the caller's transaction has to cover them: an entry without its text would
// drop out of every join on the id.
std::expected<void, StoreError> insert_entry(Connection& c, std::string_view workspace,
                                             std::string_view collection_id, const Entry& e,
                                             std::int64_t digest) {
  auto added = c.execute(
      "INSERT INTO search_entries (kind, collection_id, node_id, method, path, digest, workspace)\n"
      "VALUES (?, ?, ?, ?, ?, ?, ?)",
      {e.kind, std::string(collection_id), e.node_id, e.method, e.path, digest,
       std::string(workspace)});
  if (!added) return db(added.error());
  // Read before the next insert, which may change the connection's last row id.
  std::int64_t rowid = sqlite3_last_insert_rowid(c.handle());
  auto text = c.execute("INSERT INTO search (rowid, name, url, body, scripts) VALUES (?, ?, ?, ?, ?)",
                        {rowid, e.name, e.url, e.body, e.scripts});
  if (!text) return db(text.error());
  return {};
}

}  // namespace

// SipHash with one round for each 8-byte block and three at the end. `Entry::digest` results are
// stored, so another result for the same bytes would make unchanged entries look changed and have
// them written again.
std::uint64_t siphash13(std::span<const std::uint8_t> data, std::uint64_t k0, std::uint64_t k1) {
  SipState s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
             k1 ^ 0x7465646279746573ULL};
  // The bytes that fill whole blocks: for 19 bytes this is 16, and the last 3 go into the closing
  // block.
  std::size_t whole = data.size() / 8 * 8;
  for (std::size_t i = 0; i < whole; i += 8) {
    std::uint64_t m = 0;
    // Goes from byte 7 down to byte 0, so that byte 0 ends up lowest whatever the machine's byte
    // order.
    for (int j = 7; j >= 0; --j) m = (m << 8) | data[i + static_cast<std::size_t>(j)];
    s.v3 ^= m;
    s.round();
    s.v0 ^= m;
  }
  // The closing block is mixed in even when no bytes are left over. Its top byte is the length
  // modulo 256, and at most seven left-over bytes fill the places below, so the two do not
  // overlap: for 19 bytes the top is 0x13 and bytes 16 to 18 are shifted by 0, 8 and 16.
  std::uint64_t last = static_cast<std::uint64_t>(data.size() & 0xFF) << 56;
  for (std::size_t j = 0; whole + j < data.size(); ++j)
    last |= static_cast<std::uint64_t>(data[whole + j]) << (8 * j);
  s.v3 ^= last;
  s.round();
  s.v0 ^= last;
  s.v2 ^= 0xFF;
  for (int i = 0; i < 3; ++i) s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

// Covers the kind and the searched texts with the method, but not the path or the ids.
// `index_collection` relies on this: an entry that merely moved keeps its digest and gets a new
// path alone.
std::int64_t Entry::digest() const {
  std::vector<std::uint8_t> bytes;
  // The 6 is one separator byte for each of the six texts below; a text added there needs one
  // more.
  bytes.reserve(kind.size() + name.size() + method.size() + url.size() + body.size() +
                scripts.size() + 6);
  for (std::string_view part : {std::string_view(kind), std::string_view(name),
                                std::string_view(method), std::string_view(url),
                                std::string_view(body), std::string_view(scripts)})
    append(bytes, part);
  // SQLite integers are signed, so the same 64 bits are stored as a signed number. Half of the
  // digests come out negative, which does not matter to a test for equality.
  return std::bit_cast<std::int64_t>(siphash13(bytes));
}

// A script that is present but empty still counts: "" and "x" give a line break followed by "x".
std::string scripts(const std::optional<std::string>& pre, const std::optional<std::string>& post) {
  if (pre && post) return *pre + "\n" + *post;
  if (pre) return *pre;
  if (post) return *post;
  return {};
}

// `Entry` is filled by position here and in the two functions below, and most of its fields are
// strings, so two values in the wrong order would still compile.
Entry request_entry(const tree::RequestNode& node, std::span<const std::string> path) {
  return Entry{node.id.to_string(),
               node.name,
               std::string(node.request.method.as_str()),
               node.request.url,
               body_text(node.request.body),
               scripts(node.pre_request_script, node.post_response_script),
               joined(path),
               "request"};
}

// Adds the folder, then its subfolders with all they hold, then its own requests. `path` is a copy
// for each call, so a name added here does not reach the folder's siblings.
void folder_entries(const tree::Folder& folder, std::vector<std::string> path,
                    std::vector<Entry>& entries) {
  entries.push_back(Entry{folder.id.to_string(), folder.name, {}, {}, {},
                          scripts(folder.pre_request_script, folder.post_response_script),
                          joined(path), "folder"});
  // Added after the folder's own entry, whose path names its parents alone. A folder "Users" in
  // the collection "API" has the path "API", and a request in it has "API / Users".
  path.push_back(folder.name);
  for (const auto& sub : folder.folders) folder_entries(sub, path, entries);
  for (const auto& request : folder.requests) entries.push_back(request_entry(request, path));
}

// The collection comes first with an empty path, then its folders depth first, then the requests
// directly in it. New rows are inserted in this order, and request hits are sorted by row id, so
// it also shapes the order of results.
std::vector<Entry> collection_entries(const tree::Collection& collection) {
  std::vector<Entry> entries;
  entries.push_back(Entry{collection.id.to_string(), collection.name, {}, {}, {},
                          scripts(collection.pre_request_script, collection.post_response_script),
                          {}, "collection"});
  std::vector<std::string> path{collection.name};
  for (const auto& folder : collection.folders) folder_entries(folder, path, entries);
  for (const auto& request : collection.requests) entries.push_back(request_entry(request, path));
  return entries;
}

// Brings the stored rows to what the collection now holds. A node without a row is inserted, one
// with the same digest keeps its text, one with another digest is replaced, and rows no entry
// claimed are removed. It does not commit: the caller's transaction makes the whole change visible
// or none of it.
std::expected<void, StoreError> index_collection(api_sql::Transaction& tx, std::string_view workspace,
                                                 const tree::Collection& collection) {
  Connection& c = tx.connection();
  std::string collection_id = collection.id.to_string();
  std::vector<Entry> desired = collection_entries(collection);

  // Stored rows per node id, in the order read. Each desired entry takes the first row of its
  // node; any further rows of the same node (left by an older build) are removed with the rest.
  struct Stored {
    std::int64_t id;
    std::int64_t digest;
    std::string path;
  };
  std::unordered_map<std::string, std::vector<Stored>> stored;
  // Node ids as first met, since the map has no fixed order; the removals at the end follow it.
  std::vector<std::string> order;
  auto read = c.query(
      "SELECT id, node_id, digest, path FROM search_entries WHERE workspace = ? AND collection_id = ?",
      {std::string(workspace), collection_id}, [&](const Row& r) -> std::expected<void, SqlError> {
        auto id = r.int64(0);
        if (!id) return std::unexpected(id.error());
        auto node = r.text(1);
        if (!node) return std::unexpected(node.error());
        auto digest = r.int64(2);
        if (!digest) return std::unexpected(digest.error());
        auto path = r.text(3);
        if (!path) return std::unexpected(path.error());
        auto& rows = stored[*node];
        if (rows.empty()) order.push_back(*node);
        rows.push_back({*id, *digest, std::move(*path)});
        return {};
      });
  if (!read) return db(read.error());

  for (const Entry& entry : desired) {
    std::int64_t digest = entry.digest();
    auto found = stored.find(entry.node_id);
    // The list can be empty when an earlier entry with the same node id took the last row; this
    // one is then inserted as new.
    if (found == stored.end() || found->second.empty()) {
      if (auto r = insert_entry(c, workspace, collection_id, entry, digest); !r) return r;
      continue;
    }
    // Taken out of the list, so that what is still in the lists after the loop is what has to go.
    Stored old = std::move(found->second.front());
    found->second.erase(found->second.begin());
    if (old.digest == digest) {
      // Renaming a folder changes its own digest, but for the requests below it the path alone, so
      // their indexed texts stay untouched.
      if (old.path != entry.path) {
        auto r = c.execute("UPDATE search_entries SET path = ? WHERE id = ?", {entry.path, old.id});
        if (!r) return db(r.error());
      }
      continue;
    }
    if (auto r = remove_entry(c, old.id); !r) return r;
    if (auto r = insert_entry(c, workspace, collection_id, entry, digest); !r) return r;
  }
  // Covers nodes that left the collection and surplus rows of nodes still there. A node whose rows
  // were all claimed has an empty list and is passed over.
  for (const auto& node : order)
    for (const auto& left : stored[node])
      if (auto r = remove_entry(c, left.id); !r) return r;
  return {};
}

// Deletes the text and the entry under the same id. An id without rows is not an error, as a
// DELETE that matches nothing succeeds.
std::expected<void, StoreError> remove_entry(Connection& c, std::int64_t id) {
  if (auto r = c.execute("DELETE FROM search WHERE rowid = ?", {id}); !r) return db(r.error());
  if (auto r = c.execute("DELETE FROM search_entries WHERE id = ?", {id}); !r) return db(r.error());
  return {};
}

std::expected<void, StoreError> remove_collection_entries(api_sql::Transaction& tx,
                                                          std::string_view workspace,
                                                          std::string_view collection_id) {
  Connection& c = tx.connection();
  api_sql::Params params{std::string(workspace), std::string(collection_id)};
  // Has to run before the entries are deleted: the inner SELECT finds the texts through them, and
  // afterwards their ids could no longer be looked up.
  if (auto r = c.execute("DELETE FROM search WHERE rowid IN\n"
                         "(SELECT id FROM search_entries WHERE workspace = ? AND collection_id = ?)",
                         params);
      !r)
    return db(r.error());
  if (auto r = c.execute("DELETE FROM search_entries WHERE workspace = ? AND collection_id = ?", params);
      !r)
    return db(r.error());
  return {};
}

// Any text other than the three named kinds counts as history, matching `hit_kind_name`, which
// gives "history" for whatever is left.
HitKind hit_kind(std::string_view text) {
  if (text == "request") return HitKind::request;
  if (text == "folder") return HitKind::folder;
  if (text == "collection") return HitKind::collection;
  return HitKind::history;
}

std::string_view hit_kind_name(HitKind kind) {
  switch (kind) {
    case HitKind::request: return "request";
    case HitKind::folder: return "folder";
    case HitKind::collection: return "collection";
    case HitKind::history: break;
  }
  return "history";
}

// An ordered object keeps the keys as they are added here; plain nlohmann json would sort them by
// name.
nlohmann::ordered_json hit_to_value(const SearchHit& hit) {
  nlohmann::ordered_json o;
  o["kind"] = hit_kind_name(hit.kind);
  o["collection_id"] = hit.collection_id;
  o["node_id"] = hit.node_id;
  o["name"] = hit.name;
  o["method"] = hit.method;
  o["url"] = hit.url;
  o["path"] = hit.path;
  return o;
}

namespace {

// ?1 is the pattern, ?2 the number of hits for each kind, ?3 the workspace. Rows are numbered
// within their kind, history by negated id so that the newest gets place 1: history ids 3, 8 and 9
// get the places 3, 2 and 1. The limit is applied outside, as a window function cannot be used in
// the WHERE of its own SELECT.
constexpr std::string_view kLikeSql =
    "SELECT kind, collection_id, node_id, name, method, url, path FROM (\n"
    "SELECT e.kind, e.collection_id, e.node_id, s.name, e.method, s.url, e.path,\n"
    "ROW_NUMBER() OVER (PARTITION BY e.kind ORDER BY CASE e.kind WHEN 'history' THEN -e.id ELSE e.id END) AS place\n"
    "FROM search s JOIN search_entries e ON e.id = s.rowid\n"
    "WHERE e.workspace = ?3 AND (s.name LIKE ?1 ESCAPE '\\' OR s.url LIKE ?1 ESCAPE '\\'\n"
    "OR s.body LIKE ?1 ESCAPE '\\' OR s.scripts LIKE ?1 ESCAPE '\\'))\n"
    "WHERE place <= ?2\n"
    "ORDER BY CASE kind WHEN 'request' THEN 0 WHEN 'folder' THEN 1 WHEN 'collection' THEN 2 ELSE 3 END, place";

// A phrase's hits, the same as numbering every match of each kind and keeping the first 50 (the
// history's last 50), without joining every match to its entry: that join cost twice the match
// itself for a term tens of thousands of requests hold.
//
// Requests: the match joined to the entries in id order and stopped at the fiftieth, so a term
// most requests hold is answered from the first rows of its match.
constexpr std::string_view kRequestsSql =
    "SELECT e.id FROM search s CROSS JOIN search_entries e ON e.id = s.rowid\n"
    "WHERE search MATCH ?1 AND e.workspace = ?2 AND e.kind = 'request' ORDER BY s.rowid LIMIT ?3";
// The other kinds are few beside the requests, and their ids are read first. Folders and
// collections are matched in a copy of their own texts, kept on the connection in a table of the
// same kind while their entries stay the same: walking the whole match for them cost a common
// term's tens of thousands of rows. An entry whose text changes is replaced, and so are its id
// and digest; the id alone does not tell, as the newest entry written again takes the id it had.
// The history's are picked out of one walk of the match's bare ids over the span they take.
constexpr std::string_view kOthersSql =
    "SELECT id, kind, digest FROM search_entries WHERE workspace = ?1 AND kind IN ('folder', 'collection', 'history')";
constexpr std::string_view kSpanSql =
    "SELECT rowid FROM search WHERE search MATCH ?1 AND rowid BETWEEN ?2 AND ?3 ORDER BY rowid";
// Tables in `temp` belong to one connection and go when it closes, so each pooled connection
// builds a copy of its own. The mark tells which state of the entries the copy was filled from.
constexpr std::string_view kCopyTables =
    "CREATE VIRTUAL TABLE IF NOT EXISTS temp.search_containers USING fts5(name, scripts, tokenize = 'trigram');\n"
    "CREATE TABLE IF NOT EXISTS temp.search_containers_mark (mark INTEGER NOT NULL);";
constexpr std::string_view kCopyMarkSql = "SELECT mark FROM temp.search_containers_mark";
constexpr std::string_view kCopyClearSql = "DELETE FROM temp.search_containers";
// Keeps the row ids, so a match in the copy is directly the entry's id. Name and scripts are
// enough, since folders and collections are indexed with an empty URL and body.
constexpr std::string_view kCopyFillSql =
    "INSERT INTO temp.search_containers (rowid, name, scripts)\n"
    "SELECT s.rowid, s.name, s.scripts FROM search_entries e CROSS JOIN search s ON s.rowid = e.id\n"
    "WHERE e.workspace = ?1 AND e.kind IN ('folder', 'collection')";
constexpr std::string_view kCopyMarkClearSql = "DELETE FROM temp.search_containers_mark";
constexpr std::string_view kCopyMarkSetSql = "INSERT INTO temp.search_containers_mark (mark) VALUES (?1)";
constexpr std::string_view kCopyMatchSql =
    "SELECT rowid FROM temp.search_containers WHERE search_containers MATCH ?1 ORDER BY rowid";

constexpr std::string_view kHitSql =
    "SELECT e.kind, e.collection_id, e.node_id, s.name, e.method, s.url, e.path\n"
    "FROM search_entries e CROSS JOIN search s ON s.rowid = e.id WHERE e.id = ?1";

// Counts characters, not bytes, by leaving out UTF-8 continuation bytes (10xxxxxx): "é" is two
// bytes and counts as one.
std::size_t scalar_count(std::string_view text) {
  std::size_t n = 0;
  for (char ch : text)
    if ((static_cast<unsigned char>(ch) & 0xC0) != 0x80) ++n;
  return n;
}

}  // namespace

// The trigram index finds nothing for fewer than three characters, so shorter terms go to LIKE. Of
// the two statements in the answer one is empty, which shows the way to take: a LIKE statement
// that gives the hits itself, or a phrase for `phrase_matches` with the statement that loads one
// hit. The text is not trimmed here.
Query query_for(std::string_view trimmed) {
  std::string pattern;
  if (scalar_count(trimmed) < 3) {
    pattern = "%";
    for (char ch : trimmed) {
      // Without the backslash these would act as wildcards or escapes: 5% becomes %5\%%, which
      // looks for a real percent sign.
      if (ch == '\\' || ch == '%' || ch == '_') pattern += '\\';
      pattern += ch;
    }
    pattern += "%";
    return {kLikeSql, {}, std::move(pattern)};
  }
  pattern = "\"";
  for (char ch : trimmed) {
    // A quote inside an FTS5 string is doubled: a"bc becomes "a""bc". With the whole term as one
    // string, words such as AND or a * in it are plain text and not query syntax.
    if (ch == '"') pattern += '"';
    pattern += ch;
  }
  pattern += "\"";
  return {{}, kHitSql, std::move(pattern)};
}

// Answers ids and not hits: requests, folders, collections, then history from the newest, each
// kind up to `kHitsPerKind`. It writes to temp tables, so the connection must allow that.
std::expected<std::vector<std::int64_t>, SqlError> phrase_matches(Connection& c,
                                                                  const std::string& phrase,
                                                                  const std::string& workspace) {
  const auto limit = static_cast<std::size_t>(kHitsPerKind);
  std::vector<std::int64_t> requests;
  auto r = c.query(kRequestsSql, {phrase, workspace, kHitsPerKind},
                   [&](const Row& row) -> std::expected<void, SqlError> {
                     auto id = row.int64(0);
                     if (!id) return std::unexpected(id.error());
                     requests.push_back(*id);
                     return {};
                   });
  if (!r) return std::unexpected(r.error());

  enum class Other { folder, collection, history };
  std::unordered_map<std::int64_t, Other> others;
  // Each container's id and digest, for the copy's mark.
  std::vector<std::pair<std::int64_t, std::int64_t>> containers;
  // Start the wrong way round, so that without history entries `low` stays above `high` and the
  // walk over the span is left out.
  std::int64_t low = std::numeric_limits<std::int64_t>::max();
  std::int64_t high = std::numeric_limits<std::int64_t>::min();
  r = c.query(kOthersSql, {workspace}, [&](const Row& row) -> std::expected<void, SqlError> {
    auto id = row.int64(0);
    if (!id) return std::unexpected(id.error());
    auto kind = row.text(1);
    if (!kind) return std::unexpected(kind.error());
    const Other other = *kind == "folder" ? Other::folder : *kind == "collection" ? Other::collection : Other::history;
    others.emplace(*id, other);
    if (other != Other::history) {
      auto digest = row.int64(2);
      if (!digest) return std::unexpected(digest.error());
      containers.emplace_back(*id, *digest);
    } else {
      low = std::min(low, *id);
      high = std::max(high, *id);
    }
    return {};
  });
  if (!r) return std::unexpected(r.error());

  std::vector<std::int64_t> folders;
  std::vector<std::int64_t> collections;
  // Ids arrive in rising order, so stopping at the limit keeps the lowest of each kind, as the
  // place numbers in `kLikeSql` do.
  const auto keep = [&](std::int64_t id) {
    auto found = others.find(id);
    if (found == others.end() || found->second == Other::history) return;
    auto& kept = found->second == Other::folder ? folders : collections;
    if (kept.size() < limit) kept.push_back(id);
  };
  if (!containers.empty()) {
    // The copy's mark: the workspace and the containers' ids and digests.
    std::sort(containers.begin(), containers.end());
    // The workspace is part of the mark because the copy holds one workspace at a time.
    std::string marked = workspace;
    for (const auto& [id, digest] : containers) {
      marked.append(reinterpret_cast<const char*>(&id), sizeof id);
      marked.append(reinterpret_cast<const char*>(&digest), sizeof digest);
    }
    const auto mark = static_cast<std::int64_t>(
        siphash13(std::span(reinterpret_cast<const std::uint8_t*>(marked.data()), marked.size())));
    if (auto made = c.execute_batch(kCopyTables); !made) return std::unexpected(made.error());
    std::optional<std::int64_t> kept_mark;
    r = c.query(kCopyMarkSql, {}, [&](const Row& row) -> std::expected<void, SqlError> {
      auto m = row.int64(0);
      if (!m) return std::unexpected(m.error());
      kept_mark = *m;
      return {};
    });
    if (!r) return std::unexpected(r.error());
    // A table just made has no mark, and an empty optional equals no number, so the first search
    // on a connection fills the copy. The new mark is written last, after the rows it stands for.
    if (kept_mark != mark) {
      for (const auto& step : {std::pair{kCopyClearSql, api_sql::Params{}}, std::pair{kCopyFillSql, api_sql::Params{workspace}},
                               std::pair{kCopyMarkClearSql, api_sql::Params{}}, std::pair{kCopyMarkSetSql, api_sql::Params{mark}}}) {
        if (auto done = c.execute(step.first, step.second); !done) return std::unexpected(done.error());
      }
    }
    r = c.query(kCopyMatchSql, {phrase}, [&](const Row& row) -> std::expected<void, SqlError> {
      auto id = row.int64(0);
      if (!id) return std::unexpected(id.error());
      keep(*id);
      return {};
    });
    if (!r) return std::unexpected(r.error());
  }

  std::deque<std::int64_t> history;
  if (low <= high) {
    r = c.query(kSpanSql, {phrase, low, high}, [&](const Row& row) -> std::expected<void, SqlError> {
      auto id = row.int64(0);
      if (!id) return std::unexpected(id.error());
      auto found = others.find(*id);
      // Requests and entries of other workspaces can have ids inside the span too; they are passed
      // over here.
      if (found == others.end() || found->second != Other::history) return {};
      history.push_back(*id);
      // The walk goes from old to new, so dropping the front keeps the latest ones: with a limit
      // of 50, the 51st match pushes out the oldest.
      if (history.size() > limit) history.pop_front();
      return {};
    });
    if (!r) return std::unexpected(r.error());
  }

  // The same order of kinds as in `kLikeSql`, so short and long terms list their hits alike.
  std::vector<std::int64_t> ids = std::move(requests);
  ids.insert(ids.end(), folders.begin(), folders.end());
  ids.insert(ids.end(), collections.begin(), collections.end());
  // The newest first.
  ids.insert(ids.end(), history.rbegin(), history.rend());
  return ids;
}

}  // namespace api_app::store::search
