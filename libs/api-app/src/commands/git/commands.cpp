// The bodies of the git commands.

#include <filesystem>

#include <fmt/format.h>

#include "../document_gate.hpp"
#include "api_app/sync/conflicts.hpp"
#include "api_core/text.hpp"
#include "commands.hpp"
#include "git.hpp"
#include "jobs.hpp"

namespace api_app::commands::git {

using error::CommandError;
using error::CommandErrorKind;
namespace repo = api_git::repo;
using repo::Repo;

namespace {

// Work that moves HEAD refuses to run while the store holds what HEAD lacks.
repo::Result<void> nothing_uncommitted(const Repo& r, const Contents& stored,
                                       std::string_view action) {
  // Counts the differences between the stored documents and the repository. A failed count is
  // returned as an error, so a caller doesn't go on as if nothing had changed.
  auto changed = r.changes(stored);
  if (!changed) return std::unexpected(std::move(changed.error()));
  // The action completes the sentence the user reads: "pull" gives "Commit your changes before you
  // pull." Pass a verb phrase, without a full stop.
  if (*changed > 0)
    return std::unexpected(repo::Error{repo::ErrorKind::Invalid,
                                       fmt::format("Commit your changes before you {}.", action)});
  return {};
}

// The repository work of a link.
repo::Result<std::optional<Contents>> link_job(const Contents& stored, const std::string& folder,
                                               const std::optional<std::string>& remote,
                                               const std::optional<std::string>& token,
                                               Uuid collection, const std::string& name) {
  // Both filesystem calls below report through this code instead of throwing, so an unreadable
  // folder is handled in the branches here.
  std::error_code ec;
  const std::filesystem::path path(folder);
  std::optional<Repo> r;
  // Anything named .git counts, be it a folder, a file or a dangling link, because the status is
  // that of the entry itself. If the lookup fails for another reason than absence, the type isn't
  // not_found either, and Repo::open gets to report what is wrong.
  if (std::filesystem::symlink_status(path / ".git", ec).type() !=
      std::filesystem::file_type::not_found) {
    auto opened = Repo::open(path, collection);
    if (!opened) return std::unexpected(std::move(opened.error()));
    r.emplace(std::move(*opened));
  } else if (!remote) {
    // With neither a repository nor a remote, the folder becomes a new repository. Its HEAD then
    // has no collection, so the commit at the end fills it.
    auto made = Repo::init(path, collection);
    if (!made) return std::unexpected(std::move(made.error()));
    r.emplace(std::move(*made));
  } else {
    // An empty folder gives an iterator equal to the end one. A folder that is missing or can't be
    // listed sets ec, which skips the refusal and leaves the outcome to clone_remote.
    std::filesystem::directory_iterator listing(path, ec);
    if (!ec && listing != std::filesystem::directory_iterator())
      return std::unexpected(repo::Error{
          repo::ErrorKind::Invalid,
          fmt::format("{} isn't empty. Choose an empty folder to clone into, or one that is a "
                      "Git repository already.",
                      folder)});
    auto cloned = Repo::clone_remote(*remote, path, collection, token);
    if (!cloned) return std::unexpected(std::move(cloned.error()));
    r.emplace(std::move(*cloned));
  }
  // Matters for a repository that was there before: its remote is replaced when another was given.
  // With no remote given, the one it has stays.
  if (remote && r->remote() != *remote)
    if (auto set = r->set_remote(*remote); !set) return std::unexpected(set.error());
  // HEAD decides which side wins. If it already holds a collection, those contents are returned
  // for git_link to bring into the store, and nothing is committed. If not, the stored documents
  // become a commit and the empty optional says there is nothing to bring back.
  auto head = r->head();
  if (!head) return std::unexpected(std::move(head.error()));
  if (head->collection) return std::optional<Contents>(std::move(*head));
  auto committed = r->commit(stored, fmt::format("Add {}", name));
  if (!committed) return std::unexpected(std::move(committed.error()));
  return std::optional<Contents>();
}

// What git_pull's repository job hands to finish_pull: the merge's outcome, and HEAD's contents as
// they were before the merge.
struct Pulled {
  repo::Outcome outcome;
  Contents base;
};

}  // namespace

}  // namespace api_app::commands::git

namespace api_app::commands::bodies {

using namespace api_app::commands::git;
using error::CommandError;
using error::CommandErrorKind;
namespace repo = api_git::repo;
using repo::Repo;

namespace {

// The answer of the commands that end with the link status.
Body link_answer(const App& app, Uuid collection) {
  auto reading = in_repository(app, collection);
  co_return encode_git_link_result(co_await std::move(reading));
}

// The answer of the commands after which no pending merge is left: the merge cleared, then the
// link status.
Body cleared_answer(const App& app, Uuid collection) {
  // The clearing comes before the status is read, so the answer describes the link without the old
  // merge. If it fails, its error is the answer and no status is read.
  auto clearing = write_links(app, collection);
  auto cleared = co_await std::move(clearing);
  if (!cleared) co_return std::unexpected(std::move(cleared.error()));
  auto answering = link_answer(app, collection);
  co_return co_await std::move(answering);
}

}  // namespace

// Links a collection to a folder. The order matters: input is checked first, then the token is
// settled, then the repository is opened, made or cloned, then its contents are applied to the
// store, and the link is written last. A failure in an earlier step returns before the list of
// links is touched.
Body git_link(const App& app, git::LinkArgs args) {
  auto files_op = collection_files(app, args.collection);
  auto stored = co_await std::move(files_op);
  if (!stored) co_return std::unexpected(std::move(stored.error()));
  const std::string folder(api_core::text::trim_white_space(args.folder));
  // The text is trimmed before this check, so " /srv/orders " passes as "/srv/orders", while
  // "orders" and "~/orders" are refused: the shell's shorthand isn't expanded here.
  if (folder.empty() || !folder.starts_with('/'))
    co_return std::unexpected(CommandError(CommandErrorKind::invalid, "Enter the folder's full path."));
  std::optional<std::string> remote;
  // A remote of nothing but blanks counts as none given. link_job then keeps the remote of an
  // existing repository, or makes a new repository without one.
  if (args.remote) {
    std::string trimmed(api_core::text::trim_white_space(*args.remote));
    if (!trimmed.empty()) {
      if (auto checked = repo::check_remote(trimmed); !checked)
        co_return std::unexpected(git_error(checked.error()));
      remote = std::move(trimmed);
    }
  }
  // The turn is held until this coroutine ends, so the token, the repository work and the writing
  // of the link all happen within one turn on the folder.
  auto entering = gates::enter(gates::git_folder(folder));
  const auto turn = co_await std::move(entering);

  // The token goes only to the host it was given for: linking to another host without a new
  // token forgets the old one instead of offering it there.
  auto links_op = read_links(app);
  // This copy serves to find the earlier link's folder. It isn't the one written back: the list is
  // read afresh under its own gate further down.
  auto before = co_await std::move(links_op);
  if (!before) co_return std::unexpected(std::move(before.error()));
  // An empty token is treated like an absent one, so it can't overwrite a stored token with
  // nothing.
  const bool new_token = args.token && !args.token->empty();
  if (new_token) {
    auto storing = api_runtime::spawn_blocking(
        [secrets = app.secrets, key = token_key(args.collection), value = *args.token] {
          return secrets->set(key, value);
        });
    auto stored_token = co_await std::move(storing);
    // Reached when no new token came. A collection without an earlier link has no old host to
    // compare and goes straight on.
    if (!stored_token) co_return std::unexpected(error::storage_failure(stored_token.error()));
  } else if (const auto old = before->find(args.collection); old != before->end()) {
    // Where the stored token went before, and where this link would send it: the given remote,
    // else the origin the folder's repository already has.
    auto asking = api_runtime::spawn_blocking(
        [old_folder = old->second.folder, folder, collection = args.collection] {
          auto origin_of = [&](const std::string& f) -> std::optional<std::string> {
            auto r = Repo::open(f, collection);
            if (!r) return std::nullopt;
            return r->remote();
          };
          return std::pair{origin_of(old_folder), origin_of(folder)};
        });
    const auto [old_remote, folder_remote] = co_await std::move(asking);
    // The given remote comes first because link_job will set it in place of the folder's own
    // origin.
    const auto next_remote = remote ? remote : folder_remote;
    // Hosts are compared, not whole remotes. Moving from one repository to another on the same
    // host keeps the token; a known move from host A to host B removes it.
    if (old_remote && next_remote && repo::host_of(*old_remote) != repo::host_of(*next_remote)) {
      auto forgetting = api_runtime::spawn_blocking(
          [secrets = app.secrets, key = token_key(args.collection)] { return secrets->remove(key); });
      auto forgot = co_await std::move(forgetting);
      if (!forgot) co_return std::unexpected(error::storage_failure(forgot.error()));
    }
  }
  // Read after the storing or removing above, so the clone gets the token as it stands now. Read
  // earlier, it could be the one just replaced or forgotten.
  auto token_op = token(app, args.collection);
  auto held = co_await std::move(token_op);
  if (!held) co_return std::unexpected(std::move(held.error()));

  // Used for the first commit's message: a collection named Orders gives "Add Orders".
  const std::string name = stored->collection ? stored->collection->name : std::string();
  // The job gets a copy of the stored documents because the original is needed again below, when
  // the folder's contents are applied to the store.
  auto job = [stored = *stored, folder, remote, token = std::move(*held), collection = args.collection,
              name] { return link_job(stored, folder, remote, token, collection, name); };
  auto running = run_job(std::move(job));
  auto brought = co_await std::move(running);
  if (!brought) co_return std::unexpected(std::move(brought.error()));
  // Empty when link_job committed the stored documents itself; the store is then the source and
  // has nothing to take in.
  if (*brought) {
    // Copied before the contents are moved into the call below. The same contents serve both as
    // what to apply and as the base.
    Contents base = **brought;
    auto applying = apply_folder(app, args.collection, std::move(**brought), {}, std::move(base),
                                 std::move(*stored));
    auto applied = co_await std::move(applying);
    if (!applied) co_return std::unexpected(std::move(applied.error()));
  }
  {
    // Reading, changing and writing the list happen in one turn. It holds the links of all
    // collections, so writing back the copy read at the start could undo a change another command
    // made meanwhile. The block ends the turn before the status is read.
    auto locking = gates::enter(gates::setting("git_links"));
    const auto links_turn = co_await std::move(locking);
    auto reading = read_links(app);
    auto links = co_await std::move(reading);
    if (!links) co_return std::unexpected(std::move(links.error()));
    (*links)[args.collection] = Link{folder, std::nullopt};
    // The entry just set has no pending merge, so choices made under an earlier link of this
    // collection don't carry over.
    auto writing = settings::write_git_links(app, *links);
    auto written = co_await std::move(writing);
    if (!written) co_return std::unexpected(std::move(written.error()));
  }
  auto answering = link_answer(app, args.collection);
  co_return co_await std::move(answering);
}

// Removes the link and the token but does nothing to the folder or its repository. Unlinking a
// collection that has no link succeeds with the same answer.
Body git_unlink(const App& app, git::Args args) {
  {
    auto locking = gates::enter(gates::setting("git_links"));
    const auto turn = co_await std::move(locking);
    auto reading = read_links(app);
    auto links = co_await std::move(reading);
    if (!links) co_return std::unexpected(std::move(links.error()));
    // erase gives 0 when there was no entry, and the list is then left unwritten.
    if (links->erase(args.collection) > 0) {
      auto writing = settings::write_git_links(app, *links);
      auto written = co_await std::move(writing);
      if (!written) co_return std::unexpected(std::move(written.error()));
    }
  }
  // The token goes after the entry. If writing the list fails, the function has already returned
  // and the link that remains still has its token.
  auto forgetting = api_runtime::spawn_blocking(
      [secrets = app.secrets, key = token_key(args.collection)] { (void)secrets->remove(key); });
  co_await std::move(forgetting);
  co_return Answer(nlohmann::json{{"link", nullptr}});
}

// Not a coroutine itself: it passes on link_answer's. The id is copied into that coroutine, so
// args may end with this call, but app is held by reference and has to outlive the answer.
Body git_status(const App& app, git::Args args) {
  return link_answer(app, args.collection);
}

Body git_commit(const App& app, git::CommitArgs args) {
  // The options say what the job needs: this one reads given.stored and so sets .stored. A job
  // that comes to use given.token has to set .token too, as git_pull does.
  auto working = linked_job(
      app, args.collection, {.stored = true},
      [message = std::move(args.message)](Repo& r, const Given& given) -> repo::Result<void> {
        // The result has two layers: an error means the commit failed, while a false value means
        // there was nothing to commit. The second is turned into an error here so the user hears
        // of it; link_job lets it pass.
        auto made = r.commit(given.stored, message);
        if (!made) return std::unexpected(std::move(made.error()));
        if (!*made)
          return std::unexpected(
              repo::Error{repo::ErrorKind::Invalid, "There are no changes to commit."});
        return {};
      });
  auto done = co_await std::move(working);
  if (!done) co_return std::unexpected(std::move(done.error()));
  auto answering = link_answer(app, args.collection);
  co_return co_await std::move(answering);
}

// The repository half runs inside linked_job and the store half in finish_pull. The job therefore
// returns all that the second half needs, and the stored documents come back beside it in given.
Body git_pull(const App& app, git::Args args) {
  auto working = linked_job(app, args.collection, {.stored = true, .token = true},
                            [](Repo& r, const Given& given) -> repo::Result<Pulled> {
                              if (auto clean = nothing_uncommitted(r, given.stored, "pull"); !clean)
                                return std::unexpected(std::move(clean.error()));
                              // HEAD is read before the merge can move it. Read afterwards, it
                              // would show the merged state and no longer what the store held when
                              // the pull began.
                              auto base = r.head();
                              if (!base) return std::unexpected(std::move(base.error()));
                              // Fetching comes before the choices and the merge, so both work with
                              // the remote's newest commits.
                              if (auto fetched = r.fetch(given.token); !fetched)
                                return std::unexpected(fetched.error());
                              auto choices = pending_choices(r, given.link.pending);
                              if (!choices) return std::unexpected(std::move(choices.error()));
                              auto outcome = r.merge(*choices);
                              if (!outcome) return std::unexpected(std::move(outcome.error()));
                              return Pulled{std::move(*outcome), std::move(*base)};
                            });
  auto pulled = co_await std::move(working);
  if (!pulled) co_return std::unexpected(std::move(pulled.error()));
  auto finishing = finish_pull(app, args.collection, std::move(pulled->value.outcome),
                               std::move(pulled->value.base), std::move(pulled->given.stored));
  auto finished = co_await std::move(finishing);
  if (!finished) co_return std::unexpected(std::move(finished.error()));
  auto answering = link_answer(app, args.collection);
  co_return co_await std::move(answering);
}

// Sends what is committed. The job doesn't ask for the stored documents, so uncommitted changes
// neither stop a push nor go out with it.
Body git_push(const App& app, git::Args args) {
  auto working = linked_job(app, args.collection, {.token = true},
                            [](Repo& r, const Given& given) { return r.push(given.token); });
  auto done = co_await std::move(working);
  if (!done) co_return std::unexpected(std::move(done.error()));
  auto answering = link_answer(app, args.collection);
  co_return co_await std::move(answering);
}

Body git_branches(const App& app, git::Args args) {
  // Passed by the two commands here that just list something, this one and git_conflict_get. Those
  // that commit, merge, switch or push leave .turn at its default.
  auto working = linked_job(app, args.collection, {.turn = false},
                            [](Repo& r, const Given&) { return r.branches(); });
  auto listed = co_await std::move(working);
  if (!listed) co_return std::unexpected(std::move(listed.error()));
  // Started as an array so that a repository without branches answers [] and not null.
  nlohmann::json out = nlohmann::json::array();
  for (const auto& b : listed->value) out.push_back({{"name", b.name}, {"current", b.current}});
  co_return Answer(std::move(out));
}

// The store's documents are neither read nor applied here, so uncommitted changes don't block a
// new branch. A pending merge is cleared once the branch is made.
Body git_branch_create(const App& app, git::BranchArgs args) {
  auto working = linked_job(
      app, args.collection, {},
      [name = std::move(args.branch)](Repo& r, const Given&) { return r.create_branch(name); });
  auto done = co_await std::move(working);
  if (!done) co_return std::unexpected(std::move(done.error()));
  auto answering = cleared_answer(app, args.collection);
  co_return co_await std::move(answering);
}

Body git_switch(const App& app, git::BranchArgs args) {
  // The contents of the branch switched to, and those of HEAD before the switch.
  struct Switched {
    Contents now;
    Contents base;
  };
  auto working =
      linked_job(app, args.collection, {.stored = true},
                 [name = std::string(api_core::text::trim_white_space(args.branch))](
                     Repo& r, const Given& given) -> repo::Result<Switched> {
                   if (auto clean = nothing_uncommitted(r, given.stored, "switch branches"); !clean)
                     return std::unexpected(std::move(clean.error()));
                   // Has to come before switch_to, which moves HEAD. The check above found no
                   // changes, so this is also what the store holds.
                   auto base = r.head();
                   if (!base) return std::unexpected(std::move(base.error()));
                   auto now = r.switch_to(name);
                   if (!now) return std::unexpected(std::move(now.error()));
                   return Switched{std::move(*now), std::move(*base)};
                 });
  auto switched = co_await std::move(working);
  if (!switched) co_return std::unexpected(std::move(switched.error()));
  auto applying = apply_folder(app, args.collection, std::move(switched->value.now), {},
                               std::move(switched->value.base), std::move(switched->given.stored));
  auto applied = co_await std::move(applying);
  if (!applied) co_return std::unexpected(std::move(applied.error()));
  // The pending merge is cleared after the new branch's contents are in the store. If applying
  // them fails, the link's entry is left as it was.
  auto answering = cleared_answer(app, args.collection);
  co_return co_await std::move(answering);
}

// Works the conflicts out anew from the repository and the choices kept so far, then picks the one
// asked for. A conflict that has been settled since the user's list was made is therefore reported
// as not found.
Body git_conflict_get(const App& app, git::ConflictArgs args) {
  auto working = linked_job(
      app, args.collection, {.turn = false},
      [](Repo& r,
         const Given& given) -> repo::Result<std::vector<api_git::merge::DocumentConflict>> {
        auto choices = pending_choices(r, given.link.pending);
        if (!choices) return std::unexpected(std::move(choices.error()));
        return r.conflicts(*choices);
      });
  auto listed = co_await std::move(working);
  if (!listed) co_return std::unexpected(std::move(listed.error()));
  const auto& conflicts = listed->value;
  const DocumentKey key{args.kind, args.id};
  const auto found = std::ranges::find_if(conflicts, [&](const auto& c) { return c.key == key; });
  if (found == conflicts.end())
    co_return std::unexpected(
        CommandError(CommandErrorKind::not_found, "There is no conflict on it any more."));
  ::api_app::sync::conflicts::ConflictView view;
  view.kind = args.kind;
  view.id = args.id;
  if (found->mine) view.name = api_git::merge::name_of(*found->mine);
  else if (found->theirs) view.name = api_git::merge::name_of(*found->theirs);
  // Nothing in a Git conflict supplies these two, so they are fixed for a view type that sync
  // defines.
  view.revision = 0;
  view.arrived = true;
  // A side without a document means it was deleted there. With mine missing and theirs present,
  // deleted_here is true and deleted_on_server false; the server stands for the other side of the
  // merge.
  view.deleted_here = !found->mine;
  view.deleted_on_server = !found->theirs;
  // Holds pointers into the listed conflicts, which live in this coroutine until it ends. It gets
  // zero to two entries, mine before theirs, since a side may be deleted or may not be a
  // collection.
  std::vector<const api_core::model::tree::Collection*> documents;
  if (found->mine && found->mine->collection()) documents.push_back(found->mine->collection());
  if (found->theirs && found->theirs->collection()) documents.push_back(found->theirs->collection());
  for (const auto& c : found->conflicts) view.fields.push_back(::api_app::sync::conflicts::field(c, documents));
  co_return encode_conflicts_result(std::move(view));
}

// Takes one choice at a time and tries the merge again with all choices made so far. While
// conflicts remain, the choices are saved with the link for the next call; either way finish_pull
// gets the outcome.
Body git_conflict_resolve(const App& app, git::ResolveArgs args) {
  struct Chosen {
    repo::Outcome outcome;
    Contents base;
    Pending pending;
  };
  auto working =
      linked_job(app, args.collection, {.stored = true},
                 [key = DocumentKey{args.kind, args.id}, choice = args.choice](
                     Repo& r, const Given& given) -> repo::Result<Chosen> {
                   if (auto clean = nothing_uncommitted(r, given.stored, "choose"); !clean)
                     return std::unexpected(std::move(clean.error()));
                   // Empty when the two sides no longer differ in a way that needs a merge, for
                   // instance after it was completed elsewhere. There is then nothing to choose.
                   auto diverged = r.diverged();
                   if (!diverged) return std::unexpected(std::move(diverged.error()));
                   if (!*diverged)
                     return std::unexpected(repo::Error{repo::ErrorKind::NotFound,
                                                        "There is no conflict on it any more."});
                   auto choices = pending_choices(r, given.link.pending);
                   if (!choices) return std::unexpected(std::move(choices.error()));
                   // Choosing again for the same document replaces the earlier choice; choices for
                   // other documents stay.
                   choices->insert_or_assign(key, choice);
                   auto base = r.head();
                   // Taken before the merge, which may move HEAD when this was the last open
                   // conflict.
                   if (!base) return std::unexpected(std::move(base.error()));
                   auto outcome = r.merge(*choices);
                   if (!outcome) return std::unexpected(std::move(outcome.error()));
                   // The two diverged ends are kept beside the choices, so the saved entry records
                   // which pair of states they were made for.
                   Pending next{(*diverged)->first, (*diverged)->second, {}};
                   for (const auto& [k, c] : *choices) next.choices.emplace_back(k, c);
                   return Chosen{std::move(*outcome), std::move(*base), std::move(next)};
                 });
  auto worked = co_await std::move(working);
  if (!worked) co_return std::unexpected(std::move(worked.error()));
  auto& chosen = worked->value;
  // Saved before finish_pull, which takes the outcome by move. If the merge went through, no
  // choices need keeping and this block is skipped.
  if (std::holds_alternative<repo::Conflicted>(chosen.outcome)) {
    auto locking = gates::enter(gates::setting("git_links"));
    const auto links_turn = co_await std::move(locking);
    auto reading = read_links(app);
    auto links = co_await std::move(reading);
    if (!links) co_return std::unexpected(std::move(links.error()));
    // Looked up with find and not with [], so an unlink that happened since the job ran isn't
    // undone by a new, empty entry. The choices are then dropped.
    if (auto it = links->find(args.collection); it != links->end()) {
      it->second.pending = chosen.pending;
      auto writing = settings::write_git_links(app, *links);
      auto written = co_await std::move(writing);
      if (!written) co_return std::unexpected(std::move(written.error()));
    }
  }
  auto finishing = finish_pull(app, args.collection, std::move(chosen.outcome),
                               std::move(chosen.base), std::move(worked->given.stored));
  auto finished = co_await std::move(finishing);
  if (!finished) co_return std::unexpected(std::move(finished.error()));
  auto answering = link_answer(app, args.collection);
  co_return co_await std::move(answering);
}

}  // namespace api_app::commands::bodies
