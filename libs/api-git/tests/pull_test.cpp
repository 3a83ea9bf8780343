// Exchanging commits with a bare remote over file://: clone, the three plans of a pull, the merge
// commit, conflicts settled by choices, unmanaged files, and pushes the remote refuses.

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "api_git/repo.hpp"
#include "fixtures.hpp"

namespace QUENLADE_FILE_ID {

using namespace git_fixtures;
namespace repo = api_git::repo;
namespace files = api_git::files;
namespace merge = api_git::merge;
using repo::ErrorKind;
using repo::Repo;

// A bare remote, our clone (a Repo) and another person's clone (the git command line).
class Remote : public GitTest {
 protected:
  void SetUp() override {
    url = fmt::format("file://{}", bare("remote.git").string());
    clone(url);
  }
  // Commits contents into their clone through a second Repo and pushes it.
  void their_commit(const files::Contents& contents, const std::string& message) {
    const auto path = theirs(url);
    auto r = Repo::open(path, uuid(1000));
    ASSERT_TRUE(r);
    ASSERT_EQ(r->commit(contents, message), true);
    git(path, "push -q origin main");
  }
  repo::Result<repo::Outcome> pull(const merge::Choices& choices = {}) {
    if (auto fetched = ours->fetch(std::nullopt); !fetched) return std::unexpected(fetched.error());
    return ours->merge(choices);
  }

  std::string url;
};

TEST_F(Remote, CloneOfAnEmptyRemoteIsOnUnbornMain) {
  EXPECT_EQ(git(work(), "symbolic-ref HEAD"), "refs/heads/main\n");
  EXPECT_EQ(ours->remote(), url);
  auto head = ours->head();
  ASSERT_TRUE(head);
  EXPECT_FALSE(head->collection);
  EXPECT_EQ(ours->push(std::nullopt).error(),
            (repo::Error{ErrorKind::Invalid, "There is nothing to push yet. Commit first."}));
  // Nothing at origin yet: the pull has nothing to do.
  auto outcome = pull();
  ASSERT_TRUE(outcome) << outcome.error().message;
  EXPECT_TRUE(std::holds_alternative<repo::UpToDate>(*outcome));
}

TEST_F(Remote, UnbornBranchFastForwardsToOrigin) {
  their_commit(shop(), "Add Shop");
  auto outcome = pull();
  ASSERT_TRUE(outcome) << outcome.error().message;
  auto* applied = std::get_if<repo::Applied>(&*outcome);
  ASSERT_TRUE(applied);
  EXPECT_TRUE(applied->copies.empty());
  ASSERT_TRUE(applied->contents->collection);
  EXPECT_EQ(applied->contents->collection->requests[0].name, "List");
  EXPECT_TRUE(std::filesystem::exists(work() / "requests/list.json"));
  EXPECT_EQ(git(work(), "rev-parse HEAD"), git(dir / "remote.git", "rev-parse main"));
}

TEST_F(Remote, PlansUpToDateFastForwardAndMerge) {
  ASSERT_EQ(ours->commit(shop(), "Add Shop"), true);
  ASSERT_TRUE(ours->push(std::nullopt));
  auto same = pull();
  ASSERT_TRUE(same);
  EXPECT_TRUE(std::holds_alternative<repo::UpToDate>(*same));

  auto ahead = shop();
  ahead.collection->description = "ours";
  ASSERT_EQ(ours->commit(ahead, "Ours"), true);
  EXPECT_TRUE(std::holds_alternative<repo::UpToDate>(*pull()));  // only ahead
  EXPECT_EQ(ours->diverged(), std::nullopt);
  EXPECT_TRUE(ours->conflicts({})->empty());
  EXPECT_EQ(ours->status(ahead)->ahead, 1u);

  // They add a request: now the branches have diverged and merge cleanly.
  auto their_side = shop();
  their_side.collection->requests.push_back(request(21, "Added there"));
  their_commit(their_side, "Theirs");
  ASSERT_TRUE(ours->fetch(std::nullopt));
  EXPECT_EQ(lines(git(work(), "rev-list --left-right --count main...origin/main")),
            (std::vector<std::string>{"1\t1"}));
  const auto pair = ours->diverged();
  ASSERT_TRUE(pair && *pair);
  EXPECT_EQ((*pair)->first + "\n", git(work(), "rev-parse HEAD"));
  const auto head_before = git(work(), "rev-parse HEAD");
  const auto origin_before = git(work(), "rev-parse origin/main");
  auto merged = ours->merge({});
  ASSERT_TRUE(merged) << merged.error().message;
  auto* applied = std::get_if<repo::Applied>(&*merged);
  ASSERT_TRUE(applied);
  EXPECT_EQ(applied->contents->collection->description, "ours");
  EXPECT_EQ(applied->contents->collection->requests.size(), 2u);
  const auto top = lines(git(work(), "log -1 --format='%P|%s'"));
  EXPECT_EQ(top, (std::vector<std::string>{
                     fmt::format("{} {}|Merge origin/main", head_before.substr(0, 40),
                                 origin_before.substr(0, 40))}));
  EXPECT_EQ(git(work(), "status --porcelain"), "");
  EXPECT_TRUE(std::filesystem::exists(work() / "requests/added-there.json"));
  ASSERT_TRUE(ours->push(std::nullopt));
  EXPECT_EQ(git(dir / "remote.git", "rev-parse main"), git(work(), "rev-parse HEAD"));
}

TEST_F(Remote, ConflictedWritesNothingUntilEveryDocumentIsChosen) {
  ASSERT_EQ(ours->commit(shop(), "Add Shop"), true);
  ASSERT_TRUE(ours->push(std::nullopt));
  auto mine = shop();
  mine.collection->description = "mine";
  mine.environments[0].variables.push_back(text_var("host", "mine"));
  ASSERT_EQ(ours->commit(mine, "Mine"), true);
  auto their_side = shop();
  their_side.collection->description = "theirs";
  their_side.environments[0].variables.push_back(text_var("host", "theirs"));
  their_commit(their_side, "Theirs");

  const auto head_before = git(work(), "rev-parse HEAD");
  auto outcome = pull();
  ASSERT_TRUE(outcome) << outcome.error().message;
  auto* conflicted = std::get_if<repo::Conflicted>(&*outcome);
  ASSERT_TRUE(conflicted);
  ASSERT_EQ(conflicted->conflicts.size(), 2u);
  EXPECT_EQ(git(work(), "rev-parse HEAD"), head_before);
  EXPECT_EQ(git(work(), "status --porcelain"), "");
  EXPECT_EQ(ours->conflicts({})->size(), 2u);

  using api_sync::log::DocumentKind;
  const merge::DocumentKey col{DocumentKind::collection, uuid(1000)};
  const merge::DocumentKey staging{DocumentKind::environment, uuid(50)};
  auto half = ours->merge({{col, merge::Choice::mine}});
  ASSERT_TRUE(half);
  ASSERT_TRUE(std::holds_alternative<repo::Conflicted>(*half));
  EXPECT_EQ(std::get<repo::Conflicted>(*half).conflicts.size(), 1u);

  auto done = ours->merge({{col, merge::Choice::mine}, {staging, merge::Choice::both}});
  ASSERT_TRUE(done) << done.error().message;
  auto* applied = std::get_if<repo::Applied>(&*done);
  ASSERT_TRUE(applied);
  EXPECT_EQ(applied->contents->collection->description, "mine");
  ASSERT_EQ(applied->copies.size(), 1u);
  EXPECT_EQ(applied->copies[0].environment()->variables.back().value,
            mine.environments[0].variables.back().value);
  EXPECT_EQ(std::get<api_core::vars::value::Text>(
                applied->contents->environments[0].variables.back().value)
                .value,
            "theirs");
  EXPECT_EQ(ours->diverged(), std::nullopt);
}

TEST_F(Remote, UnmanagedFilesFavourOurSide) {
  ASSERT_EQ(ours->commit(shop(), "Add Shop"), true);
  for (const char* f : {"changed-there", "changed-both", "deleted-here"}) spit(work() / f, "base\n");
  git(work(), "add .");
  git(work(), "commit -q -m files");
  git(work(), "push -q origin main");
  // Their side: change two, change the one we delete, add one.
  const auto path = theirs(url);
  for (const char* f : {"changed-there", "changed-both", "deleted-here"}) spit(path / f, "theirs\n");
  spit(path / "added-there", "new\n");
  git(path, "add .");
  git(path, "commit -q -m theirs");
  git(path, "push -q origin main");
  // Our side: change one, delete one, and change the collection so the branches diverge.
  spit(work() / "changed-both", "ours\n");
  git(work(), "rm -q deleted-here");
  git(work(), "commit -q -am ours");
  auto outcome = pull();
  ASSERT_TRUE(outcome) << outcome.error().message;
  ASSERT_TRUE(std::holds_alternative<repo::Applied>(*outcome));
  EXPECT_EQ(slurp(work() / "changed-there"), "theirs\n");
  EXPECT_EQ(slurp(work() / "changed-both"), "ours\n");
  EXPECT_FALSE(std::filesystem::exists(work() / "deleted-here"));
  EXPECT_EQ(slurp(work() / "added-there"), "new\n");
}

TEST_F(Remote, PushesTheRemoteRefuses) {
  ASSERT_EQ(ours->commit(shop(), "Add Shop"), true);
  // A new branch is created at origin by the push.
  ASSERT_TRUE(ours->create_branch("topic"));
  ASSERT_TRUE(ours->push(std::nullopt));
  EXPECT_NE(git(dir / "remote.git", "rev-parse topic"), "");
  EXPECT_TRUE(std::holds_alternative<repo::UpToDate>(*pull()));  // on topic, equal to origin

  // They move main; our main is behind and diverges.
  ASSERT_TRUE(ours->switch_to("main"));
  ASSERT_TRUE(ours->push(std::nullopt));
  auto their_side = shop();
  their_side.collection->description = "theirs";
  their_commit(their_side, "Theirs");
  auto ours_side = shop();
  ours_side.collection->requests.push_back(request(21, "Mine"));
  ASSERT_EQ(ours->commit(ours_side, "Mine"), true);
  EXPECT_EQ(ours->push(std::nullopt).error(),
            (repo::Error{ErrorKind::Conflict,
                         fmt::format("Couldn't push to {}: the remote has commits you don't have. "
                                     "Pull, then push again.",
                                     url)}));

}

TEST_F(Remote, WithoutOriginFetchAndPushAskForARemote) {
  ASSERT_TRUE(ours->set_remote(std::nullopt));
  const repo::Error want{ErrorKind::Invalid, "Add a remote first."};
  EXPECT_EQ(ours->fetch(std::nullopt).error(), want);
  ASSERT_EQ(ours->commit(shop(), "Add Shop"), true);
  EXPECT_EQ(ours->push(std::nullopt).error(), want);
  git(work(), "checkout -q --detach");
  EXPECT_EQ(ours->merge({}).error(),
            (repo::Error{ErrorKind::Invalid, "Switch to a branch before you pull."}));
  EXPECT_EQ(ours->push(std::nullopt).error(),
            (repo::Error{ErrorKind::Invalid, "Switch to a branch before you push."}));
}

// What a failed pull must leave as it was: the commit HEAD names, the index, every file of the
// working folder and what git status sees.
std::string folder_state(const std::filesystem::path& at) {
  std::string out = git(at, "rev-parse HEAD") + git(at, "ls-files -s") +
                    git(at, "status --porcelain --ignored --untracked-files=all");
  std::vector<std::string> found;
  for (auto it = std::filesystem::recursive_directory_iterator(at);
       it != std::filesystem::recursive_directory_iterator(); ++it) {
    if (it->path().filename() == ".git") {
      it.disable_recursion_pending();
      continue;
    }
    const auto rel = std::filesystem::relative(it->path(), at).string();
    if (it->is_symlink())
      found.push_back(rel + " -> " + std::filesystem::read_symlink(it->path()).string());
    else if (it->is_regular_file())
      found.push_back(rel + "\n" + slurp(it->path()));
    else
      found.push_back(rel + "/");
  }
  std::sort(found.begin(), found.end());
  for (const auto& f : found) out += f + "\n";
  return out;
}

TEST_F(Remote, APullThatMeetsABrokenFileMovesNothingAndPullsOnceItIsMended) {
  ASSERT_EQ(ours->commit(shop(), "Add Shop"), true);
  ASSERT_TRUE(ours->push(std::nullopt));
  struct Case {
    const char* name;
    bool diverged;  // a commit of ours that origin doesn't have
  };
  const Case cases[] = {{"fast-forward", false}, {"merge", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.diverged) {
      auto mine = shop();
      mine.collection->description = "ours";
      ASSERT_EQ(ours->commit(mine, "Ours"), true);
    }
    // A teammate pushes a request file that isn't JSON.
    const auto path = theirs(url);
    spit(path / "requests/broken.json", "{ \"name\": ");
    git(path, "add .");
    git(path, "commit -q -m broken");
    git(path, "push -q origin main");

    const auto before = folder_state(work());
    auto failed = pull();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, ErrorKind::Failed);
    EXPECT_NE(failed.error().message.find("broken.json"), std::string::npos)
        << failed.error().message;
    EXPECT_EQ(folder_state(work()), before);
    // Nothing moved, so the same pull fails the same way rather than asking for a commit.
    EXPECT_EQ(pull().error(), failed.error());

    // Once the file is mended at origin the next pull lands.
    git(path, "rm -q requests/broken.json");
    git(path, "commit -q -m mended");
    git(path, "push -q origin main");
    auto mended = pull();
    ASSERT_TRUE(mended) << mended.error().message;
    ASSERT_TRUE(std::holds_alternative<repo::Applied>(*mended));
    EXPECT_EQ(git(work(), "status --porcelain"), "");
    EXPECT_FALSE(std::filesystem::exists(work() / "requests/broken.json"));
    EXPECT_EQ(git(work(), "merge-base --is-ancestor origin/main HEAD && echo yes"), "yes\n");
    ASSERT_TRUE(ours->push(std::nullopt));
  }
}

TEST_F(Remote, ALinkWhereAFolderBelongsNamesThePathAndMovesNothing) {
  auto bare_shop = shop();
  bare_shop.environments.clear();
  ASSERT_EQ(ours->commit(bare_shop, "Add Shop"), true);
  ASSERT_TRUE(ours->push(std::nullopt));
  // They make "environments" a link; we add an environment, whose file needs that folder.
  const auto path = theirs(url);
  std::filesystem::create_directory_symlink("elsewhere", path / "environments");
  git(path, "add environments");
  git(path, "commit -q -m link");
  git(path, "push -q origin main");
  ASSERT_EQ(ours->commit(shop(), "Add Staging"), true);

  const auto before = folder_state(work());
  auto failed = pull();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, ErrorKind::Failed);
  EXPECT_NE(failed.error().message.find("\"environments\" is a file or a link in the repository"),
            std::string::npos)
      << failed.error().message;
  EXPECT_EQ(failed.error().message.find("D/F"), std::string::npos) << failed.error().message;
  EXPECT_EQ(folder_state(work()), before);
}

// The user's own files in the linked folder where a teammate adds files: a file of the same name,
// and a folder where they add a file. The pull refuses and names them, as git does, and lands once
// they are moved aside.
TEST_F(Remote, UntrackedFilesInThePullsWayAreNamedAndKept) {
  ASSERT_EQ(ours->commit(shop(), "Add Shop"), true);
  ASSERT_TRUE(ours->push(std::nullopt));
  struct Case {
    const char* name;
    bool diverged;
  };
  for (const Case c : {Case{"fast-forward", false}, Case{"merge", true}}) {
    SCOPED_TRACE(c.name);
    const std::string notes = fmt::format("notes-{}.txt", c.name);
    const std::string docs = fmt::format("docs-{}", c.name);
    const auto path = theirs(url);
    spit(path / notes, "theirs\n");
    spit(path / docs, "a file now\n");
    git(path, "add .");
    git(path, "commit -q -m files");
    git(path, "push -q origin main");
    if (c.diverged) {
      auto mine = shop();
      mine.collection->description = "ours";
      ASSERT_EQ(ours->commit(mine, "Ours"), true);
    }
    spit(work() / notes, "mine\n");
    std::filesystem::create_directories(work() / docs);
    spit(work() / docs / "plan.md", "my plan\n");
    // An ignored file in the way is git's to replace.
    spit(work() / ".git/info/exclude", "*.log\n");

    const auto before = folder_state(work());
    auto refused = pull();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, ErrorKind::Conflict);
    EXPECT_EQ(refused.error().message,
              fmt::format("The pull would overwrite files git doesn't track in the linked folder: "
                          "{}/plan.md, {}. Move or remove them, then pull again.",
                          docs, notes));
    EXPECT_EQ(folder_state(work()), before);
    EXPECT_EQ(slurp(work() / notes), "mine\n");
    EXPECT_EQ(slurp(work() / docs / "plan.md"), "my plan\n");

    std::filesystem::rename(work() / notes, dir / (notes + ".aside"));
    std::filesystem::rename(work() / docs, dir / (docs + ".aside"));
    auto landed = pull();
    ASSERT_TRUE(landed) << landed.error().message;
    EXPECT_EQ(slurp(work() / notes), "theirs\n");
    EXPECT_EQ(git(work(), "status --porcelain"), "");
  }
}

// The user replaced a tracked file with a folder of their own files, and a tracked folder with a
// file, without telling git: the index still holds the old entries. Pulls, commits and switches
// that leave those paths as the index has them pass them by, as git does; one that changes them
// refuses and names the user's files.
TEST_F(Remote, WhatTheUserPutInPlaceOfTrackedFilesStays) {
  ASSERT_EQ(ours->commit(shop(), "Add Shop"), true);
  spit(work() / "tool", "a tracked script\n");
  spit(work() / "kit/part.txt", "a tracked part\n");
  git(work(), "add .");
  git(work(), "commit -q -m files");
  git(work(), "push -q origin main");
  std::filesystem::remove(work() / "tool");
  spit(work() / "tool/mine.txt", "mine\n");
  std::filesystem::remove_all(work() / "kit");
  spit(work() / "kit", "my kit\n");
  const auto kept = [&] {
    EXPECT_EQ(slurp(work() / "tool/mine.txt"), "mine\n");
    EXPECT_EQ(slurp(work() / "kit"), "my kit\n");
  };

  // Origin moves on elsewhere: a fast-forward, then a merge with a commit of ours.
  int n = 0;
  for (const bool diverged : {false, true}) {
    SCOPED_TRACE(diverged ? "merge" : "fast-forward");
    const auto path = theirs(url);
    spit(path / "README.md", fmt::format("theirs {}\n", ++n));
    git(path, "add .");
    git(path, "commit -q -m readme");
    git(path, "push -q origin main");
    if (diverged) {
      auto mine = shop();
      mine.collection->description = "ours";
      ASSERT_EQ(ours->commit(mine, "Ours"), true);
      kept();
    }
    auto landed = pull();
    ASSERT_TRUE(landed) << landed.error().message;
    ASSERT_TRUE(std::holds_alternative<repo::Applied>(*landed));
    EXPECT_EQ(slurp(work() / "README.md"), fmt::format("theirs {}\n", n));
    kept();
  }
  auto more = shop({"List", "More"});
  ASSERT_EQ(ours->commit(more, "More"), true);
  EXPECT_TRUE(std::filesystem::exists(work() / "requests/more.json"));
  kept();
  ASSERT_TRUE(ours->create_branch("topic"));
  ASSERT_TRUE(ours->switch_to("main"));
  kept();

  // Origin changes the tracked file the user's folder stands in place of: git refuses too.
  const auto path = theirs(url);
  spit(path / "tool", "a new script\n");
  git(path, "commit -q -am tool");
  git(path, "push -q origin main");
  const auto before = folder_state(work());
  auto refused = pull();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            (repo::Error{ErrorKind::Conflict,
                         "The pull would overwrite files git doesn't track in the linked folder: "
                         "tool/mine.txt. Move or remove them, then pull again."}));
  EXPECT_EQ(folder_state(work()), before);
}

// A folder that refuses writes: the checkout stops part-way and every file it changed before is
// put back, so the working folder is as it was, with HEAD and the index.
TEST_F(Remote, AFolderThatRefusesWritesLeavesEveryFileAsItWas) {
  ASSERT_EQ(ours->commit(shop(), "Add Shop"), true);
  for (const char* f : {"a/one.txt", "m/two.txt", "z/three.txt"}) spit(work() / f, "base\n");
  git(work(), "add .");
  git(work(), "commit -q -m files");
  git(work(), "push -q origin main");
  const auto path = theirs(url);
  for (const char* f : {"a/one.txt", "m/two.txt", "z/three.txt"}) spit(path / f, "theirs\n");
  // A new file in the refused folder can't be made; the files in it could be rewritten in place.
  spit(path / "m/added.txt", "new\n");
  spit(path / "a/added.txt", "new\n");
  git(path, "rm -q requests/list.json");
  git(path, "add .");
  git(path, "commit -q -m theirs");
  git(path, "push -q origin main");

  // Root writes through permissions, so the folder is made immutable instead.
  const auto locked = work() / "m";
  const bool root = ::geteuid() == 0;
  const auto lock = [&](bool on) {
    if (!root) {
      std::filesystem::permissions(locked, on ? std::filesystem::perms(0555)
                                              : std::filesystem::perms(0755));
      return true;
    }
    const int fd = ::open(locked.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    return done;
  };
  if (!lock(true)) GTEST_SKIP() << "this file system can't make a folder immutable";
  const auto before = folder_state(work());
  auto failed = pull();
  const auto after = folder_state(work());
  lock(false);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, ErrorKind::Failed);
  EXPECT_EQ(after, before);

  auto landed = pull();
  ASSERT_TRUE(landed) << landed.error().message;
  for (const char* f : {"a/one.txt", "m/two.txt", "z/three.txt"}) EXPECT_EQ(slurp(work() / f), "theirs\n");
}

}  // namespace QUENLADE_FILE_ID
