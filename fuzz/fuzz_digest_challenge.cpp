// Feeds arbitrary text, as a server's WWW-Authenticate value, to the Digest challenge reader and
// checks what must hold whatever the text:
// - reading never crashes and gives a challenge only for a value whose scheme word is "Digest";
// - a challenge it gives can always be answered, the answer is one header value free of CR, LF
//   and NUL whenever the challenge's own texts are, and names the challenge's algorithm.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "api_core/text.hpp"
#include "api_engine/auth.hpp"
#include "api_engine/auth/digest.hpp"
#include "target.hpp"

namespace QUENLADE_FILE_ID {

QUENLADE_FUZZ_TARGET(fuzz_digest_challenge)(const std::uint8_t* data, std::size_t size) {
  const std::string_view value(reinterpret_cast<const char*>(data), size);
  const auto challenge = api_engine::auth::DigestChallenge::parse(value);
  if (!challenge) return 0;

  std::string_view trimmed = value;
  while (!trimmed.empty() && (trimmed.front() == ' ' || trimmed.front() == '\t' ||
                              trimmed.front() == '\r' || trimmed.front() == '\n' ||
                              trimmed.front() == '\f' || trimmed.front() == '\v'))
    trimmed.remove_prefix(1);
  if (trimmed.size() < 7 || !api_core::text::equals_ignoring_ascii_case(trimmed.substr(0, 6), "digest"))
    std::abort();

  const std::string header = api_engine::auth::digest_authorization(api_engine::auth::DigestInputs{
      "user", "password", "GET", "/", {}, *challenge, "0123456789abcdef0123456789abcdef", 1});
  if (!header.starts_with("Digest username=")) std::abort();
  const std::string algorithm =
      "algorithm=" + std::string(api_engine::auth::digest_algorithm_name(challenge->algorithm));
  if (header.find(algorithm) == std::string::npos) std::abort();
  const auto clean = [](std::string_view text) {
    return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
  };
  const bool inputs_clean = clean(challenge->realm) && clean(challenge->nonce) &&
                            clean(challenge->opaque.value_or(""));
  if (inputs_clean && !clean(header)) std::abort();
  return 0;
}

}  // namespace QUENLADE_FILE_ID
