// Writing a collection as files: the naming of files and the text form.

#include <algorithm>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "api_core/json/document.hpp"
#include "api_format/quenlade_json.hpp"
#include "api_git/files.hpp"
#include "files_forms.hpp"

namespace api_git::files {

namespace tree = api_core::model::tree;
using api_core::uuid::Uuid;

// Lays a collection and its environments out as a map from path to file text. The previous files
// are first scanned for the id and place of each node, then every directory's children are named
// from that, and each record's JSON form is stored under the name chosen. The map is built from
// nothing but the contents given, so a node that is gone simply has no file. Naming goes through
// the items in order and earlier claims win, so the order of siblings can affect the result.
bool managed(std::string_view path) {
  return path == "collection.json" || path.starts_with("requests/") ||
         path.starts_with("environments/");
}

// The `false` turns off ASCII-only output, so "é" is written as its own bytes and not as an
// escape.
std::string pretty(const nlohmann::json& value) {
  // Members already sit in byte order of their names (the value tree is a sorted map); strings
  // not valid UTF-8 cannot come out of the model, and are replaced rather than thrown on.
  std::string out = value.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
  out.push_back('\n');
  return out;
}

std::string stem_of(std::string_view title) {
  std::string lowered;
  // The root locale keeps the result independent of the machine's language. Turkish rules would
  // lower "I" to a dotless letter, which the loop below would turn into "-".
  icu::UnicodeString::fromUTF8(icu::StringPiece(title.data(), static_cast<std::int32_t>(title.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(lowered);
  std::string stem;
  for (const char c : lowered) {
    const auto u = static_cast<unsigned char>(c);
    const bool keep = (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9');
    if (keep) {
      stem.push_back(c);
    } else if ((u & 0xC0) == 0x80) {
      continue;  // the rest of a character already turned into "-"
    } else if (!stem.empty() && stem.back() != '-') {
      // A run of other characters gives one "-", and none at the start: " A & B" becomes "a-b".
      stem.push_back('-');
    }
  }
  while (!stem.empty() && stem.back() == '-') stem.pop_back();
  // Only ASCII is left, so the cut cannot split a character. It can leave a "-" at the end, hence
  // the second trim.
  if (stem.size() > 60) stem.resize(60);
  while (!stem.empty() && stem.back() == '-') stem.pop_back();
  if (stem.empty()) stem = "untitled";
  // Windows reserves these device names even with an extension, so "aux.json" could not be checked
  // out there. The added "-" cannot clash with another stem, as the others have theirs trimmed.
  static constexpr std::string_view kReserved[] = {
      "con",  "prn",  "aux",  "nul",  "com1", "com2", "com3", "com4", "com5", "com6", "com7",
      "com8", "com9", "lpt1", "lpt2", "lpt3", "lpt4", "lpt5", "lpt6", "lpt7", "lpt8", "lpt9"};
  if (std::ranges::find(kReserved, stem) != std::end(kReserved)) stem.push_back('-');
  return stem;
}

std::vector<std::string> assign_names(std::string_view directory,
                                      const std::vector<std::pair<std::string, Uuid>>& items,
                                      const Locations& previous) {
  std::vector<std::optional<std::string>> names(items.size());
  std::set<std::string, std::less<>> claimed;
  // Nodes that stay in their directory keep their names first, so a node moved in cannot take
  // the name of one that never left.
  for (const bool here : {true, false}) {
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (names[i]) continue;
      const auto it = previous.find(items[i].second);
      // The first pass takes nodes whose former directory is this one, the second those that came
      // from elsewhere.
      if (it == previous.end() || (it->second.first == directory) != here) continue;
      // When two nodes bring the same old name, the first keeps it and the other gets a made name
      // below.
      if (claimed.insert(it->second.second).second) names[i] = it->second.second;
    }
  }
  std::vector<std::string> stems(items.size());
  std::map<std::string, std::size_t, std::less<>> counts;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (names[i]) continue;
    stems[i] = stem_of(items[i].first);
    // Counts only nodes still unnamed. Two new requests called "Login" both get a suffix, such as
    // "login-1a2b3c4d" and "login-5e6f7a8b", so neither depends on coming first.
    ++counts[stems[i]];
  }
  std::vector<std::string> out;
  out.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (!names[i]) {
      std::string hex;
      for (const auto b : items[i].second.bytes()) hex += fmt::format("{:02x}", b);
      const std::string& stem = stems[i];
      std::string pick;
      // The bare stem needs a single taker and no kept name equal to it. Otherwise the first 8 hex
      // digits of the id are added, then all of them.
      if (counts[stem] == 1 && !claimed.contains(stem)) {
        pick = stem;
      } else if (auto s = fmt::format("{}-{}", stem, hex.substr(0, 8)); !claimed.contains(s)) {
        pick = std::move(s);
      } else if (auto l = fmt::format("{}-{}", stem, hex); !claimed.contains(l)) {
        pick = std::move(l);
      } else {
        // Needed only when even the full id is taken, for instance by an item listed repeatedly.
        // It ends because the claimed names are finite.
        for (std::size_t n = 2;; ++n) {
          auto c = fmt::format("{}-{}-{}", stem, hex, n);
          if (!claimed.contains(c)) {
            pick = std::move(c);
            break;
          }
        }
      }
      // Claimed at once, so that later items in this loop see it as taken.
      claimed.insert(pick);
      names[i] = std::move(pick);
    }
    out.push_back(std::move(*names[i]));
  }
  return out;
}

namespace {

// Id to (directory, name) of every node in the previous files whose id can be read.
Locations previous_locations(const FileMap& previous) {
  Locations out;
  for (const auto& [path, bytes] : previous) {
    if (!managed(path)) continue;
    const auto slash = path.rfind('/');
    // "collection.json" has no directory and a fixed name, so there is nothing to remember.
    if (slash == std::string::npos) continue;
    std::string directory = path.substr(0, slash);
    std::string name = path.substr(slash + 1);
    // A folder is named by its directory: "requests/users/_folder.json" is recorded as "users" in
    // "requests". "requests/_folder.json" has no directory above and is skipped.
    if (name == "_folder.json") {
      const auto up = directory.rfind('/');
      if (up == std::string::npos) continue;
      name = directory.substr(up + 1);
      directory.resize(up);
    } else if (name.size() > 5 && name.ends_with(".json")) {
      name.resize(name.size() - 5);
    } else {
      continue;
    }
    const auto id = identified_id(bytes);
    if (!id) continue;
    // If two files hold one id, the later path in byte order wins.
    out.insert_or_assign(*id, std::pair{std::move(directory), std::move(name)});
  }
  return out;
}

// Holds references only, so it must not outlive the locations and the map that `write` owns.
struct TreeWriter {
  const Locations& previous;
  FileMap& files;

  std::expected<void, WriteError> folder(const std::string& directory,
                                         const std::vector<tree::Folder>& folders,
                                         const std::vector<tree::RequestNode>& requests) {
    std::vector<std::pair<std::string, Uuid>> items;
    for (const auto& f : folders) items.emplace_back(f.name, f.id);
    const auto folder_names = assign_names(directory, items, previous);
    for (std::size_t i = 0; i < folders.size(); ++i) {
      const std::string child = fmt::format("{}/{}", directory, folder_names[i]);
      auto value = folder_file_value(folders[i]);
      if (!value) return std::unexpected(std::move(value.error()));
      files[child + "/_folder.json"] = pretty(*value);
      // The children of a moved folder have a former directory unlike `child`, so they are named
      // in the second pass and still keep their names where free.
      auto below = folder(child, folders[i].folders, folders[i].requests);
      if (!below) return below;
    }
    items.clear();
    for (const auto& r : requests) items.emplace_back(r.name, r.id);
    // Requests are named apart from folders, so both may be called "users": one becomes
    // "users/_folder.json", the other "users.json".
    const auto request_names = assign_names(directory, items, previous);
    for (std::size_t i = 0; i < requests.size(); ++i) {
      auto value = request_file_value(requests[i]);
      if (!value) return std::unexpected(std::move(value.error()));
      files[fmt::format("{}/{}{}", directory, request_names[i], ".json")] = pretty(*value);
    }
    return {};
  }
};

}  // namespace

std::expected<FileMap, WriteError> write(const Contents& contents, const FileMap& previous) {
  const Locations locations = previous_locations(previous);
  FileMap files;
  if (contents.collection) {
    // A copy, because stripping changes the collection in place and the caller's must keep its
    // secrets.
    tree::Collection stripped = *contents.collection;
    api_format::quenlade_json::strip_collection(stripped);
    auto value = collection_file_value(stripped);
    if (!value) return std::unexpected(std::move(value.error()));
    files["collection.json"] = pretty(*value);
    TreeWriter writer{locations, files};
    auto written = writer.folder("requests", stripped.folders, stripped.requests);
    if (!written) return std::unexpected(std::move(written.error()));
  }
  std::vector<std::pair<std::string, Uuid>> items;
  for (const auto& e : contents.environments) items.emplace_back(e.name, e.id);
  const auto names = assign_names("environments", items, locations);
  for (std::size_t i = 0; i < contents.environments.size(); ++i) {
    // Secret keys are emptied inside this call, on a copy; environments do not pass through the
    // stripping above.
    auto value = environment_file_value(contents.environments[i]);
    if (!value) return std::unexpected(std::move(value.error()));
    files[fmt::format("environments/{}.json", names[i])] = pretty(*value);
  }
  return files;
}

}  // namespace api_git::files
