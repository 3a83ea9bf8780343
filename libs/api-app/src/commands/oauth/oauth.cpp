/*
 * Keeps OAuth 2.0 tokens in the secret store and makes them usable in requests through a variable
 * in the globals. An access token, a refresh token and metadata are stored under keys derived from
 * the configuration's id, as are the variable's name and its reference, so each can be rebuilt
 * from the id. write_token fills the secrets and link_token adds the variable; clear_token takes
 * both away. A change to the globals is a read, an edit and a save, and has to stay under the
 * environment gate throughout. The remaining functions compute expiry times and turn settings into
 * a client.
 */
#include "api_app/commands/oauth.hpp"

#include <chrono>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "../document_gate.hpp"
#include "api_app/commands/environments.hpp"
#include "api_app/secrets.hpp"
#include "api_app/storage.hpp"
#include "api_core/text.hpp"
#include "api_runtime/runtime.hpp"
#include "commands.hpp"

namespace api_app::commands::oauth {

using api_core::model::auth::AuthConfig;
using api_core::uuid::Uuid;
using error::CommandError;
using error::CommandErrorKind;

namespace {

// The lambda names its return type so that a reference into the grant comes back and not a copy;
// the result is valid as long as the grant is. Each kind of grant needs a token_endpoint member
// for this to build.
const std::string& token_endpoint(const api_core::model::auth::OAuthGrant& grant) {
  return std::visit([](const auto& g) -> const std::string& { return g.token_endpoint; }, grant);
}

}  // namespace

// These keys and names tie stored data together: changing one cuts off the tokens that are already
// saved. The secrets use a slash and the variable a colon, and token_reference writes the form
// that referenced_id reads back.
std::string token_key(Uuid id) { return "oauth/" + id.to_string(); }
std::string refresh_key(Uuid id) { return "oauth/" + id.to_string() + "/refresh"; }
std::string meta_key(Uuid id) { return "oauth/meta/" + id.to_string(); }
std::string variable_name(Uuid id) { return "oauth:" + id.to_string(); }
std::string token_reference(Uuid id) { return "{{" + variable_name(id) + "}}"; }

// Gives the expiry in nanoseconds since 1970, for the stored metadata and for deadlines.
std::int64_t expiry_nanos(const api_core::time::OffsetDateTime& obtained_at,
                          std::uint64_t expires_in) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  // Past the range the sum no longer fits; the instant is pinned to the range's end.
  const std::int64_t start = obtained_at.unix_nanos();
  // Checked before the multiplication, which could wrap otherwise. The limit is 9223372036
  // seconds; one more is already pinned.
  if (expires_in > static_cast<std::uint64_t>(kMax) / 1'000'000'000u) return kMax;
  const auto lifetime = static_cast<std::int64_t>(expires_in * 1'000'000'000u);
  // Only a positive start can push the sum past the end. For a negative one the subtraction itself
  // would overflow, so it is not evaluated.
  if (start > 0 && lifetime > kMax - start) return kMax;
  return start + lifetime;
}

// Counts in seconds and not in nanoseconds, so it reaches the year 9999, far beyond what
// expiry_nanos can hold. An instant that cannot be written gives an empty string.
std::string expiry_text(const api_core::time::OffsetDateTime& obtained_at,
                        std::uint64_t expires_in) {
  // 9999-12-31T23:59:59Z, the last second RFC 3339 can write.
  constexpr std::int64_t kLastSecond = 253'402'300'799;
  const std::int64_t nanos = obtained_at.unix_nanos();
  std::int64_t start_secs = nanos / 1'000'000'000;
  std::int64_t sub = nanos % 1'000'000'000;
  // Division rounds towards zero, so an instant before 1970 leaves a negative remainder. nanos =
  // -1 gives 0 and -1, which becomes second -1 with 999999999 nanoseconds.
  if (sub < 0) {
    sub += 1'000'000'000;
    --start_secs;
  }
  // The first test makes the cast in the second one valid, and the subtraction there keeps the sum
  // from overflowing.
  if (expires_in > static_cast<std::uint64_t>(kLastSecond) ||
      start_secs > kLastSecond - static_cast<std::int64_t>(expires_in)) {
    return {};
  }
  const std::int64_t secs = start_secs + static_cast<std::int64_t>(expires_in);
  using namespace std::chrono;
  // Rounds down to the day before 1970 as well. secs = -1 gives (-1 - 86399) / 86400 = -1, and
  // in_day is then 86399, which is 23:59:59.
  const sys_days day(days(static_cast<days::rep>(secs >= 0 ? secs / 86'400 : (secs - 86'399) / 86'400)));
  const std::int64_t in_day = secs - static_cast<std::int64_t>(day.time_since_epoch().count()) * 86'400;
  const year_month_day date{day};
  const sys_days new_year{date.year() / January / 1};
  // The day of the year counts from 1: January 1 gives 0 + 1, February 1 gives 31 + 1.
  const auto ordinal = static_cast<std::uint16_t>((day - new_year).count() + 1);
  auto instant = api_core::time::OffsetDateTime::from_parts(
      static_cast<int>(date.year()), ordinal, static_cast<std::uint8_t>(in_day / 3600),
      static_cast<std::uint8_t>(in_day / 60 % 60), static_cast<std::uint8_t>(in_day % 60),
      static_cast<std::uint32_t>(sub), 0, 0, 0);
  if (!instant) return {};
  auto text = instant->format_rfc3339();
  return text ? *text : std::string();
}

// Writes the document that read_metadata reads. What the token or the caller does not give is
// stored as null.
std::expected<std::string, CommandError> metadata(const api_engine::oauth::Token& token,
                                                  const api_core::time::OffsetDateTime& obtained_at,
                                                  const std::optional<std::string>& client) {
  nlohmann::ordered_json meta;
  meta["expires_at"] = token.expires_in
                           ? nlohmann::ordered_json(expiry_nanos(obtained_at, *token.expires_in))
                           : nullptr;
  meta["scope"] = token.scope ? nlohmann::ordered_json(*token.scope) : nullptr;
  meta["client"] = client ? nlohmann::ordered_json(*client) : nullptr;
  // dump throws on text that is not valid UTF-8, which a server's scope could contain; that
  // becomes an ordinary error here.
  try {
    return meta.dump();
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(CommandError(
        CommandErrorKind::engine, fmt::format("The token could not be encoded: {}.", e.what())));
  }
}

// Stores the secrets one after another and stops at the first failure; what was written before it
// stays. The store may block, so both grant paths call this from the blocking pool.
std::expected<void, CommandError> write_token(secrets::SecretStore& secrets, Uuid id,
                                              const api_engine::oauth::Token& token,
                                              const api_core::time::OffsetDateTime& obtained_at,
                                              const std::optional<std::string>& client) {
  if (auto set = secrets.set(token_key(id), token.access_token); !set) {
    return std::unexpected(error::storage_failure(set.error()));
  }
  if (token.refresh_token) {
    if (auto set = secrets.set(refresh_key(id), *token.refresh_token); !set) {
      return std::unexpected(error::storage_failure(set.error()));
    }
  } else if (auto removed = secrets.remove(refresh_key(id)); !removed) {
    return std::unexpected(error::storage_failure(removed.error()));
  }
  auto meta = metadata(token, obtained_at, client);
  if (!meta) return std::unexpected(std::move(meta.error()));
  if (auto set = secrets.set(meta_key(id), *meta); !set) {
    return std::unexpected(error::storage_failure(set.error()));
  }
  return {};
}

namespace {

// Null reads as none; any other type than the wanted one makes the document unreadable.
template <typename T>
bool read_member(const nlohmann::json& value, std::optional<T>& out) {
  if (value.is_null()) return true;
  if constexpr (std::is_same_v<T, std::string>) {
    if (!value.is_string()) return false;
    out = value.get<std::string>();
  } else {
    // Whole numbers only: 1.5 is refused. Parsed numbers without a sign are held as unsigned, so
    // one above the signed range is refused before the conversion could change its value.
    if (!value.is_number_integer()) return false;
    if (value.is_number_unsigned() &&
        value.get<std::uint64_t>() >
            static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return false;
    }
    out = value.get<std::int64_t>();
  }
  return true;
}

}  // namespace

// Gives none for anything unreadable: broken JSON, a repeated top-level key, a wrong type or
// another shape. refresh_stored_token then leaves the token alone.
std::optional<TokenMetadata> read_metadata(std::string_view text) {
  TokenMetadata out;
  bool duplicated = false;
  // The callback sees each key of the top-level object as it is parsed, which the finished
  // document no longer shows.
  std::vector<std::string> seen;
  const nlohmann::json::parser_callback_t watch = [&](int depth, nlohmann::json::parse_event_t event,
                                                       nlohmann::json& parsed) {
    // Depth 1 is the top-level object; keys of nested objects come with a greater depth and are
    // not compared.
    if (event == nlohmann::json::parse_event_t::key && depth == 1 && parsed.is_string()) {
      const std::string& key = parsed.get_ref<const std::string&>();
      for (const std::string& earlier : seen) {
        if (earlier == key) duplicated = true;
      }
      seen.push_back(key);
    }
    return true;
  };
  // The last argument turns exceptions off, so bad input comes back as a discarded value.
  const nlohmann::json doc = nlohmann::json::parse(text, watch, false);
  if (doc.is_discarded() || duplicated) return std::nullopt;
  // An array is accepted too, with exactly three items in the order expiry, scope, client.
  if (doc.is_array()) {
    if (doc.size() != 3) return std::nullopt;
    if (!read_member(doc[0], out.expires_at) || !read_member(doc[1], out.scope) ||
        !read_member(doc[2], out.client)) {
      return std::nullopt;
    }
    return out;
  }
  if (!doc.is_object()) return std::nullopt;
  // An absent member reads as null: older documents may lack "client".
  const auto member = [&doc](const char* name) {
    return doc.contains(name) ? doc.at(name) : nlohmann::json(nullptr);
  };
  if (!read_member(member("expires_at"), out.expires_at) ||
      !read_member(member("scope"), out.scope) || !read_member(member("client"), out.client)) {
    return std::nullopt;
  }
  return out;
}

std::expected<void, api_core::error::Error> header_value(api_core::http::headers::Headers& headers,
                                                         std::string_view name,
                                                         std::string_view value) {
  // The old header goes first, so a refused name or value leaves the request without the header
  // and not with the earlier value.
  headers.remove(name);
  auto checked_value = api_core::http::headers::HeaderValue::try_from(value);
  if (!checked_value) return std::unexpected(std::move(checked_value.error()));
  auto checked_name = api_core::http::headers::HeaderName::try_from(name);
  if (!checked_name) return std::unexpected(std::move(checked_name.error()));
  headers.set(std::move(*checked_name), std::move(*checked_value));
  return {};
}

// Reads the id out of a token reference. White space is allowed inside the braces but not around
// them, and other text beside the reference gives none.
std::optional<Uuid> referenced_id(std::string_view text) {
  // Anything that passes has at least four characters, so size() - 4 below cannot wrap around.
  if (text.size() < 4 || !text.starts_with("{{") || !text.ends_with("}}")) return std::nullopt;
  const std::string_view inner = text.substr(2, text.size() - 4);
  if (!api_core::text::is_valid_utf8(inner)) return std::nullopt;
  const std::string_view name = api_core::text::trim_white_space(inner);
  if (name.size() <= 5 || !name.starts_with("oauth:")) return std::nullopt;
  auto id = Uuid::parse(name.substr(6));
  if (!id) return std::nullopt;
  return *id;
}

// Joins token endpoint, client id and scope, for example endpoint|app|read. It is stored with the
// token, and a renewal is skipped when the current settings give another text. The client secret
// is not part of it.
std::optional<std::string> fingerprint(const AuthConfig& auth) {
  const auto* oauth2 = std::get_if<AuthConfig::OAuth2>(&auth);
  if (oauth2 == nullptr) return std::nullopt;
  return fmt::format("{}|{}|{}", token_endpoint(oauth2->grant), oauth2->client_id,
                     oauth2->scope);
}

// Builds the client for the token requests; both arguments must be OAuth 2.0. An empty scope stays
// unset, so that no empty scope is passed on.
std::expected<api_engine::oauth::Client, api_core::error::Error> client(const AuthConfig& kind,
                                                                       const AuthConfig& auth) {
  const auto* oauth2 = std::get_if<AuthConfig::OAuth2>(&auth);
  if (!std::holds_alternative<AuthConfig::OAuth2>(kind) || oauth2 == nullptr) {
    return std::unexpected(api_core::error::Config{"the auth configuration is not OAuth 2.0"});
  }
  auto url = parse_url(token_endpoint(oauth2->grant));
  if (!url) return std::unexpected(std::move(url.error()));
  api_engine::oauth::Client out{std::move(*url), oauth2->client_id, std::nullopt,
                                api_engine::oauth::ClientAuth::None{}};
  // The secret is used for client credentials and password grants alone. With another grant, or an
  // empty secret, the client keeps ClientAuth::None.
  const bool secret_grant =
      std::holds_alternative<api_core::model::auth::ClientCredentials>(oauth2->grant) ||
      std::holds_alternative<api_core::model::auth::Password>(oauth2->grant);
  if (secret_grant && !oauth2->client_secret.empty()) {
    out.auth = api_engine::oauth::ClientAuth::Basic{oauth2->client_secret};
  }
  if (!oauth2->scope.empty()) out.scope = oauth2->scope;
  return out;
}

std::expected<api_core::url::Url, api_core::error::Error> parse_url(std::string_view text) {
  auto url = api_core::url::Url::parse(text);
  if (!url) {
    return std::unexpected(api_core::error::Config{
        fmt::format("{} is not a valid URL: {}", text, url.error().reason())});
  }
  return std::move(*url);
}

api_runtime::Future<std::expected<void, CommandError>> link_token(const App& app, Uuid id) {
  // Tokens got at once each add their variable to what the others saved.
  auto entering = gates::enter(gates::environment(environments::kGlobalsId));
  // The turn has to live until the save is done. Released earlier, another task could load the
  // same globals and overwrite this variable with its own save.
  const auto turn = co_await std::move(entering);
  auto globals_op = environments::globals_held(app);
  auto globals = co_await std::move(globals_op);
  if (!globals) co_return std::unexpected(std::move(globals.error()));
  const std::string name = variable_name(id);
  // The variable holds the secret's key and not the token, so a renewed token is picked up without
  // touching the globals.
  api_core::vars::value::VariableValue value{api_core::vars::value::Secret{token_key(id)}};
  bool found = false;
  for (auto& variable : globals->variables) {
    if (variable.name == name) {
      variable.value = value;
      found = true;
    }
  }
  // Added just when no variable has the name yet, so getting a token again does not pile up
  // duplicates.
  if (!found) globals->variables.push_back({name, value, true});
  auto saved_op = storage::save_environment(app.storage, std::move(*globals));
  auto saved = co_await std::move(saved_op);
  if (!saved) co_return std::unexpected(CommandError::from_store(saved.error()));
  co_return std::expected<void, CommandError>{};
}

api_runtime::Future<std::expected<void, CommandError>> clear_token(const App& app, Uuid id) {
  // The secret store may block (a keychain); it is asked from the blocking pool.
  auto removing = api_runtime::spawn_blocking(
      [secrets = app.secrets, id]() -> std::expected<void, CommandError> {
        for (const std::string& key : {token_key(id), refresh_key(id), meta_key(id)}) {
          if (auto removed = secrets->remove(key); !removed) {
            return std::unexpected(error::storage_failure(removed.error()));
          }
        }
        return {};
      });
  auto removed = co_await std::move(removing);
  if (!removed) co_return std::unexpected(std::move(removed.error()));
  // The gate is entered after the secrets are gone, so it is not held while the store may block.
  // If a removal failed, the variable is still there and clearing can be tried again.
  auto entering = gates::enter(gates::environment(environments::kGlobalsId));
  const auto turn = co_await std::move(entering);
  auto globals_op = environments::globals_held(app);
  auto globals = co_await std::move(globals_op);
  if (!globals) co_return std::unexpected(std::move(globals.error()));
  const std::string name = variable_name(id);
  const auto before = globals->variables.size();
  std::erase_if(globals->variables, [&](const auto& v) { return v.name == name; });
  // When the variable was not there, nothing is written.
  if (globals->variables.size() != before) {
    auto saved_op = storage::save_environment(app.storage, std::move(*globals));
    auto saved = co_await std::move(saved_op);
    if (!saved) co_return std::unexpected(CommandError::from_store(saved.error()));
  }
  co_return std::expected<void, CommandError>{};
}

}  // namespace api_app::commands::oauth

namespace api_app::commands::bodies {

Body oauth_clear_token(const App& app, oauth::ClearTokenArgs args) {
  auto clearing = commands::oauth::clear_token(app, args.auth_config_id);
  auto cleared = co_await std::move(clearing);
  if (!cleared) co_return std::unexpected(std::move(cleared.error()));
  co_return nullptr;
}

}  // namespace api_app::commands::bodies
