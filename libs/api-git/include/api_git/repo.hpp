#pragma once
// The handle on the git repository of a linked collection's working folder, over libgit2.
//
// The managed files (`files::managed`) are never read from the working folder: the collection as
// the application holds it is turned into files in memory, compared with or committed over the
// HEAD commit's files, and the working folder is then brought to HEAD by a forced checkout.
// Unmanaged files of the repository (a read-me) are carried from HEAD's tree into each commit
// unchanged. The only remote used is "origin".
//
// Guarantees:
// - Every operation is a synchronous sequence of libgit2 calls, for the blocking pool; a Repo is
//   used by one thread at a time and lives for one job. Library initialisation happens once per
//   process, from any thread.
// - An access token is offered only to the host of origin's own address, and only over https or
//   over http to a loopback host; it never enters the address, the configuration or an object.
// - SSH host keys must be in the user's known_hosts; HTTPS remotes are checked against the
//   system's roots.
// - Every failure is an `Error`: a kind and the whole sentence shown to the user. Objects
//   written before a failure stay; nothing is retried. A pull that fails leaves the branch, the
//   index and the working folder as they were: origin's files are read and checked out before
//   the branch moves.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "api_core/uuid.hpp"
#include "api_git/files.hpp"
#include "api_git/merge.hpp"

struct git_repository;

namespace api_git::repo {

enum class ErrorKind : std::uint8_t { Invalid, NotFound, Denied, Conflict, Failed };

struct Error {
  ErrorKind kind = ErrorKind::Failed;
  std::string message;
  const std::string& display() const { return message; }
  friend bool operator==(const Error&, const Error&) = default;
};

template <class T>
using Result = std::expected<T, Error>;

struct Status {
  std::optional<std::string> branch;
  std::optional<std::string> remote;
  std::uint64_t changes = 0;
  std::uint64_t ahead = 0;
  std::uint64_t behind = 0;
  friend bool operator==(const Status&, const Status&) = default;
};

struct BranchEntry {
  std::string name;
  bool current = false;
  friend bool operator==(const BranchEntry&, const BranchEntry&) = default;
};

// What a pull did.
struct UpToDate {};
struct Applied {
  std::vector<merge::Document> copies;  // empty after a fast-forward
  std::shared_ptr<files::Contents> contents;  // read from the new HEAD
};
struct Conflicted {
  std::vector<merge::DocumentConflict> conflicts;
};
using Outcome = std::variant<UpToDate, Applied, Conflicted>;

// The remote checks shared by every network operation.
// Refuses an empty address and a URL carrying a password; accepts the SSH form unparsed.
Result<void> check_remote(std::string_view address);
// The host of an address, ASCII letters lower-cased; empty for file URLs and drive-letter paths.
std::string host_of(std::string_view address);
// The text trimmed, trailing full stops removed and one appended.
std::string sentence(std::string_view text);

class Repo {
 public:
  static Result<Repo> open(const std::filesystem::path& folder, api_core::uuid::Uuid collection);
  static Result<Repo> init(const std::filesystem::path& folder, api_core::uuid::Uuid collection);
  static Result<Repo> clone_remote(std::string_view url, const std::filesystem::path& folder,
                                   api_core::uuid::Uuid collection,
                                   const std::optional<std::string>& token);

  Repo(Repo&&) noexcept;
  Repo& operator=(Repo&&) noexcept;
  ~Repo();

  Result<void> set_remote(const std::optional<std::string>& url);
  std::optional<std::string> remote() const;
  Result<std::optional<std::string>> branch() const;
  Result<files::Contents> head() const;
  // False when nothing differs from HEAD (nothing but blobs and trees written then).
  Result<bool> commit(const files::Contents& contents, std::string_view message);
  Result<std::uint64_t> changes(const files::Contents& contents) const;
  Result<Status> status(const files::Contents& contents) const;
  Result<std::vector<BranchEntry>> branches() const;
  Result<void> create_branch(std::string_view name);
  Result<files::Contents> switch_to(std::string_view name);
  // (our commit id, their commit id) while the branch and origin's have diverged.
  Result<std::optional<std::pair<std::string, std::string>>> diverged() const;

  Result<void> fetch(const std::optional<std::string>& token);
  Result<Outcome> merge(const merge::Choices& choices);
  Result<std::vector<merge::DocumentConflict>> conflicts(const merge::Choices& choices) const;
  Result<void> push(const std::optional<std::string>& token);

  const api_core::uuid::Uuid& collection() const { return collection_; }
  git_repository* raw() const { return repository_.get(); }

 private:
  struct Free {
    void operator()(git_repository* r) const;
  };
  Repo(api_core::uuid::Uuid collection, git_repository* repository);

  api_core::uuid::Uuid collection_;
  std::unique_ptr<git_repository, Free> repository_;
};

}  // namespace api_git::repo
