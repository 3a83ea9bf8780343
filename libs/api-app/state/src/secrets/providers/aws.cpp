// AWS Secrets Manager: one SigV4-signed GetSecretValue call over the service's JSON protocol.

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "api_app/secrets/providers.hpp"
#include "api_core/base64.hpp"
#include "api_core/text.hpp"
#include "api_core/uuid.hpp"
#include "api_engine/sigv4.hpp"
#include "api_engine/transport.hpp"

namespace api_app::secrets::providers::aws {

namespace {

constexpr std::string_view kService = "secretsmanager";
constexpr SecretManager kAws = SecretManager::aws_secrets_manager;

// The part of an error type after its last "#".
std::string bare_type(const nlohmann::json& value) {
  // A body that was not JSON arrives as a discarded value and yields an empty type, which failure
  // treats as no type given.
  if (!value.is_object()) return {};
  const auto found = value.find("__type");
  if (found == value.end() || !found->is_string()) return {};
  const std::string& text = found->get_ref<const std::string&>();
  const auto hash = text.rfind('#');
  return hash == std::string::npos ? text : text.substr(hash + 1);
}

// Exceptions are off, so a malformed body, such as a proxy's HTML page, gives a value for which
// is_object() is false; the code that uses it tests that instead of catching.
nlohmann::json parsed(const Answer& answer) {
  return nlohmann::json::parse(answer.json, nullptr, false);
}

bool success(std::uint16_t status) { return status >= 200 && status <= 299; }

}  // namespace

std::string request_body(const SecretReference& reference) {
  nlohmann::json body = {{"SecretId", reference.path}};
  if (reference.version) {
    // A version that parses as a UUID is sent as an id, anything else as a staging label:
    // `AWSPREVIOUS` goes out as VersionStage. With no version neither field is sent, and the
    // service picks its current one.
    body[api_core::uuid::Uuid::parse(*reference.version) ? "VersionId" : "VersionStage"] =
        *reference.version;
  }
  // Invalid UTF-8 in the path or version is replaced with U+FFFD; the default handler would throw.
  return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Signs the request as it stands and then adds the resulting headers to it. Method, URL, headers
// and body must be final by now, because changing a signed part afterwards makes the signature
// fail.
std::expected<void, ProviderError> sign(api_engine::transport::Outbound& request,
                                        const api_core::model::secret_manager::AwsAccessKey& key,
                                        std::string_view region, std::string_view service,
                                        const api_core::time::OffsetDateTime& at) {
  api_engine::sigv4::SigningInput input;
  input.time = at;
  input.method = request.method;
  input.path = request.url.path();
  const std::string query = request.url.query().value_or("");
  input.query = query;
  // SigV4 requires the host among the signed headers, so it is supplied from the request's
  // authority.
  input.headers.emplace_back("Host", request.authority());
  for (const auto& header : request.headers) input.headers.push_back(header);
  input.body = request.body;
  input.access_key = key.access_key_id;
  input.secret_key = key.secret_access_key;
  // Temporary credentials carry a session token, and AWS rejects their signatures without it;
  // long-lived keys have none.
  if (key.session_token) input.session_token = *key.session_token;
  input.region = region;
  input.service = service;
  // These two settings suit services other than S3, which wants the path left unnormalised and the
  // content hash sent as a header.
  input.normalize_path = true;
  input.content_sha256_header = false;
  const api_engine::sigv4::Signed signature = api_engine::sigv4::sign(input);
  for (const auto& [name, value] : signature.headers) {
    // An error can leave some of the signature headers already set, so a request that failed here
    // must not be sent.
    if (auto done = set(request, name, value); !done) return done;
  }
  return {};
}

// Prefers SecretString and returns it unchanged, even when empty. Any answer that yields no text
// becomes an unreadable error.
std::expected<std::string, ProviderError> secret_of(const Answer& answer, std::string_view path) {
  const nlohmann::json value = parsed(answer);
  if (value.is_object()) {
    if (const auto text = value.find("SecretString"); text != value.end() && text->is_string()) {
      return text->get<std::string>();
    }
    if (const auto binary = value.find("SecretBinary");
        binary != value.end() && binary->is_string()) {
      auto bytes = api_core::base64::decode(binary->get_ref<const std::string&>());
      // Binary secrets are accepted if they decode to text: `aGk=` gives "hi", while `/w==`
      // decodes to the byte 0xFF, which is not UTF-8, and is refused. Bad base64 ends in the same
      // error.
      if (!bytes || !api_core::text::is_valid_utf8(*bytes)) {
        return std::unexpected(
            ProviderError::unreadable(kAws, fmt::format("the secret {} is binary, not text", path)));
      }
      return std::move(*bytes);
    }
  }
  return std::unexpected(
      ProviderError::unreadable(kAws, "the answer has neither SecretString nor SecretBinary"));
}

// Builds the detail text first, then chooses the kind of error: not found, refused, or a plain
// status. The error type is consulted before the HTTP status.
ProviderError failure(const Answer& answer, std::string_view path) {
  const nlohmann::json value = parsed(answer);
  const std::string type = bare_type(value);
  std::string message;
  if (value.is_object()) {
    // The message key occurs in both capitalisations; the lower-case one wins if both hold
    // strings.
    if (const auto m = value.find("message"); m != value.end() && m->is_string()) {
      message = m->get<std::string>();
    } else if (const auto big = value.find("Message"); big != value.end() && big->is_string()) {
      message = big->get<std::string>();
    }
  }
  std::string detail;
  if (!type.empty()) {
    // Type and message give "AccessDeniedException: no access"; either one alone is used as it is,
    // and a 502 with an HTML body falls through to "HTTP 502".
    detail = message.empty() ? type : fmt::format("{}: {}", type, message);
  } else if (!message.empty()) {
    detail = message;
  } else {
    detail = fmt::format("HTTP {}", answer.status);
  }
  if (type == "ResourceNotFoundException") return ProviderError::not_found(kAws, std::string(path));
  static constexpr std::string_view kRefusals[] = {
      "IncompleteSignature",        "AccessDeniedException",     "ExpiredTokenException",
      "InvalidSignatureException",  "MissingAuthenticationToken", "UnrecognizedClientException"};
  // Matching by name catches refusals sent with status 400, which the status test below would
  // miss.
  for (const std::string_view refusal : kRefusals) {
    if (type == refusal) return ProviderError::refused(kAws, std::move(detail));
  }
  if (answer.status == 401 || answer.status == 403) {
    return ProviderError::refused(kAws, std::move(detail));
  }
  return ProviderError::status(kAws, answer.status, std::move(detail));
}

SecretsManager::SecretsManager(std::string region, api_core::url::Url endpoint,
                               api_core::model::secret_manager::AwsAccessKey key,
                               Transport transport, Clock clock)
    : region_(std::move(region)),
      endpoint_(std::move(endpoint)),
      key_(std::move(key)),
      transport_(std::move(transport)),
      clock_(std::move(clock)) {
  // An empty clock is replaced once here, so get_secret_value can call it without a check. AWS
  // rejects signatures whose time is too far from its own.
  if (!clock_) clock_ = [] { return api_core::time::OffsetDateTime::now_utc(); };
}

// A given endpoint changes only where requests go. The region is still what gets signed, so it
// must be the one that endpoint expects.
std::expected<std::shared_ptr<SecretsManager>, ProviderError> SecretsManager::create(
    std::string region, std::optional<std::string> endpoint,
    api_core::model::secret_manager::AwsAccessKey key, Transport transport, Clock clock) {
  const std::string text =
      endpoint ? *endpoint : fmt::format("https://{}.{}.amazonaws.com", kService, region);
  auto url = web_url("endpoint", text);
  if (!url) return std::unexpected(ProviderError::invalid(std::move(url.error())));
  return std::make_shared<SecretsManager>(std::move(region), std::move(*url), std::move(key),
                                          std::move(transport), std::move(clock));
}

// Sends one signed request and returns the answer whatever its HTTP status, leaving read and
// sign_in to judge it. The body is taken by value so that the coroutine owns it.
Call<Answer> SecretsManager::get_secret_value(std::string body) const {
  api_engine::transport::Outbound out = request("POST", endpoint_);
  if (auto done = set(out, "Content-Type", "application/x-amz-json-1.1"); !done)
    co_return std::unexpected(std::move(done.error()));
  if (auto done = set(out, "X-Amz-Target", "secretsmanager.GetSecretValue"); !done)
    co_return std::unexpected(std::move(done.error()));
  out.body.assign(body.begin(), body.end());
  // Signed last, since the signature covers the headers and body set above. The clock is read per
  // call, giving each request its own timestamp.
  if (auto done = sign(out, key_, region_, kService, clock_()); !done)
    co_return std::unexpected(std::move(done.error()));
  auto exchanging = exchange(std::move(out), transport_, kAws);
  co_return co_await std::move(exchanging);
}

// The reference is held by value because it is needed again after the await, for error texts and
// for pick.
Call<std::string> SecretsManager::read(SecretReference reference) const {
  auto calling = get_secret_value(request_body(reference));
  auto answer = co_await std::move(calling);
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  if (!success(answer->status)) co_return std::unexpected(failure(*answer, reference.path));
  auto secret = secret_of(*answer, reference.path);
  if (!secret) co_return std::unexpected(std::move(secret.error()));
  co_return pick(std::move(*secret), reference);
}

// Tests the credentials by requesting a secret that need not exist. If it does exist, the content
// is ignored.
Call<void> SecretsManager::sign_in() const {
  const std::string name = test_secret_name();
  const nlohmann::json body = {{"SecretId", name}};
  auto calling = get_secret_value(body.dump());
  auto answer = co_await std::move(calling);
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  if (success(answer->status)) co_return std::expected<void, ProviderError>{};
  // The type is examined before failure() is called, because failure() would report both of the
  // accepted cases as errors.
  const std::string type = bare_type(parsed(*answer));
  // Either answer proves the signature was accepted: the secret is missing, or this key may not
  // read it.
  if (type == "ResourceNotFoundException" || type == "AccessDeniedException")
    co_return std::expected<void, ProviderError>{};
  co_return std::unexpected(failure(*answer, name));
}

}  // namespace api_app::secrets::providers::aws
