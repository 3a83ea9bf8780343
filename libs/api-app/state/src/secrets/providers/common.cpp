// What the four secret-manager clients share: the failure texts, the settings and credentials
// checks, the request helpers, the time-limited calls, the value cache and the send's source.

#include <algorithm>
#include <cstdio>
#include <variant>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "api_app/secrets/providers.hpp"
#include "api_core/http/body.hpp"
#include "api_core/http/headers.hpp"
#include "api_core/text.hpp"
#include "api_core/uuid.hpp"
#include "api_engine/auth/percent_encode.hpp"
#include "api_engine/transport.hpp"
#include "api_runtime/sync.hpp"
#include "api_runtime/time.hpp"

namespace api_app::secrets::providers {

namespace sm = api_core::model::secret_manager;
using api_core::vars::value::display_name;

// --- ProviderError -------------------------------------------------------------------------

ProviderError ProviderError::unreachable(SecretManager provider, std::string detail) {
  // Each factory fills only the members that message() prints for its kind; the kind decides what
  // detail_ means. Here it is the transport's error text.
  ProviderError e(Kind::unreachable, provider);
  e.detail_ = std::move(detail);
  return e;
}
ProviderError ProviderError::timed_out(std::chrono::nanoseconds limit, SecretManager provider) {
  ProviderError e(Kind::timed_out, provider);
  // The limit is stored as a duration and turned into text only when message() is called.
  e.limit_ = limit;
  return e;
}
ProviderError ProviderError::refused(SecretManager provider, std::string detail) {
  ProviderError e(Kind::refused, provider);
  e.detail_ = std::move(detail);
  return e;
}
ProviderError ProviderError::not_found(SecretManager provider, std::string path) {
  ProviderError e(Kind::not_found, provider);
  // detail_ holds the secret's path for this kind, not an explanation.
  e.detail_ = std::move(path);
  return e;
}
ProviderError ProviderError::no_field(std::string path, std::string field) {
  // The provider given here is not shown to the user: message() names only the path and the field
  // for this kind.
  ProviderError e(Kind::no_field, SecretManager::vault);
  e.detail_ = std::move(path);
  e.field_ = std::move(field);
  return e;
}
ProviderError ProviderError::status(SecretManager provider, std::uint16_t status,
                                    std::string detail) {
  ProviderError e(Kind::status, provider);
  e.status_ = status;
  e.detail_ = std::move(detail);
  return e;
}
ProviderError ProviderError::unreadable(SecretManager provider, std::string detail) {
  ProviderError e(Kind::unreadable, provider);
  e.detail_ = std::move(detail);
  return e;
}
ProviderError ProviderError::invalid(std::string message) {
  // The message is already a whole sentence, which message() returns unchanged, without the
  // provider's name.
  ProviderError e(Kind::invalid, SecretManager::vault);
  e.detail_ = std::move(message);
  return e;
}

// Prints a limit in seconds without trailing zeros: 2 s gives "2", 1500 ms gives "1.5" and 50 ms
// gives "0.05".
std::string seconds_text(std::chrono::nanoseconds limit) {
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(limit);
  const auto nanos = (limit - whole).count();
  if (nanos == 0) return std::to_string(whole.count());
  // Padding to nine digits keeps the leading zeros of the fraction: 50 ms is 50000000 ns, written
  // "050000000" and trimmed to "05". Unpadded it would read as 0.5. The fraction can't become
  // empty, because zero nanoseconds returned above.
  std::string fraction = fmt::format("{:09}", nanos);
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  return fmt::format("{}.{}", whole.count(), fraction);
}

std::string ProviderError::message() const {
  const std::string_view name = display_name(provider_);
  switch (kind_) {
    case Kind::unreachable: return fmt::format("Couldn't reach {}: {}", name, detail_);
    case Kind::timed_out:
      return fmt::format("{} didn't answer within {} s", name, seconds_text(limit_));
    case Kind::refused: return fmt::format("{} refused the credentials: {}", name, detail_);
    case Kind::not_found: return fmt::format("{} has no secret at {}", name, detail_);
    case Kind::no_field: return fmt::format("The secret at {} has no field {}", detail_, field_);
    case Kind::status: return fmt::format("{} answered HTTP {}: {}", name, status_, detail_);
    case Kind::unreadable:
      return fmt::format("{} answered with something Quenlade can't read: {}", name, detail_);
    case Kind::invalid: return detail_;
  }
  // Reached only if kind_ holds a value that no case names.
  return detail_;
}

// --- time-limited calls --------------------------------------------------------------------

namespace {

// Awaits a call under a time limit. keep sits in the coroutine's frame, so the provider whose
// member coroutine is running stays alive until the end, even if the caller drops its own pointer.
template <class T>
Call<T> within(std::shared_ptr<const SecretProvider> keep, Call<T> call,
               std::chrono::nanoseconds limit) {
  const SecretManager kind = keep->kind();
  const auto span = std::chrono::duration_cast<api_runtime::Duration>(limit);
  auto bounded = api_runtime::timeout(span, std::move(call));
  auto done = co_await std::move(bounded);
  // Two layers of result: the outer one fails when the time runs out, the inner one carries the
  // call's own value or ProviderError and is passed on untouched.
  if (!done) co_return std::unexpected(ProviderError::timed_out(limit, kind));
  co_return std::move(*done);
}

}  // namespace

// The limit spans the whole read, sign-in included, not each HTTP exchange. shared_from_this()
// needs the provider to be owned by a shared_ptr and throws std::bad_weak_ptr otherwise; the
// create() functions return one.
Call<std::string> SecretProvider::read_within(SecretReference reference,
                                              std::chrono::nanoseconds limit) const {
  auto call = read(std::move(reference));
  return within<std::string>(shared_from_this(), std::move(call), limit);
}

Call<void> SecretProvider::sign_in_within(std::chrono::nanoseconds limit) const {
  auto call = sign_in();
  return within<void>(shared_from_this(), std::move(call), limit);
}

// --- settings and credentials --------------------------------------------------------------

namespace {

void tidy_text(std::string& text) { text = std::string(api_core::text::trim_white_space(text)); }

// A text of nothing but white space becomes an absent one, so a cleared optional setting falls
// back to the default instead of failing as a bad URL.
void tidy_optional(std::optional<std::string>& text) {
  if (!text) return;
  tidy_text(*text);
  if (text->empty()) text.reset();
}

std::string enter(std::string_view label) { return fmt::format("Enter the {}.", label); }

bool blank(std::string_view text) { return api_core::text::trim_white_space(text).empty(); }

bool loopback_host(const api_core::url::Url& url) {
  const std::string_view host = url.bare_host();
  switch (url.host_kind()) {
    case api_core::url::HostKind::ipv4: return host.starts_with("127.");
    case api_core::url::HostKind::ipv6: return host == "::1";
    case api_core::url::HostKind::domain: return host == "localhost";
    default: return false;
  }
}

}  // namespace

// Trims the text settings and drops blank optional ones. Run it before problem(), which tests for
// emptiness without trimming: a tenant of two spaces would pass there, but is empty after this.
ConnectionSettings tidied(ConnectionSettings settings) {
  std::visit(
      [](auto& s) {
        using S = std::remove_cvref_t<decltype(s)>;
        if constexpr (std::is_same_v<S, sm::Vault>) {
          tidy_text(s.address);
          tidy_optional(s.namespace_);
        } else if constexpr (std::is_same_v<S, sm::AwsSecretsManager>) {
          tidy_text(s.region);
          tidy_optional(s.endpoint);
        } else if constexpr (std::is_same_v<S, sm::AzureKeyVault>) {
          tidy_text(s.vault);
          tidy_text(s.tenant);
          tidy_optional(s.authority);
        } else {
          tidy_text(s.project);
          tidy_optional(s.endpoint);
        }
      },
      static_cast<ConnectionSettings::variant&>(settings));
  return settings;
}

// Gives the first problem as a sentence for the user, or nullopt when the settings can be used.
// Optional addresses are checked only when present.
std::optional<std::string> problem(const ConnectionSettings& settings) {
  auto url_problem = [](std::string_view label,
                        const std::string& text) -> std::optional<std::string> {
    auto parsed = web_url(label, text);
    if (!parsed) return parsed.error();
    return std::nullopt;
  };
  if (const auto* s = std::get_if<sm::Vault>(&settings)) {
    return url_problem("Vault address", s->address);
  }
  if (const auto* s = std::get_if<sm::AwsSecretsManager>(&settings)) {
    // Only lower-case ASCII letters, digits and "-" are taken: "eu-west-1" passes, while
    // "EU-West-1", "eu west" and an empty region do not.
    const bool region_ok =
        !s->region.empty() && std::ranges::all_of(s->region, [](char c) {
          return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
        });
    if (!region_ok) return std::string("Enter an AWS region, such as eu-west-1.");
    if (s->endpoint) return url_problem("endpoint", *s->endpoint);
    return std::nullopt;
  }
  if (const auto* s = std::get_if<sm::AzureKeyVault>(&settings)) {
    // The checks run in a fixed order, so with several bad settings only the first is reported:
    // vault URL, tenant, then authority.
    if (auto p = url_problem("vault URL", s->vault)) return p;
    if (s->tenant.empty()) return enter("tenant ID");
    if (s->authority) return url_problem("authority", *s->authority);
    return std::nullopt;
  }
  const auto& s = std::get<sm::GoogleSecretManager>(settings);
  if (s.project.empty()) return enter("project ID");
  if (s.endpoint) return url_problem("endpoint", *s.endpoint);
  return std::nullopt;
}

// Whether the credentials are of the kind these settings sign in with. For Vault the chosen method
// decides between two kinds; the other managers have one each. provider() depends on this check
// before it unpacks the credentials with std::get, which throws on a mismatch.
bool accepts(const ConnectionSettings& settings, const Credentials& credentials) {
  if (const auto* s = std::get_if<sm::Vault>(&settings)) {
    return s->method == sm::VaultAuthMethod::token
               ? std::holds_alternative<sm::VaultToken>(credentials)
               : std::holds_alternative<sm::VaultAppRole>(credentials);
  }
  if (std::holds_alternative<sm::AwsSecretsManager>(settings))
    return std::holds_alternative<sm::AwsAccessKey>(credentials);
  if (std::holds_alternative<sm::AzureKeyVault>(settings))
    return std::holds_alternative<sm::AzureClientSecret>(credentials);
  return std::holds_alternative<sm::GoogleServiceAccount>(credentials);
}

// Names the first credential that is empty or only white space, or gives nullopt when all are
// filled in. The names are string literals, so the returned view outlives the credentials.
std::optional<std::string_view> missing(const Credentials& credentials) {
  using Found = std::optional<std::string_view>;
  return std::visit(
      [](const auto& c) -> Found {
        using C = std::remove_cvref_t<decltype(c)>;
        if constexpr (std::is_same_v<C, sm::VaultToken>) {
          if (blank(c.token)) return "token";
        } else if constexpr (std::is_same_v<C, sm::VaultAppRole>) {
          if (blank(c.role_id)) return "role ID";
          if (blank(c.secret_id)) return "secret ID";
        } else if constexpr (std::is_same_v<C, sm::AwsAccessKey>) {
          if (blank(c.access_key_id)) return "access key ID";
          if (blank(c.secret_access_key)) return "secret access key";
        } else if constexpr (std::is_same_v<C, sm::AzureClientSecret>) {
          if (blank(c.client_id)) return "client ID";
          if (blank(c.client_secret)) return "client secret";
        } else {
          if (blank(c.key)) return "service account key";
        }
        return std::nullopt;
      },
      static_cast<const Credentials::variant&>(credentials));
}

std::expected<Provider, ProviderError> provider(ConnectionSettings settings,
                                                Credentials credentials, Transport transport) {
  // Read before the branches below move the settings apart.
  const SecretManager manager = sm::provider(settings);
  auto wrong = [&] {
    return ProviderError::invalid(fmt::format(
        "The credentials stored for this connection are not the ones {} signs in with",
        display_name(manager)));
  };
  // Must come before the std::get calls below: settings for Azure with an AWS key end here with a
  // readable error instead of a std::bad_variant_access.
  if (!accepts(settings, credentials)) return std::unexpected(wrong());
  // Turns the result of any create() into the common Provider type, passing its error along
  // unchanged.
  auto share = [](auto made) -> std::expected<Provider, ProviderError> {
    if (!made) return std::unexpected(std::move(made.error()));
    return Provider(std::move(*made));
  };
  if (auto* s = std::get_if<sm::Vault>(&settings)) {
    vault::Auth auth;
    if (auto* token = std::get_if<sm::VaultToken>(&credentials)) {
      auth = vault::Token{std::move(token->token)};
    } else {
      // accepts() has let through only a token or an AppRole for Vault, so what is not a token
      // must be an AppRole.
      auto& role = std::get<sm::VaultAppRole>(credentials);
      auth = vault::AppRole{std::move(role.role_id), std::move(role.secret_id)};
    }
    return share(vault::Vault::create(std::move(s->address), std::move(s->namespace_),
                                      std::move(auth), std::move(transport)));
  }
  if (auto* s = std::get_if<sm::AwsSecretsManager>(&settings)) {
    return share(aws::SecretsManager::create(std::move(s->region), std::move(s->endpoint),
                                             std::get<sm::AwsAccessKey>(std::move(credentials)),
                                             std::move(transport)));
  }
  if (auto* s = std::get_if<sm::AzureKeyVault>(&settings)) {
    auto& secret = std::get<sm::AzureClientSecret>(credentials);
    return share(azure::KeyVault::create(std::move(s->vault), std::move(s->tenant),
                                         std::move(s->authority), std::move(secret.client_id),
                                         std::move(secret.client_secret), std::move(transport)));
  }
  auto& s = std::get<sm::GoogleSecretManager>(settings);
  const auto& account = std::get<sm::GoogleServiceAccount>(credentials);
  // The key text is passed as a view of the credentials, which live until create() returns;
  // read_key() copies out the members it needs.
  return share(google::SecretManager::create(std::move(s.project), std::move(s.endpoint),
                                             account.key, std::move(transport)));
}

// --- request helpers -----------------------------------------------------------------------

std::expected<api_core::url::Url, std::string> web_url(std::string_view label,
                                                       std::string_view text) {
  const std::string sentence =
      fmt::format("Enter the {} as a URL starting with https://.", label);
  auto parsed = api_core::url::Url::parse(text);
  if (!parsed) return std::unexpected(sentence);
  const std::string& scheme = parsed->scheme();
  const bool has_host = parsed->host().has_value() && !parsed->bare_host().empty();
  // Credentials travel over this address: in the clear only to this machine itself.
  const bool scheme_ok = scheme == "https" || (scheme == "http" && loopback_host(*parsed));
  if (!scheme_ok || !has_host) return std::unexpected(sentence);
  return std::move(*parsed);
}

// Sets a header so that it occurs once. Both parts are checked before anything is erased, so on
// failure the request keeps the headers it had.
std::expected<void, ProviderError> set(api_engine::transport::Outbound& request,
                                       std::string_view name, std::string_view value) {
  auto checked_name = api_core::http::headers::HeaderName::try_from(name);
  auto checked_value = api_core::http::headers::HeaderValue::try_from(value);
  if (!checked_name || !checked_value) {
    // Names the header but not its value, which may be a bearer token.
    return std::unexpected(ProviderError::invalid(
        fmt::format("The {} header can't hold the value the connection gives it", name)));
  }
  // Header names ignore case, so "content-type" has to go when "Content-Type" is set, or the
  // request would carry both.
  std::erase_if(request.headers, [&](const auto& h) {
    return api_core::text::equals_ignoring_ascii_case(h.first, name);
  });
  request.headers.emplace_back(std::string(name), std::string(value));
  return {};
}

// Builds an application/x-www-form-urlencoded body. The "&" and "=" between the parts are added
// raw and the names and values encoded, so a value can't be taken for a separator.
std::string form(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) {
    // Works as a test for the first pair, because each pair leaves at least its "=" in the text,
    // even with an empty name and value.
    if (!out.empty()) out += '&';
    out += api_engine::auth::percent_encode(name);
    out += '=';
    out += api_engine::auth::percent_encode(value);
  }
  return out;
}

namespace {

// One path segment: the characters a segment may hold unescaped stay, "/", "%" and everything
// else become %XX, so the segment can never split or decode into another.
std::string encode_segment(std::string_view segment) {
  // "?" and "#" are not among these, so a name can't start a query or a fragment: "a/b?c" becomes
  // "a%2Fb%3Fc". ":" is kept, which the Google client needs for its ":access" suffix.
  static constexpr std::string_view kKept = "-._~!$&'()*+,;=:@";
  std::string out;
  for (const char c : segment) {
    // Unsigned, so bytes from 0x80 up print as two hex digits: "é" in UTF-8 becomes "%C3%A9". A
    // signed char would be formatted as a negative number.
    const auto b = static_cast<unsigned char>(c);
    if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') ||
        kKept.find(c) != std::string_view::npos) {
      out += c;
    } else {
      out += fmt::format("%{:02X}", b);
    }
  }
  return out;
}

}  // namespace

// Appends segments below the path the URL already has: "/base/" with "secrets" and "db" gives
// "/base/secrets/db". The URL is taken by value, so a caller's stored base URL isn't changed.
std::expected<api_core::url::Url, ProviderError> with_segments(
    api_core::url::Url url, const std::vector<std::string>& segments) {
  if (url.has_opaque_path()) {
    return std::unexpected(ProviderError::invalid(fmt::format("{} can't take a path", url.href())));
  }
  std::string path = url.path();
  // Each segment brings its own leading slash, so a trailing one would double up. For a bare host
  // the path "/" becomes empty here.
  if (path.ends_with('/')) path.pop_back();
  for (const std::string& segment : segments) {
    // Encoding leaves dots alone, and URL rules resolve "." and ".." as steps in the path, so both
    // are dropped. Longer names with dots, such as "a..b", stay.
    if (segment == "." || segment == "..") continue;
    path += '/';
    path += encode_segment(segment);
  }
  // Happens for a bare host when no segment was added.
  if (path.empty()) path = "/";
  if (!url.set_path(path)) {
    return std::unexpected(ProviderError::invalid(fmt::format("{} can't take a path", url.href())));
  }
  return url;
}

api_engine::transport::Outbound request(std::string method, api_core::url::Url url) {
  api_engine::transport::Outbound out;
  out.options = api_engine::transport::ConnectionOptions::defaults();
  // Bounds how much of an answer is taken into memory, which matters because nothing is spooled to
  // disk.
  out.options.max_response_bytes = kAnswerCap;
  // Never spooled: every answer stays in memory.
  out.options.spool_threshold = 0;
  // With redirects off, the client secret or bearer token in a request isn't sent on to an address
  // the server picks. A 3xx comes back as an ordinary answer and ends up as an error, since it is
  // outside 200 to 299.
  out.options.redirects = api_engine::redirect::Off{};
  out.method = std::move(method);
  out.url = std::move(url);
  return out;
}

// Turns a raw answer into a status and JSON text. The body is judged before the status: a 502 with
// an HTML page fails here as unreadable and doesn't reach by_status().
std::expected<Answer, ProviderError> read_answer(std::uint16_t status, std::string_view body,
                                                 SecretManager provider) {
  Answer out;
  out.status = status;
  const bool empty = std::ranges::all_of(body, [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
  });
  if (empty) {
    // A body that is empty or only white space counts as JSON null. It is no object, so later
    // steps fall back to "HTTP 403" or report the missing member.
    out.json = "null";
    return out;
  }
  auto parsed = nlohmann::json::parse(body, nullptr, false);
  if (parsed.is_discarded()) {
    return std::unexpected(ProviderError::unreadable(
        provider, fmt::format("HTTP {} with a body that is not JSON", status)));
  }
  // Stored as compact text. With the replace handler dump() doesn't throw on bytes that are not
  // UTF-8, as the default handler would.
  out.json = parsed.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return out;
}

// Sends one request. Only a transport failure is "unreachable"; an HTTP error status is still an
// answer, which the caller judges.
Call<Answer> exchange(api_engine::transport::Outbound request, Transport transport,
                      SecretManager provider) {
  auto sending = transport->send(std::move(request));
  auto sent = co_await std::move(sending);
  if (!sent) co_return std::unexpected(ProviderError::unreachable(provider, sent.error().message()));
  // Points into sent, which outlives the read_answer() call below. It stays empty for a body that
  // isn't held in memory, which then reads as JSON null.
  std::string_view body;
  if (const auto* bytes = std::get_if<api_core::http::body::Bytes>(&sent->body)) {
    body = api_core::text::as_chars(bytes->bytes);
  } else if (const auto* spool = std::get_if<api_core::http::body::Spool>(&sent->body)) {
    // Not expected (nothing spools), but a file must not be left behind.
    std::remove(spool->path.c_str());
  }
  co_return read_answer(sent->status, body, provider);
}

// Picks the text for an error message out of a JSON answer through two JSON pointers.
// {"error":{"message":"Denied","code":"Forbidden"}} with the pointers of the Azure client gives
// "Denied"; without the message it gives "Forbidden"; with neither it gives the status, such as
// "HTTP 403".
std::string pointer_detail(const Answer& answer, std::string_view first, std::string_view second) {
  const nlohmann::json value = nlohmann::json::parse(answer.json, nullptr, false);
  std::string detail = fmt::format("HTTP {}", answer.status);
  if (!value.is_object()) return detail;
  const nlohmann::json::json_pointer at_first{std::string(first)};
  const nlohmann::json::json_pointer at_second{std::string(second)};
  // The first pointer wins by being present: if it leads to something that isn't a string, the
  // status text stays and the second is not tried.
  if (value.contains(at_first)) {
    if (value.at(at_first).is_string()) detail = value.at(at_first).get<std::string>();
  } else if (value.contains(at_second) && value.at(at_second).is_string()) {
    detail = value.at(at_second).get<std::string>();
  }
  return detail;
}

// Finds the reason in a failed token answer, preferring the longer error_description to the short
// error code, and falls back to the status.
std::string token_refusal(const Answer& answer, bool first_line) {
  const nlohmann::json value = nlohmann::json::parse(answer.json, nullptr, false);
  std::string detail = fmt::format("HTTP {}", answer.status);
  if (!value.is_object()) return detail;
  for (const char* member : {"error_description", "error"}) {
    const auto found = value.find(member);
    if (found == value.end()) continue;
    if (found->is_string()) {
      detail = found->get<std::string>();
      if (first_line) {
        // Without a line break find() gives npos and substr() keeps the whole text. "Bad
        // secret\r\nTrace" is cut to "Bad secret\r" first, then loses the "\r".
        detail = detail.substr(0, detail.find('\n'));
        if (detail.ends_with('\r')) detail.pop_back();
      }
    }
    // Stops at the first member that exists, string or not: with "error_description": null the
    // result is the status text, even if "error" has one.
    break;
  }
  return detail;
}

// Maps a failed status to an error kind. 401 and 403 both count as refused credentials, and the
// path is used only for a 404, where the detail is dropped. All others, such as 429 or 500, keep
// status and detail.
ProviderError by_status(SecretManager provider, std::uint16_t status, std::string detail,
                        std::string_view path) {
  if (status == 401 || status == 403) return ProviderError::refused(provider, std::move(detail));
  if (status == 404) return ProviderError::not_found(provider, std::string(path));
  return ProviderError::status(provider, status, std::move(detail));
}

// Without a field the secret is returned as it is and needn't be JSON. With one, the secret must
// be a JSON object; text that doesn't parse, an array and an absent field all give the same
// no_field error.
std::expected<std::string, ProviderError> pick(std::string text, const SecretReference& reference) {
  if (!reference.field) return text;
  auto fail = [&] { return std::unexpected(ProviderError::no_field(reference.path, *reference.field)); };
  auto parsed = nlohmann::json::parse(text, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return fail();
  // Of duplicate members the parser keeps the last.
  const auto found = parsed.find(*reference.field);
  if (found == parsed.end()) return fail();
  // Strings come back without quotes, everything else as compact JSON: from
  // {"user":"ann","port":5432} the field user gives ann and port gives 5432. A null member gives
  // the text "null", not an error.
  if (found->is_string()) return found->get<std::string>();
  return found->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The random UUID makes it practically certain that no secret has this name, so a connection test
// doesn't read a real value.
std::string test_secret_name() {
  return "quenlade-connection-test-" + api_core::uuid::Uuid::new_v4().to_string();
}

// --- the value cache -----------------------------------------------------------------------

Managers::Managers(Transport transport, Now now)
    : transport_(std::move(transport)), now_(std::move(now)) {
  // An empty function would throw when called, so the steady clock fills in. It doesn't jump when
  // the system time is changed, so ages stay right; a passed-in clock allows control over expiry.
  if (!now_) now_ = [] { return std::chrono::steady_clock::now(); };
}

// Storing a key again replaces the value and restarts its age.
void Managers::keep(std::string key, std::string value) {
  const auto at = now_();
  const std::lock_guard hold(mutex_);
  values_.insert_or_assign(std::move(key), std::pair(at, std::move(value)));
}

// Gives a value stored less than 60 seconds ago. Each lookup first drops all expired entries, not
// just the one asked for, so old secrets leave the map even if nobody asks for them again. A hit
// doesn't extend the age.
std::optional<std::string> Managers::cached(std::string_view key) {
  const auto at = now_();
  const std::lock_guard hold(mutex_);
  std::erase_if(values_, [&](const auto& entry) {
    // The cast cuts to whole seconds: 59.9 s counts as 59 and stays, 60.0 s goes. If another
    // thread stores an entry after at was read, the age is slightly negative, becomes 0 and the
    // entry stays.
    return std::chrono::duration_cast<std::chrono::seconds>(at - entry.second.first).count() >= 60;
  });
  const auto found = values_.find(key);
  if (found == values_.end()) return std::nullopt;
  return found->second.second;
}

// Clears the values only. The workspace locks stay, so a task holding one still excludes those
// that ask for it later.
void Managers::forget() {
  const std::lock_guard hold(mutex_);
  values_.clear();
}

// Counts expired entries too, until the next cached() removes them.
std::size_t Managers::size() const {
  const std::lock_guard hold(mutex_);
  return values_.size();
}

// Gives each workspace one mutex, made on first use, so callers for the same workspace wait for
// each other and others don't. mutex_ guards only the map lookup and is released on return; taking
// the returned lock is up to the caller, and the shared_ptr keeps it alive meanwhile.
std::shared_ptr<const api_runtime::Mutex> Managers::list_lock(std::string_view workspace) {
  const std::lock_guard hold(mutex_);
  auto found = locks_.find(workspace);
  if (found == locks_.end()) {
    found = locks_.emplace(std::string(workspace), std::make_shared<const api_runtime::Mutex>()).first;
  }
  return found->second;
}

// Values fetched beforehand win over the inner source, so a key found here doesn't reach it. With
// no inner source an unknown key gives an empty optional.
api_core::vars::store::SecretRead Fetched::read_secret(std::string_view key) const {
  if (const auto found = values_.find(key); found != values_.end()) {
    return std::optional<std::string>(found->second);
  }
  if (!inner_) return std::optional<std::string>();
  return inner_->read_secret(key);
}

}  // namespace api_app::secrets::providers
