/*
 * Turns secret manager connections and their credentials into JSON and back, and hands out the
 * word lists that go with them. Each read_form or write_form overload delegates to a form, a table
 * of member names and fields that is built on first use and then kept in a function-local static.
 * Connections nest: their "settings" member holds a union whose tag picks the provider. A failed
 * read of credentials takes an extra step, in which the message is rewritten so that the value
 * found in the input is not repeated. Word arrays and variant alternatives are matched by
 * position, so their orders have to change together.
 */
#include "api_core/model/secret_manager.hpp"

#include <array>

#include "api_core/json/forms.hpp"
#include "api_core/json/record.hpp"
#include "api_core/json/unions.hpp"

namespace api_core::model::secret_manager {
namespace {

namespace json = api_core::json;

// vault_auth_method_form takes elements 0 and 1 by number, so a word appended here would show up
// in vault_auth_method_words() but not be read or written until it is passed to the form as well.
constexpr std::array<std::string_view, 2> kVaultAuthMethods{"token", "app_role"};
// The order has to follow the alternatives of Credentials: kind_word indexes this array with the
// variant's index, while credentials_form pairs the same positions with types. Index 1, for
// example, gives "vault_app_role", which the form ties to VaultAppRole.
constexpr std::array<std::string_view, 5> kCredentialsKinds{"vault_token", "vault_app_role",
                                                            "aws_access_key", "azure_client_secret",
                                                            "google_service_account"};
// Used both for the JSON member names of Vault and for vault_member_names(), so a rename here
// changes the stored form too.
constexpr std::array<std::string_view, 3> kVaultMembers{"address", "namespace", "method"};

const json::Words<VaultAuthMethod>& vault_auth_method_form() {
  static const json::Words<VaultAuthMethod> words{kVaultAuthMethods[0], kVaultAuthMethods[1]};
  return words;
}

const json::Union<ConnectionSettings>& connection_settings_form() {
  static const json::Members vault{
      json::field<&Vault::address>(kVaultMembers[0]),
      json::field<&Vault::namespace_>(kVaultMembers[1]),
      json::field<&Vault::method>(kVaultMembers[2]),
  };
  static const json::Members aws{
      json::field<&AwsSecretsManager::region>("region"),
      json::field<&AwsSecretsManager::endpoint>("endpoint"),
  };
  static const json::Members azure{
      json::field<&AzureKeyVault::vault>("vault"),
      json::field<&AzureKeyVault::tenant>("tenant"),
      json::field<&AzureKeyVault::authority>("authority"),
  };
  static const json::Members google{
      json::field<&GoogleSecretManager::project>("project"),
      json::field<&GoogleSecretManager::endpoint>("endpoint"),
  };
  // The provider words are the secret managers' own, in the same order.
  const auto providers = vars::value::secret_manager_words();
  using S = ConnectionSettings;
  // The tag lies in the same object as the members of the chosen variant, so Vault settings read
  // as {"provider": providers[0], "address": ..., "namespace": ..., "method": ...}.
  static const json::Union<S> form = json::Union<S>::internal(
      "ConnectionSettings", "provider",
      {
          json::variant<S, Vault>(providers[0], "Vault", vault),
          json::variant<S, AwsSecretsManager>(providers[1], "AwsSecretsManager", aws),
          json::variant<S, AzureKeyVault>(providers[2], "AzureKeyVault", azure),
          json::variant<S, GoogleSecretManager>(providers[3], "GoogleSecretManager", google),
      });
  return form;
}

const json::Record<Connection>& connection_form() {
  static const json::Record<Connection> form(json::names::record::Connection,
                                             {
                                                 json::field<&Connection::id>("id"),
                                                 json::field<&Connection::name>("name"),
                                                 json::field<&Connection::settings>("settings"),
                                             });
  return form;
}

const json::Record<ConnectionItem>& connection_item_form() {
  // The first three members match those of connection_form, so a change to one table usually
  // belongs in the other. Credentials themselves are not a member; has_credentials is written in
  // their place.
  static const json::Record<ConnectionItem> form(
      json::names::record::ConnectionItem, {
                            json::field<&ConnectionItem::id>("id"),
                            json::field<&ConnectionItem::name>("name"),
                            json::field<&ConnectionItem::settings>("settings"),
                            json::field<&ConnectionItem::has_credentials>("has_credentials"),
                        });
  return form;
}

const json::Union<Credentials>& credentials_form() {
  static const json::Members vault_token{json::field<&VaultToken::token>("token")};
  static const json::Members vault_app_role{
      json::field<&VaultAppRole::role_id>("role_id"),
      json::field<&VaultAppRole::secret_id>("secret_id"),
  };
  static const json::Members aws_access_key{
      json::field<&AwsAccessKey::access_key_id>("access_key_id"),
      json::field<&AwsAccessKey::secret_access_key>("secret_access_key"),
      json::field<&AwsAccessKey::session_token>("session_token"),
  };
  static const json::Members azure_client_secret{
      json::field<&AzureClientSecret::client_id>("client_id"),
      json::field<&AzureClientSecret::client_secret>("client_secret"),
  };
  static const json::Members google_service_account{
      json::field<&GoogleServiceAccount::key>("key"),
  };
  using C = Credentials;
  // Internally tagged like the connection settings, but by "kind": {"kind": "vault_token",
  // "token": ...}. The kind alone decides which member table applies to the rest of the object.
  static const json::Union<C> form = json::Union<C>::internal(
      "Credentials", "kind",
      {
          json::variant<C, VaultToken>(kCredentialsKinds[0], "VaultToken", vault_token),
          json::variant<C, VaultAppRole>(kCredentialsKinds[1], "VaultAppRole", vault_app_role),
          json::variant<C, AwsAccessKey>(kCredentialsKinds[2], "AwsAccessKey", aws_access_key),
          json::variant<C, AzureClientSecret>(kCredentialsKinds[3], "AzureClientSecret",
                                              azure_client_secret),
          json::variant<C, GoogleServiceAccount>(kCredentialsKinds[4], "GoogleServiceAccount",
                                                 google_service_account),
      });
  return form;
}

constexpr std::string_view kRedacted = "[redacted]";

// The found-value part of "invalid type: {found}, expected {...}" with its value taken out.
std::string redact_found(std::string_view found) {
  struct Quoting {
    std::string_view prefix;
    std::string_view open;
    std::string_view close;
  };
  // The kinds whose description carries the value itself (see json::Unexpected::describe).
  constexpr Quoting kQuoting[] = {
      {"string ", "\"", "\""},
      {"integer ", "`", "`"},
      {"floating point ", "`", "`"},
  };
  // The first matching prefix decides, and the whole remainder is dropped rather than edited, so
  // quotes inside the value cannot let part of it through. For example, string "a"b" becomes
  // string "[redacted]", and integer `42` becomes integer `[redacted]`.
  for (const auto& q : kQuoting) {
    if (found.starts_with(q.prefix)) {
      std::string out(q.prefix);
      out += q.open;
      out += kRedacted;
      out += q.close;
      return out;
    }
  }
  // Other descriptions pass unchanged, since by the table above they name a kind of value and do
  // not quote it.
  return std::string(found);
}

}  // namespace

std::span<const std::string_view> vault_auth_method_words() {
  return kVaultAuthMethods;
}
std::span<const std::string_view> credentials_kinds() {
  return kCredentialsKinds;
}
std::span<const std::string_view> vault_member_names() {
  return kVaultMembers;
}

std::string_view word(VaultAuthMethod method) {
  return vault_auth_method_form().word(method);
}
// A plain cast from the variant's index, so the alternatives of ConnectionSettings must stand in
// the order of the SecretManager enum values. Reordering either one would silently report the
// wrong provider.
vars::value::SecretManager provider(const ConnectionSettings& settings) {
  return static_cast<vars::value::SecretManager>(settings.index());
}
std::string_view kind_word(const Credentials& credentials) {
  return kCredentialsKinds[credentials.index()];
}

// Works on the finished message text, so it depends on the exact wording of the JSON failures.
// Three openings are known: "unknown variant `", "invalid type: " and "invalid value: ". The
// expected part after the found value is kept, so the message still tells what was wanted.
json::Error redact_found_values(const json::Error& error) {
  const std::string_view text = error.text();
  // Expected parts never hold ", expected " themselves, so the last one ends the found part even
  // when the found value contains those characters.
  constexpr std::string_view kExpected = ", expected ";
  constexpr std::string_view kVariant = "unknown variant `";
  std::string out;
  if (text.starts_with(kVariant)) {
    // Searching from the right skips look-alikes inside the value. The match begins at the closing
    // backtick, which therefore stays in the kept tail: unknown variant `abc`, expected `x`
    // becomes unknown variant `[redacted]`, expected `x`.
    std::size_t end = text.rfind("`, expected ");
    // The opening text is 17 characters long. A match at 16 would be the opening backtick itself
    // and not a closing one, so it counts as not found and the wording for an empty variant list
    // is tried.
    if (end == std::string_view::npos || end < kVariant.size()) {
      end = text.rfind("`, there are no variants");
    }
    if (end != std::string_view::npos && end >= kVariant.size()) {
      out = std::string(kVariant) + std::string(kRedacted) + std::string(text.substr(end));
    }
  } else {
    for (std::string_view prefix :
         {std::string_view("invalid type: "), std::string_view("invalid value: ")}) {
      if (!text.starts_with(prefix)) continue;
      const std::size_t end = text.rfind(kExpected);
      // A separator that starts inside the prefix would make the unsigned length below wrap
      // around, so such a text is left alone.
      if (end == std::string_view::npos || end < prefix.size()) break;
      // For "invalid type: integer `42`, expected a string" the prefix is 14 long and end is 26,
      // so the 12 characters between them go to redact_found and the rest is appended as it was.
      out = std::string(prefix) + redact_found(text.substr(prefix.size(), end - prefix.size())) +
            std::string(text.substr(end));
      break;
    }
  }
  // An empty result means that no known wording matched, and the original error goes back with its
  // text and position intact.
  if (out.empty()) return error;
  json::Error redacted(std::move(out));
  // The new error is made from text alone, so the position has to be carried over by hand. It is
  // copied only if there is one, because an error without a place can still receive it later.
  if (error.has_position()) redacted.set_position(error.line(), error.column());
  return redacted;
}

bool read_form(json::Reader& r, VaultAuthMethod& out) {
  // Buffered content would take a word's index here, as it does for other words; the sign-in
  // method is refused as a number in every reader.
  if (r.source() == json::Source::content && r.peek() == json::Token::number) {
    return r.fail_invalid_type("string or map");
  }
  return vault_auth_method_form().read(r, out);
}
void write_form(json::Writer& w, VaultAuthMethod v) {
  vault_auth_method_form().write(w, v);
}

bool read_form(json::Reader& r, ConnectionSettings& out) {
  return connection_settings_form().read(r, out);
}
void write_form(json::Writer& w, const ConnectionSettings& v) {
  connection_settings_form().write(w, v);
}

bool read_form(json::Reader& r, Connection& out) {
  return connection_form().read(r, out);
}
void write_form(json::Writer& w, const Connection& v) {
  connection_form().write(w, v);
}

void write_form(json::Writer& w, const ConnectionItem& v) {
  connection_item_form().write(w, v);
}

bool read_form(json::Reader& r, Credentials& out) {
  // A mistyped member can make the failure quote what was found, and here that may be a token or a
  // client secret. The error is therefore taken out of the reader, redacted and put back before
  // any caller sees it.
  if (credentials_form().read(r, out)) return true;
  // Without a recorded failure there is no error to take and rewrite, so the plain false is passed
  // on.
  if (!r.failed()) return false;
  // The failure already has its place, or takes it from the container that closes next.
  return r.fail_deferred(redact_found_values(r.take_error()));
}
void write_form(json::Writer& w, const Credentials& v) {
  credentials_form().write(w, v);
}

}  // namespace api_core::model::secret_manager
