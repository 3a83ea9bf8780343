/*
 * Turns 16-byte identifiers into text and back, and makes new random ones. Parsing first picks a
 * layout by length alone and decodes it; when that fails, a second pass goes over the same text to
 * build the error message, so good input pays nothing for diagnostics. New identifiers draw on
 * three sources in turn, each tried when the one before it reports failure, and then have their
 * version and variant bits set. The one piece of state shared between calls is an atomic counter
 * in the clock-based source.
 */
#include "api_core/uuid.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <optional>

#include <fmt/format.h>

#include "api_core/text.hpp"

namespace api_core::uuid {
namespace {

constexpr std::string_view kUrnPrefix = "urn:uuid:";
constexpr char kHexDigits[] = "0123456789abcdef";

int hex_value(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_hex_digit(char c) noexcept {
  return hex_value(c) >= 0;
}

// Reads 32 hex digits, skipping a hyphen wherever `hyphenated` expects one.
std::optional<Uuid> read_digits(std::string_view text, bool hyphenated) {
  // Indexing below is unchecked, so the caller must pass exactly 32 characters, or 36 when
  // hyphenated.
  std::array<std::uint8_t, 16> bytes{};
  std::size_t pos = 0;
  for (std::size_t i = 0; i < 16; ++i) {
    // Bytes 4, 6, 8 and 10 open a new group, which puts the hyphens at text positions 8, 13, 18
    // and 23.
    if (hyphenated && (i == 4 || i == 6 || i == 8 || i == 10)) {
      if (text[pos] != '-') return std::nullopt;
      ++pos;
    }
    const int high = hex_value(text[pos]);
    const int low = hex_value(text[pos + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    // The first digit is the upper half: "a7" gives 10 << 4 | 7 = 167.
    bytes[i] = static_cast<std::uint8_t>(high << 4 | low);
    pos += 2;
  }
  return Uuid(bytes);
}

std::optional<Uuid> read_any_form(std::string_view text) {
  // Length settles the form: 32 bare digits, 36 with hyphens, 38 with braces around those 36, or
  // 45 with the 9-character prefix. Braces and prefix need the hyphenated form, so 32 digits in
  // braces (34 characters) are refused.
  switch (text.size()) {
    case 32:
      return read_digits(text, false);
    case 36:
      return read_digits(text, true);
    case 38:
      if (text.front() != '{' || text.back() != '}') return std::nullopt;
      return read_digits(text.substr(1, 36), true);
    case 45:
      if (!text.starts_with(kUrnPrefix)) return std::nullopt;
      return read_digits(text.substr(kUrnPrefix.size()), true);
    default:
      return std::nullopt;
  }
}

// Expects the first byte of a sequence in valid UTF-8; a continuation byte would count as length
// 1.
std::size_t utf8_sequence_length(unsigned char lead) noexcept {
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

// The reading itself only says yes or no; working out why is left to this slower pass, which
// runs only for text that failed.
std::string explain_failure(std::string_view whole) {
  if (!text::is_valid_utf8(whole)) return "non-UTF8 input";

  std::string_view rest = whole;
  // Added to positions within `rest`, so errors give a zero-based byte position in the whole text:
  // in "{12g", were the brace closed later, `g` has i = 2 and is reported at 3.
  std::size_t offset = 0;
  bool simple = false;
  if (whole.size() >= 2 && whole.front() == '{' && whole.back() == '}') {
    rest = whole.substr(1, whole.size() - 2);
    offset = 1;
  } else if (whole.starts_with(kUrnPrefix)) {
    rest = whole.substr(kUrnPrefix.size());
    offset = kUrnPrefix.size();
  } else {
    simple = true;
  }

  std::size_t hyphens = 0;
  std::array<std::size_t, 4> hyphen_at{};
  for (std::size_t i = 0; i < rest.size();) {
    const auto lead = static_cast<unsigned char>(rest[i]);
    const std::size_t length = utf8_sequence_length(lead);
    if (lead >= 0x80 || (rest[i] != '-' && !is_hex_digit(rest[i]))) {
      // Taking the full sequence length keeps a multi-byte character whole, so the message stays
      // valid UTF-8.
      return fmt::format("invalid character: found `{}` at {}", rest.substr(i, length), offset + i);
    }
    if (rest[i] == '-') {
      // Only four positions are kept but counting goes on, so six hyphens are still reported as 7
      // groups.
      if (hyphens < hyphen_at.size()) hyphen_at[hyphens] = i;
      ++hyphens;
    }
    i += length;
  }

  // Undecorated text with no hyphen is judged as a plain digit string; the same digits inside
  // braces are reported as one group instead of five.
  if (hyphens == 0 && simple) return fmt::format("invalid length: found {}", whole.size());
  if (hyphens != 4) return fmt::format("invalid group count: expected 5, found {}", hyphens + 1);

  constexpr std::array<std::size_t, 5> kGroupStart = {0, 9, 14, 19, 24};
  constexpr std::array<std::size_t, 5> kGroupLength = {8, 4, 4, 4, 12};
  for (std::size_t group = 0; group < 4; ++group) {
    if (hyphen_at[group] != kGroupStart[group + 1] - 1) {
      // Earlier groups have already matched, so this hyphen lies at or after the group's start and
      // the subtraction cannot wrap. A first hyphen at 7 reports group 0 with 7 found.
      return fmt::format("invalid group length in group {}: expected {}, found {}", group,
                         kGroupLength[group], hyphen_at[group] - kGroupStart[group]);
    }
  }
  // Every hyphen sits where it belongs, so the text reaches at least the start of group 4.
  if (rest.size() - kGroupStart[4] != kGroupLength[4]) {
    return fmt::format("invalid group length in group 4: expected {}, found {}", kGroupLength[4],
                       rest.size() - kGroupStart[4]);
  }
  return "failed to parse a UUID";
}

bool fill_from_getrandom(std::span<std::uint8_t> out) noexcept {
  std::size_t filled = 0;
  while (filled < out.size()) {
    // The call may deliver fewer bytes than asked, so each round requests only the remainder. A
    // signal arriving before any data is a retry, not a failure.
    const ssize_t got = getrandom(out.data() + filled, out.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    filled += static_cast<std::size_t>(got);
  }
  return true;
}

// For kernels or sandboxes without the system call.
bool fill_from_urandom(std::span<std::uint8_t> out) noexcept {
  const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::size_t filled = 0;
  while (filled < out.size()) {
    const ssize_t got = ::read(fd, out.data() + filled, out.size() - filled);
    if (got < 0 && errno == EINTR) continue;
    // End of file or a real error leaves the loop rather than returning, so the descriptor is
    // closed; the size comparison then decides success.
    if (got <= 0) break;
    filled += static_cast<std::size_t>(got);
  }
  ::close(fd);
  return filled == out.size();
}

// Last resort when the system has no random source left to give: not unpredictable, but still
// distinct across calls and processes, which is what an identifier needs above all.
void fill_from_clock(std::span<std::uint8_t> out) noexcept {
  // Shared by all threads. Relaxed order is enough because callers need only different values, not
  // any ordering of other memory.
  static std::atomic<std::uint64_t> counter{0};
  std::uint64_t state =
      static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()) ^
      (static_cast<std::uint64_t>(::getpid()) << 32) ^
      (counter.fetch_add(1, std::memory_order_relaxed) * 0x9E3779B97F4A7C15ULL);
  // Each round yields 8 bytes, so a 16-byte identifier takes two; the inner bound handles a length
  // that is not a multiple of 8.
  for (std::size_t i = 0; i < out.size(); i += 8) {
    // splitmix64
    state += 0x9E3779B97F4A7C15ULL;
    std::uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    z ^= z >> 31;
    for (std::size_t j = 0; j < 8 && i + j < out.size(); ++j) {
      out[i + j] = static_cast<std::uint8_t>(z >> (8 * j));
    }
  }
}

}  // namespace

Uuid Uuid::new_v4() {
  std::array<std::uint8_t, 16> bytes{};
  // Each source fills from the start, so bytes left by a partly successful attempt are
  // overwritten. The clock has no failure result and ends the chain.
  if (!fill_from_getrandom(bytes) && !fill_from_urandom(bytes)) fill_from_clock(bytes);
  // The upper half of byte 6 becomes version 4: 0xAB turns into 0x4B, so the third group starts
  // with `4`.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
  // The top two bits of byte 8 become binary 10: 0xFF turns into 0xBF, so the fourth group starts
  // with 8, 9, a or b.
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
  return Uuid(bytes);
}

std::expected<Uuid, ParseError> Uuid::parse(std::string_view text) {
  if (auto uuid = read_any_form(text)) return *uuid;
  return std::unexpected(ParseError{explain_failure(text)});
}

std::expected<Uuid, ParseError> Uuid::from_bytes(std::span<const std::uint8_t> bytes) {
  // Checked before copying because the destination holds exactly 16 bytes. Version and variant
  // bits are accepted as they come.
  if (bytes.size() != 16) {
    return std::unexpected(
        ParseError{fmt::format("invalid length: expected 16 bytes, found {}", bytes.size())});
  }
  std::array<std::uint8_t, 16> copy{};
  std::copy(bytes.begin(), bytes.end(), copy.begin());
  return Uuid(copy);
}

bool Uuid::is_nil() const {
  return *this == Uuid();
}

// Adds to whatever `out` already holds. Digits come out in lower case, so text parsed from upper
// case does not come back unchanged.
void Uuid::append_to(std::string& out) const {
  // Laid out first and appended once: every stored record and event writes its ids, and a
  // character at a time cost more than the rest of writing a short record.
  char text[36];
  char* at = text;
  for (std::size_t i = 0; i < bytes_.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) *at++ = '-';
    *at++ = kHexDigits[bytes_[i] >> 4];
    *at++ = kHexDigits[bytes_[i] & 0x0F];
  }
  // Sixteen bytes at two digits plus four hyphens fill all 36 places, leaving no terminator, hence
  // the explicit length.
  out.append(text, sizeof text);
}

std::string Uuid::to_string() const {
  std::string out;
  out.reserve(36);
  append_to(out);
  return out;
}

}  // namespace api_core::uuid
