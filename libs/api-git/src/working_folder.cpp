// Writing the working folder: the user's files a forced checkout must not touch, the checkout
// that passes them by, and the undoing of a checkout whose operation failed.
//
// A forced checkout makes the index and the tracked files match a tree; git's own merge and
// checkout instead leave alone every path the operation doesn't change, and refuse where the
// user's own files stand in the way. The forced checkout is kept (the store's copy is the
// uncommitted side, so tracked files are the system's to rewrite), and what git would protect is
// found first: the operation refuses where the user's files stand in its way, and passes by the
// paths where they stand and it changes nothing.

#include <algorithm>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "api_core/text.hpp"
#include "repo_detail.hpp"

namespace api_git::repo::detail {

namespace {

namespace fs = std::filesystem;

using IndexHandle = std::unique_ptr<git_index, decltype(&git_index_free)>;

// The repository's index as it is on disk now: git on the command line may have changed it since
// it was loaded.
Result<IndexHandle> fresh_index(git_repository* repo) {
  git_index* raw = nullptr;
  if (git_repository_index(&raw, repo) < 0) return std::unexpected(git_failure());
  IndexHandle index(raw, &git_index_free);
  if (git_index_read(index.get(), 0) < 0) return std::unexpected(git_failure());
  return index;
}

// The index's entries at stage 0, as an entry map.
Entries tracked_entries(git_index* index) {
  Entries out;
  const std::size_t count = git_index_entrycount(index);
  for (std::size_t i = 0; i < count; ++i) {
    const git_index_entry* e = git_index_get_byindex(index, i);
    if (git_index_entry_stage(e) != 0) continue;
    out.insert_or_assign(e->path, Entry{e->id, e->mode});
  }
  return out;
}

bool ignored(git_repository* repo, const std::string& path) {
  int flag = 0;
  return git_ignore_path_is_ignored(&flag, repo, path.c_str()) == 0 && flag == 1;
}

// Whether `path` is `root` or lies below it.
bool at_or_below(std::string_view path, std::string_view root) {
  return path == root || (path.size() > root.size() && path.starts_with(root) && path[root.size()] == '/');
}

// The entries at `root` and below it.
Entries under(const Entries& entries, const std::string& root) {
  Entries out;
  if (const auto at = entries.find(root); at != entries.end()) out.insert(*at);
  // '/' sorts right before '0', so the entries below `root` are the ones from "root/" to "root0".
  for (auto it = entries.lower_bound(root + '/'); it != entries.end() && it->first.starts_with(root + '/'); ++it)
    out.insert(*it);
  return out;
}

// The files below `folder` (relative to the working folder `work`) that git neither tracks nor
// ignores, in path order; links count as files and are not followed.
std::vector<std::string> own_files_below(git_repository* repo, git_index* index, const fs::path& work,
                                         const std::string& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(work / folder, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_directory(ec) && !it->is_symlink(ec)) continue;
    const std::string inner = fs::relative(it->path(), work, ec).generic_string();
    if (git_index_get_bypath(index, inner.c_str(), 0) == nullptr && !ignored(repo, inner))
      out.push_back(inner);
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

Result<UserFiles> user_files(git_repository* repo, const Entries& target) {
  const char* root = git_repository_workdir(repo);
  if (root == nullptr) return UserFiles{};
  const fs::path work(root);
  auto index = fresh_index(repo);
  if (!index) return std::unexpected(std::move(index.error()));
  const Entries tracked = tracked_entries(index->get());
  std::error_code ec;

  // Where the user replaced what the index holds: a tracked file that is now a folder holding
  // files of their own, or a tracked file's folder that is now a file (or a link) of their own.
  // Each such place is decided whole: passed by when the target holds there exactly what the
  // index does, so that the checkout has nothing to change, and in the way otherwise.
  std::set<std::string> found;
  UserFiles out;
  std::set<std::string> seen_folders;
  // Paths come in byte order, so the tracked paths below a place follow it until one doesn't.
  std::string last_place;
  const auto decide = [&](const std::string& place, const std::vector<std::string>& own) {
    last_place = place;
    if (under(target, place) == under(tracked, place)) {
      out.passed_by.push_back(place);
    } else {
      found.insert(own.begin(), own.end());
    }
  };
  for (const auto& [path, _] : tracked) {
    if (!last_place.empty() && at_or_below(path, last_place)) continue;
    bool decided = false;
    for (std::size_t slash = path.find('/'); slash != std::string::npos && !decided;
         slash = path.find('/', slash + 1)) {
      const std::string folder = path.substr(0, slash);
      if (!seen_folders.insert(folder).second) continue;
      const auto status = fs::symlink_status(work / folder, ec);
      if (!fs::exists(status) || fs::is_directory(status)) continue;
      decided = true;
      if (!ignored(repo, folder)) decide(folder, {folder});
    }
    if (decided) continue;
    if (!fs::is_directory(fs::symlink_status(work / path, ec))) continue;
    const auto own = own_files_below(repo, index->get(), work, path);
    if (!own.empty()) decide(path, own);
  }

  // Where the target puts what the index doesn't hold: the folders its files need, from the top,
  // and the files themselves, or the folder standing where one goes.
  const auto passed = [&](const std::string& path) {
    for (const auto& place : out.passed_by)
      if (at_or_below(path, place)) return true;
    return false;
  };
  for (const auto& [path, entry] : target) {
    if (passed(path)) continue;
    for (std::size_t slash = path.find('/'); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
      const std::string folder = path.substr(0, slash);
      if (!seen_folders.insert(folder).second) continue;
      const auto status = fs::symlink_status(work / folder, ec);
      if (!fs::exists(status) || fs::is_directory(status)) continue;
      if (git_index_get_bypath(index->get(), folder.c_str(), 0) == nullptr && !ignored(repo, folder))
        found.insert(folder);
    }
    if (tracked.contains(path)) continue;
    const auto status = fs::symlink_status(work / path, ec);
    if (!fs::exists(status)) continue;
    if (!fs::is_directory(status)) {
      if (!ignored(repo, path)) found.insert(path);
      continue;
    }
    const auto own = own_files_below(repo, index->get(), work, path);
    found.insert(own.begin(), own.end());
  }
  out.in_the_way.assign(found.begin(), found.end());
  return out;
}

Error untracked_in_the_way(std::string_view what, std::string_view again,
                           const std::vector<std::string>& paths) {
  constexpr std::size_t kNamed = 10;
  std::string names;
  for (std::size_t i = 0; i < paths.size() && i < kNamed; ++i) {
    if (i > 0) names += ", ";
    names += paths[i];
  }
  if (paths.size() > kNamed) names += fmt::format(" and {} more", paths.size() - kNamed);
  return Error{ErrorKind::Conflict,
               fmt::format("{} would overwrite files git doesn't track in the linked folder: {}. "
                           "Move or remove them, then {}.",
                           what, names, again)};
}

namespace {

// libgit2's code for the forced checkout of `tree` that passes `passed_by` by; a failure to list
// the other paths comes as an error.
Result<int> forced_checkout(git_repository* repo, const git_tree* tree,
                            const std::vector<std::string>& passed_by) {
  git_checkout_options options;
  git_checkout_options_init(&options, GIT_CHECKOUT_OPTIONS_VERSION);
  options.checkout_strategy = GIT_CHECKOUT_FORCE;
  // Passing paths by means naming every other one: what the tree holds and what the index holds
  // (for the files the tree drops).
  std::vector<std::string> paths;
  std::vector<char*> names;
  if (!passed_by.empty()) {
    auto index = fresh_index(repo);
    if (!index) return std::unexpected(std::move(index.error()));
    auto list = entries(repo, tree);
    if (!list) return std::unexpected(std::move(list.error()));
    std::set<std::string> all;
    for (const auto& [path, _] : *list) all.insert(path);
    for (const auto& [path, _] : tracked_entries(index->get())) all.insert(path);
    for (const auto& path : all) {
      const bool kept = std::ranges::any_of(
          passed_by, [&](const std::string& place) { return at_or_below(path, place); });
      if (!kept) paths.push_back(path);
    }
    // Nothing is left to write; an empty list would mean every path.
    if (paths.empty()) return 0;
    for (auto& path : paths) names.push_back(path.data());
    options.checkout_strategy |= GIT_CHECKOUT_DISABLE_PATHSPEC_MATCH;
    options.paths = git_strarray{names.data(), names.size()};
  }
  return git_checkout_tree(repo, reinterpret_cast<const git_object*>(tree), &options);
}

}  // namespace

Result<void> checkout_tree(git_repository* repo, const git_tree* tree,
                           const std::vector<std::string>& passed_by) {
  auto rc = forced_checkout(repo, tree, passed_by);
  if (!rc) return std::unexpected(std::move(rc.error()));
  if (*rc < 0) {
    std::string message = last_message();
    if (message.empty()) message = "an unknown error";
    return std::unexpected(Error{
        ErrorKind::Failed,
        fmt::format("Git couldn't write the working folder: {}", sentence(message))});
  }
  return {};
}

Result<void> checkout(git_repository* repo, const std::vector<std::string>& passed_by) {
  auto head = head_commit(repo);
  if (!head) return std::unexpected(std::move(head.error()));
  auto tree = *head ? tree_of((*head)->get()) : empty_tree(repo);
  if (!tree) return std::unexpected(std::move(tree.error()));
  auto rc = forced_checkout(repo, tree->get(), passed_by);
  if (!rc) return std::unexpected(std::move(rc.error()));
  if (*rc < 0) return std::unexpected(git_failure());
  return {};
}

namespace {

// Puts `paths` back as `tree` has them, where they still hold what `attempted` wrote. One
// checkout for all of them costs about what the attempt did; one that stops at a file it can't
// write is split in halves, so that such a file keeps only itself from being restored.
void restore_paths(git_repository* repo, const git_tree* tree, git_tree* attempted,
                   std::vector<char*> paths) {
  if (paths.empty()) return;
  git_checkout_options options;
  git_checkout_options_init(&options, GIT_CHECKOUT_OPTIONS_VERSION);
  // Safe against the attempt as baseline: a file the user changed since is a conflict, passed by
  // while the rest is written.
  options.checkout_strategy =
      GIT_CHECKOUT_SAFE | GIT_CHECKOUT_ALLOW_CONFLICTS | GIT_CHECKOUT_DISABLE_PATHSPEC_MATCH;
  options.baseline = attempted;
  options.paths = git_strarray{paths.data(), paths.size()};
  if (git_checkout_tree(repo, reinterpret_cast<const git_object*>(tree), &options) == 0 ||
      paths.size() == 1)
    return;
  const auto half = paths.begin() + static_cast<std::ptrdiff_t>(paths.size() / 2);
  restore_paths(repo, tree, attempted, std::vector<char*>(paths.begin(), half));
  restore_paths(repo, tree, attempted, std::vector<char*>(half, paths.end()));
}

}  // namespace

void restore_head(git_repository* repo, git_tree* attempted) {
  auto head = head_commit(repo);
  if (!head) return;
  auto tree = *head ? tree_of((*head)->get()) : empty_tree(repo);
  if (!tree) return;
  // A checkout stops at the first file it can't write, and the failed one may have stopped after
  // writing others. Only the paths the attempt could have touched are put back, and only where
  // they hold what the attempt wrote (or lack what it removed), so none of the user's edits is
  // lost.
  git_diff* raw_diff = nullptr;
  if (git_diff_tree_to_tree(&raw_diff, repo, tree->get(), attempted, nullptr) < 0) return;
  const std::unique_ptr<git_diff, decltype(&git_diff_free)> diff(raw_diff, &git_diff_free);
  std::set<std::string> touched;
  for (std::size_t i = 0; i < git_diff_num_deltas(diff.get()); ++i) {
    const git_diff_delta* delta = git_diff_get_delta(diff.get(), i);
    touched.insert(delta->old_file.path);
    touched.insert(delta->new_file.path);
  }
  std::vector<std::string> paths(touched.begin(), touched.end());
  std::vector<char*> names;
  names.reserve(paths.size());
  for (auto& path : paths) names.push_back(path.data());
  restore_paths(repo, tree->get(), attempted, std::move(names));
}

}  // namespace api_git::repo::detail
