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

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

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
};

}  // namespace api_app::secrets
