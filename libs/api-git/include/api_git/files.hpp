#pragma once
// A collection and its workspace's environments as a tree of small JSON files in a repository:
// "collection.json" at the root, the request tree under "requests" (one directory per folder with
// its "_folder.json", one file per request) and one file per environment under "environments".
//
// Guarantees:
// - No secret value enters a file: collections are stripped and the keys of secret variables are
//   written empty; what is read is stripped again, and `Contents::restore` brings back the
//   device's own values.
// - File names stay stable by id: `write` keeps every node at the name it had in the previous
//   files wherever that name is still free, so renames and moves do not rename files.
// - Every file is byte for byte the pretty form of `pretty`: two-space indentation, members in
//   the byte order of their names at every depth, escapes only where JSON needs them, one line
//   feed at the end.
// - `read` returns the first unreadable file and nothing partial.
//
// Pure functions over in-memory maps; no I/O, no state, safe on any thread.

#include <compare>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "api_core/model/environment.hpp"
#include "api_core/model/tree.hpp"
#include "api_core/uuid.hpp"

namespace api_git::files {

// The format number written as "format" of "collection.json".
inline constexpr std::int64_t kFormat = 2;

// Repository path ("/" between parts, never leading) to the file's bytes, in byte order of paths.
using FileMap = std::map<std::string, std::string>;

struct Contents {
  std::optional<api_core::model::tree::Collection> collection;
  // Ordered by name, then by id, as `read` and the merge deliver them.
  std::vector<api_core::model::environment::Environment> environments;

  // Puts the secrets kept on this device (`local`) back into contents just read from files.
  void restore(const Contents& local);

  friend bool operator==(const Contents&, const Contents&) = default;
};

struct ReadError {
  std::string path;
  std::string message;
  // "{} can't be read: {}".
  std::string display() const;
};

// A model record without a JSON form (a spooled body whose path is not UTF-8); nothing is written.
struct WriteError {
  std::string message;
};

// Whether a path belongs to the layout: "collection.json", or anything under "requests/" or
// "environments/" (bytes, case-sensitive).
bool managed(std::string_view path);

// The files of `contents`. `previous` (the managed files being replaced) only keeps names stable.
std::expected<FileMap, WriteError> write(const Contents& contents, const FileMap& previous);

// Decodes a layout; the collection takes `collection` as its id.
std::expected<Contents, ReadError> read(const FileMap& files, const api_core::uuid::Uuid& collection);

// The sort key of a folder or request object read from files: ("order" when an integer within
// 64 bits else 0, "id" when text else "").
std::pair<std::int64_t, std::string> by_position(const nlohmann::json& value);

// The text form of every file.
std::string pretty(const nlohmann::json& value);

// The made names of one directory's children, for (title, id) items in order. Exposed for tests.
using Locations = std::map<api_core::uuid::Uuid, std::pair<std::string, std::string>>;
std::vector<std::string> assign_names(
    std::string_view directory,
    const std::vector<std::pair<std::string, api_core::uuid::Uuid>>& items,
    const Locations& previous);
// The stem made from a title ("Get /users?id=1" gives "get-users-id-1").
std::string stem_of(std::string_view title);

}  // namespace api_git::files
