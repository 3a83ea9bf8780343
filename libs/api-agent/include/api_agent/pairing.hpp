#pragma once
// Pairing a browser with this computer, and the list of paired browsers kept in
// "paired-browsers.json".
//
// A browser pairs by typing the six-digit code the application shows: a code works once, for
// five minutes, and five wrong codes withdraw it. A paired browser gets a token of 32 random
// bytes; only the token's SHA-256 is kept, so the file cannot be used to call the agent.
//
// Invariants:
//   - `pending` (the code, its attempts, the lock-out) and `kept` (the list) each have their own
//     lock, held briefly and never together; `kept` is held while the file is written, so the
//     file always reflects the list at the moment of a save.
//   - The file is written whole into "paired-browsers.partial" (owner-only, synced), then renamed
//     over the target: a failed save leaves the previous file as it was.
//   - Codes, tokens and ids come from the cryptographically secure generator.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "api_app/agent.hpp"
#include "api_core/time.hpp"
#include "api_core/uuid.hpp"

namespace api_agent::pairing {

using api_core::time::OffsetDateTime;
using api_core::uuid::Uuid;
using Clock = std::function<OffsetDateTime()>;

// The largest paired-browsers file read; a larger one reads as no paired browsers.
inline constexpr std::uint64_t kFileCap = 16ull * 1024 * 1024;
inline constexpr std::size_t kMostMismatches = 5;
inline constexpr std::size_t kMostNameCharacters = 100;
inline constexpr std::string_view kDefaultName = "A browser";

// One paired browser.
struct Kept {
  Uuid id;
  std::string origin;
  std::string name;
  OffsetDateTime paired_at;
  std::string token_sha256;
  friend bool operator==(const Kept&, const Kept&) = default;
};

// A successful pairing: the browser's id and its token (64 lower-case hex digits).
struct Paired {
  Uuid id;
  std::string token;
};

enum class Refusal : std::uint8_t { no_code, expired, mismatch, too_many };
std::string_view message(Refusal refusal);
unsigned status(Refusal refusal);

// A refusal, or the text of a failed save.
using PairFailure = std::variant<Refusal, std::string>;

// The lower-case hexadecimal SHA-256 of the token's bytes.
std::string hash_token(std::string_view token);

// Random numbers from the secure generator: a code below 1 000 000 (by rejection, so every code
// is as likely), 32 token bytes as hex, a version 4 UUID.
std::uint32_t random_code_number();
std::string random_token();
Uuid random_id();

// The file's text: a pretty array, two spaces a level, "[]" when empty. Fails when a date cannot
// be written.
std::expected<std::string, std::string> write_paired_browsers(const std::vector<Kept>& kept);
// The file's records; none when the text is not such an array in full.
std::optional<std::vector<Kept>> read_paired_browsers(std::string_view text);
// The list read from `path` at start-up: empty when there is no path, or the file is missing,
// unreadable, larger than kFileCap or not readable as records.
std::vector<Kept> load_paired_browsers(const std::optional<std::filesystem::path>& path);

// The body of POST /pair.
struct PairArgs {
  std::string code;
  std::string name;
};
// Reads the body: unknown, repeated or mistyped members are refused with the reader's message.
std::expected<PairArgs, std::string> read_pair_args(std::string_view body);
// Removes every white-space character of the Unicode White_Space set, wherever it stands.
std::string without_white_space(std::string_view text);
// Trimmed, cut after 100 characters, "A browser" when that leaves nothing.
std::string browser_name(std::string_view given);

class Pairing {
 public:
  Pairing(std::optional<std::filesystem::path> path, Clock clock, std::vector<Kept> kept);

  // A new code, replacing any code showing.
  api_app::agent::PairingCode show_code();
  // `code` is compared byte for byte with the code showing; the caller has removed white space.
  std::expected<Paired, PairFailure> pair(std::string_view code, std::string origin,
                                          std::string_view name);
  // True when at least one record had the id; the text of the failed save otherwise (the records
  // stay removed from memory).
  std::expected<bool, std::string> revoke(const Uuid& id);
  bool is_paired(const Uuid& id) const;
  // The id and origin of the first record whose token digest is `digest`.
  std::optional<std::pair<Uuid, std::string>> find_digest(std::string_view digest) const;
  std::vector<api_app::agent::Client> clients() const;

  const std::optional<std::filesystem::path>& path() const { return path_; }

 private:
  struct Pending {
    std::optional<std::pair<std::string, OffsetDateTime>> code;
    std::uint32_t attempts = 0;
    bool locked = false;
  };

  // With `kept_mutex_` held.
  std::expected<void, std::string> save_locked() const;

  std::optional<std::filesystem::path> path_;
  Clock clock_;
  std::mutex pending_mutex_;
  Pending pending_;  // guarded by pending_mutex_
  mutable std::mutex kept_mutex_;
  std::vector<Kept> kept_;  // guarded by kept_mutex_
};

// Saves `kept` to `path` (see the invariants above); the failure is "Couldn't save the paired
// browsers to {}: {}.".
std::expected<void, std::string> save_paired_browsers(const std::filesystem::path& path,
                                                      const std::vector<Kept>& kept);

}  // namespace api_agent::pairing
