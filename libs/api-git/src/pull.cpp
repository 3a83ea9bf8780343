// Exchanging commits with origin: fetch, the plan of a pull, the merge commit, and push.

#include <set>
#include <vector>

#include <fmt/format.h>

#include "api_git/merge.hpp"
#include "api_core/text.hpp"
#include "repo_detail.hpp"

namespace api_git::repo {

using namespace detail;

namespace {

// The branch can take origin's commit as it is, with no merge commit: either it has no commit yet,
// or its own commit is an ancestor of `theirs`.
struct FastForward {
  std::string branch;
  git_oid theirs;
};
// Both sides have commits the other lacks. The plan owns both parent commits, so they stay alive
// until the merge commit is made from them.
struct MergePlan {
  std::string branch;
  std::unique_ptr<merge::Merged> merged;
  Commit head;
  Commit theirs;
  // The merged entries outside the collection's own files; the tree of the merge commit starts
  // from these.
  Entries unmanaged;
};
using Plan = std::variant<UpToDate, FastForward, MergePlan>;

// Unmanaged files merged by path, favouring the local side: our change or deletion stands, and
// theirs comes in only where we left the base as it was.
Entries unmanaged(const Entries& base, const Entries& ours, const Entries& theirs) {
  std::set<std::string> paths;
  for (const auto* side : {&base, &ours, &theirs})
    for (const auto& [path, _] : *side)
      if (!files::managed(path)) paths.insert(path);
  Entries out;
  for (const auto& path : paths) {
    const auto b = base.find(path);
    const auto o = ours.find(path);
    const auto t = theirs.find(path);
    const bool has_b = b != base.end();
    const bool has_t = t != theirs.end();
    if (o != ours.end()) {
      // With base A, ours C and theirs B, our C stays. With base A, ours A and theirs B, the next
      // branch takes B.
      if (!has_b || !(o->second == b->second)) {
        out.emplace(path, o->second);
      } else if (has_t) {
        // When we left the file alone and theirs deleted it, neither branch adds it, so their
        // deletion goes through.
        out.emplace(path, t->second);
      }
    } else if (!has_b && has_t) {
      // Missing on our side and in the base, so theirs is a new file. Had the base held it, its
      // absence here would be our deletion, and the path stays out.
      out.emplace(path, t->second);
    }
  }
  return out;
}

// Origin's URL, checked to be UTF-8, and a remote for it.
Result<std::pair<std::string, Remote>> origin_of(git_repository* repo) {
  // A missing origin is reported as something for the user to set up, not as a failure of Git.
  const auto url = origin_url(repo);
  if (!url) return std::unexpected(Error{ErrorKind::Invalid, "Add a remote first."});
  // Decoding replaces bytes that aren't valid UTF-8, so a result that differs from the input shows
  // that there were some.
  if (api_core::text::decode_lossy(*url) != *url)
    return std::unexpected(Error{ErrorKind::Failed, "Git failed: origin's address isn't UTF-8."});
  auto remote = remote_for(repo, *url);
  if (!remote) return std::unexpected(std::move(remote.error()));
  return std::pair{*url, std::move(*remote)};
}

Result<Commit> lookup_commit(git_repository* repo, const git_oid& id) {
  git_commit* raw = nullptr;
  if (git_commit_lookup(&raw, repo, &id) < 0) return std::unexpected(git_failure());
  return Commit(raw);
}

// Reads a commit twice over: the full entry list, which `unmanaged` merges by path, and the
// collection parsed out of it, which `merge::merge` works on.
Result<std::pair<Entries, files::Contents>> side_of(git_repository* repo, const git_commit* commit,
                                                     const api_core::uuid::Uuid& collection) {
  auto tree = tree_of(commit);
  if (!tree) return std::unexpected(std::move(tree.error()));
  auto list = entries(repo, tree->get());
  if (!list) return std::unexpected(std::move(list.error()));
  auto read = contents(repo, *list, collection);
  if (!read) return std::unexpected(std::move(read.error()));
  return std::pair{std::move(*list), std::move(*read)};
}

// Moves the branch to `target` only once nothing can fail any more: origin's files are read back
// first (a file that can't be read stops the pull here), then the working folder and the index
// are checked out to the target's tree, and only then the reference moves. A checkout that fails
// half-way is undone by checking out HEAD's tree over what it wrote, so a failed pull leaves HEAD,
// the index and the working folder as they were, and the next pull plans the same step again.
Result<files::Contents> land(git_repository* repo, const git_oid& target, const std::string& branch,
                             const std::string& reflog, const api_core::uuid::Uuid& collection) {
  auto commit = lookup_commit(repo, target);
  if (!commit) return std::unexpected(std::move(commit.error()));
  auto tree = tree_of(commit->get());
  if (!tree) return std::unexpected(std::move(tree.error()));
  auto list = entries(repo, tree->get());
  if (!list) return std::unexpected(std::move(list.error()));
  // Kept until the end and returned from there, so nothing has to be read, and nothing can fail,
  // after the reference has moved.
  auto read = contents(repo, *list, collection);
  if (!read) return std::unexpected(std::move(read.error()));
  auto own = user_files(repo, *list);
  if (!own) return std::unexpected(std::move(own.error()));
  // Stops before the first write, so there is nothing to undo on this path.
  if (!own->in_the_way.empty())
    return std::unexpected(untracked_in_the_way("The pull", "pull again", own->in_the_way));
  if (auto written = checkout_tree(repo, tree->get(), own->passed_by); !written) {
    restore_head(repo, tree->get());
    return std::unexpected(std::move(written.error()));
  }
  git_reference* made = nullptr;
  const std::string name = fmt::format("refs/heads/{}", branch);
  // The 1 forces the update, which lets an existing branch move; for a branch without a commit the
  // same call creates the reference.
  if (git_reference_create(&made, repo, name.c_str(), &target, 1, reflog.c_str()) < 0) {
    // Taken before the restore, because libgit2 keeps just the last error and the calls made while
    // restoring could replace it.
    auto failed = git_failure();
    restore_head(repo, tree->get());
    return std::unexpected(std::move(failed));
  }
  git_reference_free(made);
  return std::move(*read);
}

// Works out what a pull would do, without moving a reference or touching the working folder.
// `Repo::merge` and `Repo::conflicts` both start here, so with the same choices and the same
// commits they see the same conflicts. The cases are tried from cheapest to dearest, and three
// trees are read just when the histories have really parted.
Result<Plan> plan(const Repo& self, const merge::Choices& choices) {
  git_repository* repo = self.raw();
  auto current = self.branch();
  if (!current) return std::unexpected(std::move(current.error()));
  // An empty name means HEAD points straight at a commit, or at something outside refs/heads, so
  // there is no branch to move.
  if (!*current)
    return std::unexpected(Error{ErrorKind::Invalid, "Switch to a branch before you pull."});
  const std::string branch = **current;
  const auto up = upstream(repo, branch);
  // Without a remote-tracking reference nothing has been fetched for this branch, which counts as
  // nothing to pull.
  if (!up) return Plan(UpToDate{});
  auto head = head_commit(repo);
  if (!head) return std::unexpected(std::move(head.error()));
  // A branch with no commit has nothing to merge, so it simply takes origin's commit.
  if (!*head) return Plan(FastForward{branch, *up});
  const git_oid* ours = git_commit_id((*head)->get());
  // libgit2 doesn't count a commit as its own descendant. Without this test, equal commits would
  // answer 0 to both questions below and end up in a merge.
  if (git_oid_equal(ours, &*up)) return Plan(UpToDate{});
  // The answer is 1 for yes, 0 for no and negative for an error. A yes here means we already have
  // origin's commit and are ahead of it.
  int rc = git_graph_descendant_of(repo, ours, &*up);
  if (rc < 0) return std::unexpected(git_failure());
  if (rc == 1) return Plan(UpToDate{});
  // The same question the other way round: a yes means origin is strictly ahead of us.
  rc = git_graph_descendant_of(repo, &*up, ours);
  if (rc < 0) return std::unexpected(git_failure());
  if (rc == 1) return Plan(FastForward{branch, *up});

  git_oid base_id;
  // Histories with no common commit make this fail, so unrelated repositories are never merged.
  if (git_merge_base(&base_id, repo, ours, &*up) < 0) return std::unexpected(git_failure());
  auto base_commit = lookup_commit(repo, base_id);
  if (!base_commit) return std::unexpected(std::move(base_commit.error()));
  auto their_commit = lookup_commit(repo, *up);
  if (!their_commit) return std::unexpected(std::move(their_commit.error()));
  auto base = side_of(repo, base_commit->get(), self.collection());
  if (!base) return std::unexpected(std::move(base.error()));
  auto mine = side_of(repo, (*head)->get(), self.collection());
  if (!mine) return std::unexpected(std::move(mine.error()));
  auto theirs = side_of(repo, their_commit->get(), self.collection());
  if (!theirs) return std::unexpected(std::move(theirs.error()));
  // Open conflicts aren't an error here; they come back inside the merged result for the caller to
  // look at.
  auto merged = merge::merge(base->second, mine->second, theirs->second, choices);
  if (!merged)
    return std::unexpected(Error{ErrorKind::Failed,
                                 fmt::format("Git failed: {}", sentence(merged.error().message()))});
  MergePlan out{branch, std::make_unique<merge::Merged>(std::move(*merged)), std::move(**head),
                std::move(*their_commit), unmanaged(base->first, mine->first, theirs->first)};
  return Plan(std::move(out));
}

}  // namespace

Result<void> Repo::fetch(const std::optional<std::string>& token) {
  auto origin = origin_of(raw());
  if (!origin) return std::unexpected(std::move(origin.error()));
  const std::string* url = &origin->first;
  std::vector<std::string> specs = origin_fetch_refspecs(raw());
  // An origin without fetch refspecs of its own gets the usual one. Its plus sign lets a tracking
  // branch follow origin even when origin's history was rewritten.
  if (specs.empty()) specs.push_back("+refs/heads/*:refs/remotes/origin/*");
  // These point into the strings in `specs`, so the list must be complete before this loop, and
  // has to stay unchanged until the fetch is over.
  std::vector<char*> spec_pointers;
  for (auto& spec : specs) spec_pointers.push_back(spec.data());
  const git_strarray refspecs{spec_pointers.data(), spec_pointers.size()};
  // Bound to the host of the address being fetched, with no credential type offered yet. It holds
  // a pointer to `token`, and libgit2 holds a pointer to it, so both must live until the fetch
  // returns.
  Credentials credentials{host_of(*url), &token, 0};
  git_fetch_options options;
  git_fetch_options_init(&options, GIT_FETCH_OPTIONS_VERSION);
  options.callbacks.credentials = &acquire_credentials;
  options.callbacks.payload = &credentials;
  if (const int rc = git_remote_fetch(origin->second.get(), &refspecs, &options, nullptr); rc < 0)
    return std::unexpected(with_context(fmt::format("Couldn't pull from {}", *url), rc, *url));
  return {};
}

// Carries out the plan. Each way that changes the branch ends in `land`, which moves it as the
// last step; a stop before that leaves the branch where it was.
Result<Outcome> Repo::merge(const merge::Choices& choices) {
  git_repository* repo = raw();
  auto planned = plan(*this, choices);
  if (!planned) return std::unexpected(std::move(planned.error()));
  if (std::holds_alternative<UpToDate>(*planned)) return Outcome(UpToDate{});
  if (auto* ff = std::get_if<FastForward>(&*planned)) {
    auto landed = land(repo, ff->theirs, ff->branch, "pull: fast-forward", collection());
    if (!landed) return std::unexpected(std::move(landed.error()));
    return Outcome(Applied{{}, std::make_shared<files::Contents>(std::move(*landed))});
  }
  auto& m = std::get<MergePlan>(*planned);
  // Returned before any object is written. The caller collects choices for these documents and
  // calls again with them.
  if (!m.merged->conflicts.empty()) return Outcome(Conflicted{std::move(m.merged->conflicts)});

  auto head_tree = tree_of(m.head.get());
  if (!head_tree) return std::unexpected(std::move(head_tree.error()));
  auto ours = entries(repo, head_tree->get());
  if (!ours) return std::unexpected(std::move(ours.error()));
  // Our side's current files are handed to `written` as the previous ones, just as `Repo::commit`
  // does with those of HEAD.
  auto our_files = managed_files(repo, *ours);
  if (!our_files) return std::unexpected(std::move(our_files.error()));
  auto next = written(m.merged->contents, *our_files);
  if (!next) return std::unexpected(std::move(next.error()));
  // The merged unmanaged entries come first, then `overlay` writes the merged collection in among
  // them; together they are the whole tree.
  Entries all = std::move(m.unmanaged);
  if (auto laid = overlay(repo, all, *next); !laid) return std::unexpected(laid.error());
  auto tree_id = write_tree(repo, all);
  if (!tree_id) return std::unexpected(std::move(tree_id.error()));
  git_tree* raw_tree = nullptr;
  if (git_tree_lookup(&raw_tree, repo, &*tree_id) < 0) return std::unexpected(git_failure());
  Tree tree(raw_tree);
  auto sig = signature(repo);
  if (!sig) return std::unexpected(std::move(sig.error()));
  // Our commit is the first parent, so following first parents from the merge stays on the local
  // branch's line.
  const git_commit* parents[2] = {m.head.get(), m.theirs.get()};
  const std::string message = fmt::format("Merge {}/{}", "origin", m.branch);
  // The commit is made without moving any reference; `land` moves the branch once its files are
  // read and checked out.
  git_oid made;
  if (git_commit_create(&made, repo, nullptr, sig->get(), sig->get(), nullptr, message.c_str(),
                        tree.get(), 2, parents) < 0)
    return std::unexpected(git_failure());
  auto landed = land(repo, made, m.branch, fmt::format("commit (merge): {}", message), collection());
  if (!landed) return std::unexpected(std::move(landed.error()));
  // Copies set aside under `Choice::both` aren't in the merge commit. They are handed back here,
  // and the caller decides what becomes of them.
  return Outcome(
      Applied{std::move(m.merged->copies), std::make_shared<files::Contents>(std::move(*landed))});
}

// Shows what a merge with these choices would still stop at. An empty list also covers a branch
// that is up to date or can fast-forward.
Result<std::vector<merge::DocumentConflict>> Repo::conflicts(const merge::Choices& choices) const {
  auto planned = plan(*this, choices);
  if (!planned) return std::unexpected(std::move(planned.error()));
  if (auto* m = std::get_if<MergePlan>(&*planned)) return std::move(m->merged->conflicts);
  return std::vector<merge::DocumentConflict>{};
}

Result<void> Repo::push(const std::optional<std::string>& token) {
  git_repository* repo = raw();
  auto current = branch();
  if (!current) return std::unexpected(std::move(current.error()));
  if (!*current)
    return std::unexpected(Error{ErrorKind::Invalid, "Switch to a branch before you push."});
  auto head = head_commit(repo);
  if (!head) return std::unexpected(std::move(head.error()));
  if (!*head)
    return std::unexpected(Error{ErrorKind::Invalid, "There is nothing to push yet. Commit first."});
  auto origin = origin_of(repo);
  if (!origin) return std::unexpected(std::move(origin.error()));
  const std::string* url = &origin->first;
  // The branch goes to the same name on origin. There is no leading plus sign, so the push isn't
  // forced and can't overwrite commits we don't have.
  std::string refspec = fmt::format("refs/heads/{}:refs/heads/{}", **current, **current);
  char* specs[1] = {refspec.data()};
  const git_strarray list{specs, 1};
  Credentials credentials{host_of(*url), &token, 0};
  PushStatus pushed;
  // Both callbacks read one payload, so it carries both states.
  struct Both {
    Credentials* credentials;
    PushStatus* status;
  } both{&credentials, &pushed};
  git_push_options options;
  git_push_options_init(&options, GIT_PUSH_OPTIONS_VERSION);
  // A C callback can't capture anything, so each lambda takes its own state out of the shared
  // payload and passes it to the common function.
  options.callbacks.credentials = [](git_credential** out, const char* u, const char* user,
                                     unsigned int allowed, void* payload) {
    return acquire_credentials(out, u, user, allowed, static_cast<Both*>(payload)->credentials);
  };
  options.callbacks.push_update_reference = [](const char* ref, const char* status,
                                               void* payload) {
    return record_push_status(ref, status, static_cast<Both*>(payload)->status);
  };
  options.callbacks.payload = &both;
  if (const int rc = git_remote_push(origin->second.get(), &list, &options); rc < 0)
    return std::unexpected(with_context(fmt::format("Couldn't push to {}", *url), rc, *url));
  // A push can succeed as a transfer while the server refuses the branch. That refusal arrives
  // through the status callback rather than in `rc`, so it needs this second check.
  if (pushed.rejection)
    return std::unexpected(Error{ErrorKind::Conflict,
                                 fmt::format("{} refused the push: {} Pull, then push again.", *url,
                                             sentence(*pushed.rejection))});
  // The remote-tracking branch follows what origin now holds, as a push by git moves it.
  const std::string tracking = fmt::format("refs/remotes/{}/{}", "origin", **current);
  git_reference* moved = nullptr;
  // Uses the commit read before the push, the one that was sent. Forced, because the tracking
  // branch usually exists already and has to move.
  if (git_reference_create(&moved, repo, tracking.c_str(), git_commit_id((*head)->get()), 1,
                           "push") < 0)
    return std::unexpected(git_failure());
  git_reference_free(moved);
  return {};
}

}  // namespace api_git::repo
