// Repository operations checked with the git command line: commits made from contents, file
// modes, status, branches and switching, and opening what is no working folder.

#include "api_git/repo.hpp"

#include <gtest/gtest.h>

#include "fixtures.hpp"

namespace QUENLADE_FILE_ID {

using namespace git_fixtures;
namespace repo = api_git::repo;
namespace files = api_git::files;
using repo::ErrorKind;
using repo::Repo;

// Two requests, so that a rename, a removal and an addition each leave others beside them.
files::Contents two() {
  return shop({"List", "Get"});
}

using GitRepo = GitTest;

// Opening takes only the top of a working folder. Each refused folder has to give both the
// expected kind and the exact text that names it.
TEST_F(GitRepo, OpenRefusesWhatIsNoWorkingFolder) {
  git(dir.path(), "init -q work");
  // This folder lies inside the repository made above, where the git command itself would search
  // upwards and find it. Its refusal shows that open does not walk up to a parent.
  std::filesystem::create_directories(dir / "work/sub");
  git(dir.path(), "init -q --bare bare.git");
  struct Case {
    std::string folder;
    ErrorKind kind;
    std::string message;
  };
  // The explicit length 8 in the last case keeps the zero byte: six characters of "/tmp/a", the
  // zero byte, then "b". Built from the literal alone, the string would end at "/tmp/a" and the
  // case would test an ordinary missing folder.
  const Case cases[] = {
      {(dir / "work/sub").string(), ErrorKind::NotFound,
       fmt::format("There is no Git repository in {}.", (dir / "work/sub").string())},
      {(dir / "missing").string(), ErrorKind::NotFound,
       fmt::format("There is no Git repository in {}.", (dir / "missing").string())},
      {(dir / "bare.git").string(), ErrorKind::Invalid,
       fmt::format("{} is a bare repository. Choose a folder to work in, with the bare repository "
                   "as its remote.",
                   (dir / "bare.git").string())},
      {std::string("/tmp/a\0b", 8), ErrorKind::NotFound,
       fmt::format("There is no Git repository in {}.", std::string("/tmp/a\0b", 8))},
  };
  for (const auto& c : cases) {
    auto opened = Repo::open(c.folder, uuid(1000));
    // Stops the test on an unexpected success, since reading error() of a result that holds a
    // value is undefined.
    ASSERT_FALSE(opened) << c.folder;
    EXPECT_EQ(opened.error(), (repo::Error{c.kind, c.message}));
  }
  EXPECT_TRUE(Repo::open(dir / "work", uuid(1000)));
}

TEST_F(GitRepo, CommitsFromContentsOnlyWhenSomethingChanged) {
  // The folder and its missing parents are made.
  auto r = Repo::init(dir / "new/work", uuid(1000));
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(git(dir / "new/work", "symbolic-ref HEAD"), "refs/heads/main\n");
  // False is a value, not an error: the call succeeded and made no commit. A failed result would
  // not compare equal to it.
  EXPECT_EQ(r->commit({}, "Nothing"), false);
  EXPECT_EQ(r->commit(two(), "   "), (repo::Result<bool>(std::unexpected(repo::Error{
                                         ErrorKind::Invalid, "Write a commit message."}))));
  ASSERT_EQ(r->commit(two(), "  Add Shop \n"), true);
  EXPECT_EQ(r->commit(two(), "Again"), false);
  // %P prints the parents, so a first commit gives nothing before the bar. The single line "|Add
  // Shop" shows that the refused and unchanged attempts left no commit and that the message was
  // trimmed.
  const auto log = lines(git(dir / "new/work", "log --format='%P|%s'"));
  EXPECT_EQ(log, (std::vector<std::string>{"|Add Shop"}));
  // The working folder was checked out: the files are there and git sees nothing to commit.
  EXPECT_EQ(git(dir / "new/work", "status --porcelain"), "");
  EXPECT_TRUE(std::filesystem::exists(dir / "new/work/requests/list.json"));
  EXPECT_EQ(r->changes(two()), 0u);

  auto renamed = two();
  renamed.collection->requests[0].name = "List everything";
  EXPECT_EQ(r->changes(renamed), 1u);  // the file keeps its name; only its bytes change
  // Adds the removal of the environment's file to the rewritten request, so the count goes from 1
  // to 2.
  renamed.environments.clear();
  EXPECT_EQ(r->changes(renamed), 2u);
  auto head = r->head();
  ASSERT_TRUE(head);
  auto expected = two();
  api_format_strip(expected);
  EXPECT_EQ(*head, expected);
}

TEST_F(GitRepo, UnmanagedFilesAndModesCarryOver) {
  ASSERT_NO_FATAL_FAILURE(init());
  ASSERT_EQ(ours->commit(two(), "Add Shop"), true);
  spit(work() / "README.md", "hello\n");
  spit(work() / "run.sh", "#!/bin/sh\n");
  git(work(), "add README.md run.sh");
  // Sets the executable bit in the index only, so the file on disk keeps its mode. run.sh must
  // have been added before this, because the option works on entries the index already has.
  git(work(), "update-index --chmod=+x run.sh requests/list.json");
  git(work(), "commit -q -m 'By hand'");
  const auto before = git(work(), "ls-tree -r HEAD");

  auto next = two();
  next.collection->requests.pop_back();  // "Get" is gone from the collection
  next.collection->requests[0].name = "List them";
  ASSERT_EQ(ours->commit(next, "Edit"), true);
  const auto after = git(work(), "ls-tree -r HEAD");
  // ls-tree separates the path from mode, type and hash with a tab. Matching the tab too compares
  // the whole path, so "list.json" would not find "requests/list.json". A path missing from the
  // tree gives an empty string.
  auto line_of = [](const std::string& tree, std::string_view path) {
    for (const auto& l : lines(tree))
      if (l.ends_with(fmt::format("\t{}", path))) return l;
    return std::string();
  };
  EXPECT_EQ(line_of(after, "README.md"), line_of(before, "README.md"));
  EXPECT_TRUE(line_of(after, "run.sh").starts_with("100755 ")) << after;
  // The bit set by hand is not kept on a file written from the contents: list.json goes from
  // 100755 back to 100644, while run.sh, which the contents don't hold, stays at 100755.
  EXPECT_TRUE(line_of(after, "requests/list.json").starts_with("100644 ")) << after;
  EXPECT_EQ(line_of(after, "requests/get.json"), "");
  EXPECT_EQ(lines(git(work(), "log --format=%s")),
            (std::vector<std::string>{"Edit", "By hand", "Add Shop"}));
}

TEST_F(GitRepo, StatusCountsCommitsAgainstOrigin) {
  ASSERT_NO_FATAL_FAILURE(init());
  auto status = ours->status(two());
  ASSERT_TRUE(status);
  // With no commit yet, everything counts as a change: 4 files, two of them the requests.
  EXPECT_EQ(*status, (repo::Status{"main", std::nullopt, 4, 0, 0}));
  ASSERT_EQ(ours->commit(two(), "One"), true);
  auto more = two();
  more.collection->requests.push_back(request(22, "More"));
  ASSERT_EQ(ours->commit(more, "Two"), true);
  EXPECT_EQ(ours->status(more)->ahead, 0u);  // no remote: nothing to be ahead of
  ASSERT_TRUE(ours->set_remote(std::string("file:///nowhere.git")));
  // The same two commits now count as ahead, although nothing was fetched from or pushed to this
  // address: without a remote-tracking branch, the whole history is ahead.
  EXPECT_EQ(*ours->status(more), (repo::Status{"main", "file:///nowhere.git", 0, 2, 0}));
  ASSERT_TRUE(ours->set_remote(std::nullopt));
  EXPECT_EQ(ours->remote(), std::nullopt);
  ASSERT_TRUE(ours->set_remote(std::nullopt));  // no origin, no address: nothing happens
}

TEST_F(GitRepo, BranchesCreateAndSwitch) {
  ASSERT_NO_FATAL_FAILURE(init());
  // On an unborn branch a new branch is only where HEAD points.
  ASSERT_TRUE(ours->create_branch("  first "));
  EXPECT_EQ(*ours->branches(), (std::vector<repo::BranchEntry>{{"first", true}}));
  // No ref exists until the first commit, yet branches() already lists the unborn branch as the
  // current one.
  EXPECT_EQ(git(work(), "for-each-ref"), "");
  ASSERT_EQ(ours->commit(two(), "One"), true);

  struct Refusal {
    std::string name;
    repo::Error error;
  };
  // The name is trimmed before it is checked: " first" collides with first, while the space inside
  // "two words" stays and makes it invalid.
  const Refusal refusals[] = {
      {"two words", {ErrorKind::Invalid, "\"two words\" isn't a valid branch name."}},
      {" first", {ErrorKind::Invalid, "There is already a branch named first."}},
  };
  for (const auto& c : refusals) EXPECT_EQ(ours->create_branch(c.name).error(), c.error) << c.name;
  EXPECT_EQ(ours->switch_to("nowhere").error(),
            (repo::Error{ErrorKind::NotFound, "There is no branch named nowhere."}));

  // Creating a branch also switches to it, so the commit below lands on second and first keeps two
  // requests.
  ASSERT_TRUE(ours->create_branch("second"));
  EXPECT_EQ(*ours->branch(), "second");
  auto more = two();
  more.collection->requests.push_back(request(22, "More"));
  ASSERT_EQ(ours->commit(more, "Two"), true);
  auto back = ours->switch_to("first");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->collection->requests.size(), 2u);
  EXPECT_FALSE(std::filesystem::exists(work() / "requests/more.json"));

  // Remote-tracking branches of origin count (not HEAD, not another remote's).
  const auto at = git(work(), "rev-parse second");
  // The refs are written directly, so no remote or fetch is needed.
  git(work(), "update-ref refs/remotes/origin/feature second");
  git(work(), "update-ref refs/remotes/origin/first first");
  git(work(), "symbolic-ref refs/remotes/origin/HEAD refs/remotes/origin/first");
  git(work(), "update-ref refs/remotes/other/elsewhere first");
  // first exists both locally and on origin but is listed once; feature is known only from origin
  // and is listed under its short name.
  EXPECT_EQ(*ours->branches(), (std::vector<repo::BranchEntry>{
                                   {"feature", false}, {"first", true}, {"second", false}}));
  auto switched = ours->switch_to("feature");
  ASSERT_TRUE(switched) << switched.error().message;
  // A plain "feature" does not resolve to refs/remotes/origin/feature, so this also shows that
  // switching made a local branch, at the commit origin's branch points to.
  EXPECT_EQ(git(work(), "rev-parse feature"), at);
  EXPECT_EQ(switched->collection->requests.size(), 3u);
  EXPECT_TRUE(std::filesystem::exists(work() / "requests/more.json"));
}

}  // namespace QUENLADE_FILE_ID
