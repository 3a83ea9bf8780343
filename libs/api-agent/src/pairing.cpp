/*
 * Pairs browsers with this computer through a short-lived six-digit code and keeps the list of
 * those paired. show_code puts up a code, pair trades it for an id and a long random token, and
 * find_digest later recognises that token by its SHA-256. The pending code and the kept list have
 * a mutex each, and changes to the list are written to disk while its mutex is held. The free
 * functions around the class draw the random values, read and write the JSON list, and clean up
 * what the user typed.
 */
#include "api_agent/pairing.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include "api_app/commands/account.hpp"
#include "api_core/json/document.hpp"
#include "api_core/json/record.hpp"
#include "api_core/limits.hpp"
#include "api_core/text.hpp"

namespace api_agent::pairing {

namespace {

constexpr auto kCodeLifetime = std::chrono::minutes(5);

// Gives two digits a byte, high half first, so 32 bytes make 64 characters. Digests are compared
// and stored as this text, so the lowercase digits must stay as they are.
std::string pairing_hex(const unsigned char* bytes, std::size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    out.push_back(kDigits[bytes[i] >> 4]);
    out.push_back(kDigits[bytes[i] & 0x0F]);
  }
  return out;
}

// The secure generator; a failure of it is not something to pair on.
void secure_bytes(unsigned char* out, std::size_t size) {
  if (RAND_bytes(out, static_cast<int>(size)) != 1) std::abort();
}

// The next scalar value of valid UTF-8 text at `at`, and how many bytes it took.
std::pair<char32_t, std::size_t> next_scalar(std::string_view text, std::size_t at) {
  // The lead byte alone decides the length. A sequence that would run past the end counts as
  // U+FFFD and one byte, so a caller's loop still moves forward and stays inside the text.
  const auto b0 = static_cast<unsigned char>(text[at]);
  if (b0 < 0x80) return {b0, 1};
  std::size_t n = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : 2;
  if (at + n > text.size()) return {0xFFFD, 1};
  // The mask keeps the lead byte's payload: for three bytes it is 0xFF >> 4 = 0x0F. E2 80 83 thus
  // gives 2, then 0x80, then 0x2003.
  char32_t c = b0 & (0xFF >> (n + 1));
  for (std::size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(text[at + k]) & 0x3F);
  return {c, n};
}

OffsetDateTime plus(const OffsetDateTime& t, std::chrono::nanoseconds d) {
  return OffsetDateTime::from_unix_nanos(t.unix_nanos() + d.count());
}

bool not_before(const OffsetDateTime& now, const OffsetDateTime& expiry) {
  // The instant of expiry itself already counts as expired.
  return now.unix_nanos() >= expiry.unix_nanos();
}

const api_core::json::Record<PairArgs>& pair_args_form() {
  static const api_core::json::Record<PairArgs> form(
      "PairArgs",
      {api_core::json::field<&PairArgs::code>("code"),
       api_core::json::field<&PairArgs::name>("name", api_core::json::defaulted)},
      true);
  return form;
}

// Whether two secrets are equal, in a time that does not tell where they first differ. Their
// lengths are no secret: a code is six digits and a digest 64, whoever looks.
bool same_secret(std::string_view a, std::string_view b) {
  // CRYPTO_memcmp reads a.size() bytes from both sides, so the length test has to come first.
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string errno_text(int code) {
  return std::strerror(code);
}

}  // namespace

bool read_form(api_core::json::Reader& r, PairArgs& out) {
  return pair_args_form().read(r, out);
}

std::string_view message(Refusal refusal) {
  switch (refusal) {
    case Refusal::no_code:
      return "No pairing code is showing. Show one in Quenlade on this computer, then type it "
             "here.";
    case Refusal::expired:
      return "That code has expired. Show a new one in Quenlade and type it here.";
    case Refusal::mismatch:
      return "That code doesn't match the one Quenlade shows. Check it and try again.";
    case Refusal::too_many:
      return "Too many codes didn't match, so that one no longer works. Show a new one in "
             "Quenlade.";
  }
  return {};
}

unsigned status(Refusal refusal) {
  return refusal == Refusal::too_many ? 429 : 403;
}

std::string hash_token(std::string_view token) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(token.data()), token.size(), digest);
  return pairing_hex(digest, sizeof digest);
}

std::uint32_t random_code_number() {
  // 4 294 000 000 is the largest multiple of 1 000 000 that a 32-bit draw reaches; draws at or
  // above it are thrown away so that no code is likelier than another.
  constexpr std::uint32_t kLimit = 4'294'000'000u;
  // Of 4 294 967 296 possible draws 967 296 are thrown away, about one in 4 440, so a second round
  // is rare. Each code is reached by exactly 4 294 of the draws that remain.
  for (;;) {
    unsigned char bytes[4];
    secure_bytes(bytes, sizeof bytes);
    const std::uint32_t n = (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
                            (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
    if (n < kLimit) return n % 1'000'000u;
  }
}

std::string random_token() {
  unsigned char bytes[32];
  secure_bytes(bytes, sizeof bytes);
  return pairing_hex(bytes, sizeof bytes);
}

Uuid random_id() {
  std::array<std::uint8_t, 16> bytes{};
  secure_bytes(bytes.data(), bytes.size());
  // These two lines set the version 4 and variant bits of a random UUID; the other 122 bits stay
  // random.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
  return Uuid(bytes);
}

std::expected<std::string, std::string> write_paired_browsers(const std::vector<Kept>& kept) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const Kept& k : kept) {
    auto paired_at = k.paired_at.format_rfc3339();
    if (!paired_at) return std::unexpected(paired_at.error());
    nlohmann::ordered_json item = nlohmann::ordered_json::object();
    item["id"] = k.id.to_string();
    item["origin"] = k.origin;
    item["name"] = k.name;
    item["paired_at"] = std::move(*paired_at);
    item["token_sha256"] = k.token_sha256;
    out.push_back(std::move(item));
  }
  // dump throws on text that is not valid UTF-8. The error is returned instead, and
  // save_paired_browsers then stops before it touches a file.
  try {
    return out.dump(2);
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

// It is all or nothing: one entry with a missing member, a member that is not a string, or an
// unreadable id or time voids the whole list.
std::optional<std::vector<Kept>> read_paired_browsers(std::string_view text) {
  auto value = api_app::commands::account::parse_strict(text);
  if (!value || !value->is_array()) return std::nullopt;
  std::vector<Kept> out;
  for (const nlohmann::json& item : *value) {
    if (!item.is_object()) return std::nullopt;
    for (const char* name : {"id", "origin", "name", "paired_at", "token_sha256"}) {
      auto it = item.find(name);
      if (it == item.end() || !it->is_string()) return std::nullopt;
    }
    auto id = Uuid::parse(item["id"].get<std::string>());
    auto paired_at = OffsetDateTime::parse_rfc3339(item["paired_at"].get<std::string>());
    if (!id || !paired_at) return std::nullopt;
    out.push_back(Kept{*id, item["origin"].get<std::string>(), item["name"].get<std::string>(),
                       *paired_at, item["token_sha256"].get<std::string>()});
  }
  return out;
}

// No path, a failed read and contents that do not parse all end in an empty list, so the caller
// cannot tell them from having no pairings yet.
std::vector<Kept> load_paired_browsers(const std::optional<std::filesystem::path>& path) {
  if (!path) return {};
  auto text = api_core::limits::read_capped_to_string(*path, kFileCap);
  if (!text) return {};
  return read_paired_browsers(*text).value_or(std::vector<Kept>{});
}

std::expected<PairArgs, std::string> read_pair_args(std::string_view body) {
  auto args = api_core::json::from_text<PairArgs>(body);
  if (!args) return std::unexpected(args.error().message());
  return std::move(*args);
}

// Works on whole scalar values, so white space beyond ASCII goes as well. "123 456" becomes
// "123456", which pair can then compare byte for byte.
std::string without_white_space(std::string_view text) {
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    auto [c, n] = next_scalar(text, at);
    if (!api_core::text::is_white_space(c)) out.append(text.substr(at, n));
    at += n;
  }
  return out;
}

std::string browser_name(std::string_view given) {
  const std::string_view trimmed = api_core::text::trim_white_space(given);
  std::size_t end = 0;
  // The limit counts scalar values, not bytes, so the cut does not split a multi-byte character.
  // Trimming came first, so a name of white space alone ends up empty and gets the default.
  for (std::size_t count = 0; end < trimmed.size() && count < kMostNameCharacters; ++count) {
    end += next_scalar(trimmed, end).second;
  }
  std::string name(trimmed.substr(0, end));
  if (name.empty()) return std::string(kDefaultName);
  return name;
}

// Writes a file beside the target and renames it into place, so a reader finds either the old list
// or the new one. Two saves to one path must not overlap, as they would share the partial file;
// Pairing holds kept_mutex_ throughout.
std::expected<void, std::string> save_paired_browsers(const std::filesystem::path& path,
                                                      const std::vector<Kept>& kept) {
  const auto failed = [&](const std::string& why) {
    return std::unexpected(
        fmt::format("Couldn't save the paired browsers to {}: {}.", path.string(), why));
  };
  auto text = write_paired_browsers(kept);
  if (!text) return failed(text.error());
  std::filesystem::path partial = path;
  // The extension is swapped, so "x.json" gives "x.partial" in the same folder. rename cannot
  // cross file systems, which a temporary folder elsewhere might require.
  partial.replace_extension("partial");
  // Owner-only from the start: the digests are no secret that calls, but nobody else needs them.
  const int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return failed(errno_text(errno));
  // A partial file left by an earlier run may have been made with wider rights.
  if (::fchmod(fd, 0600) != 0) {
    // close may overwrite errno, so the cause is taken first.
    const int code = errno;
    ::close(fd);
    return failed(errno_text(code));
  }
  std::string_view rest = *text;
  while (!rest.empty()) {
    const ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that returns zero sets no errno, so EIO stands in for it; going round again could
      // loop without end.
      const int code = n < 0 ? errno : EIO;
      ::close(fd);
      return failed(errno_text(code));
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  // On disk before the rename, so a crash never leaves the target empty or cut short.
  while (::fsync(fd) != 0) {
    if (errno == EINTR) continue;
    const int code = errno;
    ::close(fd);
    return failed(errno_text(code));
  }
  if (::close(fd) != 0) return failed(errno_text(errno));
  if (::rename(partial.c_str(), path.c_str()) != 0) return failed(errno_text(errno));
  const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
  // The new name is recorded in the folder, so the folder is synced as well. The list is already
  // in place by now, so a failure here is not reported.
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    (void)::fsync(dir);
    ::close(dir);
  }
  return {};
}

Pairing::Pairing(std::optional<std::filesystem::path> path, Clock clock, std::vector<Kept> kept)
    : path_(std::move(path)), clock_(std::move(clock)), kept_(std::move(kept)) {}

api_app::agent::PairingCode Pairing::show_code() {
  // Padding keeps leading zeros: a draw of 42 is shown as "000042".
  const std::string code = fmt::format("{:06}", random_code_number());
  const OffsetDateTime expires_at = plus(clock_(), kCodeLifetime);
  std::lock_guard lock(pending_mutex_);
  // A new code replaces the one before it, resets the count of mismatches and ends a lock.
  pending_.code.emplace(code, expires_at);
  pending_.attempts = 0;
  pending_.locked = false;
  return api_app::agent::PairingCode{code, expires_at};
}

// Works in two steps under separate locks: the code is checked and used up first, then the record
// is added and saved. The disk write therefore does not hold up show_code. If the save fails the
// code is spent all the same, and a new one has to be shown.
std::expected<Paired, PairFailure> Pairing::pair(std::string_view code, std::string origin,
                                                 std::string_view name) {
  {
    std::lock_guard lock(pending_mutex_);
    // Locking also clears the code, so this test must come before the one for no code, or too_many
    // would not be reported.
    if (pending_.locked) return std::unexpected(Refusal::too_many);
    if (!pending_.code) return std::unexpected(Refusal::no_code);
    if (not_before(clock_(), pending_.code->second)) {
      pending_.code.reset();
      return std::unexpected(Refusal::expired);
    }
    if (!same_secret(code, pending_.code->first)) {
      // The mismatch that reaches the limit is still reported as a mismatch; the next attempt gets
      // too_many.
      if (++pending_.attempts >= kMostMismatches) {
        pending_.code.reset();
        pending_.locked = true;
      }
      return std::unexpected(Refusal::mismatch);
    }
    // A code pairs one browser only.
    pending_.code.reset();
  }
  Paired paired{random_id(), random_token()};
  Kept record{paired.id, std::move(origin), browser_name(name), clock_(), hash_token(paired.token)};
  std::lock_guard lock(kept_mutex_);
  kept_.push_back(std::move(record));
  if (auto saved = save_locked(); !saved) {
    // kept_mutex_ has been held since push_back, so the last element is still this record.
    kept_.pop_back();
    return std::unexpected(std::move(saved.error()));
  }
  return paired;
}

std::expected<bool, std::string> Pairing::revoke(const Uuid& id) {
  std::lock_guard lock(kept_mutex_);
  // The browser is dropped from memory before the save, and stays dropped there if the save fails.
  const auto removed = std::erase_if(kept_, [&](const Kept& k) { return k.id == id; });
  if (removed == 0) return false;
  if (auto saved = save_locked(); !saved) return std::unexpected(std::move(saved.error()));
  return true;
}

bool Pairing::is_paired(const Uuid& id) const {
  std::lock_guard lock(kept_mutex_);
  return std::any_of(kept_.begin(), kept_.end(), [&](const Kept& k) { return k.id == id; });
}

// Takes the digest of a token, not the token. The origin is returned too, so that the caller can
// hold it against the origin of the request.
std::optional<std::pair<Uuid, std::string>> Pairing::find_digest(std::string_view digest) const {
  std::lock_guard lock(kept_mutex_);
  for (const Kept& k : kept_) {
    if (same_secret(k.token_sha256, digest)) return std::pair(k.id, k.origin);
  }
  return std::nullopt;
}

std::vector<api_app::agent::Client> Pairing::clients() const {
  std::lock_guard lock(kept_mutex_);
  std::vector<api_app::agent::Client> out;
  out.reserve(kept_.size());
  // The token digest is left out of what is handed on.
  for (const Kept& k : kept_) out.push_back({k.id, k.origin, k.name, k.paired_at});
  return out;
}

std::expected<void, std::string> Pairing::save_locked() const {
  // The caller must hold kept_mutex_. Without a path, pairings live in memory alone and saving
  // counts as done.
  if (!path_) return {};
  return save_paired_browsers(*path_, kept_);
}

}  // namespace api_agent::pairing
