// Compact JWS signing (RS256, ES256) and the RFC 7523 client assertion.

#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/objects.h>

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "../auth/crypto.hpp"
#include "../transport/tls_openssl.hpp"
#include "api_core/json/document.hpp"
#include "api_engine/oauth.hpp"
#include "api_engine/transport/certificates.hpp"
#include "encoding.hpp"

namespace api_engine::oauth {

namespace {

using api_core::error::Crypto;
using api_core::error::Error;
using detail::base64url;

// Added to `iat` to give `exp`, so an assertion issued at 1000 expires at 1300.
constexpr std::int64_t kAssertionLifetimeSeconds = 300;
constexpr std::size_t kJtiBytes = 16;
// A P-256 coordinate is 256 bits; two slots of this size fill the 64-byte raw signature.
constexpr std::size_t kCoordinateBytes = 32;

using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, transport::detail::Deleter<EVP_MD_CTX_free>>;

std::unexpected<Error> crypto_failure(std::string detail) {
  return std::unexpected<Error>(Crypto{std::move(detail)});
}

// Three steps with three messages: the text is not PEM, the PEM holds no private key, or OpenSSL
// cannot load the key that was found. The walk's visitor skips every section, because only the
// success of the walk matters here.
std::expected<transport::detail::EvpPkeyPtr, Error> signing_key(std::string_view key_pem) {
  // A walk that fails means the text is not PEM at all; a well-formed text without a key section
  // is told apart from that.
  const auto walked = transport::detail::walk_pem(
      key_pem, [](const transport::detail::PemSection&) { return transport::detail::Visit::next; });
  if (!walked) return crypto_failure(fmt::format("the client key is not PEM: {}", walked.error()));
  const auto key = transport::certificates::parse_private_key(key_pem);
  if (!key) return crypto_failure("the client key file holds no private key");
  auto loaded = transport::detail::load_private_key(*key);
  if (!loaded)
    return crypto_failure(fmt::format("the client key is not usable: {}", loaded.error()));
  return std::move(*loaded);
}

// The key type's name as users know it ("ED25519", "DSA"...).
std::string key_type_name(const EVP_PKEY* key) {
  // The name can be null for a key without a provider behind it, so the lookup falls back to the
  // short name of the numeric id.
  const char* name = EVP_PKEY_get0_type_name(key);
  if (name != nullptr) return name;
  const char* short_name = OBJ_nid2sn(EVP_PKEY_get_base_id(key));
  return short_name != nullptr ? short_name : "unknown";
}

bool is_p256(const EVP_PKEY* key) {
  // A key whose group name cannot be read, or does not fit the buffer, counts as not P-256, and
  // jws then refuses it.
  char curve[64] = {};
  std::size_t length = 0;
  if (EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, curve, sizeof curve,
                                     &length) != 1) {
    return false;
  }
  return std::string_view(curve, length) == SN_X9_62_prime256v1;
}

std::expected<std::vector<std::uint8_t>, Error> sign_sha256(EVP_PKEY* key, std::string_view input) {
  const auto failed = [] {
    return crypto_failure(fmt::format("the assertion could not be signed: {}",
                                      transport::detail::take_error_reason("the library refused")));
  };
  // Empties the thread's error queue first, so the reason taken in `failed` comes from this
  // signing and not from an earlier call.
  ERR_clear_error();
  const MdCtxPtr ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key) != 1)
    return failed();
  const auto* data = reinterpret_cast<const unsigned char*>(input.data());
  // The first EVP_DigestSign call, with a null buffer, only reports the largest possible size; the
  // second signs and sets `length` to the bytes written.
  std::size_t length = 0;
  if (EVP_DigestSign(ctx.get(), nullptr, &length, data, input.size()) != 1) return failed();
  std::vector<std::uint8_t> signature(length);
  if (EVP_DigestSign(ctx.get(), signature.data(), &length, data, input.size()) != 1)
    return failed();
  // A DER-encoded ECDSA signature is often shorter than the maximum, for example 70 bytes out of
  // 72. Without the cut, trailing zeros would remain after it.
  signature.resize(length);
  return signature;
}

// One DER INTEGER at `at` (short length form) into its 32-byte right-aligned slot.
bool read_coordinate(std::span<const std::uint8_t> der, std::size_t& at, std::uint8_t* slot) {
  // A zero-length INTEGER is not DER, though it would read as zero.
  if (at + 2 > der.size() || der[at] != 0x02 || der[at + 1] == 0 || der[at + 1] >= 0x80)
    return false;
  const std::size_t length = der[at + 1];
  at += 2;
  if (at + length > der.size()) return false;
  auto value = der.subspan(at, length);
  // `at` now stands on the next INTEGER, which is how the second call finds its place.
  at += length;
  while (!value.empty() && value.front() == 0) value = value.subspan(1);
  // Checked after the leading zeros are gone: DER puts a 00 before a value whose top bit is set,
  // so a 33-byte INTEGER can still fit the slot.
  if (value.size() > kCoordinateBytes) return false;
  // A 31-byte value is copied to `slot + 1` and leaves byte 0 alone, so the caller must pass a
  // zeroed slot.
  std::copy(value.begin(), value.end(), slot + (kCoordinateBytes - value.size()));
  return true;
}

}  // namespace

// Converts SEQUENCE { r, s } to r followed by s, each padded to 32 bytes. With a 33-byte r and a
// 32-byte s, `der[1]` is 2 + 33 + 2 + 32 = 69 and `content_end` is 71.
std::expected<std::array<std::uint8_t, 64>, Error> ecdsa_der_to_raw(
    std::span<const std::uint8_t> der) {
  const auto not_der = [] { return crypto_failure("the ECDSA signature is not DER"); };
  // The short length form is enough: two P-256 INTEGERs take at most 2 * (2 + 33) = 70 bytes,
  // below 0x80.
  if (der.size() < 2 || der[0] != 0x30 || der[1] >= 0x80) return not_der();
  const std::size_t content_end = 2 + std::size_t{der[1]};
  if (content_end > der.size()) return not_der();
  // Bounds both reads by the SEQUENCE's own length, so a coordinate cannot run on into bytes
  // behind it.
  const auto content = der.first(content_end);
  std::array<std::uint8_t, 64> raw{};
  std::size_t at = 2;
  if (!read_coordinate(content, at, raw.data()) ||
      !read_coordinate(content, at, raw.data() + kCoordinateBytes)) {
    return not_der();
  }
  return raw;
}

std::expected<std::string, Error> jws(const nlohmann::json& claims, std::string_view key_pem,
                                      std::optional<std::string_view> key_id) {
  auto key = signing_key(key_pem);
  if (!key) return std::unexpected(std::move(key.error()));

  std::string_view algorithm;
  // The key, not the caller, decides the algorithm. An RSA-PSS key has an id of its own and
  // therefore ends in the default branch.
  switch (EVP_PKEY_get_base_id(key->get())) {
    case EVP_PKEY_RSA:
      algorithm = "RS256";
      break;
    case EVP_PKEY_EC:
      algorithm = "ES256";
      if (!is_p256(key->get()))
        return crypto_failure(
            fmt::format("the client key cannot sign {}; ES256 needs a P-256 key", algorithm));
      break;
    default:
      return crypto_failure(
          fmt::format("a {} key cannot sign a client assertion here", key_type_name(key->get())));
  }

  nlohmann::json header = nlohmann::json::object();
  header["alg"] = algorithm;
  if (key_id) header["kid"] = *key_id;
  header["typ"] = "JWT";
  // The signature covers exactly this text, and the same string starts the result; serializing the
  // JSON a second time could produce different bytes.
  const std::string input =
      base64url(api_core::json::compact(header)) + "." + base64url(api_core::json::compact(claims));

  auto signature = sign_sha256(key->get(), input);
  if (!signature) return std::unexpected(std::move(signature.error()));
  // OpenSSL returns ECDSA signatures as DER, while JWS wants the raw 64 bytes. An RSA signature is
  // used as it comes.
  if (algorithm == "ES256") {
    const auto raw = ecdsa_der_to_raw(*signature);
    if (!raw) return std::unexpected(raw.error());
    return input + "." + base64url(std::span<const std::uint8_t>(*raw));
  }
  return input + "." + base64url(std::span<const std::uint8_t>(*signature));
}

// Issuer and subject are both the client id, and the audience is the token endpoint. A new random
// `jti` on each call keeps two assertions from the same second distinct.
std::expected<std::string, Error> client_assertion(std::string_view client_id,
                                                   const api_core::url::Url& token_endpoint,
                                                   std::string_view key_pem,
                                                   std::optional<std::string_view> key_id,
                                                   const api_core::time::OffsetDateTime& now) {
  auto jti = auth::crypto::random_bytes(kJtiBytes, "the assertion's id");
  if (!jti) return std::unexpected(std::move(jti.error()));
  // Whole seconds, rounded down also before the epoch.
  const std::int64_t nanos = now.unix_nanos();
  // Division truncates toward zero, so a negative remainder takes one more off: -1,500,000,000 ns
  // gives -1 - 1 = -2, while 1,500,000,000 ns gives 1.
  const std::int64_t iat = nanos / 1'000'000'000 - (nanos % 1'000'000'000 < 0 ? 1 : 0);

  nlohmann::json claims = nlohmann::json::object();
  claims["aud"] = token_endpoint.href();
  claims["exp"] = iat + kAssertionLifetimeSeconds;
  claims["iat"] = iat;
  claims["iss"] = client_id;
  claims["jti"] = base64url(std::span<const std::uint8_t>(*jti));
  claims["sub"] = client_id;
  return jws(claims, key_pem, key_id);
}

}  // namespace api_engine::oauth
