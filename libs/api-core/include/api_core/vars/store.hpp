#pragma once
// Where secret values are read from. A variable of kind secret names a key; a variable of kind
// reference is read under vars::value::reference_key of its reference. Resolving either asks a
// SecretSource, which answers with the value, with nothing, or with a failure.
//
// The system keychain, the passphrase-protected secret file, the values fetched from external
// managers for one send and the send pipeline's literal source implement it elsewhere;
// MemorySecretSource below is the small one for tests.

#include <expected>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "api_core/error.hpp"

namespace api_core::vars::store {

// A value read by key: the value; none when the source holds nothing under the key (not a
// failure: the variable is then without a value); or the failure, whose message is a sentence
// for the user (a locked keychain or secret file, for instance, is a storage failure).
using SecretRead = std::expected<std::optional<std::string>, error::Error>;

// Safe to call from many threads at once: every send, script, run and session that resolves a
// secret reads through one shared source (std::shared_ptr<const SecretSource>, living as long as
// its longest user). Each implementation guards its own state and holds its lock only for the
// lookup. read_secret is synchronous and may block (the keychain asks the system, the secret file
// takes a file lock), so callers on an asynchronous runtime call it from blocking work.
class SecretSource {
 public:
  virtual ~SecretSource() = default;

  // Keys are compared byte for byte.
  virtual SecretRead read_secret(std::string_view key) const = 0;
};

// A source held in memory, for tests: values and failures are put in by key, and a failure may
// stand for every key at once, as a locked store does. One mutex guards everything, held only for
// a lookup or a change.
class MemorySecretSource final : public SecretSource {
 public:
  MemorySecretSource() = default;

  SecretRead read_secret(std::string_view key) const override;

  // The key answers with this value from now on.
  void put(std::string key, std::string value);
  // The key answers with this failure from now on.
  void fail(std::string key, error::Error failure);
  // The key answers with nothing again.
  void remove(std::string_view key);
  // While set, every key answers with this failure; none answers from the entries again.
  void fail_every_key(std::optional<error::Error> failure);

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::expected<std::string, error::Error>, std::less<>> entries_;
  std::optional<error::Error> every_key_;
};

}  // namespace api_core::vars::store
