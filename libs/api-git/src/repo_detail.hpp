#pragma once
// What the repository sources share over libgit2: owning handles, the entry map of a tree, the
// error conversions and the credentials callback. Private to the library.

#include <git2.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "api_git/repo.hpp"

namespace api_git::repo::detail {

// Once per process, from whichever thread comes first.
void ensure_init();

template <class T, void (*F)(T*)>
struct Freer {
  void operator()(T* p) const { F(p); }
};
using Commit = std::unique_ptr<git_commit, Freer<git_commit, git_commit_free>>;
using Tree = std::unique_ptr<git_tree, Freer<git_tree, git_tree_free>>;
using Reference = std::unique_ptr<git_reference, Freer<git_reference, git_reference_free>>;
using Remote = std::unique_ptr<git_remote, Freer<git_remote, git_remote_free>>;
using Index = std::unique_ptr<git_index, Freer<git_index, git_index_free>>;
using Blob = std::unique_ptr<git_blob, Freer<git_blob, git_blob_free>>;
using Signature = std::unique_ptr<git_signature, Freer<git_signature, git_signature_free>>;
using Walk = std::unique_ptr<git_revwalk, Freer<git_revwalk, git_revwalk_free>>;
using Treebuilder =
    std::unique_ptr<git_treebuilder, Freer<git_treebuilder, git_treebuilder_free>>;
using BranchIterator =
    std::unique_ptr<git_branch_iterator, Freer<git_branch_iterator, git_branch_iterator_free>>;
using Config = std::unique_ptr<git_config, Freer<git_config, git_config_free>>;

// The last libgit2 failure of this thread as "Git failed: {}".
Error git_failure();
// The last libgit2 failure of this thread, by the failure's code, with a context; `address` is
// the remote's, when there is one.
Error with_context(std::string_view context, int code, std::string_view address = {});
// Whether an address reaches its remote over SSH (an ssh URL or the user@host:path form).
bool over_ssh(std::string_view address);
// The last libgit2 failure's message; empty when libgit2 recorded none.
std::string last_message();

struct Entry {
  git_oid id;
  std::uint32_t mode = 0;
  friend bool operator==(const Entry& a, const Entry& b) {
    return git_oid_equal(&a.id, &b.id) && a.mode == b.mode;
  }
};
// A tree flattened: every blob and gitlink under its full path, in byte order of paths.
using Entries = std::map<std::string, Entry>;

std::string hex(const git_oid& id);

Result<std::optional<Commit>> head_commit(git_repository* repo);
Result<Tree> tree_of(const git_commit* commit);
Result<Entries> entries(git_repository* repo, const git_tree* tree);
Result<files::FileMap> managed_files(git_repository* repo, const Entries& entries);
Result<files::Contents> contents(git_repository* repo, const Entries& entries,
                                 const api_core::uuid::Uuid& collection);
Result<void> overlay(git_repository* repo, Entries& entries, const files::FileMap& files);
Result<Tree> empty_tree(git_repository* repo);
Result<git_oid> write_tree(git_repository* repo, const Entries& entries);

// The user's own files as a forced checkout of `target` meets them. The index says what git
// tracks, but not what the working folder holds: a tracked file the user replaced with a folder
// of their own files, or a tracked folder replaced with a file, still has its index entries, and
// a forced checkout would delete what stands there now.
struct UserFiles {
  // Files git doesn't track (nor ignores) that the checkout would overwrite or delete, in path
  // order: one where the target has a file or needs a folder, the files under a folder where the
  // target has a file, and what stands where the index has a path the target changes.
  std::vector<std::string> in_the_way;
  // The paths where the user replaced what the index holds and the target keeps it as the index
  // has it: the checkout passes them by, so the user's files stay and the index keeps its entries.
  std::vector<std::string> passed_by;
};
Result<UserFiles> user_files(git_repository* repo, const Entries& target);
// The refusal of an operation whose checkout would overwrite `paths` (not empty): `what` names
// it ("The pull"), `again` is what to do after ("pull again").
Error untracked_in_the_way(std::string_view what, std::string_view again,
                           const std::vector<std::string>& paths);

// The working folder and the index brought to `tree` (forced), except at `passed_by` and below;
// HEAD doesn't move.
Result<void> checkout_tree(git_repository* repo, const git_tree* tree,
                           const std::vector<std::string>& passed_by);
// `checkout_tree` of HEAD's tree.
Result<void> checkout(git_repository* repo, const std::vector<std::string>& passed_by);
// Undoes a `checkout_tree` of `attempted` that failed or whose step after it failed: HEAD's
// files are checked out again, and the files only `attempted` had are removed. Best effort.
void restore_head(git_repository* repo, git_tree* attempted);
Result<Signature> signature(git_repository* repo);
std::optional<git_oid> upstream(git_repository* repo, const std::string& branch);
std::uint64_t count_commits(git_repository* repo, const git_oid& id);
// Origin's URL as the configuration holds it; none without one. Read from the configuration
// rather than through libgit2's remote lookup, whose rewriting of URLs by "insteadOf" leaks
// memory on every call in this libgit2.
std::optional<std::string> origin_url(git_repository* repo);
// Origin's configured fetch refspecs.
std::vector<std::string> origin_fetch_refspecs(git_repository* repo);
// A remote for origin's URL that lives in memory only.
Result<Remote> remote_for(git_repository* repo, const std::string& url);
// The creation of "origin" by a clone, without the URL rewriting.
int create_origin(git_remote** out, git_repository* repo, const char* name, const char* url,
                  void* payload);

Result<files::FileMap> written(const files::Contents& contents, const files::FileMap& previous);

// The credentials callback's state for one network operation.
struct Credentials {
  std::string host;
  const std::optional<std::string>* token = nullptr;
  unsigned offered = 0;
};
int acquire_credentials(git_credential** out, const char* url, const char* username,
                        unsigned int allowed, void* payload);

// The last rejection a remote sent for a pushed reference.
struct PushStatus {
  std::optional<std::string> rejection;
};
int record_push_status(const char* reference, const char* status, void* payload);

}  // namespace api_git::repo::detail
