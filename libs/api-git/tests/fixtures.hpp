#pragma once
// Small collections and environments for the git tests, built from the model's records, a
// scratch folder that removes itself, the git command line, and the fixture of the tests that
// work on a repository.

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "api_core/model/environment.hpp"
#include "api_core/model/tree.hpp"
#include "api_core/uuid.hpp"
#include "api_format/quenlade_json.hpp"
#include "api_git/files.hpp"
#include "api_git/repo.hpp"

namespace git_fixtures {

namespace tree = api_core::model::tree;
namespace environment = api_core::model::environment;
using api_core::uuid::Uuid;

inline Uuid uuid(int n) {
  return Uuid::parse(fmt::format("00000000-0000-4000-8000-{:012}", n)).value();
}

inline tree::RequestNode request(int n, std::string name, std::int64_t order = 0) {
  tree::RequestNode r;
  r.id = uuid(n);
  r.name = std::move(name);
  r.order = order;
  r.request.name = r.name;
  r.request.url = fmt::format("http://127.0.0.1/{}", n);
  return r;
}

inline tree::Folder folder(int n, std::string name, std::int64_t order = 0) {
  tree::Folder f;
  f.id = uuid(n);
  f.name = std::move(name);
  f.order = order;
  return f;
}

inline tree::Collection collection(std::string name = "Shop") {
  tree::Collection c;
  c.id = uuid(1000);
  c.name = std::move(name);
  return c;
}

inline environment::Environment env(int n, std::string name) {
  environment::Environment e;
  e.id = uuid(n);
  e.name = std::move(name);
  return e;
}

inline environment::EnvironmentVariable text_var(std::string name, std::string value) {
  return {std::move(name), api_core::vars::value::Text{std::move(value)}, true};
}
inline environment::EnvironmentVariable secret_var(std::string name, std::string key) {
  return {std::move(name), api_core::vars::value::Secret{std::move(key)}, true};
}

// The collection "Shop" with one request a name (ids from 20 on) and the environment "Staging".
inline api_git::files::Contents shop(std::initializer_list<std::string_view> requests = {"List"}) {
  api_git::files::Contents c;
  c.collection = collection();
  int n = 20;
  for (const auto name : requests)
    c.collection->requests.push_back(request(n++, std::string(name)));
  c.environments.push_back(env(50, "Staging"));
  return c;
}

inline std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < text.size()) {
    auto end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

inline std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void spit(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

// Contents as a read from files gives them back: no secret keys, environments by (name, id).
inline void api_format_strip(api_git::files::Contents& c) {
  if (c.collection) api_format::quenlade_json::strip_collection(*c.collection);
  for (auto& e : c.environments)
    for (auto& v : e.variables)
      if (auto* s = std::get_if<api_core::vars::value::Secret>(&v.value)) s->key.clear();
  std::sort(c.environments.begin(), c.environments.end(), [](const auto& a, const auto& b) {
    return a.name != b.name ? a.name < b.name : a.id.bytes() < b.id.bytes();
  });
}

class Scratch {
 public:
  Scratch() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quenlade-git-XXXXXX").string();
    if (!mkdtemp(pattern.data())) ADD_FAILURE() << "no scratch folder";
    path_ = pattern;
  }
  ~Scratch() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view rest) const { return path_ / rest; }

 private:
  std::filesystem::path path_;
};

}  // namespace git_fixtures

namespace git_fixtures {

struct Ran {
  int status = -1;
  std::string output;
};

// Runs a shell command line (standard error joined to the output).
inline Ran run(const std::string& command) {
  Ran out;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  std::size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.output.append(buffer, n);
  const int status = pclose(pipe);
  out.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

// The git command line in a folder with a fixed identity; fails the test when git fails. A
// remote's repository may belong to the unprivileged user that serves it.
inline std::string git(const std::filesystem::path& folder, const std::string& args) {
  const auto ran =
      run(fmt::format("git -C '{}' -c user.name=Tester -c user.email=tester@example.test -c "
                      "init.defaultBranch=main "
                      "-c protocol.file.allow=always -c safe.directory='*' {}",
                      folder.string(), args));
  EXPECT_EQ(ran.status, 0) << "git " << args << ": " << ran.output;
  return ran.output;
}

// A test's scratch folder, with the repository the test works on ("ours", in work()) and the
// bare repositories it serves as remotes.
class GitTest : public ::testing::Test {
 protected:
  std::filesystem::path work() const { return dir / "work"; }

  // Ours, a new repository in work().
  void init() {
    auto made = api_git::repo::Repo::init(work(), uuid(1000));
    ASSERT_TRUE(made) << made.error().message;
    ours.emplace(std::move(*made));
  }
  // Ours, a fresh clone of `url` in work().
  void clone(const std::string& url, const std::optional<std::string>& token = std::nullopt) {
    auto cloned = cloned_into(url, work(), token);
    ASSERT_TRUE(cloned) << cloned.error().message;
    ours.emplace(std::move(*cloned));
  }
  // A fresh clone of `url` into `folder`, emptied first.
  static api_git::repo::Result<api_git::repo::Repo> cloned_into(
      const std::string& url, const std::filesystem::path& folder,
      const std::optional<std::string>& token = std::nullopt) {
    std::filesystem::remove_all(folder);
    return api_git::repo::Repo::clone_remote(url, folder, uuid(1000), token);
  }
  // A bare repository on the branch main at `path` inside the scratch folder; `seeded`, it holds
  // one commit of README.md ("hello").
  std::filesystem::path bare(std::string_view path, bool seeded = false) {
    const auto at = dir / path;
    std::filesystem::create_directories(at.parent_path());
    git(at.parent_path(), fmt::format("init -q --bare -b main '{}'", at.filename().string()));
    if (seeded) {
      const auto seed = dir / "seed";
      git(dir.path(), fmt::format("clone -q '{}' seed", at.string()));
      spit(seed / "README.md", "hello\n");
      git(seed, "add README.md");
      git(seed, "commit -q -m seed");
      git(seed, "push -q origin main");
      std::filesystem::remove_all(seed);
    }
    return at;
  }
  // Another person's clone of `url`, fresh, in "theirs" (through the git command line).
  std::filesystem::path theirs(const std::string& url) {
    const auto path = dir / "theirs";
    std::filesystem::remove_all(path);
    git(dir.path(), fmt::format("clone -q '{}' theirs", url));
    return path;
  }

  Scratch dir;
  std::optional<api_git::repo::Repo> ours;
};

}  // namespace git_fixtures
