// Reading a collection back from files, and putting the device's secrets back into it.

#include <algorithm>
#include <map>
#include <set>
#include <string_view>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "api_core/detail/stable_sort.hpp"
#include "api_core/json/document.hpp"
#include "api_format/quenlade_json.hpp"
#include "api_git/files.hpp"

namespace api_git::files {

namespace tree = api_core::model::tree;
namespace environment = api_core::model::environment;
using api_core::uuid::Uuid;

// Turns repository files back into a collection and its environments, and gives locally held
// secrets back to what was read. The request tree is rebuilt by walking path prefixes of the
// sorted map, then handed to the model's reader together with the collection's own members as one
// document. Environments are decoded separately, one per file. The first failure ends the read
// with a path and a message, so a caller gets complete contents or none. Secrets are emptied on
// the way in, and restoring them is a separate call on the finished contents.
std::string ReadError::display() const { return fmt::format("{} can't be read: {}", path, message); }

// Accepts any JSON value: one that is not an object sorts as (0, "").
std::pair<std::int64_t, std::string> by_position(const nlohmann::json& value) {
  std::int64_t order = 0;
  std::string id;
  if (value.is_object()) {
    if (const auto it = value.find("order"); it != value.end()) {
      // is_number_integer is also true for unsigned values, so those are left to the range check
      // below. There 9223372036854775808 is too large and the order stays 0, while -3 is taken
      // here.
      if (it->is_number_integer() && !it->is_number_unsigned()) {
        order = it->get<std::int64_t>();
      } else if (it->is_number_unsigned() &&
                 it->get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX)) {
        order = static_cast<std::int64_t>(it->get<std::uint64_t>());
      }
    }
    if (const auto it = value.find("id"); it != value.end() && it->is_string())
      id = it->get<std::string>();
  }
  return {order, std::move(id)};
}

namespace {

// The object check protects callers that go on to assign members by name, which nlohmann refuses
// with an exception on an array or a number.
std::expected<nlohmann::json, ReadError> parse_object(const std::string& path,
                                                      std::string_view bytes) {
  auto value = api_core::json::parse_value(bytes);
  if (!value) return std::unexpected(ReadError{path, value.error().message()});
  if (!value->is_object()) return std::unexpected(ReadError{path, "it is not a JSON object"});
  return std::move(*value);
}

// Both lists start as arrays, not null, so a directory without sub-folders or requests still
// yields [] for the model's reader.
struct Listed {
  nlohmann::json folders = nlohmann::json::array();
  nlohmann::json requests = nlohmann::json::array();
};

// Replaces the path order in which files were met with the stored positions. With orders 1, 0 and
// none, the last two both count as 0 and are ordered by id, ahead of the 1.
void sort_by_position(nlohmann::json& list) {
  std::vector<nlohmann::json> items(std::make_move_iterator(list.begin()),
                                    std::make_move_iterator(list.end()));
  api_core::detail::stable_sort(items, [](const auto& a, const auto& b) {
    return by_position(a) < by_position(b);
  });
  list = nlohmann::json(std::move(items));
}

// The recursion is held to the folder depth the collection reader takes, so that crafted paths
// cannot run the stack out before that reader would refuse them.
std::expected<Listed, ReadError> read_folder(const FileMap& files, const std::string& directory,
                                             std::size_t depth) {
  Listed out;
  const std::string prefix = directory + "/";
  std::set<std::string> children;
  // Paths under one prefix are adjacent in the sorted map, so the walk stops at the first
  // stranger. The slash ending the prefix keeps "requests-old/a.json" out of "requests".
  for (auto it = files.lower_bound(prefix); it != files.end() && it->first.starts_with(prefix);
       ++it) {
    const std::string_view rest = std::string_view(it->first).substr(prefix.size());
    if (const auto slash = rest.find('/'); slash != std::string_view::npos) {
      // The walk meets the whole subtree, so "users/a.json" and "users/b/c.json" both name the
      // child "users"; the set keeps it once.
      children.emplace(rest.substr(0, slash));
    } else if (rest == "_folder.json") {
      // The level above reads this file as the folder itself. Without the skip its ending would
      // make it a request.
      continue;
    } else if (rest.size() >= 5 && rest.ends_with(".json")) {
      auto object = parse_object(it->first, it->second);
      if (!object) return std::unexpected(std::move(object.error()));
      out.requests.push_back(std::move(*object));
    }
  }
  for (const auto& child : children) {
    const std::string child_dir = prefix + child;
    const std::string folder_path = child_dir + "/_folder.json";
    const auto found = files.find(folder_path);
    // A directory without "_folder.json" is no folder: it is passed over with everything beneath
    // it, and no error is raised.
    if (found == files.end()) continue;
    // The depth counts the folders above this listing, starting at 0, so a folder at level
    // kMaxFolderDepth is still read and one a level deeper is refused.
    if (depth >= tree::kMaxFolderDepth)
      return std::unexpected(ReadError{
          folder_path, fmt::format("folders nest deeper than the {} levels a collection may have",
                                   tree::kMaxFolderDepth)});
    auto object = parse_object(folder_path, found->second);
    if (!object) return std::unexpected(std::move(object.error()));
    // The lists found below replace any "folders" or "requests" member in the folder's own file,
    // so the directories alone decide the nesting.
    auto below = read_folder(files, child_dir, depth + 1);
    if (!below) return std::unexpected(std::move(below.error()));
    (*object)["folders"] = std::move(below->folders);
    (*object)["requests"] = std::move(below->requests);
    out.folders.push_back(std::move(*object));
  }
  sort_by_position(out.folders);
  sort_by_position(out.requests);
  return out;
}

bool is_environment_path(std::string_view path) {
  if (!path.starts_with("environments/")) return false;
  // 13 is the length of "environments/". Only direct children count: "environments/a/b.json" is
  // not an environment.
  const auto rest = path.substr(13);
  return rest.find('/') == std::string_view::npos && rest.size() >= 5 && rest.ends_with(".json");
}

void empty_secret_keys(environment::Environment& env) {
  for (auto& variable : env.variables)
    if (auto* secret = std::get_if<api_core::vars::value::Secret>(&variable.value))
      secret->key.clear();
}

}  // namespace

std::expected<Contents, ReadError> read(const FileMap& files, const Uuid& collection) {
  Contents out;
  // Without "collection.json" the result has no collection and "requests" is not looked at, but
  // environments are still read.
  if (const auto it = files.find("collection.json"); it != files.end()) {
    auto object = parse_object(it->first, it->second);
    if (!object) return std::unexpected(std::move(object.error()));
    auto listed = read_folder(files, "requests", 0);
    if (!listed) return std::unexpected(std::move(listed.error()));
    (*object)["id"] = collection.to_string();
    (*object)["order"] = 0;
    (*object)["folders"] = std::move(listed->folders);
    (*object)["requests"] = std::move(listed->requests);
    // The id, order and both lists set above override whatever the file held. The model checks the
    // assembled tree as one document, so a request it refuses is reported under "collection.json".
    auto read = tree::Collection::from_document(std::move(*object));
    if (!read) return std::unexpected(ReadError{"collection.json", tree::message(read.error())});
    // Whatever a file claims, a secret is never taken in from a repository.
    api_format::quenlade_json::strip_collection(*read);
    out.collection = std::move(*read);
  }
  // Where each environment's id was read: a file copied under another name would make two
  // environments of one id, which the store cannot hold and which no file name can follow.
  std::map<Uuid, std::string_view> read_from;
  for (auto it = files.lower_bound("environments/");
       it != files.end() && it->first.starts_with("environments/"); ++it) {
    if (!is_environment_path(it->first)) continue;
    auto env = api_core::json::from_text<environment::Environment>(it->second);
    if (!env) return std::unexpected(ReadError{it->first, env.error().message()});
    // try_emplace keeps the first entry, so when a.json and b.json share an id, the error is on
    // b.json and names a.json. The stored views point into the keys of `files`, which outlive this
    // map.
    if (const auto [at, fresh] = read_from.try_emplace(env->id, it->first); !fresh)
      return std::unexpected(ReadError{it->first, fmt::format("it has the id of {}", at->second)});
    empty_secret_keys(*env);
    out.environments.push_back(std::move(*env));
  }
  // Ids are unique by now, so name and then id give one definite order, whatever the files are
  // called.
  api_core::detail::stable_sort(out.environments,
                   [](const auto& a, const auto& b) {
                     if (a.name != b.name) return a.name < b.name;
                     return a.id.bytes() < b.id.bytes();
                   });
  return out;
}

void Contents::restore(const Contents& local) {
  if (collection && local.collection)
    api_format::quenlade_json::restore_collection(*collection, *local.collection);
  for (auto& env : environments) {
    const auto found = std::ranges::find_if(local.environments,
                                            [&](const auto& l) { return l.id == env.id; });
    if (found == local.environments.end() || found->variables.empty() || env.variables.empty())
      continue;
    // Pairs secrets of the same name in order: local "token" values K1 and K2 go to the first and
    // second "token" read, and a third keeps its empty key.
    std::vector<bool> used(found->variables.size(), false);
    for (auto& variable : env.variables) {
      if (!std::holds_alternative<api_core::vars::value::Secret>(variable.value)) continue;
      for (std::size_t i = 0; i < found->variables.size(); ++i) {
        const auto& candidate = found->variables[i];
        // Both sides must be secrets, so a plain local variable of the same name never fills one.
        if (used[i] || candidate.name != variable.name ||
            !std::holds_alternative<api_core::vars::value::Secret>(candidate.value))
          continue;
        variable.value = candidate.value;
        used[i] = true;
        break;
      }
    }
  }
}

}  // namespace api_git::files
