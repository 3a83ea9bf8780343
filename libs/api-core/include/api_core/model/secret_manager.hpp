#pragma once
// The two halves of a connection to an external secret manager (HashiCorp Vault, AWS Secrets
// Manager, Azure Key Vault, Google Secret Manager), kept apart on purpose:
//
//   ConnectionSettings  where the manager is and how to sign in; nothing secret. Stored with the
//                       device's list of connections (`Connection`) and shown to the front end.
//   Credentials         the sign-in secrets. Kept only in the secret store, as compact JSON text,
//                       one per connection; never in the connection list.
//
// These are plain records: nothing here talks to a manager, and the readers check the JSON form
// only (whether an address or region is usable is for the code that connects). The readers also
// do not check that a connection's credentials fit its manager.
//
// JSON forms. Both unions are internally tagged: one object holding the tag ("provider" for
// settings, "kind" for credentials) beside the variant's members, or an array whose first element
// is the tag and whose other elements are the members in declaration order. Members of other
// names are skipped, including those of another variant. An optional member is none when absent
// or null in an object and is written as null, never left out; in the array form every position
// must be present (null allowed for the optional ones). Writers put the tag first, then the
// members in declaration order.
//
// Failures met while reading credentials never quote what was found: a secret typed into the
// wrong place would otherwise travel on inside an error text. Such a failure names the kind of
// value only and shows "[redacted]" where the value stood, for example
// "invalid type: string \"[redacted]\", expected internally tagged enum Credentials". There is
// deliberately no text form or printer of credentials.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "api_core/json/reader.hpp"
#include "api_core/json/writer.hpp"
#include "api_core/uuid.hpp"
#include "api_core/vars/value.hpp"

namespace api_core::model::secret_manager {

// --- connection settings -------------------------------------------------------------------

// How the application signs in to Vault: "token" or "app_role".
enum class VaultAuthMethod : std::uint8_t { token, app_role };

struct Vault {
  std::string address;
  // `namespace` in JSON.
  std::optional<std::string> namespace_;
  VaultAuthMethod method = VaultAuthMethod::token;
  friend bool operator==(const Vault&, const Vault&) = default;
};

struct AwsSecretsManager {
  std::string region;  // such as eu-west-1
  // Used instead of the region's own endpoint.
  std::optional<std::string> endpoint;
  friend bool operator==(const AwsSecretsManager&, const AwsSecretsManager&) = default;
};

struct AzureKeyVault {
  std::string vault;  // the key vault's URL
  std::string tenant;
  std::optional<std::string> authority;
  friend bool operator==(const AzureKeyVault&, const AzureKeyVault&) = default;
};

struct GoogleSecretManager {
  std::string project;
  // Used instead of the service's own endpoint.
  std::optional<std::string> endpoint;
  friend bool operator==(const GoogleSecretManager&, const GoogleSecretManager&) = default;
};

// Tagged by "provider" with the words of vars::value::SecretManager, in the same order: "vault",
// "aws_secrets_manager", "azure_key_vault", "google_secret_manager".
struct ConnectionSettings
    : std::variant<Vault, AwsSecretsManager, AzureKeyVault, GoogleSecretManager> {
  using variant::variant;
};

// A connection saved on this device. Its name is what secret references name.
struct Connection {
  uuid::Uuid id;
  std::string name;
  ConnectionSettings settings;
  friend bool operator==(const Connection&, const Connection&) = default;
};

// An entry of the connection list answered to the front end: a connection and whether this
// device holds credentials for it. Written only.
struct ConnectionItem {
  uuid::Uuid id;
  std::string name;
  ConnectionSettings settings;
  bool has_credentials = false;
  friend bool operator==(const ConnectionItem&, const ConnectionItem&) = default;
};

// --- credentials ---------------------------------------------------------------------------

struct VaultToken {
  std::string token;  // secret
  friend bool operator==(const VaultToken&, const VaultToken&) = default;
};

struct VaultAppRole {
  std::string role_id;
  std::string secret_id;  // secret
  friend bool operator==(const VaultAppRole&, const VaultAppRole&) = default;
};

struct AwsAccessKey {
  std::string access_key_id;
  std::string secret_access_key;             // secret
  std::optional<std::string> session_token;  // secret
  friend bool operator==(const AwsAccessKey&, const AwsAccessKey&) = default;
};

struct AzureClientSecret {
  std::string client_id;
  std::string client_secret;  // secret
  friend bool operator==(const AzureClientSecret&, const AzureClientSecret&) = default;
};

struct GoogleServiceAccount {
  // The service account's whole JSON key document, as one text. Secret.
  std::string key;
  friend bool operator==(const GoogleServiceAccount&, const GoogleServiceAccount&) = default;
};

// Tagged by "kind": "vault_token", "vault_app_role", "aws_access_key", "azure_client_secret",
// "google_service_account", in this order.
struct Credentials : std::variant<VaultToken, VaultAppRole, AwsAccessKey, AzureClientSecret,
                                  GoogleServiceAccount> {
  using variant::variant;
};

// --- words and member names ----------------------------------------------------------------
// Each list is in the order of the variant's alternatives or the enum's values; the forms below
// are built from the same lists.

std::span<const std::string_view> vault_auth_method_words();
std::span<const std::string_view> credentials_kinds();
// "address", "namespace", "method".
std::span<const std::string_view> vault_member_names();

std::string_view word(VaultAuthMethod method);
// The manager the settings reach; a reference through this connection names the same one.
vars::value::SecretManager provider(const ConnectionSettings& settings);
std::string_view kind_word(const Credentials& credentials);

// A failure text with every value it quotes replaced by "[redacted]", as the credentials readers
// give it. Texts that quote nothing come back unchanged.
json::Error redact_found_values(const json::Error& error);

// --- JSON forms ----------------------------------------------------------------------------

// A word, or an object whose one member is the word and holds null ({} too in buffered content).
// Unlike other words, a number is refused in every reader, buffered content included, with
// "invalid type: ..., expected string or map".
bool read_form(json::Reader& r, VaultAuthMethod& out);
void write_form(json::Writer& w, VaultAuthMethod v);

// "internally tagged enum ConnectionSettings"; variants "struct variant ConnectionSettings::Vault
// with 3 elements" and so on.
bool read_form(json::Reader& r, ConnectionSettings& out);
void write_form(json::Writer& w, const ConnectionSettings& v);

// "struct Connection" {"id", "name", "settings"}, all required.
bool read_form(json::Reader& r, Connection& out);
void write_form(json::Writer& w, const Connection& v);

// {"id", "name", "settings", "has_credentials"}.
void write_form(json::Writer& w, const ConnectionItem& v);

// "internally tagged enum Credentials"; variants "struct variant Credentials::VaultToken with 1
// element" and so on. Failures redacted as described above.
bool read_form(json::Reader& r, Credentials& out);
void write_form(json::Writer& w, const Credentials& v);

}  // namespace api_core::model::secret_manager
