// Opening, creating and cloning a repository; reading and committing the collection; status and
// branches.

#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "api_core/text.hpp"
#include "api_git/files.hpp"
#include "repo_detail.hpp"

namespace api_git::repo {

namespace text = api_core::text;
using api_core::uuid::Uuid;
using namespace detail;

void Repo::Free::operator()(git_repository* r) const { git_repository_free(r); }

// Takes ownership of the raw repository, which `Free` releases when the last owner is destroyed.
Repo::Repo(Uuid collection, git_repository* repository)
    : collection_(collection), repository_(repository) {}
Repo::Repo(Repo&&) noexcept = default;
Repo& Repo::operator=(Repo&&) noexcept = default;
Repo::~Repo() = default;

namespace detail {

std::string hex(const git_oid& id) {
  // One character more than the hash has digits, for the closing NUL.
  char out[GIT_OID_HEXSZ + 1];
  git_oid_tostr(out, sizeof out, &id);
  return out;
}

// Returns an empty optional for a repository without commits, which callers treat as a normal
// state. A negative code other than these two is a real failure.
Result<std::optional<Commit>> head_commit(git_repository* repo) {
  git_object* object = nullptr;
  // The suffix peels HEAD down to a commit, which is what makes the cast below valid.
  const int rc = git_revparse_single(&object, repo, "HEAD^{commit}");
  if (rc == GIT_EUNBORNBRANCH || rc == GIT_ENOTFOUND) return std::optional<Commit>();
  if (rc < 0) return std::unexpected(git_failure());
  return std::optional<Commit>(Commit(reinterpret_cast<git_commit*>(object)));
}

Result<Tree> tree_of(const git_commit* commit) {
  git_tree* tree = nullptr;
  if (git_commit_tree(&tree, commit) < 0) return std::unexpected(git_failure());
  return Tree(tree);
}

// Loads the tree into an index in memory, which flattens nested folders: a file c in folder a/b
// comes out as the one path a/b/c. The repository's own index isn't touched.
Result<Entries> entries(git_repository* repo, const git_tree* tree) {
  git_index* raw = nullptr;
  if (git_index_new(&raw) < 0) return std::unexpected(git_failure());
  Index index(raw);
  (void)repo;
  if (git_index_read_tree(index.get(), tree) < 0) return std::unexpected(git_failure());
  Entries out;
  const std::size_t count = git_index_entrycount(index.get());
  for (std::size_t i = 0; i < count; ++i) {
    const git_index_entry* e = git_index_get_byindex(index.get(), i);
    // Id and mode are copied because the index entry dies with `index` on return.
    out.insert_or_assign(text::decode_lossy(e->path), Entry{e->id, e->mode});
  }
  return out;
}

// Loads the bytes of the collection's own files and of no others, so large unrelated files in the
// repository cost nothing here.
Result<files::FileMap> managed_files(git_repository* repo, const Entries& entries) {
  files::FileMap out;
  for (const auto& [path, entry] : entries) {
    // Also keeps submodules outside the managed paths away from the blob lookup below, which would
    // fail on them, as their id names a commit.
    if (!files::managed(path)) continue;
    git_blob* raw = nullptr;
    if (git_blob_lookup(&raw, repo, &entry.id) < 0) return std::unexpected(git_failure());
    Blob blob(raw);
    const auto* data = static_cast<const char*>(git_blob_rawcontent(blob.get()));
    // The size is passed along, so content with NUL bytes is kept whole.
    out.emplace(path, std::string(data, static_cast<std::size_t>(git_blob_rawsize(blob.get()))));
  }
  return out;
}

// Goes from entries to bytes to the parsed collection. A file that can't be parsed fails the whole
// read; nothing partial is returned.
Result<files::Contents> contents(git_repository* repo, const Entries& entries,
                                 const Uuid& collection) {
  auto files = managed_files(repo, entries);
  if (!files) return std::unexpected(std::move(files.error()));
  auto read = files::read(*files, collection);
  if (!read)
    return std::unexpected(Error{ErrorKind::Failed, fmt::format("{}.", read.error().display())});
  return std::move(*read);
}

// Replaces the managed part of `entries` and leaves the other entries with their id and mode. The
// blobs are stored at once, but no tree refers to them until `write_tree` runs.
Result<void> overlay(git_repository* repo, Entries& entries, const files::FileMap& files) {
  // Dropping the old managed entries first is what deletes a document: a file missing from `files`
  // would otherwise stay in the tree.
  std::erase_if(entries, [](const auto& e) { return files::managed(e.first); });
  for (const auto& [path, bytes] : files) {
    git_oid id;
    if (git_blob_create_from_buffer(&id, repo, bytes.data(), bytes.size()) < 0)
      return std::unexpected(git_failure());
    entries.insert_or_assign(path, Entry{id, GIT_FILEMODE_BLOB});
  }
  return {};
}

// Gives `write_tree` a starting point with nothing in it, so the tree it makes holds exactly the
// entries listed. Writing it again when it exists already is harmless, as objects are stored by
// content.
Result<Tree> empty_tree(git_repository* repo) {
  git_treebuilder* raw = nullptr;
  if (git_treebuilder_new(&raw, repo, nullptr) < 0) return std::unexpected(git_failure());
  Treebuilder builder(raw);
  git_oid empty_id;
  if (git_treebuilder_write(&empty_id, builder.get()) < 0) return std::unexpected(git_failure());
  git_tree* empty_raw = nullptr;
  if (git_tree_lookup(&empty_raw, repo, &empty_id) < 0) return std::unexpected(git_failure());
  return Tree(empty_raw);
}

namespace {

// The first path that is a file (or a link) where another path needs a folder, as a tree can't
// hold both: a linked "environments" folder beside the environment files written into it.
std::optional<std::pair<std::string, std::string>> file_in_folder_place(const Entries& entries) {
  // Tests each folder prefix of each path: for a/b/c it looks up a, then a/b. If either is an
  // entry itself, that prefix and the full path are returned.
  for (const auto& [path, _] : entries)
    for (auto slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1))
      if (entries.contains(path.substr(0, slash))) return std::pair{path.substr(0, slash), path};
  return std::nullopt;
}

}  // namespace

// Turns the flat list into nested trees and returns the root's id. It just stores objects; making
// a commit or moving a reference is up to the caller.
Result<git_oid> write_tree(git_repository* repo, const Entries& entries) {
  if (const auto clash = file_in_folder_place(entries))
    return std::unexpected(Error{
        ErrorKind::Failed,
        fmt::format("Git couldn't write \"{}\": \"{}\" is a file or a link in the repository, "
                    "not a folder. Replace it with a folder, then try again.",
                    clash->second, clash->first)});
  auto empty = empty_tree(repo);
  if (!empty) return std::unexpected(std::move(empty.error()));
  std::vector<git_tree_update> updates;
  updates.reserve(entries.size());
  for (const auto& [path, entry] : entries) {
    // The update below takes a C string, which would end at the NUL and name a different path.
    if (path.find('\0') != std::string::npos)
      return std::unexpected(Error{ErrorKind::Failed, "Git failed: a path holds a NUL byte."});
    // Executables, links and submodules keep their mode, and anything else is written as a plain
    // file.
    git_filemode_t mode = GIT_FILEMODE_BLOB;
    if (entry.mode == GIT_FILEMODE_BLOB_EXECUTABLE) mode = GIT_FILEMODE_BLOB_EXECUTABLE;
    if (entry.mode == GIT_FILEMODE_LINK) mode = GIT_FILEMODE_LINK;
    if (entry.mode == GIT_FILEMODE_COMMIT) mode = GIT_FILEMODE_COMMIT;
    // Points into the map's own keys, so `entries` must stay unchanged until the tree has been
    // created.
    updates.push_back(git_tree_update{GIT_TREE_UPDATE_UPSERT, entry.id, mode, path.c_str()});
  }
  git_oid out;
  if (git_tree_create_updated(&out, repo, empty->get(), updates.size(), updates.data()) < 0)
    return std::unexpected(git_failure());
  return out;
}

// The user's configured name and email come first. Without them libgit2 has no default signature,
// and a fixed local identity is used so that committing still works.
Result<Signature> signature(git_repository* repo) {
  git_signature* raw = nullptr;
  if (git_signature_default(&raw, repo) == 0) return Signature(raw);
  if (git_signature_now(&raw, "Quenlade", "quenlade@localhost.invalid") < 0)
    return std::unexpected(git_failure());
  return Signature(raw);
}

// Finds the commit last known for the branch of the same name on origin. It goes by name alone and
// doesn't read any upstream configured for the branch. An empty result means the branch isn't
// known there, and a symbolic reference, which has no direct target, gives the same.
std::optional<git_oid> upstream(git_repository* repo, const std::string& branch) {
  git_reference* raw = nullptr;
  const std::string name = fmt::format("refs/remotes/{}/{}", "origin", branch);
  if (git_reference_lookup(&raw, repo, name.c_str()) < 0) return std::nullopt;
  Reference ref(raw);
  const git_oid* target = git_reference_target(ref.get());
  if (!target) return std::nullopt;
  return *target;
}

// Counts the commit itself and everything reachable from it, so a straight line of three commits
// gives 3. A walk that can't start counts as 0, as callers use the number for display in the
// status.
std::uint64_t count_commits(git_repository* repo, const git_oid& id) {
  git_revwalk* raw = nullptr;
  if (git_revwalk_new(&raw, repo) < 0) return 0;
  Walk walk(raw);
  if (git_revwalk_push(walk.get(), &id) < 0) return 0;
  std::uint64_t n = 0;
  git_oid next;
  while (git_revwalk_next(&next, walk.get()) == 0) ++n;
  return n;
}

// Produces the files for `contents`, given the files as they stand now. `commit`, `changes` and
// the merge all go through here, so what is counted as a change is what a commit would write.
Result<files::FileMap> written(const files::Contents& contents, const files::FileMap& previous) {
  auto files = files::write(contents, previous);
  if (!files)
    return std::unexpected(
        Error{ErrorKind::Failed, fmt::format("Git failed: {}", sentence(files.error().message))});
  return std::move(*files);
}

std::optional<std::string> origin_url(git_repository* repo) {
  git_config* raw = nullptr;
  // A string read from a configuration is valid just as long as its snapshot, so the address is
  // copied before `config` goes.
  if (git_repository_config_snapshot(&raw, repo) < 0) return std::nullopt;
  Config config(raw);
  const char* url = nullptr;
  if (git_config_get_string(&url, config.get(), "remote.origin.url") < 0 || !url) return std::nullopt;
  return std::string(url);
}

// The key may occur several times, one refspec for each. With none, or a configuration that can't
// be read, the list is empty and `Repo::fetch` uses its default.
std::vector<std::string> origin_fetch_refspecs(git_repository* repo) {
  std::vector<std::string> out;
  git_config* raw = nullptr;
  if (git_repository_config_snapshot(&raw, repo) < 0) return out;
  Config config(raw);
  git_config_get_multivar_foreach(
      config.get(), "remote.origin.fetch", nullptr,
      [](const git_config_entry* entry, void* payload) {
        static_cast<std::vector<std::string>*>(payload)->emplace_back(entry->value);
        return 0;
      },
      &out);
  return out;
}

// Makes a remote in memory, with no name and nothing saved to the configuration.
Result<Remote> remote_for(git_repository* repo, const std::string& url) {
  git_remote_create_options options;
  git_remote_create_options_init(&options, GIT_REMOTE_CREATE_OPTIONS_VERSION);
  options.repository = repo;
  // Rewriting rules from the user's Git configuration are skipped, so the address contacted is the
  // one whose host the credentials are bound to. No default refspec is added, as fetch and push
  // pass their own.
  options.flags = GIT_REMOTE_CREATE_SKIP_INSTEADOF | GIT_REMOTE_CREATE_SKIP_DEFAULT_FETCHSPEC;
  git_remote* raw = nullptr;
  if (git_remote_create_with_opts(&raw, url.c_str(), &options) < 0)
    return std::unexpected(git_failure());
  return Remote(raw);
}

// Has the shape `git_clone` wants for its remote callback, hence the unused last parameter;
// `Repo::set_remote` calls it directly. Since the remote has a name, it is saved in the
// configuration, along with the default fetch refspec.
int create_origin(git_remote** out, git_repository* repo, const char* name, const char* url, void*) {
  git_remote_create_options options;
  git_remote_create_options_init(&options, GIT_REMOTE_CREATE_OPTIONS_VERSION);
  options.repository = repo;
  options.name = name;
  options.flags = GIT_REMOTE_CREATE_SKIP_INSTEADOF;
  return git_remote_create_with_opts(out, url, &options);
}

}  // namespace detail

namespace {

Result<files::FileMap> head_files(git_repository* repo) {
  auto head = head_commit(repo);
  if (!head) return std::unexpected(std::move(head.error()));
  // Before the first commit there are no files, so everything in the collection counts as new.
  if (!*head) return files::FileMap{};
  auto tree = tree_of((*head)->get());
  if (!tree) return std::unexpected(std::move(tree.error()));
  auto list = entries(repo, tree->get());
  if (!list) return std::unexpected(std::move(list.error()));
  return managed_files(repo, *list);
}

// Callers also use it to ask whether a branch exists, and for them any failure means no.
Result<Reference> local_branch(git_repository* repo, const std::string& name) {
  git_reference* raw = nullptr;
  if (git_branch_lookup(&raw, repo, name.c_str(), GIT_BRANCH_LOCAL) < 0)
    return std::unexpected(git_failure());
  return Reference(raw);
}

// The entries of a local branch's tree.
Result<Entries> branch_entries(git_repository* repo, const std::string& name) {
  auto ref = local_branch(repo, name);
  if (!ref) return std::unexpected(std::move(ref.error()));
  git_commit* raw_commit = nullptr;
  if (git_reference_peel(reinterpret_cast<git_object**>(&raw_commit), ref->get(), GIT_OBJECT_COMMIT) < 0)
    return std::unexpected(git_failure());
  Commit commit(raw_commit);
  auto tree = tree_of(commit.get());
  if (!tree) return std::unexpected(std::move(tree.error()));
  return entries(repo, tree->get());
}

// Moves HEAD without touching files. The branch needn't exist yet, which is what lets
// `create_branch` work in a repository without commits.
Result<void> point_head_at(git_repository* repo, std::string_view branch) {
  const std::string target = fmt::format("refs/heads/{}", branch);
  if (git_repository_set_head(repo, target.c_str()) < 0) return std::unexpected(git_failure());
  return {};
}

}  // namespace

// Opens just this folder: without the search flag's limit, a plain folder inside some other
// repository would open that one instead.
Result<Repo> Repo::open(const std::filesystem::path& folder, Uuid collection) {
  ensure_init();
  const std::string path = folder.string();
  git_repository* raw = nullptr;
  // `c_str` would cut the path at a NUL and could open another folder, so such a path counts as
  // not found.
  if (path.find('\0') != std::string::npos ||
      git_repository_open_ext(&raw, path.c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr) < 0)
    return std::unexpected(
        Error{ErrorKind::NotFound, fmt::format("There is no Git repository in {}.", path)});
  // Owned from here on, so the early return for a bare repository releases it.
  Repo repo(collection, raw);
  if (git_repository_is_bare(raw))
    return std::unexpected(Error{ErrorKind::Invalid,
                                 fmt::format("{} is a bare repository. Choose a folder to work "
                                             "in, with the bare repository as its remote.",
                                             path)});
  return repo;
}

Result<Repo> Repo::init(const std::filesystem::path& folder, Uuid collection) {
  ensure_init();
  const std::string path = folder.string();
  git_repository_init_options options;
  git_repository_init_options_init(&options, GIT_REPOSITORY_INIT_OPTIONS_VERSION);
  // Creates the folder and any missing parents.
  options.flags = GIT_REPOSITORY_INIT_MKDIR | GIT_REPOSITORY_INIT_MKPATH |
                  GIT_REPOSITORY_INIT_EXTERNAL_TEMPLATE;
  options.mode = GIT_REPOSITORY_INIT_SHARED_UMASK;
  // Named explicitly, so the first branch doesn't depend on the user's Git configuration.
  options.initial_head = "main";
  git_repository* raw = nullptr;
  // A path with a NUL gets an error code without reaching libgit2, which would see it cut short.
  if (const int rc = path.find('\0') != std::string::npos
                         ? GIT_EINVALID
                         : git_repository_init_ext(&raw, path.c_str(), &options);
      rc < 0)
    return std::unexpected(with_context(fmt::format("Couldn't create a repository in {}", path), rc));
  return Repo(collection, raw);
}

Result<Repo> Repo::clone_remote(std::string_view url, const std::filesystem::path& folder,
                                Uuid collection, const std::optional<std::string>& token) {
  ensure_init();
  // Checked first, so an address with a password in it is refused before anything is contacted or
  // written to disk.
  if (auto checked = check_remote(url); !checked) return std::unexpected(checked.error());
  Credentials credentials{host_of(url), &token, 0};
  git_clone_options options;
  git_clone_options_init(&options, GIT_CLONE_OPTIONS_VERSION);
  options.fetch_opts.callbacks.credentials = &acquire_credentials;
  options.fetch_opts.callbacks.payload = &credentials;
  // Lets the clone create origin in the same way as `set_remote`, with the address saved exactly
  // as given.
  options.remote_cb = &create_origin;
  const std::string address(url);
  const std::string path = folder.string();
  git_repository* raw = nullptr;
  if (const int rc = git_clone(&raw, address.c_str(), path.c_str(), &options); rc < 0)
    return std::unexpected(with_context(fmt::format("Couldn't clone {}", address), rc, address));
  Repo repo(collection, raw);
  auto head = head_commit(raw);
  if (!head) return std::unexpected(std::move(head.error()));
  // Cloning an empty remote leaves HEAD on a branch with no commits. It is set to main, forced
  // because HEAD exists already, so the first commit lands on the same branch as after `init`.
  if (!*head) {
    git_reference* ref = nullptr;
    if (git_reference_symbolic_create(&ref, raw, "HEAD", "refs/heads/main", 1, nullptr) < 0)
      return std::unexpected(git_failure());
    git_reference_free(ref);
  }
  return repo;
}

// An address updates origin, or creates it if there is none; no address deletes it. With neither
// an address nor an origin there is nothing to do.
Result<void> Repo::set_remote(const std::optional<std::string>& url) {
  git_repository* repo = raw();
  const bool exists = origin_url(repo).has_value();
  if (url) {
    // Comes before any change, so a refused address leaves the old remote in place.
    if (auto checked = check_remote(*url); !checked) return std::unexpected(checked.error());
  }
  if (exists && url) {
    if (git_remote_set_url(repo, "origin", url->c_str()) < 0) return std::unexpected(git_failure());
  } else if (exists) {
    if (git_remote_delete(repo, "origin") < 0) return std::unexpected(git_failure());
  } else if (url) {
    git_remote* created = nullptr;
    if (create_origin(&created, repo, "origin", url->c_str(), nullptr) < 0)
      return std::unexpected(git_failure());
    git_remote_free(created);
  }
  return {};
}

std::optional<std::string> Repo::remote() const {
  auto url = origin_url(raw());
  if (!url) return std::nullopt;
  // An address that isn't UTF-8 can't be shown faithfully, so it is reported as no remote here;
  // fetching and pushing give an error for it instead.
  if (text::decode_lossy(*url) != *url) return std::nullopt;
  return url;
}

// Reads HEAD itself rather than what it leads to, so a branch without commits still has its name.
Result<std::optional<std::string>> Repo::branch() const {
  git_reference* raw_ref = nullptr;
  if (git_reference_lookup(&raw_ref, raw(), "HEAD") < 0) return std::unexpected(git_failure());
  Reference head(raw_ref);
  // A HEAD that isn't symbolic points straight at a commit, so no branch is checked out.
  if (git_reference_type(head.get()) != GIT_REFERENCE_SYMBOLIC) return std::optional<std::string>();
  const std::string target = git_reference_symbolic_target(head.get());
  if (text::decode_lossy(target) != target)
    return std::unexpected(Error{ErrorKind::Failed, "Git failed: HEAD names a branch that isn't UTF-8."});
  // The prefix is 11 characters long, so refs/heads/main gives main. HEAD pointing at any other
  // kind of reference counts as no branch.
  if (target.size() < 11 || !target.starts_with("refs/heads/")) return std::optional<std::string>();
  return std::optional<std::string>(target.substr(11));
}

Result<files::Contents> Repo::head() const {
  auto commit = head_commit(raw());
  if (!commit) return std::unexpected(std::move(commit.error()));
  // A repository without commits goes through the same reader with no entries, so there is one
  // place that says what an empty collection looks like.
  if (!*commit) return contents(raw(), Entries{}, collection_);
  auto tree = tree_of((*commit)->get());
  if (!tree) return std::unexpected(std::move(tree.error()));
  auto list = entries(raw(), tree->get());
  if (!list) return std::unexpected(std::move(list.error()));
  return contents(raw(), *list, collection_);
}

// Commits the collection on top of HEAD's tree, keeping files that aren't its own. Returns true
// when a commit was made and false when there was nothing to commit.
Result<bool> Repo::commit(const files::Contents& contents, std::string_view message) {
  const std::string trimmed(text::trim_white_space(message));
  if (trimmed.empty()) return std::unexpected(Error{ErrorKind::Invalid, "Write a commit message."});
  git_repository* repo = raw();
  auto head = head_commit(repo);
  if (!head) return std::unexpected(std::move(head.error()));
  // Stays empty before the first commit. Otherwise it starts as HEAD's full entry list, and
  // `overlay` then swaps in the new managed files.
  Entries base;
  if (*head) {
    auto tree = tree_of((*head)->get());
    if (!tree) return std::unexpected(std::move(tree.error()));
    auto list = entries(repo, tree->get());
    if (!list) return std::unexpected(std::move(list.error()));
    base = std::move(*list);
  }
  auto previous = managed_files(repo, base);
  if (!previous) return std::unexpected(std::move(previous.error()));
  auto next = written(contents, *previous);
  if (!next) return std::unexpected(std::move(next.error()));
  if (auto laid = overlay(repo, base, *next); !laid) return std::unexpected(laid.error());
  auto tree_id = write_tree(repo, base);
  if (!tree_id) return std::unexpected(std::move(tree_id.error()));
  // Trees are stored by content, so the same id means nothing changed. Before the first commit
  // there is no tree to compare with, and an empty entry list means the same.
  if (*head ? git_oid_equal(&*tree_id, git_commit_tree_id((*head)->get())) : base.empty())
    return false;
  // Decided before the commit is made, so a commit the user's files stand in the way of moves
  // nothing.
  auto own = user_files(repo, base);
  if (!own) return std::unexpected(std::move(own.error()));
  if (!own->in_the_way.empty())
    return std::unexpected(untracked_in_the_way("The commit", "commit again", own->in_the_way));
  git_tree* raw_tree = nullptr;
  if (git_tree_lookup(&raw_tree, repo, &*tree_id) < 0) return std::unexpected(git_failure());
  Tree tree(raw_tree);
  auto sig = signature(repo);
  if (!sig) return std::unexpected(std::move(sig.error()));
  // The first commit has no parent. The count passed below is then 0, so the null in this array is
  // never read.
  const git_commit* parents[1] = {*head ? (*head)->get() : nullptr};
  git_oid made;
  // Naming HEAD moves the branch it points at, and creates that branch on the first commit.
  // libgit2 refuses if the branch's tip is no longer the first parent, so a commit made in between
  // isn't lost.
  if (git_commit_create(&made, repo, "HEAD", sig->get(), sig->get(), nullptr, trimmed.c_str(),
                        tree.get(), *head ? 1 : 0, parents) < 0)
    return std::unexpected(git_failure());
  // Runs after HEAD has moved, as in `switch_to`, and is told which of the user's files were
  // passed by.
  if (auto done = checkout(repo, own->passed_by); !done) return std::unexpected(done.error());
  return true;
}

// Counts files, not edits. If HEAD holds a and b, and the collection would now write a changed a
// and a new c, the first loop counts a and the deleted b, the second counts c, and the result is
// 3.
Result<std::uint64_t> Repo::changes(const files::Contents& contents) const {
  auto previous = head_files(raw());
  if (!previous) return std::unexpected(std::move(previous.error()));
  auto next = written(contents, *previous);
  if (!next) return std::unexpected(std::move(next.error()));
  std::uint64_t n = 0;
  for (const auto& [path, bytes] : *previous) {
    const auto it = next->find(path);
    if (it == next->end() || it->second != bytes) ++n;
  }
  // Files in both maps were settled above, so just the new ones are left.
  for (const auto& [path, _] : *next)
    if (!previous->contains(path)) ++n;
  return n;
}

Result<Status> Repo::status(const files::Contents& contents) const {
  git_repository* repo = raw();
  Status out;
  auto current = branch();
  if (!current) return std::unexpected(std::move(current.error()));
  out.branch = *current;
  auto head = head_commit(repo);
  if (!head) return std::unexpected(std::move(head.error()));
  // With no branch checked out there is no upstream to compare with, so nothing is behind.
  const std::optional<git_oid> up = out.branch ? upstream(repo, *out.branch) : std::nullopt;
  if (*head) {
    if (up) {
      std::size_t ahead = 0, behind = 0;
      // Counts the commits reachable from one side and not from the other, in each direction.
      if (git_graph_ahead_behind(&ahead, &behind, repo, git_commit_id((*head)->get()), &*up) < 0)
        return std::unexpected(git_failure());
      out.ahead = ahead;
      out.behind = behind;
    } else if (remote()) {
      // A remote is set but this branch isn't known there, so each commit on it counts as waiting
      // to be pushed. Without a remote the count isn't filled in.
      out.ahead = count_commits(repo, *git_commit_id((*head)->get()));
    }
  } else if (up) {
    // No local commit yet, so everything on origin's branch is still to come.
    out.behind = count_commits(repo, *up);
  }
  auto n = changes(contents);
  if (!n) return std::unexpected(std::move(n.error()));
  out.changes = *n;
  out.remote = remote();
  return out;
}

Result<std::vector<BranchEntry>> Repo::branches() const {
  auto current = branch();
  if (!current) return std::unexpected(std::move(current.error()));
  // A set, so a branch that exists both here and on origin is listed once, and the list comes out
  // sorted.
  std::set<std::string> names;
  // Added by hand, because a branch without commits has no reference and the iterator wouldn't
  // report it.
  if (*current) names.insert(**current);
  git_branch_iterator* raw_it = nullptr;
  if (git_branch_iterator_new(&raw_it, raw(), GIT_BRANCH_ALL) < 0)
    return std::unexpected(git_failure());
  BranchIterator it(raw_it);
  for (;;) {
    git_reference* raw_ref = nullptr;
    git_branch_t type;
    const int rc = git_branch_next(&raw_ref, &type, it.get());
    if (rc == GIT_ITEROVER) break;
    if (rc < 0) return std::unexpected(git_failure());
    Reference ref(raw_ref);
    const char* name = nullptr;
    if (git_branch_name(&name, ref.get()) < 0) return std::unexpected(git_failure());
    std::string n(name);
    // A name that isn't UTF-8 is left out instead of failing the whole list.
    if (text::decode_lossy(n) != n) continue;
    if (type == GIT_BRANCH_REMOTE) {
      if (!n.starts_with("origin/")) continue;
      // Drops the 7 characters of "origin/", so origin/main becomes main, the name `switch_to`
      // accepts.
      n.erase(0, 7);
      // origin/HEAD just points at origin's default branch and isn't a branch of its own.
      if (n == "HEAD") continue;
    }
    names.insert(std::move(n));
  }
  std::vector<BranchEntry> out;
  for (auto& n : names) {
    const bool is_current = *current && **current == n;
    out.push_back(BranchEntry{n, is_current});
  }
  return out;
}

Result<void> Repo::create_branch(std::string_view name) {
  const std::string trimmed(text::trim_white_space(name));
  int valid = 0;
  if (git_branch_name_is_valid(&valid, trimmed.c_str()) < 0) return std::unexpected(git_failure());
  // The validity check sees a C string, so text after a NUL escapes it and has to be looked for in
  // the full name.
  if (!valid || trimmed.find('\0') != std::string::npos)
    return std::unexpected(Error{ErrorKind::Invalid, fmt::format("{} isn't a valid branch name.",
                                                                 text::quoted(trimmed))});
  if (local_branch(raw(), trimmed))
    return std::unexpected(
        Error{ErrorKind::Invalid, fmt::format("There is already a branch named {}.", trimmed)});
  auto head = head_commit(raw());
  if (!head) return std::unexpected(std::move(head.error()));
  if (*head) {
    git_reference* made = nullptr;
    // The 0 means an existing branch isn't overwritten, even if one appeared after the check
    // above.
    if (git_branch_create(&made, raw(), trimmed.c_str(), (*head)->get(), 0) < 0)
      return std::unexpected(git_failure());
    git_reference_free(made);
  }
  // The new branch starts at the current commit, so no files change and no checkout is needed.
  // Before the first commit, this alone gives the coming commit its branch.
  return point_head_at(raw(), trimmed);
}

Result<files::Contents> Repo::switch_to(std::string_view name_view) {
  const std::string name(name_view);
  git_repository* repo = raw();
  // A local branch wins. A name known just from origin gets a local branch at origin's commit
  // first, and from there both cases go the same way.
  if (name.find('\0') != std::string::npos || !local_branch(repo, name)) {
    const auto up = name.find('\0') == std::string::npos ? upstream(repo, name) : std::nullopt;
    if (!up)
      return std::unexpected(
          Error{ErrorKind::NotFound, fmt::format("There is no branch named {}.", name)});
    git_commit* raw_commit = nullptr;
    if (git_commit_lookup(&raw_commit, repo, &*up) < 0) return std::unexpected(git_failure());
    Commit at(raw_commit);
    git_reference* made = nullptr;
    if (git_branch_create(&made, repo, name.c_str(), at.get(), 0) < 0)
      return std::unexpected(git_failure());
    git_reference_free(made);
  }
  // The target's entries are read, and the user's files checked against them, while HEAD is still
  // on the old branch; a stop up to here leaves the working folder alone.
  auto target = branch_entries(repo, name);
  if (!target) return std::unexpected(std::move(target.error()));
  auto own = user_files(repo, *target);
  if (!own) return std::unexpected(std::move(own.error()));
  if (!own->in_the_way.empty())
    return std::unexpected(
        untracked_in_the_way("Switching branches", "switch again", own->in_the_way));
  if (auto pointed = point_head_at(repo, name); !pointed) return std::unexpected(pointed.error());
  // Follows the move of HEAD, as in `commit`, so the files written are those of the new branch.
  if (auto done = checkout(repo, own->passed_by); !done) return std::unexpected(done.error());
  return head();
}

// Returns the two commit ids, ours first and origin's second, just when each side has commits the
// other lacks. The tests match those in `plan`, so a pair here means that a pull would need a
// merge.
Result<std::optional<std::pair<std::string, std::string>>> Repo::diverged() const {
  using Pair = std::optional<std::pair<std::string, std::string>>;
  auto current = branch();
  if (!current) return std::unexpected(std::move(current.error()));
  if (!*current) return Pair();
  auto head = head_commit(raw());
  if (!head) return std::unexpected(std::move(head.error()));
  const auto up = upstream(raw(), **current);
  // With one side missing there is nothing to part from.
  if (!*head || !up) return Pair();
  const git_oid* ours = git_commit_id((*head)->get());
  if (git_oid_equal(ours, &*up)) return Pair();
  // Asks both ways round whether one commit descends from the other. A yes either way means one
  // side is merely ahead, which a push or a fast-forward settles.
  for (const auto& [a, b] : {std::pair{ours, &*up}, std::pair{&*up, ours}}) {
    const int rc = git_graph_descendant_of(raw(), a, b);
    if (rc < 0) return std::unexpected(git_failure());
    if (rc == 1) return Pair();
  }
  return Pair(std::pair{hex(*ours), hex(*up)});
}

}  // namespace api_git::repo
