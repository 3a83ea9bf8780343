// The git commands over a real store and temporary folders, with bare remotes over file:// and
// another person's clone made through the repository layer: linking, committing, pulling with
// conflicts settled one document at a time, choices that no longer apply, the token kept out of
// every answer, setting and object, links made at the same time, and jobs that end early.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>

#include <fmt/format.h>

#include "../../src/commands/git/jobs.hpp"
#include "api_git/repo.hpp"
#include "store_app.hpp"

namespace command_test {
namespace QUENLADE_FILE_ID {

using json = nlohmann::json;
namespace repo = api_git::repo;

// Runs git through the shell and returns what it printed, with error output mixed in by `2>&1`.
// The name, e-mail and default branch are passed on the command line, so commits work without any
// git configuration on the machine. Only the folder is quoted here; `args` goes to the shell as
// written, so callers quote their own paths.
std::string git(const std::filesystem::path& folder, const std::string& args) {
  const std::string command =
      fmt::format("git -C '{}' -c user.name=T -c user.email=t@example.test -c init.defaultBranch=main {} 2>&1",
                  folder.string(), args);
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  char buffer[4096];
  // The output is read to its end before `pclose`, so git can't block on a full pipe or be cut off
  // while it still writes.
  std::size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  // A failing git command marks the test as failed but does not stop it; the caller still gets the
  // text that was printed.
  EXPECT_EQ(pclose(pipe), 0) << command << ": " << out;
  return out;
}

// A store app that already holds the collection "Shop" and, beside it, an empty bare remote. The
// helpers that go through `ok` expect their command to succeed, so a test that wants a refusal
// calls `fails` itself.
struct GitApp : StoreApp {
  std::string collection;
  std::filesystem::path remote;

  GitApp() {
    collection = ok("collection_create", {{"name", "Shop"}})["collection"]["id"];
    // The remote's HEAD names main from the start, so a later clone checks out the same branch
    // that `their_commit` pushes.
    git(dir, "init -q --bare -b main remote.git");
    remote = dir / "remote.git";
  }
  std::string url() const { return fmt::format("file://{}", remote.string()); }
  json link(const std::string& folder, std::optional<std::string> remote_url = std::nullopt,
            std::optional<std::string> token = std::nullopt) {
    // An optional that isn't given leaves its key out altogether. That keeps "not sent" apart from
    // "sent empty", which the tests rely on when they pass "" as a token or blanks as a remote.
    json args{{"collection", collection}, {"folder", folder}};
    if (remote_url) args["remote"] = *remote_url;
    if (token) args["token"] = *token;
    return ok("git_link", args);
  }
  json status() { return ok("git_status", {{"collection", collection}}); }
  // The revision is read afresh for each rename, so a test can rename several times, or after a
  // pull changed the collection, without carrying a number along.
  std::int64_t revision() {
    return ok("collection_get", {{"id", collection}})["revision"].get<std::int64_t>();
  }
  void rename(const std::string& name) {
    ok("collection_rename", {{"id", collection}, {"revision", revision()}, {"name", name}});
  }
  // Another person's commit at the remote, through a clone of their own.
  void their_commit(const std::function<void(api_git::files::Contents&)>& edit,
                    const std::string& message) {
    // The clone is thrown away and made again on each call. Git refuses to clone into a folder
    // that has files, and a fresh clone starts from whatever the remote holds now, so the push
    // that follows is a plain step forward. The remote needs a pushed commit first, because the
    // edit starts from the contents at HEAD.
    const auto theirs = dir / "theirs";
    std::filesystem::remove_all(theirs);
    git(dir, fmt::format("clone -q '{}' theirs", url()));
    auto r = repo::Repo::open(theirs, *api_core::uuid::Uuid::parse(collection));
    // A failed ASSERT leaves only this helper, not the test that called it, so the test runs on
    // and may fail again further down.
    ASSERT_TRUE(r);
    auto head = r->head();
    ASSERT_TRUE(head);
    edit(*head);
    // The comparison holds only for a result that has a value and whose value is true; an error
    // fails here as well.
    ASSERT_EQ(r->commit(*head, message), true);
    git(theirs, "push -q origin main");
  }
  // The link record of the collection in the "git_links" setting; null without one.
  json stored_link() {
    // There are two layers: the outer one tells whether the read worked, the inner one whether the
    // setting was ever written. A failed read, an absent setting and a collection without an entry
    // all come back as null.
    auto stored = wait(app->store.setting("git_links"));
    if (!stored || !*stored) return nullptr;
    return (*stored)->value(collection, json(nullptr));
  }
  // Both fields below are filled by `conflicting()`. Until it has run they are empty, and
  // `commit_of` has no folder to look in.
  std::string env_id;
  std::filesystem::path work;
  // Linked to a clone of the remote at `work`, then the collection and the environment
  // "Staging" renamed on both sides: a pull finds both documents in conflict and writes nothing.
  void conflicting() {
    work = dir / "work";
    // The environment is created before the link so that it is part of the first commit and gets
    // pushed. The edit made at the remote takes `environments[0]`, which must exist there by then.
    env_id = ok("environment_create", {{"name", "Staging"}})["id"];
    link(work.string(), url());
    ok("git_push", {{"collection", collection}});
    their_commit(
        [](api_git::files::Contents& c) {
          c.collection->name = "Shop (theirs)";
          c.environments[0].name = "Staging (theirs)";
        },
        "There");
    rename("Shop (mine)");
    const json current = ok("environment_get", {{"id", env_id}});
    ok("environment_update", {{"id", env_id}, {"revision", current["revision"]}, {"name", "Staging (mine)"},
                              {"colour", "grey"}, {"protected", false}, {"shared", false}, {"variables", json::array()}});
    // The renames have to be committed before the pull, because a pull with uncommitted changes is
    // refused before any conflict could be found.
    ok("git_commit", {{"collection", collection}, {"message", "Here"}});
    ASSERT_EQ(ok("git_pull", {{"collection", collection}})["link"]["conflicts"].size(), 2u);
  }
  json resolve(const std::string& kind, const std::string& id, const std::string& choice) {
    return ok("git_conflict_resolve", {{"collection", collection}, {"kind", kind}, {"id", id}, {"choice", choice}});
  }
  // Gives the full hash of a revision in the work folder. The newline that git prints is cut off,
  // so the result can be compared directly with the hashes stored in the link record.
  std::string commit_of(const std::string& revision) {
    std::string out = git(work, "rev-parse " + revision);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
};

TEST(GitCommands, LinkRefusalsAndFolders) {
  GitApp s;
  EXPECT_EQ(s.fails("git_link", {{"collection", s.collection}, {"folder", "relative/path"}}),
            wire("invalid", "Enter the folder's full path."));
  EXPECT_EQ(s.fails("git_link", {{"collection", "00000000-0000-4000-8000-000000000999"}, {"folder", "/x"}}),
            wire("not_found", "The collection does not exist."));
  EXPECT_EQ(s.fails("git_link", {{"collection", s.collection}, {"folder", "/x"}, {"remote", "https://u:p@h/r.git"}}),
            wire("invalid", "The address has a password in it. Enter the token in its own field, so it is kept in the keychain."));
  EXPECT_EQ(s.fails("git_commit", {{"collection", s.collection}, {"message", "x"}}),
            wire("invalid", "Link the collection to a folder first."));
  EXPECT_EQ(s.status(), (json{{"link", nullptr}}));

  // A folder with files and no repository: refused with a remote, made a repository without one.
  const auto busy = s.dir / "busy";
  std::filesystem::create_directories(busy);
  // One hidden file is enough to make the folder count as not empty, so a check that skipped
  // dotfiles would fail here.
  std::ofstream(busy / ".hidden") << "x";
  EXPECT_EQ(s.fails("git_link", {{"collection", s.collection}, {"folder", busy.string()}, {"remote", s.url()}}),
            wire("invalid", fmt::format("{} isn't empty. Choose an empty folder to clone into, or one "
                                        "that is a Git repository already.",
                                        busy.string())));
  // Both values carry blanks on purpose. The folder comes back trimmed, and a remote of blanks
  // alone counts as no remote, so the busy folder that was refused a moment ago is now accepted
  // and gets its own repository.
  const json linked = s.link("  " + busy.string() + "  ", "   ");
  EXPECT_EQ(linked["link"]["folder"], busy.string());
  EXPECT_EQ(linked["link"]["remote"], nullptr);
  EXPECT_EQ(linked["link"]["branch"], "main");
  // Linking commits the collection at once, which is why no change is left over and the log
  // already holds "Add Shop".
  EXPECT_EQ(linked["link"]["changes"], 0);
  EXPECT_EQ(linked["link"]["conflicts"], json::array());
  EXPECT_EQ(git(busy, "log --format=%s"), "Add Shop\n");
  EXPECT_EQ(s.fails("git_commit", {{"collection", s.collection}, {"message", "Again"}}),
            wire("invalid", "There are no changes to commit."));
  // There is still nothing to commit at this point, yet the answer is about the message, so the
  // message is checked before the changes are.
  EXPECT_EQ(s.fails("git_commit", {{"collection", s.collection}, {"message", "  "}}),
            wire("invalid", "Write a commit message."));
  // Linking again makes no second commit.
  s.link(busy.string());
  EXPECT_EQ(git(busy, "log --format=%s"), "Add Shop\n");

  s.rename("Shop 2");
  EXPECT_EQ(s.status()["link"]["changes"], 1);
  // This link has no remote, but the refusal names the uncommitted change: that check comes first.
  // The switch below is likewise refused although it asks for the branch that is already current.
  EXPECT_EQ(s.fails("git_pull", {{"collection", s.collection}}),
            wire("invalid", "Commit your changes before you pull."));
  EXPECT_EQ(s.fails("git_switch", {{"collection", s.collection}, {"branch", "main"}}),
            wire("invalid", "Commit your changes before you switch branches."));
  EXPECT_EQ(s.ok("git_commit", {{"collection", s.collection}, {"message", "Rename"}})["link"]["changes"], 0);

  EXPECT_EQ(s.ok("git_unlink", {{"collection", s.collection}}), (json{{"link", nullptr}}));
  EXPECT_EQ(s.status(), (json{{"link", nullptr}}));
}

TEST(GitCommands, LinkingARepositoryWithACollectionBringsItIn) {
  GitApp s;
  const auto first = s.dir / "first";
  // The first link and its push only serve to put the collection at the remote. The second link,
  // for the same collection but another folder, is the one under test.
  s.link(first.string(), s.url());
  s.ok("git_push", {{"collection", s.collection}});
  // An environment at the remote, and a new name for the collection.
  s.their_commit(
      [](api_git::files::Contents& c) {
        c.collection->name = "Shop from git";
        api_core::model::environment::Environment e;
        e.id = *api_core::uuid::Uuid::parse("00000000-0000-4000-8000-000000000050");
        e.name = "Staging";
        c.environments.push_back(e);
      },
      "There");
  // A fresh clone into an empty folder takes the repository's version.
  const json linked = s.link((s.dir / "second").string(), s.url());
  EXPECT_EQ(linked["link"]["remote"], s.url());
  EXPECT_EQ(s.ok("collection_get", {{"id", s.collection}})["collection"]["name"], "Shop from git");
  const json environments = s.ok("environments_list");
  bool found = false;
  // The list is searched by name, so the test depends neither on its order nor on how many other
  // environments the store holds.
  for (const auto& e : environments) found = found || e["name"] == "Staging";
  EXPECT_TRUE(found) << environments.dump();
}

TEST(GitCommands, PullMergesAndConflictsAreSettledOneAtATime) {
  GitApp s;
  const auto work = s.dir / "work";
  const json env = s.ok("environment_create", {{"name", "Staging"}});
  const std::string env_id = env["id"];
  s.link(work.string(), s.url());
  s.ok("git_push", {{"collection", s.collection}});

  // Both sides rename the collection and the environment.
  s.their_commit(
      [](api_git::files::Contents& c) {
        c.collection->name = "Shop (theirs)";
        c.environments[0].name = "Staging (theirs)";
      },
      "There");
  s.rename("Shop (mine)");
  const json current = s.ok("environment_get", {{"id", env_id}});
  s.ok("environment_update", {{"id", env_id}, {"revision", current["revision"]}, {"name", "Staging (mine)"},
                              {"colour", "grey"}, {"protected", false}, {"shared", false}, {"variables", json::array()}});
  s.ok("git_commit", {{"collection", s.collection}, {"message", "Here"}});
  // Remembered to show that a pull which meets conflicts makes no commit and leaves HEAD where it
  // was.
  const auto head_before = git(work, "rev-parse HEAD");

  const json pulled = s.ok("git_pull", {{"collection", s.collection}});
  ASSERT_EQ(pulled["link"]["conflicts"].size(), 2u) << pulled.dump();
  // The list shows the name used on this device, not the one that arrived, and the collection
  // comes before the environment.
  EXPECT_EQ(pulled["link"]["conflicts"][0], (json{{"kind", "collection"}, {"id", s.collection}, {"name", "Shop (mine)"}}));
  EXPECT_EQ(pulled["link"]["conflicts"][1]["name"], "Staging (mine)");
  EXPECT_EQ(git(work, "rev-parse HEAD"), head_before);

  const json view = s.ok("git_conflict_get", {{"collection", s.collection}, {"kind", "collection"}, {"id", s.collection}});
  EXPECT_EQ(view["revision"], 0);
  EXPECT_EQ(view["arrived"], true);
  EXPECT_EQ(view["deleted_here"], false);
  // The name is the only field that both sides changed. It started as "Shop" and became "Shop
  // (mine)" here and "Shop (theirs)" there, so the view has one entry with all three values.
  ASSERT_EQ(view["fields"].size(), 1u) << view.dump();
  EXPECT_EQ(view["fields"][0], (json{{"place", {{"kind", "document"}}},
                                     {"node", nullptr},
                                     {"field", "name"},
                                     {"base", "Shop"},
                                     {"mine", "Shop (mine)"},
                                     {"theirs", "Shop (theirs)"}}));
  EXPECT_EQ(s.fails("git_conflict_get", {{"collection", s.collection}, {"kind", "environment"},
                                         {"id", "00000000-0000-4000-8000-000000000999"}}),
            wire("not_found", "There is no conflict on it any more."));

  // The first choice is kept as the pending merge; the second completes it.
  const json half = s.ok("git_conflict_resolve", {{"collection", s.collection}, {"kind", "collection"},
                                                 {"id", s.collection}, {"choice", "theirs"}});
  ASSERT_EQ(half["link"]["conflicts"].size(), 1u);
  EXPECT_EQ(half["link"]["conflicts"][0]["kind"], "environment");
  // With "both", the arrived version keeps the environment and the local one is stored beside it
  // under its name plus " (my copy)". As this was the last open conflict, the same call also makes
  // the merge commit.
  const json done = s.ok("git_conflict_resolve", {{"collection", s.collection}, {"kind", "environment"},
                                                 {"id", env_id}, {"choice", "both"}});
  EXPECT_EQ(done["link"]["conflicts"], json::array());
  // Two commits are missing at the remote: the local "Here" and the merge itself. The commit
  // "There" came from origin, so it doesn't count.
  EXPECT_EQ(done["link"]["ahead"], 2);
  EXPECT_EQ(git(work, "log -1 --format=%s"), "Merge origin/main\n");
  EXPECT_EQ(s.ok("collection_get", {{"id", s.collection}})["collection"]["name"], "Shop (theirs)");
  std::set<std::string> names;
  for (const auto& e : s.ok("environments_list")) names.insert(e["name"]);
  EXPECT_TRUE(names.contains("Staging (theirs)")) << json(names).dump();
  EXPECT_TRUE(names.contains("Staging (mine) (my copy)")) << json(names).dump();
  // The copy is a document of this device only: an uncommitted change until it is committed,
  // and then the branches no longer differ.
  EXPECT_EQ(done["link"]["changes"], 1);
  // The same request is made twice with different answers. While the copy is uncommitted, the
  // refusal is about the changes; after the commit, the lookup is reached and finds no conflict.
  EXPECT_EQ(s.fails("git_conflict_resolve", {{"collection", s.collection}, {"kind", "collection"},
                                             {"id", s.collection}, {"choice", "mine"}}),
            wire("invalid", "Commit your changes before you choose."));
  s.ok("git_commit", {{"collection", s.collection}, {"message", "Keep my copy"}});
  EXPECT_EQ(s.fails("git_conflict_resolve", {{"collection", s.collection}, {"kind", "collection"},
                                             {"id", s.collection}, {"choice", "mine"}}),
            wire("not_found", "There is no conflict on it any more."));
}

TEST(GitCommands, TheTokenStaysInTheSecretStore) {
  GitApp s;
  const auto work = s.dir / "work";
  const std::string token = "tok-9f8e7d6c5b4a";
  const json linked = s.link(work.string(), s.url(), token);
  EXPECT_EQ(linked["link"]["token"], true);
  // The answer only says that a token is there, as a boolean. The token text is searched for in
  // the whole dumped answer, so it would be found under any key.
  EXPECT_EQ(linked.dump().find(token), std::string::npos);
  EXPECT_EQ(s.secrets->value("git/" + s.collection), token);
  // An empty token leaves the stored one.
  EXPECT_EQ(s.link(work.string(), s.url(), "")["link"]["token"], true);
  s.ok("git_push", {{"collection", s.collection}});
  auto rows = s.wait(s.app->store.setting("git_links"));
  ASSERT_TRUE(rows && *rows);
  EXPECT_EQ((*rows)->dump().find(token), std::string::npos);
  EXPECT_EQ(git(work, "config --list").find(token), std::string::npos);
  // This prints the contents of every object in the repository, including ones that no branch
  // reaches, so a token that was committed and later dropped would still be found.
  EXPECT_EQ(git(work, "cat-file --batch-all-objects --batch").find(token), std::string::npos);

  // Another host without a new token: the token is forgotten, not offered there.
  s.link(work.string(), "https://elsewhere.example.test/shop.git");
  EXPECT_EQ(s.secrets->value("git/" + s.collection), std::nullopt);
  EXPECT_EQ(s.status()["link"]["token"], false);

  // The token is stored again first. It was already gone after the change of host, and without
  // this step the last check would pass even if unlinking forgot nothing.
  s.link(work.string(), s.url(), token);
  s.ok("git_unlink", {{"collection", s.collection}});
  EXPECT_EQ(s.secrets->value("git/" + s.collection), std::nullopt);
}

TEST(GitCommands, TwoLinksAtOnceAreBothKept) {
  GitApp s;
  const std::string other = s.ok("collection_create", {{"name", "Other"}})["collection"]["id"];
  // The links of all collections share the one setting "git_links", keyed by collection. If both
  // commands read it before either wrote, the later write would drop the other link and one of the
  // two statuses below would be null.
  const auto answers = call_at_once(
      *s.app, {{"git_link", {{"collection", s.collection}, {"folder", (s.dir / "a").string()}}},
               {"git_link", {{"collection", other}, {"folder", (s.dir / "b").string()}}}});
  for (const auto& a : answers) ASSERT_TRUE(a) << a.error().wire();
  EXPECT_NE(s.status()["link"], nullptr);
  EXPECT_NE(s.ok("git_status", {{"collection", other}})["link"], nullptr);
}

TEST(GitCommands, BranchesCreateAndSwitch) {
  GitApp s;
  const auto work = s.dir / "work";
  s.link(work.string());
  // The extra pair of braces makes this an array with one object in it, not an object, which
  // matches a list holding a single branch.
  EXPECT_EQ(s.ok("git_branches", {{"collection", s.collection}}), (json{{{"name", "main"}, {"current", true}}}));
  EXPECT_EQ(s.fails("git_branch_create", {{"collection", s.collection}, {"branch", "main"}}),
            wire("invalid", "There is already a branch named main."));
  // Creating a branch also switches to it, so the rename and commit that follow land on topic and
  // leave main as it was.
  EXPECT_EQ(s.ok("git_branch_create", {{"collection", s.collection}, {"branch", "topic"}})["link"]["branch"], "topic");
  s.rename("On topic");
  s.ok("git_commit", {{"collection", s.collection}, {"message", "Topic"}});
  // The blanks around the name are trimmed. Switching also loads the branch's documents into the
  // store: the collection reads "On topic" before and "Shop" after.
  EXPECT_EQ(s.ok("git_switch", {{"collection", s.collection}, {"branch", " main "}})["link"]["branch"], "main");
  EXPECT_EQ(s.ok("collection_get", {{"id", s.collection}})["collection"]["name"], "Shop");
  EXPECT_EQ(s.fails("git_switch", {{"collection", s.collection}, {"branch", "nowhere"}}),
            wire("not_found", "There is no branch named nowhere."));
}

// A choice counts only for the pair of commits it was made against. After either branch moves,
// or when it was recorded on another branch, the status and a pull list every conflicting
// document again, the stale record stays stored but unused, and the next choice starts a new
// record for the commits of now. Linking again clears the record.
TEST(GitCommands, ChoicesForOtherCommitsNoLongerCount) {
  // `move_on` takes the app from a state with one recorded choice to one where that choice no
  // longer counts. `record_kept` tells whether the old record should still be found in the setting
  // afterwards.
  struct Case {
    const char* name;
    std::function<void(GitApp&)> move_on;
    bool record_kept;
  };
  const Case cases[] = {
      {"a new commit arrived from origin",
       [](GitApp& s) {
         // The new commit moves origin/main once the pull has fetched it, so the recorded "theirs"
         // no longer matches while "ours" still does.
         s.their_commit([](api_git::files::Contents& c) { c.collection->name = "Shop (theirs again)"; }, "Again");
         const json pulled = s.ok("git_pull", {{"collection", s.collection}});
         EXPECT_EQ(pulled["link"]["conflicts"].size(), 2u) << pulled.dump();
       },
       true},
      {"a local commit moved HEAD",
       [](GitApp& s) {
         // Here only HEAD moves. No pull follows, so the status alone has to notice that "ours" is
         // out of date.
         s.rename("Shop (mine again)");
         s.ok("git_commit", {{"collection", s.collection}, {"message", "Again"}});
       },
       true},
      {"recorded on another branch",
       [](GitApp& s) {
         // The branch's commit is not HEAD; the folder's files are not read, so switching in
         // the folder behind the link's back changes nothing else.
         git(s.work, "checkout -q -b other");
         // The commit is empty because nothing differs, but it gives the branch a hash of its own.
         // Without it, other and main would name the same commit, and the record written below
         // would still be valid.
         git(s.work, "commit -q --allow-empty -m Other");
         git(s.work, "checkout -q main");
         json links = *s.wait(s.app->store.setting("git_links")).value();
         // Only "ours" is replaced; "theirs" and the choices stay as recorded. HEAD is back on
         // main, so the mismatch comes from the record alone.
         links[s.collection]["pending"]["ours"] = s.commit_of("other");
         ASSERT_TRUE(s.wait(s.app->store.set_setting("git_links", links)).has_value());
       },
       true},
      {"linked again to the same folder and remote",
       [](GitApp& s) {
         const json relinked = s.link(s.work.string(), s.url());
         EXPECT_EQ(relinked["link"]["conflicts"].size(), 2u) << relinked.dump();
         EXPECT_EQ(git(s.work, "remote get-url origin"), s.url() + "\n");
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own store, remote and folder, so the commits and records of one case
    // can't reach the next.
    GitApp s;
    s.conflicting();
    const json half = s.resolve("collection", s.collection, "theirs");
    ASSERT_EQ(half["link"]["conflicts"].size(), 1u) << half.dump();
    // The record is copied before `move_on` runs, to check that it fits the current commits and to
    // compare its choices later.
    const json recorded = s.stored_link()["pending"];
    ASSERT_TRUE(recorded.is_object()) << s.stored_link().dump();
    EXPECT_EQ(recorded["ours"], s.commit_of("HEAD"));
    EXPECT_EQ(recorded["theirs"], s.commit_of("origin/main"));

    c.move_on(s);
    const json status = s.status();
    ASSERT_EQ(status["link"]["conflicts"].size(), 2u) << status.dump();
    EXPECT_EQ(status["link"]["conflicts"][0]["kind"], "collection");
    EXPECT_EQ(s.ok("git_conflict_get", {{"collection", s.collection}, {"kind", "collection"}, {"id", s.collection}})
                  ["deleted_here"],
              false);
    // Only the choices are compared, because the case with another branch changes "ours" in the
    // record itself.
    if (c.record_kept) EXPECT_EQ(s.stored_link()["pending"]["choices"], recorded["choices"]);
    else EXPECT_EQ(s.stored_link()["pending"], nullptr);

    // A new record for the commits of now, holding only the new choice.
    const json again = s.resolve("environment", s.env_id, "mine");
    ASSERT_EQ(again["link"]["conflicts"].size(), 1u) << again.dump();
    EXPECT_EQ(again["link"]["conflicts"][0]["kind"], "collection");
    const json next = s.stored_link()["pending"];
    EXPECT_EQ(next["ours"], s.commit_of("HEAD"));
    EXPECT_EQ(next["theirs"], s.commit_of("origin/main"));
    // Choices are stored as a list of pairs, each holding the document's kind and id and then the
    // choice.
    EXPECT_EQ(next["choices"], json::array({json::array({{{"kind", "environment"}, {"id", s.env_id}}, "mine"})}));
  }
}

TEST(GitCommands, UnlinkingWithoutALinkWritesNothingAndForgetsTheToken) {
  GitApp s;
  // The token is put straight into the secret store, with no link made, to show that unlinking
  // clears it even when there is no record to remove.
  ASSERT_TRUE(s.secrets->set("git/" + s.collection, "tok-left-behind").has_value());
  EXPECT_EQ(s.ok("git_unlink", {{"collection", s.collection}}), (json{{"link", nullptr}}));
  EXPECT_EQ(s.secrets->value("git/" + s.collection), std::nullopt);
  auto never = s.wait(s.app->store.setting("git_links"));
  ASSERT_TRUE(never.has_value());
  // The read itself succeeded, and the inner optional is empty: the setting was never written,
  // which is different from one written with no links in it.
  EXPECT_FALSE(never->has_value()) << "no setting written";

  // Another collection's link is left as it was.
  const std::string other = s.ok("collection_create", {{"name", "Other"}})["collection"]["id"];
  s.ok("git_link", {{"collection", other}, {"folder", (s.dir / "other").string()}});
  const auto before = s.wait(s.app->store.setting("git_links"));
  ASSERT_TRUE(before && *before);
  EXPECT_EQ(s.ok("git_unlink", {{"collection", s.collection}}), (json{{"link", nullptr}}));
  const auto after = s.wait(s.app->store.setting("git_links"));
  ASSERT_TRUE(after && *after);
  // The whole setting is compared, so an entry added for the unlinked collection would show as
  // well as a change to the other one.
  EXPECT_EQ(**after, **before);
  EXPECT_NE(s.ok("git_status", {{"collection", other}})["link"], nullptr);
}

// The link outlives the collection until it is unlinked; every command that needs the
// collection says it is gone.
TEST(GitCommands, ACollectionDeletedAfterLinking) {
  GitApp s;
  const auto work = s.dir / "work";
  s.link(work.string(), s.url());
  s.ok("collection_delete", {{"id", s.collection}});
  const std::pair<const char*, json> commands[] = {
      {"git_status", {}},
      {"git_commit", {{"message", "Gone"}}},
      {"git_pull", {}},
      {"git_switch", {{"branch", "main"}}},
      {"git_conflict_resolve", {{"kind", "collection"}, {"id", s.collection}, {"choice", "mine"}}},
  };
  for (const auto& [name, extra] : commands) {
    SCOPED_TRACE(name);
    // Empty braces in the table give a null value, not an empty object, so those commands get a
    // fresh object to put the collection in.
    json args = extra.is_object() ? extra : json::object();
    args["collection"] = s.collection;
    EXPECT_EQ(s.fails(name, args), wire("not_found", "The collection does not exist."));
  }
  EXPECT_EQ(s.stored_link()["folder"], work.string());
  EXPECT_EQ(git(work, "log --format=%s"), "Add Shop\n") << "nothing committed";
  EXPECT_EQ(s.ok("git_unlink", {{"collection", s.collection}}), (json{{"link", nullptr}}));
  EXPECT_EQ(s.status(), (json{{"link", nullptr}}));
  EXPECT_TRUE(std::filesystem::exists(work / ".git")) << "the folder is not touched";
}

// A job that throws ends as "Git stopped: {}." of kind engine; a repository error keeps its
// message and takes the command kind of its own kind.
TEST(GitJobs, AJobThatEndsEarlyIsGitStopped) {
  namespace jobs = api_app::commands::git;
  // `expected` is the full wire form, so the kind and the message are both checked for each job.
  struct Case {
    const char* name;
    std::function<repo::Result<int>()> job;
    std::string expected;
  };
  const Case cases[] = {
      {"a standard exception", []() -> repo::Result<int> { throw std::runtime_error("the index is locked"); },
       wire("engine", "Git stopped: the index is locked.")},
      {"anything else thrown", []() -> repo::Result<int> { throw 7; }, wire("engine", "Git stopped: the job failed.")},
      {"out of memory", []() -> repo::Result<int> { throw std::bad_alloc(); },
       wire("engine", fmt::format("Git stopped: {}.", std::bad_alloc().what()))},
      {"invalid", [] { return repo::Result<int>(std::unexpected(repo::Error{repo::ErrorKind::Invalid, "I."})); },
       wire("invalid", "I.")},
      {"not found", [] { return repo::Result<int>(std::unexpected(repo::Error{repo::ErrorKind::NotFound, "N."})); },
       wire("not_found", "N.")},
      {"denied", [] { return repo::Result<int>(std::unexpected(repo::Error{repo::ErrorKind::Denied, "D."})); },
       wire("denied", "D.")},
      {"conflict", [] { return repo::Result<int>(std::unexpected(repo::Error{repo::ErrorKind::Conflict, "C."})); },
       wire("conflict", "C.")},
      {"failed", [] { return repo::Result<int>(std::unexpected(repo::Error{repo::ErrorKind::Failed, "F."})); },
       wire("engine", "F.")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto done = runtime().block_on(jobs::run_job(c.job));
    // The result has two layers. The outer one must hold a value even when the job threw, because
    // the exception is turned into the inner error, and that is the one with the command's kind
    // and message.
    ASSERT_TRUE(done.has_value()) << done.error().message;
    ASSERT_FALSE(done->has_value());
    EXPECT_EQ(done->error().wire(), c.expected);
  }
  auto fine = runtime().block_on(jobs::run_job([] { return repo::Result<int>(4); }));
  ASSERT_TRUE(fine && *fine);
  EXPECT_EQ(**fine, 4);

  // The same over a repository that was opened for the work.
  StoreApp s;
  const std::string collection = s.ok("collection_create", {{"name", "Shop"}})["collection"]["id"];
  const auto work = s.dir / "work";
  s.ok("git_link", {{"collection", collection}, {"folder", work.string()}});
  // Here the exception leaves a job that was handed an open repository, so the repository has to
  // be released on that path too.
  auto stopped = runtime().block_on(jobs::folder_job(
      work.string(), *api_core::uuid::Uuid::parse(collection),
      [](repo::Repo&) -> repo::Result<void> { throw std::runtime_error("the object store is gone"); }));
  ASSERT_TRUE(stopped.has_value());
  ASSERT_FALSE(stopped->has_value());
  EXPECT_EQ(stopped->error().wire(), wire("engine", "Git stopped: the object store is gone."));
  // The repository was let go: the next command on the folder works.
  EXPECT_EQ(s.ok("git_status", {{"collection", collection}})["link"]["branch"], "main");
}

}  // namespace QUENLADE_FILE_ID
}  // namespace command_test
