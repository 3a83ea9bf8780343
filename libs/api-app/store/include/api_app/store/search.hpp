#pragma once
// The full-text index over collections, folders, requests and the send history.
//
// A collection's entries are kept in step by the store inside every write of the collection:
// desired entries are compared with the stored ones by node id, digest and path, so an unchanged
// save writes nothing, a move rewrites a path in place and only a changed text replaces an entry.
// History entries are kept by triggers of the schema.

#include "api_app/store/error.hpp"

#include <api_core/model/tree.hpp>
#include <api_sql/connection.hpp>

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace api_app::store::search {

// Bytes of a request body that enter the index.
inline constexpr std::size_t kMaxIndexedBody = 65536;
// Hits of each kind a search answers at most.
inline constexpr std::int64_t kHitsPerKind = 50;

// SipHash-1-3 with a 64-bit result.
std::uint64_t siphash13(std::span<const std::uint8_t> data, std::uint64_t k0 = 0,
                        std::uint64_t k1 = 0);

struct Entry {
  std::string node_id;
  std::string name;
  std::string method;
  std::string url;
  std::string body;
  std::string scripts;
  std::string path;
  std::string kind;

  // SipHash-1-3 (keys 0) over kind, name, method, url, body and scripts, each followed by 0xFF;
  // node id and path are left out, so a moved node keeps its digest. Stored with the same bits.
  [[nodiscard]] std::int64_t digest() const;
  friend bool operator==(const Entry&, const Entry&) = default;
};

// The pre-request and post-response scripts that are present, joined with a line feed.
std::string scripts(const std::optional<std::string>& pre, const std::optional<std::string>& post);

// A request's entry; `path` holds the container names from the collection's inwards.
Entry request_entry(const api_core::model::tree::RequestNode& node,
                    std::span<const std::string> path);
// Appends the entries of `folder` and everything below it, a folder before its contents and
// sub-folders before its own requests.
void folder_entries(const api_core::model::tree::Folder& folder, std::vector<std::string> path,
                    std::vector<Entry>& entries);
// Every desired entry of a collection: its own, then its folders', then its top-level requests'.
std::vector<Entry> collection_entries(const api_core::model::tree::Collection& collection);

// Brings the stored entries of the collection in `workspace` up to date on the caller's
// transaction.
std::expected<void, StoreError> index_collection(api_sql::Transaction& tx, std::string_view workspace,
                                                 const api_core::model::tree::Collection& collection);
// Removes one entry with its full-text row.
std::expected<void, StoreError> remove_entry(api_sql::Connection& c, std::int64_t id);
std::expected<void, StoreError> remove_collection_entries(api_sql::Transaction& tx,
                                                          std::string_view workspace,
                                                          std::string_view collection_id);

// The one-time build at opening: every stored collection of every workspace indexed in one
// transaction, rows that do not read skipped, then "search_indexed" recorded.
std::expected<void, StoreError> index_every_collection(api_sql::Connection& c);

// Ranked in this order in an answer.
enum class HitKind { request, folder, collection, history };
// "request", "folder", "collection"; any other text is history.
HitKind hit_kind(std::string_view text);
std::string_view hit_kind_name(HitKind kind);

struct SearchHit {
  HitKind kind = HitKind::history;
  std::string collection_id;
  std::string node_id;
  std::string name;
  std::string method;
  std::string url;
  std::string path;
  friend bool operator==(const SearchHit&, const SearchHit&) = default;
};

// {"kind", "collection_id", "node_id", "name", "method", "url", "path"}, in that order.
nlohmann::ordered_json hit_to_value(const SearchHit& hit);

// The statements of a search and the value bound as ?1:
// - a query of one or two characters: `sql`, a LIKE over the four text columns (the pattern as
//   ?1, the hits per kind as ?2, the workspace as ?3), gives the hits; `hit` is empty;
// - otherwise a full-text phrase: `sql` is empty; `phrase_matches` gives the ids of the hits and
//   `hit` each one's columns (its id bound as ?1 alone).
struct Query {
  std::string_view sql;
  std::string_view hit;
  std::string pattern;
};
Query query_for(std::string_view trimmed);

// The ids a phrase's search answers, in its order: the requests, folders and collections of
// `workspace` the phrase matches, each kind in the order they were indexed, then its history
// newest first; at most kHitsPerKind of each kind.
std::expected<std::vector<std::int64_t>, api_sql::Error> phrase_matches(api_sql::Connection& c,
                                                                        const std::string& phrase,
                                                                        const std::string& workspace);

}  // namespace api_app::store::search
