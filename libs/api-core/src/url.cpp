/*
 * Parses, edits and writes URLs by the rules of the URL Standard, and encodes and decodes percent
 * escapes and form data. A parse first cleans the text, then a state machine walks it byte by
 * byte, gathers each component in a buffer and stores it already encoded in the Url. Hosts branch
 * off to readers for IPv6, IPv4 and domain names, which store a canonical form. Since components
 * are kept encoded, writing a URL is mostly joining them, and the setters encode with the same
 * tables. Failures travel as a kind until parsing ends, where they become the error type whose
 * reason the JSON reader reports.
 */
#include "api_core/url.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <memory>

#include <unicode/uidna.h>
#include <boost/url/encode.hpp>
#include <boost/url/encoding_opts.hpp>
#include <boost/url/grammar/alnum_chars.hpp>
#include <boost/url/grammar/hexdig_chars.hpp>
#include <boost/url/grammar/lut_chars.hpp>

#include "api_core/json/error.hpp"
#include "api_core/json/names.hpp"
#include "api_core/json/reader.hpp"
#include "api_core/json/writer.hpp"
#include "api_core/text.hpp"

namespace api_core::url {

std::string_view ParseError::reason() const {
  // The results are views of string literals, so they stay valid after the error object is gone.
  switch (kind_) {
    case Kind::empty_host:
      return "empty host";
    case Kind::invalid_international_domain:
      return "invalid international domain name";
    case Kind::invalid_port:
      return "invalid port number";
    case Kind::invalid_ipv4_address:
      return "invalid IPv4 address";
    case Kind::invalid_ipv6_address:
      return "invalid IPv6 address";
    case Kind::invalid_domain_character:
      return "invalid domain character";
    case Kind::relative_url_without_base:
      return "relative URL without a base";
    case Kind::relative_url_with_opaque_base:
      return "relative URL with a cannot-be-a-base base";
  }
  return "invalid URL";
}

bool is_special_scheme(std::string_view scheme) noexcept {
  // The comparison is exact, so the scheme must already be lower case, as the parser stores it.
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
         scheme == "ftp" || scheme == "file";
}

std::optional<std::uint16_t> default_port(std::string_view scheme) noexcept {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  // "file" ends up here as well: it is a special scheme but has no default port.
  return std::nullopt;
}

namespace {

using Kind = ParseError::Kind;
using boost::urls::grammar::lut_chars;

// --- percent-encode sets -------------------------------------------------------------------------
// Each table holds the bytes that stay as they are; the URL Standard names the complement. Bytes
// from 0x80 up are never kept, so encoding bytewise is the standard's encoding of UTF-8 code
// points. "%" is in none of the URL sets' tables because Boost's encoder must always escape it;
// append_encoded hands the percent signs over itself (see there).

constexpr lut_chars kC0ControlKeep = lut_chars([](char ch) {
  // Where char is signed, bytes from 0x80 up would be negative, so the comparison needs the
  // unsigned value.
  const auto c = static_cast<unsigned char>(ch);
  return c >= 0x20 && c < 0x7F && c != '%';
});
// The tables are built by removing characters from a wider one, so a change to one table also
// changes those derived from it. The fragment table stands beside the query table, which keeps the
// backtick but not "#".
constexpr lut_chars kFragmentKeep = kC0ControlKeep - " \"<>`";
constexpr lut_chars kQueryKeep = kC0ControlKeep - " \"#<>";
constexpr lut_chars kSpecialQueryKeep = kQueryKeep - "'";
constexpr lut_chars kPathKeep = kQueryKeep - "?`{}";
// Delimiters such as "@", ":" and "/" are escaped here, so a user name containing them cannot be
// read back as the start of a password or host.
constexpr lut_chars kUserinfoKeep = kPathKeep - "/:;=@[\\]^|";
constexpr lut_chars kFormKeep = lut_chars(boost::urls::grammar::alnum_chars) + "*-._";

// The URL Standard leaves every "%" in a component as written (an escape stays an escape, a stray
// "%" stays a "%"), while Boost's encoder escapes every "%"; so the text goes to Boost in the
// pieces between percent signs.
void append_encoded(std::string& out, std::string_view in, const lut_chars& keep) {
  while (true) {
    // Without a "%" the search returns npos, and the minimum turns that into the full length,
    // which ends the loop after this piece. "a b%20c" is encoded as "a%20b", then "%" is copied,
    // then "20c" follows, so the existing escape is not escaped twice.
    const std::size_t cut = std::min(in.find('%'), in.size());
    const std::string_view piece = in.substr(0, cut);
    const std::size_t at = out.size();
    const std::size_t size = boost::urls::encoded_size(piece, keep);
    // The output grows by the exact encoded size first, because the encoder writes straight into
    // the string's storage.
    out.resize(at + size);
    boost::urls::encode(out.data() + at, size, piece, keep);
    if (cut == in.size()) return;
    out.push_back('%');
    in.remove_prefix(cut + 1);
  }
}

std::string encoded(std::string_view in, const lut_chars& keep) {
  std::string out;
  append_encoded(out, in, keep);
  return out;
}

// --- character classes ---------------------------------------------------------------------------

bool is_alpha(int c) {
  // These helpers take an int so that the parser's end marker of -1 can be passed in; it belongs
  // to no class.
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(int c) {
  return c >= '0' && c <= '9';
}
char to_lower(int c) {
  return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
}

bool is_forbidden_host_byte(unsigned char c) {
  // "%" is absent from this list because an opaque host keeps its escapes as written. The domain
  // check adds it, since a domain has been decoded by the time it is tested.
  switch (c) {
    case 0x00:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

bool is_forbidden_domain_byte(unsigned char c) {
  return is_forbidden_host_byte(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

bool is_windows_drive_letter(std::string_view s) {
  // Accepts "C|" as well as "C:"; the path state rewrites the bar to a colon, so the stricter
  // check below suffices for stored paths.
  return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}
bool is_normalized_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(s[0]) && s[1] == ':';
}
bool starts_with_windows_drive_letter(std::string_view s) {
  // Only the end of the text, a slash, a backslash, "?" or "#" may follow the letter pair: "C:/x"
  // counts, "C:x" does not.
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  const char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

bool is_single_dot(std::string_view s) {
  // Segments reach these checks undecoded, so the escaped spellings of the dot have to be matched
  // as well, in either case.
  return s == "." || text::equals_ignoring_ascii_case(s, "%2e");
}
bool is_double_dot(std::string_view s) {
  return s == ".." || text::equals_ignoring_ascii_case(s, ".%2e") ||
         text::equals_ignoring_ascii_case(s, "%2e.") ||
         text::equals_ignoring_ascii_case(s, "%2e%2e");
}

std::vector<std::string_view> split(std::string_view s, char sep) {
  // At least one part is returned, even for empty text, and a trailing separator adds an empty
  // last part; callers rely on both when they use back(). The parts are views into the caller's
  // text.
  std::vector<std::string_view> parts;
  while (true) {
    const std::size_t at = s.find(sep);
    parts.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return parts;
    s.remove_prefix(at + 1);
  }
}

// --- IPv4 ----------------------------------------------------------------------------------------

// Values past 2^32 only need to stay too big, so they are held at this bound.
constexpr std::uint64_t kIpv4Clamp = std::uint64_t{1} << 33;

// A part in decimal, octal (leading "0") or hex ("0x"); "0x" alone is 0.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view s) {
  // An empty part, as in "1..2", is no number.
  if (s.empty()) return std::nullopt;
  int radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.remove_prefix(2);
    radix = 16;
  } else if (s.size() >= 2 && s[0] == '0') {
    // A lone "0" does not reach this branch and reads as decimal zero. In octal "08" fails,
    // because 8 is not below the radix.
    s.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (const char c : s) {
    int digit = boost::urls::grammar::hexdig_value(c);
    if (digit < 0 || digit >= radix) return std::nullopt;
    // The clamp keeps each multiplication far from the 64-bit limit however long the text is. It
    // exceeds the largest limit in parse_ipv4, 2^32, so a clamped value is still refused there.
    value = std::min(value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit),
                     kIpv4Clamp);
  }
  return value;
}

// Whether a domain must be read as an IPv4 address: its last label (ignoring one trailing dot)
// is digits or another IPv4 number form.
bool ends_in_number(std::string_view domain) {
  auto parts = split(domain, '.');
  // One trailing dot is ignored. A single empty part means that the domain itself was empty.
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  // "09" is all digits but no valid octal number. It still counts here, so the host fails as a bad
  // IPv4 address and does not pass as a domain name.
  if (!last.empty() && std::ranges::all_of(last, [](char c) { return is_digit(c); })) return true;
  return parse_ipv4_number(last).has_value();
}

std::optional<std::uint32_t> parse_ipv4(std::string_view domain) {
  auto parts = split(domain, '.');
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (const std::string_view part : parts) {
    const auto n = parse_ipv4_number(part);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  // Every number but the last stands for one byte.
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  // The last number fills all the bytes that are left. In "127.1" it may use three, so its limit
  // is 2^24, and the address becomes 127 * 2^24 + 1, which is 127.0.0.1. A single number may go up
  // to 2^32 - 1.
  const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::nullopt;
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(address);
}

std::string serialize_ipv4(std::uint32_t address) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xFF);
    if (shift != 0) out += '.';
  }
  return out;
}

// --- IPv6 ----------------------------------------------------------------------------------------
// Boost.URL reads RFC 3986's grammar, which is close but not the same (it refuses an IPv4 tail
// after seven pieces differently and writes IPv4-mapped addresses in dotted form), so the URL
// Standard's reader and writer are used as the standard gives them.

using Ipv6 = std::array<std::uint16_t, 8>;

std::optional<Ipv6> parse_ipv6(std::string_view in) {
  Ipv6 address{};
  std::size_t piece_index = 0;
  // The index just after the "::", once it has been seen. Pieces read later are moved to the end
  // of the address when reading is done.
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  // Reading past the end gives -1, which lets the checks below look ahead without a separate
  // bounds test.
  const auto at = [&](std::size_t i) -> int {
    return i < in.size() ? static_cast<unsigned char>(in[i]) : -1;
  };
  // A leading colon is valid only as half of "::". The index moves on by one, so the run stands
  // for at least one zero piece.
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    compress = ++piece_index;
  }
  while (at(p) != -1) {
    if (piece_index == 8) return std::nullopt;
    // The colon after a piece is consumed with that piece, so one found here is the second half of
    // a "::". Only one such run is allowed, or the number of zeros would be ambiguous.
    if (at(p) == ':') {
      if (compress) return std::nullopt;
      ++p;
      compress = ++piece_index;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    // Reads at most four hex digits; a fifth is neither a colon nor the end and is refused below.
    while (length < 4 && at(p) != -1 && boost::urls::grammar::hexdig_value(in[p]) >= 0) {
      value = value * 16 + static_cast<unsigned>(boost::urls::grammar::hexdig_value(in[p]));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return std::nullopt;
      // The digits just read were the first decimal number of an IPv4 tail, so the position goes
      // back to read them again in base ten.
      p -= length;
      // The tail fills two pieces, so it can start at index 6 at the latest.
      if (piece_index > 6) return std::nullopt;
      int numbers_seen = 0;
      while (at(p) != -1) {
        std::optional<unsigned> ipv4_piece;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return std::nullopt;
          }
        }
        if (!is_digit(at(p))) return std::nullopt;
        while (is_digit(at(p))) {
          const auto number = static_cast<unsigned>(at(p) - '0');
          if (!ipv4_piece) {
            ipv4_piece = number;
          } else if (*ipv4_piece == 0) {
            // A second digit after a zero is refused, so "01" fails. The check against 255 after
            // each digit keeps the number small.
            return std::nullopt;
          } else {
            ipv4_piece = *ipv4_piece * 10 + number;
          }
          if (*ipv4_piece > 255) return std::nullopt;
          ++p;
        }
        // Two numbers share a piece: 192 and 168 give 192 * 256 + 168 = 49320, or 0xC0A8. The
        // index moves on after the second and the fourth number.
        address[piece_index] =
            static_cast<std::uint16_t>(address[piece_index] * 0x100 + *ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
      }
      if (numbers_seen != 4) return std::nullopt;
      // The tail loop runs to the end of the text, so nothing is left to read once four numbers
      // are in.
      break;
    }
    if (at(p) == ':') {
      ++p;
      // A single colon at the end needs a piece after it. "1::" passes, because another colon
      // follows the first.
      if (at(p) == -1) return std::nullopt;
    } else if (at(p) != -1) {
      return std::nullopt;
    }
    address[piece_index] = static_cast<std::uint16_t>(value);
    ++piece_index;
  }
  if (compress) {
    // Moves the pieces after "::" to the end by swapping them with zeros, last one first. For
    // "::1" the run ends at index 1 and the 1 sits there; one swap puts it at index 7.
    std::size_t swaps = piece_index - *compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[piece_index], address[*compress + swaps - 1]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    // Without a "::" all eight pieces must be written out.
    return std::nullopt;
  }
  return address;
}

std::string serialize_ipv6(const Ipv6& address) {
  // The first longest run of two or more zero pieces becomes "::".
  std::optional<std::size_t> compress;
  // Starting at 1 means that a lone zero piece is not shortened, and the strict comparison below
  // keeps the first of two equally long runs.
  std::size_t best = 1;
  for (std::size_t i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < 8 && address[end] == 0) ++end;
    if (end - i > best) {
      best = end - i;
      compress = i;
    }
    i = end;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  bool ignore_zero = false;
  for (std::size_t i = 0; i < 8; ++i) {
    if (ignore_zero && address[i] == 0) continue;
    ignore_zero = false;
    if (compress == i) {
      // The piece before a run has already written its own colon, so one more is enough unless the
      // run opens the address. 1:0:0:0:0:0:0:1 gives "1:", ":" and "1", hence "[::" only appears
      // for a leading run.
      out += i == 0 ? "::" : ":";
      ignore_zero = true;
      continue;
    }
    char digits[4];
    int n = 0;
    unsigned v = address[i];
    // Digits come out lowest first and are then written in reverse. The body runs at least once,
    // so a zero piece still prints "0".
    do {
      digits[n++] = kHex[v & 0xF];
      v >>= 4;
    } while (v != 0);
    while (n > 0) out += digits[--n];
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

// --- domains -------------------------------------------------------------------------------------

// UTS #46 as the URL Standard configures it: CheckBidi and CheckJoiners on, nontransitional, no
// STD3 rules, no DNS length checks and no hyphen checks. ICU has no switch for the last two, so
// their errors are ignored.
constexpr std::uint32_t kIgnoredIdnaErrors =
    UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
    UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

const UIDNA* uts46() {
  struct Close {
    void operator()(UIDNA* p) const { uidna_close(p); }
  };
  // Opened once, on first use, and shared by later calls; C++ makes this initialisation
  // thread-safe. If opening fails the null pointer is kept, and every domain that needs ICU is
  // then refused.
  static const std::unique_ptr<UIDNA, Close> instance = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* p =
        uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                            UIDNA_NONTRANSITIONAL_TO_UNICODE,
                        &status);
    return std::unique_ptr<UIDNA, Close>(U_SUCCESS(status) ? p : nullptr);
  }();
  return instance.get();
}

std::optional<std::string> idna_to_ascii(std::string_view domain) {
  const UIDNA* idna = uts46();
  if (idna == nullptr || domain.size() > 0x3FFFFFFF) return std::nullopt;
  std::string out(domain.size() * 2 + 64, '\0');
  // The first try uses a guessed size. On overflow ICU returns the length it needs, and the second
  // try uses exactly that.
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    const std::int32_t length =
        uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<std::int32_t>(domain.size()),
                               out.data(), static_cast<std::int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
      out.assign(static_cast<std::size_t>(length), '\0');
      continue;
    }
    // Besides hard failures, any processing error outside the ignored set refuses the domain. An
    // exactly filled buffer yields only a warning about the missing terminator, which U_FAILURE
    // does not count.
    if (U_FAILURE(status) || (info.errors & ~kIgnoredIdnaErrors) != 0) return std::nullopt;
    out.resize(static_cast<std::size_t>(length));
    return out;
  }
  return std::nullopt;
}

std::expected<std::string, Kind> domain_to_ascii(std::string_view domain) {
  // Plain ASCII without punycode labels maps to its lower-case form; ICU is needed otherwise.
  const bool plain =
      std::ranges::all_of(domain, [](char c) { return static_cast<unsigned char>(c) < 0x80; }) &&
      std::ranges::none_of(split(domain, '.'), [](std::string_view label) {
        // A label with the "xn--" prefix is ASCII but carries encoded text that has to be checked,
        // so it sends the whole domain through ICU.
        return label.size() >= 4 && text::equals_ignoring_ascii_case(label.substr(0, 4), "xn--");
      });
  std::string ascii;
  if (plain) {
    ascii.reserve(domain.size());
    for (const char c : domain) ascii += to_lower(c);
  } else {
    auto mapped = idna_to_ascii(domain);
    if (!mapped) return std::unexpected(Kind::invalid_international_domain);
    ascii = std::move(*mapped);
  }
  if (ascii.empty()) return std::unexpected(Kind::empty_host);
  // Tested after the mapping, because the mapping can turn other characters, such as full-width
  // forms, into ASCII delimiters.
  if (std::ranges::any_of(ascii, [](char c) { return is_forbidden_domain_byte(c); })) {
    return std::unexpected(Kind::invalid_domain_character);
  }
  return ascii;
}

// The host as the Url stores it; for IPv6 the text includes the square brackets.
struct Host {
  HostKind kind = HostKind::none;
  std::string text;
};

std::expected<Host, Kind> parse_host(std::string_view input, bool opaque) {
  // The bracket is tested first, since the colons of an IPv6 address would be refused by the
  // checks for the other forms.
  if (input.starts_with('[')) {
    if (input.size() < 2 || !input.ends_with(']'))
      return std::unexpected(Kind::invalid_ipv6_address);
    const auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return std::unexpected(Kind::invalid_ipv6_address);
    return Host{HostKind::ipv6, serialize_ipv6(*address)};
  }
  // Hosts of non-special schemes are not decoded, mapped or read as IPv4. They are only checked
  // for forbidden bytes and encoded.
  if (opaque) {
    if (std::ranges::any_of(input, [](char c) { return is_forbidden_host_byte(c); })) {
      return std::unexpected(Kind::invalid_domain_character);
    }
    std::string text = encoded(input, kC0ControlKeep);
    return Host{text.empty() ? HostKind::empty : HostKind::opaque, std::move(text)};
  }
  // Decoding comes before mapping and checking, so "ex%61mple" and "example" are the same host and
  // an escaped delimiter is still caught.
  auto ascii = domain_to_ascii(text::decode_lossy(percent_decode(input)));
  if (!ascii) return std::unexpected(ascii.error());
  if (ends_in_number(*ascii)) {
    const auto address = parse_ipv4(*ascii);
    if (!address) return std::unexpected(Kind::invalid_ipv4_address);
    return Host{HostKind::ipv4, serialize_ipv4(*address)};
  }
  return Host{HostKind::domain, std::move(*ascii)};
}

std::vector<std::string> segments_of(std::string_view path) {
  std::vector<std::string> segments;
  // The path must be empty or start with "/", which is cut off before splitting. "/" gives one
  // empty segment while an empty path gives none, and joining the segments in run() restores
  // either.
  if (path.empty()) return segments;
  for (const std::string_view s : split(path.substr(1), '/')) segments.emplace_back(s);
  return segments;
}

// The text as the parser reads it: lossy UTF-8, without tabs and newlines.
std::string well_formed(std::string_view text) {
  return text::is_valid_utf8(text) ? std::string(text) : text::decode_lossy(text);
}

// What the parser reads: tab and newlines are dropped wherever they stand.
std::string prepared(std::string_view text) {
  std::string out = well_formed(text);
  // Removal comes before parsing, so a newline inside a scheme or host does not split it.
  std::erase_if(out, [](char c) { return c == '\t' || c == '\n' || c == '\r'; });
  return out;
}

}  // namespace

// --- the basic URL parser ------------------------------------------------------------------------

// The URL Standard's state machine. It works on bytes of valid UTF-8: every decision it takes
// looks at ASCII only, and its percent-encoding is bytewise, so this is the standard's
// code-point machine. Buffers hold text as typed; each component is encoded once it is complete.
class Parser {
 public:
  enum class State : std::uint8_t {
    scheme_start,
    scheme,
    no_scheme,
    special_relative_or_authority,
    path_or_authority,
    relative,
    relative_slash,
    special_authority_slashes,
    special_authority_ignore_slashes,
    authority,
    host,
    port,
    file,
    file_slash,
    file_host,
    path_start,
    path,
    opaque_path,
    query,
    fragment,
  };

  static std::expected<Url, ParseError> parse(std::string_view text, const Url* base) {
    // This string owns the bytes that the trimmed view and the parser point into, so it has to
    // live until the run is over.
    std::string input = prepared(text);
    const auto is_c0_or_space = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
    std::string_view trimmed = input;
    while (!trimmed.empty() && is_c0_or_space(trimmed.front())) trimmed.remove_prefix(1);
    while (!trimmed.empty() && is_c0_or_space(trimmed.back())) trimmed.remove_suffix(1);

    Url url;
    // A default Url is "about:blank", so its parts are emptied before the parser fills them in.
    url.scheme_.clear();
    url.opaque_path_ = false;
    url.path_.clear();
    Parser parser(trimmed, url, base, State::scheme_start, false);
    if (const auto failure = parser.run()) return std::unexpected(ParseError(*failure));
    return url;
  }

  // The path setter: the parser from the path start state, over a URL whose path is emptied.
  static void set_path(Url& url, std::string_view text) {
    const std::string input = prepared(text);
    // The other components stay as they are; path_start reads the scheme and host kind from them.
    // With the override set, "?" and "#" count as path text.
    url.path_.clear();
    Parser parser(input, url, nullptr, State::path_start, true);
    (void)parser.run();  // a path alone cannot fail
  }

 private:
  // Lies outside the byte values 0 to 255, so it cannot be confused with input.
  static constexpr int kEof = -1;

  Parser(std::string_view input, Url& url, const Url* base, State state, bool state_override)
      : in_(input), url_(url), base_(base), state_(state), override_(state_override) {}

  int at(std::ptrdiff_t i) const {
    return i >= 0 && static_cast<std::size_t>(i) < in_.size()
               ? static_cast<unsigned char>(in_[static_cast<std::size_t>(i)])
               : kEof;
  }
  std::string_view from(std::ptrdiff_t i) const {
    // Clamped at both ends, because the position can be -1 or one past the last byte.
    return in_.substr(
        std::min(static_cast<std::size_t>(std::max<std::ptrdiff_t>(i, 0)), in_.size()));
  }
  bool remaining_starts_with(char c) const { return at(p_ + 1) == c; }
  bool special() const { return is_special_scheme(url_.scheme_); }
  // A backslash acts as a slash only for special schemes; elsewhere it is ordinary text.
  bool ends_authority(int c) const {
    return c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\');
  }
  bool is_slash(int c) const { return c == '/' || (special() && c == '\\'); }

  void copy_authority_of_base() {
    // Needs a base. The relative states are entered only after no_scheme or scheme has found one.
    url_.username_ = base_->username_;
    url_.password_ = base_->password_;
    url_.host_kind_ = base_->host_kind_;
    url_.host_ = base_->host_;
    url_.port_ = base_->port_;
  }
  void set_host(Host host) {
    url_.host_kind_ = host.kind;
    url_.host_ = std::move(host.text);
  }
  void shorten_path() {
    // A drive letter that is the only segment of a file path is kept, so ".." cannot climb above
    // "C:".
    if (url_.scheme_ == "file" && path_.size() == 1 &&
        is_normalized_windows_drive_letter(path_[0])) {
      return;
    }
    if (!path_.empty()) path_.pop_back();
  }
  void take_userinfo() {
    std::string_view rest = buffer_;
    // Text before the first colon is the user name and the rest the password. The flag lasts
    // across calls: in "a:b@c@h" the second call brings "%40c", which is added to the password,
    // giving "b%40c".
    if (!password_token_seen_) {
      const std::size_t colon = rest.find(':');
      append_encoded(url_.username_, rest.substr(0, colon), kUserinfoKeep);
      if (colon == std::string_view::npos) return;
      password_token_seen_ = true;
      rest.remove_prefix(colon + 1);
    }
    append_encoded(url_.password_, rest, kUserinfoKeep);
  }

  std::optional<Kind> run() {
    // Both entry points start from an empty path: a fresh URL, or the path setter's.
    for (;; ++p_) {
      // Runs one step per position, including one at the end of the text. A step reads the same
      // byte again in a new state by lowering p_, and skips a byte by raising it.
      if (const auto failure = step(at(p_))) return failure;
      // Tested after the step, not before: a step that backs up at the end of the text leaves p_
      // one short, so the next state still gets to see the end marker.
      if (p_ >= static_cast<std::ptrdiff_t>(in_.size())) break;
    }
    // An opaque path was written directly by its own state; otherwise each segment gets a leading
    // slash, and no segments means an empty path.
    if (!url_.opaque_path_) {
      url_.path_.clear();
      for (const std::string& segment : path_) {
        url_.path_ += '/';
        url_.path_ += segment;
      }
    }
    return std::nullopt;
  }

  std::optional<Kind> step(int c) {
    switch (state_) {
      case State::scheme_start:
        if (is_alpha(c)) {
          buffer_ += to_lower(c);
          state_ = State::scheme;
        } else {
          state_ = State::no_scheme;
          --p_;
        }
        break;

      case State::scheme:
        if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
          buffer_ += to_lower(c);
        } else if (c == ':') {
          url_.scheme_ = std::move(buffer_);
          // A moved-from string has unspecified contents, so it is cleared before it gathers the
          // next component.
          buffer_.clear();
          if (url_.scheme_ == "file") {
            state_ = State::file;
          } else if (special() && base_ != nullptr && base_->scheme_ == url_.scheme_) {
            // With a base of the same special scheme, "https:x" is read as relative to that base
            // unless two slashes follow.
            state_ = State::special_relative_or_authority;
          } else if (special()) {
            state_ = State::special_authority_slashes;
          } else if (remaining_starts_with('/')) {
            state_ = State::path_or_authority;
            // Skips the slash that was only looked at, so the next state sees the byte after it.
            ++p_;
          } else {
            url_.opaque_path_ = true;
            state_ = State::opaque_path;
          }
        } else {
          // Not a scheme after all: read the whole text again as a relative reference.
          buffer_.clear();
          state_ = State::no_scheme;
          // The loop raises p_ right after this step, which makes it start again at byte 0.
          p_ = -1;
        }
        break;

      case State::no_scheme:
        if (base_ == nullptr) return Kind::relative_url_without_base;
        // An opaque path has no segments to resolve against, so such a base accepts a bare
        // fragment only; the rest of it is copied.
        if (base_->opaque_path_ && c != '#') return Kind::relative_url_with_opaque_base;
        if (base_->opaque_path_) {
          url_.scheme_ = base_->scheme_;
          url_.opaque_path_ = true;
          url_.path_ = base_->path_;
          url_.query_ = base_->query_;
          url_.fragment_ = "";
          state_ = State::fragment;
        } else {
          state_ = base_->scheme_ == "file" ? State::file : State::relative;
          --p_;
        }
        break;

      case State::special_relative_or_authority:
        if (c == '/' && remaining_starts_with('/')) {
          state_ = State::special_authority_ignore_slashes;
          ++p_;
        } else {
          state_ = State::relative;
          --p_;
        }
        break;

      case State::path_or_authority:
        if (c == '/') {
          state_ = State::authority;
        } else {
          state_ = State::path;
          --p_;
        }
        break;

      case State::relative:
        url_.scheme_ = base_->scheme_;
        if (is_slash(c)) {
          state_ = State::relative_slash;
        } else {
          copy_authority_of_base();
          path_ = segments_of(base_->path_);
          // What follows decides how much of the base survives. An empty reference or "#x" keeps
          // path and query, "?x" keeps the path, and anything else drops the query and the last
          // segment, so "c" against "/a/b" gives "/a/c".
          url_.query_ = base_->query_;
          if (c == '?') {
            url_.query_ = "";
            state_ = State::query;
          } else if (c == '#') {
            url_.fragment_ = "";
            state_ = State::fragment;
          } else if (c != kEof) {
            url_.query_.reset();
            shorten_path();
            state_ = State::path;
            --p_;
          }
        }
        break;

      case State::relative_slash:
        if (special() && (c == '/' || c == '\\')) {
          state_ = State::special_authority_ignore_slashes;
        } else if (c == '/') {
          state_ = State::authority;
        } else {
          // A single slash keeps the base's authority but none of its path, because path_ is still
          // empty here.
          copy_authority_of_base();
          state_ = State::path;
          --p_;
        }
        break;

      case State::special_authority_slashes:
        state_ = State::special_authority_ignore_slashes;
        if (c == '/' && remaining_starts_with('/')) {
          ++p_;
        } else {
          --p_;
        }
        break;

      case State::special_authority_ignore_slashes:
        if (c != '/' && c != '\\') {
          state_ = State::authority;
          --p_;
        }
        break;

      case State::authority:
        if (c == '@') {
          // A second "@" belongs to the user information.
          if (at_sign_seen_) buffer_.insert(0, "%40");
          at_sign_seen_ = true;
          take_userinfo();
          buffer_.clear();
        } else if (ends_authority(c)) {
          if (at_sign_seen_ && buffer_.empty()) return Kind::empty_host;
          p_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
          buffer_.clear();
          state_ = State::host;
        } else {
          buffer_ += static_cast<char>(c);
        }
        break;

      case State::host:
        // Colons inside square brackets belong to an IPv6 address and do not start a port.
        if (c == ':' && !inside_brackets_) {
          if (buffer_.empty()) return Kind::empty_host;
          auto host = parse_host(buffer_, !special());
          if (!host) return host.error();
          set_host(std::move(*host));
          buffer_.clear();
          state_ = State::port;
        } else if (ends_authority(c)) {
          --p_;
          // Only special schemes need a host at this point; for the others an empty one is stored
          // with the kind "empty".
          if (special() && buffer_.empty()) return Kind::empty_host;
          auto host = parse_host(buffer_, !special());
          if (!host) return host.error();
          set_host(std::move(*host));
          buffer_.clear();
          state_ = State::path_start;
        } else {
          if (c == '[') inside_brackets_ = true;
          if (c == ']') inside_brackets_ = false;
          buffer_ += static_cast<char>(c);
        }
        break;

      case State::port:
        if (is_digit(c)) {
          buffer_ += static_cast<char>(c);
        } else if (ends_authority(c)) {
          // A colon with no digits after it is accepted and leaves the port unset.
          if (!buffer_.empty()) {
            std::uint32_t port = 0;
            for (const char d : buffer_) {
              port = port * 10 + static_cast<std::uint32_t>(d - '0');
              // Checked after each digit, so a long run of digits cannot overflow the 32-bit
              // value; leading zeros do no harm.
              if (port > 65535) return Kind::invalid_port;
            }
            if (default_port(url_.scheme_) == port) {
              url_.port_.reset();
            } else {
              url_.port_ = static_cast<std::uint16_t>(port);
            }
            buffer_.clear();
          }
          state_ = State::path_start;
          --p_;
        } else {
          return Kind::invalid_port;
        }
        break;

      case State::file:
        url_.scheme_ = "file";
        url_.host_kind_ = HostKind::empty;
        url_.host_.clear();
        if (c == '/' || c == '\\') {
          state_ = State::file_slash;
        } else if (base_ != nullptr && base_->scheme_ == "file") {
          url_.host_kind_ = base_->host_kind_;
          url_.host_ = base_->host_;
          path_ = segments_of(base_->path_);
          url_.query_ = base_->query_;
          if (c == '?') {
            url_.query_ = "";
            state_ = State::query;
          } else if (c == '#') {
            url_.fragment_ = "";
            state_ = State::fragment;
          } else if (c != kEof) {
            url_.query_.reset();
            // A reference that starts with a drive letter replaces the base path completely;
            // otherwise only the last segment is dropped.
            if (!starts_with_windows_drive_letter(from(p_))) {
              shorten_path();
            } else {
              path_.clear();
            }
            state_ = State::path;
            --p_;
          }
        } else {
          state_ = State::path;
          --p_;
        }
        break;

      case State::file_slash:
        if (c == '/' || c == '\\') {
          state_ = State::file_host;
        } else {
          if (base_ != nullptr && base_->scheme_ == "file") {
            url_.host_kind_ = base_->host_kind_;
            url_.host_ = base_->host_;
            if (!starts_with_windows_drive_letter(from(p_))) {
              const auto base_path = segments_of(base_->path_);
              if (!base_path.empty() && is_normalized_windows_drive_letter(base_path[0])) {
                path_.push_back(base_path[0]);
              }
            }
          }
          state_ = State::path;
          --p_;
        }
        break;

      case State::file_host:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          // The delimiter is left for the next state, which needs it to tell a path from a query
          // or fragment.
          --p_;
          if (!override_ && is_windows_drive_letter(buffer_)) {
            // "file://C:/x" names a drive, not a host; the buffer goes on into the path.
            state_ = State::path;
          } else if (buffer_.empty()) {
            url_.host_kind_ = HostKind::empty;
            url_.host_.clear();
            state_ = State::path_start;
          } else {
            auto host = parse_host(buffer_, false);
            if (!host) return host.error();
            if (host->text == "localhost") host = Host{HostKind::empty, ""};
            set_host(std::move(*host));
            buffer_.clear();
            state_ = State::path_start;
          }
        } else {
          buffer_ += static_cast<char>(c);
        }
        break;

      case State::path_start:
        if (special()) {
          state_ = State::path;
          if (c != '/' && c != '\\') --p_;
        } else if (!override_ && c == '?') {
          url_.query_ = "";
          state_ = State::query;
        } else if (!override_ && c == '#') {
          url_.fragment_ = "";
          state_ = State::fragment;
        } else if (c != kEof) {
          state_ = State::path;
          if (c != '/') --p_;
        } else if (override_ && url_.host_kind_ == HostKind::none) {
          // Setting an empty path on a URL without a host stores one empty segment, which is
          // written as "/".
          path_.emplace_back();
        }
        break;

      case State::path:
        if (c == kEof || is_slash(c) || (!override_ && (c == '?' || c == '#'))) {
          const bool slash = is_slash(c);
          // A dot segment that is not followed by a slash leaves an empty segment behind, so
          // "/a/b/.." gives "/a/" and not "/a". With a slash, the segment after it takes that
          // place.
          if (is_double_dot(buffer_)) {
            shorten_path();
            if (!slash) path_.emplace_back();
          } else if (is_single_dot(buffer_)) {
            if (!slash) path_.emplace_back();
          } else {
            if (url_.scheme_ == "file" && path_.empty() && is_windows_drive_letter(buffer_)) {
              // Only the first segment of a file path can be a drive, and "C|" is stored there as
              // "C:".
              buffer_[1] = ':';
            }
            path_.push_back(encoded(buffer_, kPathKeep));
          }
          buffer_.clear();
          if (c == '?') {
            url_.query_ = "";
            state_ = State::query;
          } else if (c == '#') {
            url_.fragment_ = "";
            state_ = State::fragment;
          }
        } else {
          buffer_ += static_cast<char>(c);
        }
        break;

      case State::opaque_path:
        if (c == '?' || c == '#' || c == kEof) {
          // Spaces stay unescaped in this set, which is why the setters have to trim them when the
          // path comes to end the URL.
          append_encoded(url_.path_, buffer_, kC0ControlKeep);
          buffer_.clear();
          if (c == '?') {
            url_.query_ = "";
            state_ = State::query;
          } else if (c == '#') {
            url_.fragment_ = "";
            state_ = State::fragment;
          }
        } else {
          buffer_ += static_cast<char>(c);
        }
        break;

      case State::query:
        if (c == '#' || c == kEof) {
          // The query exists by now, because each transition into this state first sets it to
          // empty text. The fragment state depends on the same order.
          append_encoded(*url_.query_, buffer_, special() ? kSpecialQueryKeep : kQueryKeep);
          buffer_.clear();
          if (c == '#') {
            url_.fragment_ = "";
            state_ = State::fragment;
          }
        } else {
          buffer_ += static_cast<char>(c);
        }
        break;

      case State::fragment:
        if (c == kEof) {
          append_encoded(*url_.fragment_, buffer_, kFragmentKeep);
          buffer_.clear();
        } else {
          buffer_ += static_cast<char>(c);
        }
        break;
    }
    return std::nullopt;
  }

  std::string_view in_;
  // Signed, because stepping back from the first byte makes it -1 until the loop raises it again.
  std::ptrdiff_t p_ = 0;
  Url& url_;
  // Null when there is no base to resolve against.
  const Url* base_;
  State state_;
  bool override_;
  // The component being read, not yet encoded. States clear it when they store it, except for the
  // drive letter that file_host passes on to the path state.
  std::string buffer_;
  // Finished, encoded segments; run() joins them only after the last step, so ".." can simply drop
  // the last one.
  std::vector<std::string> path_;
  // These three flags are never reset, so a parser object serves a single run.
  bool at_sign_seen_ = false;
  bool inside_brackets_ = false;
  bool password_token_seen_ = false;
};

// --- Url -----------------------------------------------------------------------------------------

Url::Url() : scheme_("about"), opaque_path_(true), path_("blank") {}

std::expected<Url, ParseError> Url::parse(std::string_view text) {
  return Parser::parse(text, nullptr);
}

std::expected<Url, ParseError> Url::parse(std::string_view text, const Url& base) {
  return Parser::parse(text, &base);
}

std::string Url::href_without_fragment() const {
  std::string out = scheme_;
  out += ':';
  if (host_kind_ != HostKind::none) {
    out += "//";
    if (has_credentials()) {
      out += username_;
      if (!password_.empty()) {
        out += ':';
        out += password_;
      }
      out += '@';
    }
    out += host_;
    if (port_) {
      out += ':';
      out += std::to_string(*port_);
    }
  } else if (!opaque_path_ && path_.starts_with("//")) {
    // Without it the first empty segment would read back as an authority.
    out += "/.";
  }
  out += path_;
  // A query that is present but empty still writes its "?", so it stays distinct from an absent
  // one when the text is parsed again. The fragment works alike.
  if (query_) {
    out += '?';
    out += *query_;
  }
  return out;
}

std::string Url::href() const {
  std::string out = href_without_fragment();
  if (fragment_) {
    out += '#';
    out += *fragment_;
  }
  return out;
}

bool Url::has_tuple_origin() const {
  // The path of a blob URL holds another URL, and only an http or https one inside lends it an
  // origin.
  if (scheme_ == "blob") {
    const auto inner = parse(path_);
    return inner && (inner->scheme_ == "http" || inner->scheme_ == "https");
  }
  return is_special() && scheme_ != "file";
}

std::string Url::origin() const {
  if (scheme_ == "blob") {
    const auto inner = parse(path_);
    // The inner scheme is http or https here, so this call cannot recurse any further.
    if (inner && (inner->scheme_ == "http" || inner->scheme_ == "https")) return inner->origin();
    return "null";
  }
  if (!is_special() || scheme_ == "file") return "null";
  std::string out = scheme_ + "://" + host_;
  // The parser has already dropped a default port, so equal origins give equal text.
  if (port_) {
    out += ':';
    out += std::to_string(*port_);
  }
  return out;
}

std::optional<std::string_view> Url::host() const {
  if (host_kind_ == HostKind::none) return std::nullopt;
  return std::string_view(host_);
}

std::string_view Url::bare_host() const {
  std::string_view h = host_;
  // Removes the brackets, "[::1]" becoming "::1". The result points into host_ and is valid only
  // as long as that string is unchanged.
  if (host_kind_ == HostKind::ipv6) h = h.substr(1, h.size() - 2);
  return h;
}

std::optional<std::uint16_t> Url::port_or_default() const {
  return port_ ? port_ : default_port(scheme_);
}

std::vector<std::string_view> Url::path_segments() const {
  // Cutting off the leading slash needs a non-empty path, and an opaque path has no segments.
  if (opaque_path_ || path_.empty()) return {};
  return split(std::string_view(path_).substr(1), '/');
}

// The parser trims spaces at the end of a whole URL, so an opaque path that now ends the URL
// must not end in one, or parse(href()) would read another path.
void Url::strip_trailing_spaces_of_opaque_path() {
  // A query or fragment after the path protects its trailing spaces, so they go only when both are
  // absent. The setters must therefore reset their own part before calling this.
  if (!opaque_path_ || query_ || fragment_) return;
  while (!path_.empty() && path_.back() == ' ') path_.pop_back();
}

void Url::set_query(std::optional<std::string_view> query) {
  // No value removes the query, "?" included, while empty text leaves a bare "?".
  if (!query) {
    query_.reset();
    strip_trailing_spaces_of_opaque_path();
    return;
  }
  query_ = encoded(prepared(*query), is_special() ? kSpecialQueryKeep : kQueryKeep);
}

void Url::append_query_pair(std::string_view name, std::string_view value) {
  // Both halves are form-encoded, so "&" or "=" inside a value cannot split the pair.
  std::string pair = form_urlencode_component(name);
  pair += '=';
  pair += form_urlencode_component(value);
  // An existing but empty query is replaced, which avoids a leading "&".
  if (query_ && !query_->empty()) {
    *query_ += '&';
    *query_ += pair;
  } else {
    query_ = std::move(pair);
  }
}

void Url::set_fragment(std::optional<std::string_view> fragment) {
  if (!fragment) {
    fragment_.reset();
    strip_trailing_spaces_of_opaque_path();
    return;
  }
  fragment_ = encoded(prepared(*fragment), kFragmentKeep);
}

bool Url::set_path(std::string_view path) {
  // An opaque path cannot be replaced; the URL is left unchanged and the caller learns it from the
  // result.
  if (opaque_path_) return false;
  Parser::set_path(*this, path);
  return true;
}

bool Url::set_username(std::string_view username) {
  // Credentials need a host to stand before, so without one they are refused and nothing changes.
  // Empty text is accepted and clears the name.
  if (host_kind_ == HostKind::none || host_kind_ == HostKind::empty || scheme_ == "file")
    return false;
  // Unlike the parser, the credential setters keep tab and newlines, encoded: a credential is
  // never changed silently.
  username_ = encoded(well_formed(username), kUserinfoKeep);
  return true;
}

bool Url::set_password(std::string_view password) {
  if (host_kind_ == HostKind::none || host_kind_ == HostKind::empty || scheme_ == "file")
    return false;
  password_ = encoded(well_formed(password), kUserinfoKeep);
  return true;
}

// --- percent-decoding and forms ------------------------------------------------------------------
// Boost.URL decodes only text whose every "%" starts a valid escape; the URL Standard (and the
// form reader) keeps a stray "%" as it is, so decoding is done here.

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both hex digits must be within the text, so "100%" and "%4" come out unchanged.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = boost::urls::grammar::hexdig_value(text[i + 1]);
      const int lo = boost::urls::grammar::hexdig_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        // Moves past the digits, so decoded text is not decoded again: "%2525" gives "%25".
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

std::string percent_encode(std::string_view text, Component component) {
  // A "%" in the text is left alone by the encoder, so "50%" stays "50%" and existing escapes
  // survive.
  const std::string input = text::is_valid_utf8(text) ? std::string(text) : text::decode_lossy(text);
  switch (component) {
    case Component::userinfo:
      return encoded(input, kUserinfoKeep);
    case Component::path:
      return encoded(input, kPathKeep);
    case Component::query:
      return encoded(input, kQueryKeep);
    case Component::special_query:
      return encoded(input, kSpecialQueryKeep);
    case Component::fragment:
      // The fragment case falls out to the final return, which also gives any other value a
      // defined result.
      break;
  }
  return encoded(input, kFragmentKeep);
}

std::string form_urlencode_component(std::string_view text) {
  boost::urls::encoding_opts opts;
  // This calls the encoder directly and not through append_encoded, so "%" is escaped as well: "a
  // b%" becomes "a+b%25".
  opts.space_as_plus = true;
  std::string out(boost::urls::encoded_size(text, kFormKeep, opts), '\0');
  boost::urls::encode(out.data(), out.size(), text, kFormKeep, opts);
  return out;
}

std::string form_urlencode(std::span<const std::pair<std::string, std::string>> pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) {
    // Each pair writes at least its "=", so the output is empty only before the first one, even
    // when names and values are empty.
    if (!out.empty()) out += '&';
    out += form_urlencode_component(name);
    out += '=';
    out += form_urlencode_component(value);
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> form_urldecode(std::string_view text) {
  const auto decode = [](std::string_view s) {
    std::string plus_as_space(s);
    // The plus signs must be replaced before decoding, or an escaped "%2B" would turn into a
    // space. "a%2Bb+c" gives "a+b c".
    std::ranges::replace(plus_as_space, '+', ' ');
    return text::decode_lossy(percent_decode(plus_as_space));
  };
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const std::string_view piece : split(text, '&')) {
    // Doubled, leading or trailing "&" produce empty pieces, which add no pair.
    if (piece.empty()) continue;
    // Only the first "=" separates: "a=b=c" has the value "b=c". A piece without one is a name
    // with an empty value.
    const std::size_t eq = piece.find('=');
    const std::string_view name = piece.substr(0, eq);
    const std::string_view value =
        eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
    pairs.emplace_back(decode(name), decode(value));
  }
  return pairs;
}

// --- JSON form -----------------------------------------------------------------------------------

bool read_form(json::Reader& r, Url& out) {
  // The token type is checked before anything is taken, so a wrong type is reported as such and
  // not as a malformed URL.
  const json::Token t = r.peek();
  if (t != json::Token::string && t != json::Token::bytes) {
    return r.fail_invalid_type(json::names::kUrl);
  }
  std::string text;
  if (!r.take_string(text)) return false;
  auto parsed = Url::parse(text);
  if (!parsed) {
    return r.fail_here(
        json::failure::invalid_value(json::Unexpected::of_string(text), parsed.error().reason()));
  }
  // Assigned only after a successful parse, so a failure leaves the caller's value as it was.
  out = std::move(*parsed);
  return true;
}

void write_form(json::Writer& w, const Url& v) {
  // Writes the same single string that read_form parses, fragment included.
  w.string(v.href());
}

}  // namespace api_core::url
