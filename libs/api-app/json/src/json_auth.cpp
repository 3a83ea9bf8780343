/*
 * Converts auth settings between JSON and the model types, and turns single words, tags and member
 * names into positions in the model's word lists. Whole values go straight to the engine, which
 * gives back either the parsed type or an error. Tags pass through one chain: buffered content is
 * sorted by kind, bytes are checked for UTF-8, and the resulting word is searched for in a list. A
 * returned index has meaning only against the list it was matched with, so the order of those
 * lists is part of the contract. No state is kept between calls.
 */
#include "api_app/json_auth.hpp"

#include <algorithm>
#include <string>

#include <nlohmann/json.hpp>

#include "api_core/json/document.hpp"
#include "api_core/text.hpp"
#include "bytes_text.hpp"

namespace api_app::json {
namespace {

namespace engine = api_core::json;
namespace auth = api_core::model::auth;

// Words are compared whole and exactly, and the first match wins. With words {a, b, c}, "b" gives
// 1, while "B" gives the unknown-variant error, which is built from both the word and the list it
// was checked against.
std::expected<std::size_t, engine::Error> auth_match_word(std::string_view word,
                                                     std::span<const std::string_view> words) {
  const auto found = std::find(words.begin(), words.end(), word);
  if (found == words.end()) return std::unexpected(engine::failure::unknown_variant(word, words));
  return static_cast<std::size_t>(found - words.begin());
}

// Bytes that are not UTF-8 match no word, and are quoted with U+FFFD in place of the bad
// sequences.
std::expected<std::size_t, engine::Error> match_bytes(std::span<const std::uint8_t> bytes,
                                                      std::span<const std::string_view> words) {
  const std::string_view word = as_text(bytes);
  // The check comes before any decoding, so text with replaced characters never takes part in the
  // match and can only appear in the error.
  if (api_core::text::is_valid_utf8(word)) return auth_match_word(word, words);
  return std::unexpected(
      engine::failure::unknown_variant(api_core::text::decode_lossy(word), words));
}

// A tag's value as buffered content gives it: a word, its bytes, or the variant's index.
std::expected<std::size_t, engine::Error> match_tag(const engine::Content& tag,
                                                    std::span<const std::string_view> words) {
  // The accepted kinds are tried in turn; content of another kind falls through to the
  // invalid-type error at the end.
  if (const std::string* word = tag.string()) return auth_match_word(*word, words);
  if (const auto* bytes = std::get_if<engine::Bytes>(&tag.data()))
    return match_bytes(*bytes, words);
  // An index counts only when it is held as an unsigned 64-bit integer; a number held as another
  // type ends in the type error.
  if (const auto* index = std::get_if<std::uint64_t>(&tag.data())) {
    // The bound is exclusive: with 3 words, 2 is accepted and 3 fails with "variant index 0 <= i <
    // 3". An empty list accepts no index.
    if (*index < words.size()) return static_cast<std::size_t>(*index);
    return std::unexpected(
        engine::failure::invalid_value(engine::Unexpected::of_unsigned(*index),
                                       "variant index 0 <= i < " + std::to_string(words.size())));
  }
  return std::unexpected(
      engine::failure::invalid_type(engine::unexpected_of(tag), "variant identifier"));
}

// A member's position, or the member count for a name that is skipped.
std::size_t match_field(std::string_view name, std::span<const std::string_view> members) {
  // On a miss std::find returns the end, so the distance is the size itself: with 4 members a
  // match gives 0 to 3 and an unknown name gives 4. Compare the result with the count before using
  // it as an index.
  return static_cast<std::size_t>(std::find(members.begin(), members.end(), name) -
                                  members.begin());
}

// Finds the member names of grant G by building an empty grant of that kind and asking the union
// for its index, so no number has to be kept here in step with the union. G must be default
// constructible and convertible to OAuthGrant.
template <class G>
std::span<const std::string_view> members_of() {
  return auth::grant_member_names(OAuthGrant(G{}).index());
}

// One variant's members through the same declaration the union reads them with.
struct AuthVariantMembers {
  template <class V>
  static bool read(engine::Reader& r, V& out) {
    return auth::read_variant_members(r, out);
  }
};

// Reads the content as V itself, with AuthVariantMembers standing in for the engine's default
// reading. The caller must already have chosen V from the tag.
template <class V>
std::expected<V, engine::Error> read_variant(const engine::Content& rest) {
  return engine::from_content<V, AuthVariantMembers>(rest);
}

}  // namespace

// --- whole settings ------------------------------------------------------------------------

std::expected<AuthConfig, engine::Error> read_auth_config_from_value(const nlohmann::json& value) {
  return engine::from_value<AuthConfig>(value);
}

std::expected<AuthConfig, engine::Error> read_auth_config_from_content(
    const engine::Content& content) {
  return engine::from_content<AuthConfig>(content);
}

// The key has to be written before its value, and both belong inside an object that is already
// open.
void compact_auth_entry(engine::Writer& w, const AuthConfig& auth) {
  w.key("auth");
  write_form(w, auth);
}

// The value is finished in a writer of its own before it is stored, and it replaces an "auth"
// member already present. A null `object` becomes an object; on any other non-object kind
// nlohmann's operator[] throws.
void value_auth_entry(nlohmann::json& object, const AuthConfig& auth) {
  engine::ValueWriter w;
  write_form(w, auth);
  object["auth"] = w.take();
}

void value_auth_field(nlohmann::json& object, const AuthConfig& auth) {
  value_auth_entry(object, auth);
}

// --- the members of one variant ------------------------------------------------------------

std::expected<auth::Basic, engine::Error> read_basic_auth_variant(const engine::Content& rest) {
  // In this group the function that is called fixes the variant; no tag is looked up here.
  return read_variant<auth::Basic>(rest);
}
std::expected<auth::Bearer, engine::Error> read_bearer_auth_variant(const engine::Content& rest) {
  return read_variant<auth::Bearer>(rest);
}
std::expected<auth::ApiKey, engine::Error> read_api_key_auth_variant(const engine::Content& rest) {
  return read_variant<auth::ApiKey>(rest);
}
std::expected<auth::Raw, engine::Error> read_raw_auth_variant(const engine::Content& rest) {
  return read_variant<auth::Raw>(rest);
}
std::expected<auth::OAuth2, engine::Error> read_oauth2_auth_variant(const engine::Content& rest) {
  return read_variant<auth::OAuth2>(rest);
}
std::expected<auth::Digest, engine::Error> read_digest_auth_variant(const engine::Content& rest) {
  return read_variant<auth::Digest>(rest);
}
std::expected<auth::AwsSigV4, engine::Error> read_aws_sig_v4_auth_variant(
    const engine::Content& rest) {
  return read_variant<auth::AwsSigV4>(rest);
}
std::expected<auth::Ntlm, engine::Error> read_ntlm_auth_variant(const engine::Content& rest) {
  return read_variant<auth::Ntlm>(rest);
}

// --- tags ----------------------------------------------------------------------------------

std::expected<std::size_t, engine::Error> auth_config_variant_from_str(std::string_view word) {
  // Auth types and grant kinds have separate word lists, so an index from this group must not be
  // used with the grants, or the other way round.
  return auth_match_word(word, auth::type_words());
}
std::expected<std::size_t, engine::Error> auth_config_variant_from_bytes(
    std::span<const std::uint8_t> word) {
  return match_bytes(word, auth::type_words());
}
std::expected<std::size_t, engine::Error> auth_config_variant_from_content(
    const engine::Content& tag) {
  return match_tag(tag, auth::type_words());
}

std::expected<std::size_t, engine::Error> oauth_grant_variant_from_str(std::string_view word) {
  return auth_match_word(word, auth::kind_words());
}
std::expected<std::size_t, engine::Error> oauth_grant_variant_from_bytes(
    std::span<const std::uint8_t> word) {
  return match_bytes(word, auth::kind_words());
}
std::expected<std::size_t, engine::Error> oauth_grant_variant_from_content(
    const engine::Content& tag) {
  return match_tag(tag, auth::kind_words());
}

// --- grants --------------------------------------------------------------------------------

std::expected<OAuthGrant, engine::Error> read_oauth_grant_from_content(
    const engine::Content& content) {
  return engine::from_content<OAuthGrant>(content);
}

std::size_t oauth_grant_code_field_from_bytes(std::span<const std::uint8_t> name) {
  // An unknown name gives the member count instead of an error. The bytes are compared without a
  // UTF-8 check, since a name that equals no member is simply unknown.
  return match_field(as_text(name), members_of<auth::Code>());
}
std::size_t oauth_grant_password_field_from_str(std::string_view name) {
  return match_field(name, members_of<auth::Password>());
}
std::size_t oauth_grant_refresh_field_from_str(std::string_view name) {
  return match_field(name, members_of<auth::Refresh>());
}
std::size_t oauth_grant_device_field_from_str(std::string_view name) {
  return match_field(name, members_of<auth::Device>());
}

// --- API key placement ---------------------------------------------------------------------

std::expected<ApiKeyPlacement, engine::Error> api_key_placement_variant_from_bytes(
    std::span<const std::uint8_t> word) {
  auto index = match_bytes(word, auth::placement_words());
  if (!index) return std::unexpected(std::move(index.error()));
  // The cast relies on placement_words() following the order of the enumerators' values: the word
  // at position 1 must belong to the enumerator with value 1.
  return static_cast<ApiKeyPlacement>(*index);
}

std::expected<ApiKeyPlacement, engine::Error> api_key_placement_variant_from_content(
    const engine::Content& content) {
  // This leaves the accepted forms to the engine's reader for the type and does not use match_tag,
  // so it gives the same result as read_api_key_placement_from_content.
  return engine::from_content<ApiKeyPlacement>(content);
}

std::expected<ApiKeyPlacement, engine::Error> read_api_key_placement_from_content(
    const engine::Content& content) {
  return engine::from_content<ApiKeyPlacement>(content);
}

}  // namespace api_app::json
