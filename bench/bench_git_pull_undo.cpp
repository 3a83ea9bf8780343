// A pull that changes 3,000 files in 30 folders, refused after its checkout (the branch can't be
// moved, as when another git holds the branch's lock), beside the same pull landing. The refused
// pull writes the same files and then puts every one back; the undo's cost is the refused pull's
// time less the landing pull's. The aim: the undo within twice the pull.
//
// Each side is checked whole: the landed pull leaves every file at origin's content, the refused
// one leaves HEAD where it was and every file at its earlier content, with nothing for git status
// to report. A file at the wrong content counts as lost. Both run in this process on one thread
// (libgit2's checkout uses no other), five times each; the medians are compared.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "api_core/uuid.hpp"
#include "api_git/repo.hpp"
#include "verdict.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kFolders = 30;
constexpr int kPerFolder = 100;
constexpr int kRounds = 5;

std::string path_of(int n) { return fmt::format("data/d{:02}/f{:04}.txt", n / kPerFolder, n); }
std::string content(int n, std::string_view side) { return fmt::format("{} line of file {}\n", side, n); }

void write_all(const fs::path& at, std::string_view side) {
  for (int n = 0; n < kFolders * kPerFolder; ++n) {
    const auto file = at / path_of(n);
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << content(n, side);
  }
}

// The files that don't hold `side`'s content.
long wrong_files(const fs::path& at, std::string_view side) {
  long wrong = 0;
  for (int n = 0; n < kFolders * kPerFolder; ++n) {
    std::ifstream in(at / path_of(n), std::ios::binary);
    const std::string held((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (held != content(n, side)) ++wrong;
  }
  return wrong;
}

std::string shell(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  if (::pclose(pipe) != 0) out = "failed: " + command;
  return out;
}

std::string git(const fs::path& at, const std::string& args) {
  return shell(fmt::format("git -C '{}' -c user.name=B -c user.email=b@b -c init.defaultBranch=main {} 2>&1",
                           at.string(), args));
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

int main() {
  const auto root = fs::temp_directory_path() / fmt::format("bench-git-pull-{}", ::getpid());
  fs::create_directories(root);
  const auto remote = root / "remote.git";
  const auto seed = root / "seed";
  const auto work = root / "work";
  const std::string url = "file://" + remote.string();
  const auto collection = api_core::uuid::Uuid::parse("00000000-0000-4000-8000-000000000001").value();
  const auto done = [&](int code) {
    fs::remove_all(root);
    return code;
  };

  git(root, fmt::format("init -q --bare -b main '{}'", remote.string()));
  git(root, fmt::format("clone -q '{}' '{}'", url, seed.string()));
  write_all(seed, "base");
  git(seed, "add -A");
  git(seed, "commit -q -m base");
  git(seed, "push -q origin main");
  auto cloned = api_git::repo::Repo::clone_remote(url, work, collection, std::nullopt);
  if (!cloned) return done(verdict::failed("undo / pull", cloned.error().message) ? 0 : 1);
  const std::string base = git(work, "rev-parse HEAD");
  write_all(seed, "origin's");
  git(seed, "commit -q -am theirs");
  git(seed, "push -q origin main");
  if (auto fetched = cloned->fetch(std::nullopt); !fetched)
    return done(verdict::failed("undo / pull", fetched.error().message) ? 0 : 1);

  std::vector<double> pulls, refusals;
  long lost = 0;
  const long files = kFolders * kPerFolder;
  for (int round = 0; round < kRounds; ++round) {
    {
      auto repo = api_git::repo::Repo::open(work, collection);
      if (!repo) return done(verdict::failed("undo / pull", repo.error().message) ? 0 : 1);
      const auto start = Clock::now();
      auto outcome = repo->merge({});
      pulls.push_back(seconds(Clock::now() - start));
      if (!outcome || !std::holds_alternative<api_git::repo::Applied>(*outcome)) {
        std::fprintf(stderr, "the pull did not land: %s\n",
                     outcome ? "nothing applied" : outcome.error().message.c_str());
        lost += files;
      } else {
        lost += wrong_files(work, "origin's");
      }
      git(work, "reset -q --hard " + base);
    }
    {
      // Another git's lock on the branch: the checkout is written, the branch can't move.
      const auto lock = work / ".git/refs/heads/main.lock";
      std::ofstream(lock).put('\n');
      auto repo = api_git::repo::Repo::open(work, collection);
      if (!repo) return done(verdict::failed("undo / pull", repo.error().message) ? 0 : 1);
      const auto start = Clock::now();
      auto outcome = repo->merge({});
      refusals.push_back(seconds(Clock::now() - start));
      fs::remove(lock);
      if (outcome) {
        std::fprintf(stderr, "the pull landed although the branch was locked\n");
        lost += files;
      } else {
        lost += wrong_files(work, "base");
        if (git(work, "rev-parse HEAD") != base || !git(work, "status --porcelain").empty()) lost += 1;
      }
    }
  }
  const double pull = verdict::median(pulls);
  const double refused = verdict::median(refusals);
  const double undo = refused - pull;
  fmt::print("{} files in {} folders changed at origin, median of {}\n", files, kFolders, kRounds);
  fmt::print("  {:<44} {:>8.3f} s\n", "pull (fast-forward)", pull);
  fmt::print("  {:<44} {:>8.3f} s\n", "refused pull, checked out and undone", refused);
  fmt::print("  {:<44} {:>8.3f} s\n", "undo (refused less landed)", undo);
  verdict::report("undo / pull", undo / pull, verdict::Aim::at_most, 2.0, "",
                  verdict::Loss{lost, 2 * kRounds * files});
  return done(0);
}
