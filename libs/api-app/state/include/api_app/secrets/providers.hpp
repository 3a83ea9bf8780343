#pragma once
// The clients of the external secret managers (HashiCorp Vault, AWS Secrets Manager, Azure Key
// Vault, Google Secret Manager) and what they share: the checks of a connection's settings and
// credentials, the request helpers, the failure of a call, the App's cache of fetched values, and
// the secret source through which one send sees what was fetched.
//
// A provider is built for one read or one connection test and dropped afterwards: it signs in
// anew every time and keeps no token. Every request goes through the App's transport for secret
// managers, answers are read in memory up to 1 MiB, and redirects are never followed, so a
// credential is sent only to the address the user typed. Plain http is taken only for a loopback
// host (a local development server); anything else must use https.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "api_core/model/secret_manager.hpp"
#include "api_core/time.hpp"
#include "api_core/url.hpp"
#include "api_core/vars/store.hpp"
#include "api_core/vars/value.hpp"
#include "api_runtime/executor.hpp"

namespace api_runtime {
class Mutex;
}
namespace api_engine::transport {
class Transport;
struct Outbound;
}  // namespace api_engine::transport

namespace api_app::secrets::providers {

using api_core::model::secret_manager::ConnectionSettings;
using api_core::model::secret_manager::Credentials;
using api_core::vars::value::SecretManager;
using api_core::vars::value::SecretReference;
using Transport = std::shared_ptr<const api_engine::transport::Transport>;

// The time limit of a read for a send and of a connection test.
inline constexpr std::chrono::seconds kCallLimit{10};
// The most bytes of an answer read from a manager.
inline constexpr std::uint64_t kAnswerCap = 1'048'576;

// --- the failure of a call -----------------------------------------------------------------

class ProviderError {
 public:
  enum class Kind : std::uint8_t {
    unreachable,  // "Couldn't reach {provider}: {detail}"
    timed_out,    // "{provider} didn't answer within {limit} s"
    refused,      // "{provider} refused the credentials: {detail}"
    not_found,    // "{provider} has no secret at {path}"
    no_field,     // "The secret at {path} has no field {field}"
    status,       // "{provider} answered HTTP {status}: {detail}"
    unreadable,   // "{provider} answered with something Quenlade can't read: {detail}"
    invalid,      // the message as it stands
  };

  static ProviderError unreachable(SecretManager provider, std::string detail);
  static ProviderError timed_out(std::chrono::nanoseconds limit, SecretManager provider);
  static ProviderError refused(SecretManager provider, std::string detail);
  static ProviderError not_found(SecretManager provider, std::string path);
  static ProviderError no_field(std::string path, std::string field);
  static ProviderError status(SecretManager provider, std::uint16_t status, std::string detail);
  static ProviderError unreadable(SecretManager provider, std::string detail);
  static ProviderError invalid(std::string message);

  Kind kind() const { return kind_; }
  SecretManager provider() const { return provider_; }
  // The detail, the path (not_found, no_field) or the message (invalid).
  const std::string& detail() const { return detail_; }
  const std::string& field() const { return field_; }
  std::uint16_t http_status() const { return status_; }
  std::chrono::nanoseconds limit() const { return limit_; }

  // The display text.
  std::string message() const;

  friend bool operator==(const ProviderError&, const ProviderError&) = default;

 private:
  ProviderError(Kind kind, SecretManager provider) : kind_(kind), provider_(provider) {}

  Kind kind_;
  SecretManager provider_;
  std::string detail_;
  std::string field_;
  std::uint16_t status_ = 0;
  std::chrono::nanoseconds limit_{0};
};

// A limit in seconds as a plain decimal without trailing zeros: 10 s "10", 2.5 s "2.5".
std::string seconds_text(std::chrono::nanoseconds limit);

template <class T>
using Call = api_runtime::Future<std::expected<T, ProviderError>>;

// --- one connected manager -----------------------------------------------------------------

class SecretProvider : public std::enable_shared_from_this<SecretProvider> {
 public:
  virtual ~SecretProvider() = default;

  virtual SecretManager kind() const = 0;
  // The secret's text, its field when the reference names one.
  virtual Call<std::string> read(SecretReference reference) const = 0;
  // Proves that the settings and credentials work; reads no secret.
  virtual Call<void> sign_in() const = 0;

  // The same, bounded by `limit` on the task's clock: past it the call is abandoned, its request
  // with it, and the answer is timed_out. A call that completes in the same wake-up as the
  // deadline counts as completed. The provider stays alive until the call is over.
  Call<std::string> read_within(SecretReference reference, std::chrono::nanoseconds limit) const;
  Call<void> sign_in_within(std::chrono::nanoseconds limit) const;
};

using Provider = std::shared_ptr<const SecretProvider>;

// --- settings and credentials --------------------------------------------------------------

// Every text trimmed of Unicode white space around it; an optional text left empty becomes
// absent. The Vault method is kept.
ConnectionSettings tidied(ConnectionSettings settings);
// The first problem of tidied settings, as a sentence for the user; none when they are usable.
std::optional<std::string> problem(const ConnectionSettings& settings);
// Whether these are the credentials the settings sign in with.
bool accepts(const ConnectionSettings& settings, const Credentials& credentials);
// The label of the first required credential that is empty after trimming.
std::optional<std::string_view> missing(const Credentials& credentials);

// The client for a connection; invalid when the credentials are not of the settings' kind.
std::expected<Provider, ProviderError> provider(ConnectionSettings settings,
                                                Credentials credentials, Transport transport);

// --- request helpers -----------------------------------------------------------------------

// A URL typed for a connection: WHATWG parsing, scheme https, or http to a loopback host only
// (127.0.0.0/8, [::1], localhost), and a host. Otherwise "Enter the {label} as a URL starting
// with https://.".
std::expected<api_core::url::Url, std::string> web_url(std::string_view label,
                                                       std::string_view text);

// Sets (replacing every entry of that name, compared case-insensitively) a header of `request`;
// invalid "The {} header can't hold the value the connection gives it" when the name is not a
// token or the value holds control characters.
std::expected<void, ProviderError> set(api_engine::transport::Outbound& request,
                                       std::string_view name, std::string_view value);

// An application/x-www-form-urlencoded body, a space as %20.
std::string form(const std::vector<std::pair<std::string, std::string>>& pairs);

// `url` with a last empty path segment dropped and `segments` appended, each encoded as one
// path segment ("/" inside it escaped; a segment of exactly "." or ".." skipped). Invalid
// "{url} can't take a path" when the URL has no hierarchical path.
std::expected<api_core::url::Url, ProviderError> with_segments(
    api_core::url::Url url, const std::vector<std::string>& segments);

// A request to `url` with the options every manager call uses: no redirects, the answer in
// memory and capped.
api_engine::transport::Outbound request(std::string method, api_core::url::Url url);

// An answer: its status and its JSON value (null for a body of white space only). The value is
// kept as compact JSON text so that this header stays free of the JSON library.
struct Answer {
  std::uint16_t status = 0;
  std::string json;  // compact JSON text, "null" for an empty body
};

// Sends and reads: a transport failure is unreachable, a body that is not JSON unreadable
// "HTTP {} with a body that is not JSON".
Call<Answer> exchange(api_engine::transport::Outbound request, Transport transport,
                      SecretManager provider);
// The answer of a response already received, as `exchange` reads it (for the fuzz targets).
std::expected<Answer, ProviderError> read_answer(std::uint16_t status, std::string_view body,
                                                 SecretManager provider);

// What the clients that answer errors as JSON objects share. The detail of an error answer: the
// text at the pointer `first` when that finds a text ("HTTP {status}" when it finds anything
// else), else the text at `second`, else "HTTP {status}".
std::string pointer_detail(const Answer& answer, std::string_view first, std::string_view second);
// The detail of a refused token request: "error_description", else "error", when it is a text
// (its first line only when `first_line`), else "HTTP {status}".
std::string token_refusal(const Answer& answer, bool first_line);
// 401 and 403 refused, 404 not found at `path`, any other status as it stands.
ProviderError by_status(SecretManager provider, std::uint16_t status, std::string detail,
                        std::string_view path);

// The reference's field of a secret's text, or the whole text when it names none.
std::expected<std::string, ProviderError> pick(std::string text, const SecretReference& reference);

// "quenlade-connection-test-{uuid}": a secret name that cannot exist.
std::string test_secret_name();

// --- the value cache -----------------------------------------------------------------------

// One per App: the transport of every manager request and the values fetched in the last
// 60 seconds. `now` is the monotonic clock the cache measures with (tests move it).
class Managers {
 public:
  using Now = std::function<std::chrono::steady_clock::time_point()>;

  explicit Managers(Transport transport, Now now = nullptr);

  const Transport& transport() const { return transport_; }

  void keep(std::string key, std::string value);
  // Sweeps entries kept 60 whole seconds ago or longer, then answers the value under `key`.
  std::optional<std::string> cached(std::string_view key);
  void forget();
  // Entries now held (for tests).
  std::size_t size() const;

  // The lock that makes the changes of one workspace's connection list wait for each other.
  std::shared_ptr<const api_runtime::Mutex> list_lock(std::string_view workspace);

 private:
  Transport transport_;
  Now now_;
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<const api_runtime::Mutex>, std::less<>> locks_;
  std::map<std::string, std::pair<std::chrono::steady_clock::time_point, std::string>, std::less<>>
      values_;
};

// The values fetched for one send, in front of the App's secret store.
class Fetched final : public api_core::vars::store::SecretSource {
 public:
  explicit Fetched(std::shared_ptr<const api_core::vars::store::SecretSource> inner)
      : inner_(std::move(inner)) {}

  api_core::vars::store::SecretRead read_secret(std::string_view key) const override;

  void put(std::string key, std::string value) { values_[std::move(key)] = std::move(value); }
  const std::map<std::string, std::string, std::less<>>& values() const { return values_; }

 private:
  std::map<std::string, std::string, std::less<>> values_;
  std::shared_ptr<const api_core::vars::store::SecretSource> inner_;
};

// --- the four clients ----------------------------------------------------------------------

namespace aws {

using Clock = std::function<api_core::time::OffsetDateTime()>;

class SecretsManager final : public SecretProvider {
 public:
  // The endpoint, or https://secretsmanager.{region}.amazonaws.com.
  static std::expected<std::shared_ptr<SecretsManager>, ProviderError> create(
      std::string region, std::optional<std::string> endpoint,
      api_core::model::secret_manager::AwsAccessKey key, Transport transport,
      Clock clock = nullptr);

  SecretManager kind() const override { return SecretManager::aws_secrets_manager; }
  Call<std::string> read(SecretReference reference) const override;
  Call<void> sign_in() const override;

  // One GetSecretValue call with `body` (compact JSON text of an object).
  Call<Answer> get_secret_value(std::string body) const;
  const api_core::url::Url& endpoint() const { return endpoint_; }

  SecretsManager(std::string region, api_core::url::Url endpoint,
                 api_core::model::secret_manager::AwsAccessKey key, Transport transport,
                 Clock clock);

 private:
  std::string region_;
  api_core::url::Url endpoint_;
  api_core::model::secret_manager::AwsAccessKey key_;
  Transport transport_;
  Clock clock_;
};

// The GetSecretValue body of a reference: "SecretId", then "VersionId" for a version that reads
// as a UUID or "VersionStage" for any other.
std::string request_body(const SecretReference& reference);
// Signs `request` in place (SigV4, headers form).
std::expected<void, ProviderError> sign(api_engine::transport::Outbound& request,
                                        const api_core::model::secret_manager::AwsAccessKey& key,
                                        std::string_view region, std::string_view service,
                                        const api_core::time::OffsetDateTime& at);
// The secret of a successful answer, before the field is picked.
std::expected<std::string, ProviderError> secret_of(const Answer& answer, std::string_view path);
ProviderError failure(const Answer& answer, std::string_view path);

}  // namespace aws

namespace azure {

class KeyVault final : public SecretProvider {
 public:
  static std::expected<std::shared_ptr<KeyVault>, ProviderError> create(
      std::string vault, std::string tenant, std::optional<std::string> authority,
      std::string client_id, std::string client_secret, Transport transport);

  SecretManager kind() const override { return SecretManager::azure_key_vault; }
  Call<std::string> read(SecretReference reference) const override;
  Call<void> sign_in() const override;

  Call<std::string> token() const;
  Call<Answer> get(std::string token, std::string name, std::optional<std::string> version) const;
  const api_core::url::Url& token_url() const { return token_url_; }
  std::expected<api_core::url::Url, ProviderError> secret_url(
      const std::string& name, const std::optional<std::string>& version) const;

  KeyVault(api_core::url::Url token_url, api_core::url::Url vault, std::string client_id,
           std::string client_secret, Transport transport);

 private:
  api_core::url::Url token_url_;
  api_core::url::Url vault_;
  std::string client_id_;
  std::string client_secret_;
  Transport transport_;
};

// The access token of a token answer, or refused with the first line of its error.
std::expected<std::string, ProviderError> token_of(const Answer& answer);
ProviderError failure(const Answer& answer, std::string_view path);

}  // namespace azure

namespace vault {

struct Token {
  std::string token;
};
struct AppRole {
  std::string role_id;
  std::string secret_id;
};
using Auth = std::variant<Token, AppRole>;

class Vault final : public SecretProvider {
 public:
  static std::expected<std::shared_ptr<Vault>, ProviderError> create(
      std::string address, std::optional<std::string> space, Auth auth, Transport transport);

  SecretManager kind() const override { return SecretManager::vault; }
  Call<std::string> read(SecretReference reference) const override;
  Call<void> sign_in() const override;

  std::expected<api_engine::transport::Outbound, ProviderError> call(
      std::string method, const std::vector<std::string>& segments) const;
  Call<std::string> token() const;

  Vault(api_core::url::Url address, std::optional<std::string> space, Auth auth,
        Transport transport);

 private:
  api_core::url::Url address_;
  std::optional<std::string> namespace_;
  Auth auth_;
  Transport transport_;
};

// The mount and the segments inside it of a reference's path, or the invalid mount sentence.
std::expected<std::pair<std::string, std::vector<std::string>>, ProviderError> split_path(
    std::string_view path);
// The secret of a successful KV version 2 read, before the field is picked.
std::expected<std::string, ProviderError> secret_of(const Answer& answer, std::string_view mount);
ProviderError failure(const Answer& answer, std::string_view path);

}  // namespace vault

namespace google {

// The members of a service-account key file this client uses.
struct Key {
  std::string client_email;
  std::string private_key;
  std::optional<std::string> private_key_id;
  std::optional<std::string> token_uri;
};
// Any failure: "The service account key is not a JSON key file with client_email and
// private_key".
std::expected<Key, ProviderError> read_key(std::string_view text);

class SecretManager final : public SecretProvider {
 public:
  using Clock = std::function<api_core::time::OffsetDateTime()>;

  static std::expected<std::shared_ptr<SecretManager>, ProviderError> create(
      std::string project, std::optional<std::string> endpoint, std::string_view key,
      Transport transport, Clock clock = nullptr);

  providers::SecretManager kind() const override {
    return providers::SecretManager::google_secret_manager;
  }
  Call<std::string> read(SecretReference reference) const override;
  Call<void> sign_in() const override;

  std::expected<std::string, ProviderError> assertion() const;
  Call<std::string> token() const;
  Call<Answer> access(std::string token, std::string name, std::string version) const;
  const api_core::url::Url& token_url() const { return token_url_; }

  SecretManager(std::string project, api_core::url::Url endpoint, api_core::url::Url token_url,
                Key key, Transport transport, Clock clock);

 private:
  std::string project_;
  api_core::url::Url endpoint_;
  api_core::url::Url token_url_;
  Key key_;
  Transport transport_;
  Clock clock_;
};

std::expected<std::string, ProviderError> token_of(const Answer& answer);
std::expected<std::string, ProviderError> secret_of(const Answer& answer, std::string_view path);
ProviderError failure(const Answer& answer, std::string_view path);

}  // namespace google

}  // namespace api_app::secrets::providers
