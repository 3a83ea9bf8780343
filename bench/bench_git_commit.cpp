// A collection of 5,000 requests in 50 folders committed into a new repository, beside
// `git add -A && git commit -q` of the same files in another new repository, each three times
// (the median printed), then a second commit that renames one request. The aim: within twice the
// command line's time.
//
// A plain main rather than Google Benchmark: each side is a whole commit of a fresh repository,
// whose folders the run makes and removes.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "api_core/uuid.hpp"
#include "api_git/files.hpp"
#include "api_git/repo.hpp"
#include "verdict.hpp"

namespace {

namespace tree = api_core::model::tree;
using api_core::uuid::Uuid;
using Clock = std::chrono::steady_clock;

constexpr int kFolders = 50;
constexpr int kPerFolder = 100;

// Pads n to the twelve digits of the last group, so 10 ends in 000000000010 and each run gets the
// same ids.
Uuid numbered(int n) {
  return Uuid::parse(fmt::format("00000000-0000-4000-8000-{:012}", n)).value();
}

// Ids come from separate ranges so none repeats: 1 for the collection, 10 to 59 for the folders,
// 1000 to 5999 for the requests. More than 990 folders would run into the requests' range.
api_git::files::Contents contents() {
  api_git::files::Contents out;
  tree::Collection c;
  c.id = numbered(1);
  c.name = "Benchmark";
  for (int f = 0; f < kFolders; ++f) {
    tree::Folder folder;
    folder.id = numbered(10 + f);
    folder.name = fmt::format("Folder {}", f);
    folder.order = f;
    for (int r = 0; r < kPerFolder; ++r) {
      tree::RequestNode node;
      // Request 42 of folder 7 gets 1000 + 700 + 42 = 1742.
      node.id = numbered(1000 + f * kPerFolder + r);
      node.name = fmt::format("Request {} of folder {}", r, f);
      node.order = r;
      node.request.name = node.name;
      node.request.url = fmt::format("https://api.example.test/folders/{}/items/{}", f, r);
      folder.requests.push_back(std::move(node));
    }
    c.folders.push_back(std::move(folder));
  }
  out.collection = std::move(c);
  return out;
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Sorts its own copy, leaving the caller's order alone. The list must not be empty; of three
// values it takes the middle one, and of an even number the upper of the two middle ones.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  // The process id keeps the folders of runs going on at the same time apart.
  const auto root = std::filesystem::temp_directory_path() / fmt::format("bench-git-{}", ::getpid());
  std::filesystem::create_directories(root);
  const auto made = contents();
  // Made from the same contents that the commit below takes, so git is given the same files.
  const auto files = api_git::files::write(made, {});
  if (!files) {
    std::fprintf(stderr, "the collection could not be written\n");
    return 1;
  }
  std::vector<double> ours, cli, ours_again;
  for (int round = 0; round < 3; ++round) {
    const auto mine = root / fmt::format("ours-{}", round);
    // The clock starts before init, as the command line's time includes its git init.
    const auto start = Clock::now();
    auto repo = api_git::repo::Repo::init(mine, made.collection->id);
    // An error and a commit that answers false both end the run.
    if (!repo || !repo->commit(made, "Add Benchmark").value_or(false)) {
      std::fprintf(stderr, "the commit failed\n");
      return 1;
    }
    ours.push_back(seconds(Clock::now() - start));
    // The copy and the rename come before the second clock starts. Only the node's name changes;
    // the name inside its request stays as it was.
    auto renamed = made;
    renamed.collection->folders[7].requests[42].name = "Renamed";
    const auto again = Clock::now();
    if (!repo->commit(renamed, "Rename").value_or(false)) return 1;
    ours_again.push_back(seconds(Clock::now() - again));

    const auto theirs = root / fmt::format("cli-{}", round);
    // These files are written before the command line's clock starts, so its time covers git
    // alone.
    for (const auto& [path, bytes] : *files) {
      const auto at = theirs / path;
      std::filesystem::create_directories(at.parent_path());
      // The temporary stream closes at the end of the statement, so the bytes are written out
      // before git reads them.
      std::ofstream(at, std::ios::binary) << bytes;
    }
    const auto cli_start = Clock::now();
    // The identity is passed on the command line so the commit doesn't depend on the machine's git
    // settings. The && chain makes a failure of any step the command's exit status.
    const std::string command = fmt::format(
        "cd '{}' && git init -q -b main && git add -A && git -c user.name=B -c user.email=b@b "
        "commit -q -m 'Add Benchmark'",
        theirs.string());
    if (std::system(command.c_str()) != 0) return 1;
    cli.push_back(seconds(Clock::now() - cli_start));
  }
  std::filesystem::remove_all(root);
  const double o = median(ours), c = median(cli);
  fmt::print("{} requests in {} folders, {} files, median of 3\n", kFolders * kPerFolder, kFolders,
             files->size());
  fmt::print("  {:<40} {:>8.3f} s\n", "commit into a new repository", o);
  fmt::print("  {:<40} {:>8.3f} s\n", "git init, add -A and commit", c);
  fmt::print("  {:<40} {:>8.3f} s\n", "second commit, one request renamed", median(ours_again));
  // With 0.9 s against 0.5 s the ratio is 1.8, within the aim.
  verdict::report("commit / git init, add and commit", o / c, verdict::Aim::at_most, 2.0);
  return 0;
}
