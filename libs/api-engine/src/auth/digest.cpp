/*
 * Parses Digest challenges and builds the Authorization value that answers them. `digest_response`
 * draws a client nonce, takes the next count for the server's nonce and passes both, with the
 * request's data, to `digest_authorization`, whose result depends on its inputs alone. The counts
 * sit in one table shared by the whole process and guarded by a mutex. A second table gives the
 * hash, session flag and rank of each algorithm.
 */
#include "api_engine/auth/digest.hpp"

#include <array>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "api_core/text.hpp"
#include "api_engine/transport.hpp"
#include "crypto.hpp"

namespace api_engine::auth {

namespace {

struct AlgorithmRow {
  std::string_view name;
  crypto::Hash hash;
  // Marks the "-sess" variants, whose first hash is hashed once more with both nonces.
  bool session;
  // Higher for the stronger hash. A session variant ranks level with its plain form, so rank alone
  // cannot choose between the two.
  int rank;
};

// Indexed by `DigestAlgorithm`.
constexpr std::array<AlgorithmRow, 6> kAlgorithms{{
    {"MD5", crypto::Hash::md5, false, 0},
    {"MD5-sess", crypto::Hash::md5, true, 0},
    {"SHA-256", crypto::Hash::sha256, false, 1},
    {"SHA-256-sess", crypto::Hash::sha256, true, 1},
    {"SHA-512-256", crypto::Hash::sha512_256, false, 2},
    {"SHA-512-256-sess", crypto::Hash::sha512_256, true, 2},
}};

const AlgorithmRow& row_of(DigestAlgorithm algorithm) {
  // The index is unchecked, and `parse_digest_algorithm` casts a row number back to the
  // enumerator, so enumerators and rows must keep the same order.
  return kAlgorithms[static_cast<std::size_t>(algorithm)];
}

// Unlike `std::isspace`, this ignores the locale and is defined for negative `char` values.
bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

using Params = std::vector<std::pair<std::string, std::string>>;

// The auth-params after the scheme, in order; see the header for what is tolerated.
Params read_params(std::string_view rest) {
  Params params;
  std::size_t i = 0;
  const std::size_t n = rest.size();
  for (;;) {
    while (i < n && (is_space(rest[i]) || rest[i] == ',')) ++i;
    std::size_t name_end = i;
    while (name_end < n && rest[name_end] != '=' && rest[name_end] != ',') ++name_end;
    const std::string_view name = trim(rest.substr(i, name_end - i));
    // Ends the loop at the end of the text, but also at a "=" with no name before it: "a=1, =x,
    // b=2" yields only `a`.
    if (name.empty()) break;
    i = name_end;
    if (i >= n || rest[i] != '=') continue;  // a bare name carries nothing
    ++i;
    std::string value;
    if (i < n && rest[i] == '"') {
      ++i;
      while (i < n && rest[i] != '"') {
        // The backslash is dropped and the next character taken as it is, so an escaped quote does
        // not end the value. A backslash that is the last character of the text is kept.
        if (rest[i] == '\\' && i + 1 < n) ++i;
        value += rest[i];
        ++i;
      }
      if (i < n) ++i;  // the closing quote
    } else {
      // Only a comma ends an unquoted value, so an unquoted nonce "abc==" keeps its equals signs.
      std::size_t end = i;
      while (end < n && rest[end] != ',') ++end;
      value = std::string(trim(rest.substr(i, end - i)));
      i = end;
    }
    params.emplace_back(std::string(name), std::move(value));
  }
  return params;
}

// The first of several parameters with the same name wins. The pointer is valid only as long as
// `params` is.
const std::string* find_param(const Params& params, std::string_view name) {
  for (const auto& [key, value] : params)
    if (api_core::text::equals_ignoring_ascii_case(key, name)) return &value;
  return nullptr;
}

// The qop this client answers with: "auth" before "auth-int", exact spelling only.
std::optional<std::string_view> choose_qop(const std::optional<std::string>& offered) {
  // A missing qop and an offer with no known token both give no value, and `digest_authorization`
  // then uses the older response without count and client nonce.
  if (!offered) return std::nullopt;
  bool auth = false;
  bool auth_int = false;
  std::string_view rest = *offered;
  for (;;) {
    const std::size_t comma = rest.find(',');
    // Without a comma the whole rest is the last piece. The order of the offer is irrelevant:
    // "auth-int, auth" gives "auth".
    const std::string_view piece = trim(rest.substr(0, comma));
    auth = auth || piece == "auth";
    auth_int = auth_int || piece == "auth-int";
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  if (auth) return "auth";
  if (auth_int) return "auth-int";
  return std::nullopt;
}

// Tells whether the name can stand between quotes without escaping; other names go out
// percent-encoded as `username*`.
bool plain_username(std::string_view username) {
  for (const char c : username) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80 || c == '"' || c == '\\') return false;
  }
  return true;
}

struct NonceTable {
  std::mutex mutex;
  // Holds the last count given out for each nonce; read and written only with `mutex` held.
  std::unordered_map<std::string, std::uint32_t> counts;
};

NonceTable& nonce_table() {
  static NonceTable table;
  return table;
}

// Past this many nonces, a nonce not yet seen empties the table before it goes in.
constexpr std::size_t kNonceTableLimit = 1024;

}  // namespace

std::optional<DigestAlgorithm> parse_digest_algorithm(std::string_view text) {
  const std::string_view name = trim(text);
  for (std::size_t i = 0; i < kAlgorithms.size(); ++i)
    if (api_core::text::equals_ignoring_ascii_case(name, kAlgorithms[i].name))
      return static_cast<DigestAlgorithm>(i);
  return std::nullopt;
}

std::string_view digest_algorithm_name(DigestAlgorithm algorithm) {
  return row_of(algorithm).name;
}

int digest_algorithm_rank(DigestAlgorithm algorithm) {
  return row_of(algorithm).rank;
}

std::optional<DigestChallenge> DigestChallenge::parse(std::string_view header_value) {
  const std::string_view value = trim(header_value);
  std::size_t scheme_end = 0;
  while (scheme_end < value.size() && !is_space(value[scheme_end])) ++scheme_end;
  // The scheme alone, with no parameters after white space, is no challenge either.
  if (scheme_end != 6 || scheme_end >= value.size() ||
      !api_core::text::equals_ignoring_ascii_case(value.substr(0, 6), "digest")) {
    return std::nullopt;
  }
  const Params params = read_params(value.substr(scheme_end));

  DigestChallenge challenge;
  // Without this parameter the default of `DigestChallenge` stays. An unknown algorithm rejects
  // the whole challenge, because no answer could be computed for it.
  if (const std::string* algorithm = find_param(params, "algorithm")) {
    auto parsed = parse_digest_algorithm(*algorithm);
    if (!parsed) return std::nullopt;
    challenge.algorithm = *parsed;
  }
  const std::string* realm = find_param(params, "realm");
  const std::string* nonce = find_param(params, "nonce");
  // Both go into the hashes, so a challenge lacking either cannot be answered. Present but empty
  // values pass.
  if (!realm || !nonce) return std::nullopt;
  challenge.realm = *realm;
  challenge.nonce = *nonce;
  if (const std::string* opaque = find_param(params, "opaque")) challenge.opaque = *opaque;
  // Kept as the server's whole list; `choose_qop` picks from it when the answer is built.
  if (const std::string* qop = find_param(params, "qop")) challenge.qop = *qop;
  if (const std::string* userhash = find_param(params, "userhash"))
    challenge.userhash = api_core::text::equals_ignoring_ascii_case(*userhash, "true");
  return challenge;
}

std::string digest_hash(DigestAlgorithm algorithm, std::span<const std::uint8_t> bytes) {
  return hex(crypto::digest(row_of(algorithm).hash, bytes));
}

std::string digest_hash(DigestAlgorithm algorithm, std::string_view text) {
  return digest_hash(algorithm, crypto::bytes_of(text));
}

std::string digest_authorization(const DigestInputs& in) {
  const DigestChallenge& challenge = in.challenge;
  const DigestAlgorithm algorithm = challenge.algorithm;
  const auto h = [&](std::string_view text) { return digest_hash(algorithm, text); };

  std::string ha1 = h(fmt::format("{}:{}:{}", in.username, challenge.realm, in.password));
  // The hex text of the first hash goes in here, not its bytes.
  if (row_of(algorithm).session) ha1 = h(fmt::format("{}:{}:{}", ha1, challenge.nonce, in.cnonce));

  const std::optional<std::string_view> qop = choose_qop(challenge.qop);
  // "auth-int" also covers the body through its hash, so the body must be final by now. An absent
  // qop compares unequal and takes the plain form.
  const std::string ha2 = qop == "auth-int"
                              ? h(fmt::format("{}:{}:{}", in.method, in.uri,
                                              digest_hash(algorithm, in.body)))
                              : h(fmt::format("{}:{}", in.method, in.uri));
  // Eight hex digits, so a count of 10 reads "0000000a". The same text is hashed and sent, as the
  // server repeats the computation from what it receives.
  const std::string nc = fmt::format("{:08x}", in.nonce_count);
  const std::string response =
      qop ? h(fmt::format("{}:{}:{}:{}:{}:{}", ha1, challenge.nonce, nc, in.cnonce, *qop, ha2))
          : h(fmt::format("{}:{}:{}", ha1, challenge.nonce, ha2));

  std::vector<std::string> params;
  // Only the name shown in the header is hashed here; `ha1` above was made from the real one.
  if (challenge.userhash) {
    params.push_back(fmt::format("username=\"{}\"", h(fmt::format("{}:{}", in.username,
                                                                   challenge.realm))));
  } else if (plain_username(in.username)) {
    params.push_back(fmt::format("username=\"{}\"", in.username));
  } else {
    params.push_back(fmt::format("username*=UTF-8''{}", percent_encode(in.username)));
  }
  params.push_back(fmt::format("realm=\"{}\"", challenge.realm));
  params.push_back(fmt::format("uri=\"{}\"", in.uri));
  // The algorithm, count and qop go without quotes, as the Digest grammar has them.
  params.push_back(fmt::format("algorithm={}", digest_algorithm_name(algorithm)));
  params.push_back(fmt::format("nonce=\"{}\"", challenge.nonce));
  if (qop) {
    params.push_back(fmt::format("nc={}", nc));
    params.push_back(fmt::format("cnonce=\"{}\"", in.cnonce));
    params.push_back(fmt::format("qop={}", *qop));
  }
  params.push_back(fmt::format("response=\"{}\"", response));
  if (challenge.opaque) params.push_back(fmt::format("opaque=\"{}\"", *challenge.opaque));
  if (challenge.userhash) params.emplace_back("userhash=true");
  return fmt::format("Digest {}", fmt::join(params, ", "));
}

std::expected<std::string, api_core::error::Error> digest_response(
    std::string_view username, std::string_view password, const transport::Outbound& outbound,
    const DigestChallenge& challenge) {
  // Drawn before the count is taken, so a failure here uses none up. The 16 bytes become 32 hex
  // digits.
  auto random = crypto::random_bytes(16, "the Digest client nonce");
  if (!random) return std::unexpected(std::move(random.error()));
  const std::string cnonce = hex(*random);
  const std::string uri = outbound.request_target();
  const std::uint32_t count = next_nonce_count(challenge.nonce);
  return digest_authorization(DigestInputs{
      .username = username,
      .password = password,
      .method = outbound.method,
      .uri = uri,
      .body = outbound.body,
      .challenge = challenge,
      .cnonce = cnonce,
      .nonce_count = count,
  });
}

std::uint32_t next_nonce_count(std::string_view nonce) {
  NonceTable& table = nonce_table();
  // Held across lookup and increment, so parallel requests on one nonce get different counts.
  const std::lock_guard lock(table.mutex);
  const std::string key(nonce);
  // At 1024 entries a new nonce still goes in, making 1025; the next new one clears the table and
  // becomes its only entry. A nonce still in use then starts over at 1.
  if (table.counts.size() > kNonceTableLimit && !table.counts.contains(key)) table.counts.clear();
  std::uint32_t& count = table.counts[key];
  // A new entry starts at zero and so yields 1. The largest 32-bit value is also followed by 1,
  // which keeps zero from being handed out.
  count = (count == 0 || count == 0xFFFFFFFFu) ? 1 : count + 1;
  return count;
}

std::size_t nonce_count_entries() {
  NonceTable& table = nonce_table();
  const std::lock_guard lock(table.mutex);
  return table.counts.size();
}

}  // namespace api_engine::auth
