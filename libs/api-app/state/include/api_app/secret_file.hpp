#pragma once
// The passphrase-protected secret file: the secret store of a machine that keeps its secrets in
// "secrets.bin" instead of the system keychain (the format is in secret_file_format.hpp).
//
// The file starts locked in every process. Unlocking derives the key once (Argon2id) and keeps
// it and the opened values in memory for the life of the process; nothing locks it again.
// Several processes may use one file: every read-modify-write holds an exclusive flock on the
// companion lock file (the path with ".lock" appended, created when missing, never removed), a
// write goes to a 0600 temporary file beside it that is synced and renamed over the file, and a
// process notices another's change by the file's modification time and size.
//
// Two locks, always in the same order: the object's mutex, then the file lock. Every operation
// takes the mutex first (changing the passphrase and starting over too, so none of them can
// wait for the file lock while another holds it and waits for the mutex). Every failure leaves
// the file and the held state as they were, except where an operation below says otherwise.
//
// A third lock says who uses the file: from the moment an operation may make this object
// unlocked until the object goes, it holds a shared byte-range lock (an open-file-description
// lock, independent of the flock) on the first byte of the lock file; it is taken after the
// mutex and before the flock. `claim_sole_use` turns it exclusive when no other object, in this
// process or another, holds it, which is how a caller knows that every record another user left
// in the file was left by one that is gone.

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api_app/secrets.hpp"
#include "api_core/error.hpp"

namespace api_app::secrets {

// The key-derivation cost of files a SecretFile writes new (unlocking where there is no file,
// starting over); a file that exists keeps its own.
struct SecretFileCost {
  std::uint32_t memory_kib = 19456;
  std::uint32_t passes = 2;
};

class SecretFile final : public SecretStore {
 public:
  // In this order; the order is their numbering.
  enum class State : std::uint8_t { absent, locked, unlocked };
  using Cost = SecretFileCost;

  // Locked; touches nothing.
  explicit SecretFile(std::filesystem::path path, Cost for_new_files = Cost{});
  ~SecretFile() override;
  SecretFile(const SecretFile&) = delete;
  SecretFile& operator=(const SecretFile&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // Unlocked while this process holds the key; otherwise locked when the file exists, absent
  // when it does not. Never blocks on the file lock or on another operation.
  State state() const;

  // Succeeds at once when already unlocked, whatever the passphrase. Where there is no file, it
  // creates an empty one under the passphrase. An empty passphrase is the caller's to refuse.
  std::expected<void, api_core::error::Error> unlock(std::string_view passphrase);
  // Re-seals the file under `next` with a fresh salt and the file's own cost, whether or not this
  // process had unlocked it; afterwards it is unlocked under `next`.
  std::expected<void, api_core::error::Error> change_passphrase(std::string_view current,
                                                                std::string_view next);
  // For a lost passphrase: moves the file aside (to the path with ".YYYYMMDD" appended, or
  // ".YYYYMMDD-N" for N from 2 to 99, the first free), starts an empty file under `passphrase`
  // and leaves it unlocked. The path the old file went to (also when there was none to move).
  std::expected<std::filesystem::path, api_core::error::Error> forget(std::string_view passphrase);

  // Held while no other object may start using the file; `claim_sole_use` makes one. The file
  // object must outlive it. Dropping it lets others in again (they wait in `unlock`).
  class SoleUse {
   public:
    SoleUse(SoleUse&& other) noexcept;
    SoleUse& operator=(SoleUse&&) = delete;
    ~SoleUse();
    // The keys that started with the prefix when the use was claimed, with their values.
    const std::vector<std::pair<std::string, std::string>>& entries() const { return entries_; }

   private:
    friend class SecretFile;
    SoleUse(int fd, std::vector<std::pair<std::string, std::string>> entries)
        : fd_(fd), entries_(std::move(entries)) {}
    int fd_;
    std::vector<std::pair<std::string, std::string>> entries_;
  };
  // When this object is unlocked and no other object has the file unlocked (or is unlocking it),
  // the sole use of the file, with the entries whose keys start with `prefix` as the file holds
  // them now; none otherwise. Fails only as `read_secret` does.
  std::expected<std::optional<SoleUse>, api_core::error::Error> claim_sole_use(
      std::string_view prefix);

  api_core::vars::store::SecretRead read_secret(std::string_view key) const override;
  std::expected<void, api_core::error::Error> set(std::string_view name,
                                                  std::string_view value) override;
  std::expected<bool, api_core::error::Error> remove(std::string_view name) override;

 private:
  struct Unlocked;

  // `set` and `remove` in one: `change` edits a copy of the values and says whether it changed.
  template <class Change>
  std::expected<bool, api_core::error::Error> rewrite(Change change);

  std::filesystem::path path_;
  Cost for_new_files_;
  mutable std::mutex mutex_;
  // Absent while locked. Guarded by mutex_; read_secret reloads it, hence mutable.
  mutable std::unique_ptr<Unlocked> held_;
  // Mirrors whether held_ is present, for `state`.
  std::atomic<bool> unlocked_{false};
  // The lock file's descriptor that carries this object's shared use; -1 when it holds none.
  // Guarded by mutex_.
  int use_fd_ = -1;
  // Takes the shared use when this object holds none (waiting while another claims sole use).
  std::expected<void, api_core::error::Error> take_use();
  // Lets the shared use go again after an operation that was to unlock the file failed.
  void drop_use_if_locked();
  // The three operations after the mutex and the shared use are held.
  std::expected<void, api_core::error::Error> unlock_held(std::string_view passphrase);
  std::expected<void, api_core::error::Error> change_passphrase_held(std::string_view current,
                                                                     std::string_view next);
  std::expected<std::filesystem::path, api_core::error::Error> forget_held(
      std::string_view passphrase);
};

}  // namespace api_app::secrets
