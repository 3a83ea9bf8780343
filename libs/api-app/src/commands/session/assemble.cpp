// One assembly of a session's request, step by step as a send resolves one: located, the active
// environment, the engine's assembly, preparation, settings and certificates, then (off the
// runtime's threads, since secret sources may block) the variables, the authentication and the
// secret list.

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "../send/steps.hpp"
#include "../send/views.hpp"
#include "api_app/secrets.hpp"
#include "api_app/commands/oauth.hpp"
#include "api_app/commands/session.hpp"
#include "api_app/secrets/providers.hpp"
#include "api_app/json_protocol.hpp"
#include "api_app/secrets.hpp"
#include "api_core/text.hpp"
#include "api_core/url.hpp"
#include "api_engine/assemble.hpp"
#include "api_engine/assemble/connection_options.hpp"
#include "api_engine/auth.hpp"
#include "api_engine/pipeline.hpp"
#include "api_engine/pipeline/named_certificates.hpp"
#include "api_engine/pipeline/redact.hpp"
#include "api_engine/pipeline/resolve.hpp"
#include "api_engine/transport.hpp"
#include "api_runtime/runtime.hpp"

namespace api_app::commands::session {

namespace {

using error::CommandError;
using error::CommandErrorKind;
namespace auth = api_engine::auth;

// The starting expansion allowance of resolve_texts and of resolve_protocol. Each call fills its
// own variable from it, so the target, header and auth texts do not draw on the same variable as
// the strings of the protocol.
constexpr std::uint64_t kSessionBudget = 268435456;

// Lets send::locate_request find a session's request with the same arguments as a send. A member
// not copied here keeps its default there, so an option that should affect locating has to be
// added to this list.
send::SendArgs send_args_of(const OpenArgs& args) {
  send::SendArgs out;
  out.collection_id = args.collection_id;
  out.request_id = args.request_id;
  out.request = args.request;
  out.auth = args.auth;
  out.settings = args.settings;
  out.protocol = args.protocol;
  return out;
}

// The texts of an auth the user may write `{{name}}` into, for substitution in place.
std::vector<std::string*> auth_texts(auth::Auth& a) {
  // The pointers lead into the alternative `a` holds now, so writing through them changes `a`
  // itself. They are valid until `a` is destroyed or given another alternative. A kind not named
  // below gives an empty list, and its texts are then left as they are.
  return std::visit(
      [](auto& v) -> std::vector<std::string*> {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, auth::Auth::Basic>) return {&v.username, &v.password};
        if constexpr (std::is_same_v<T, auth::Auth::Bearer>) return {&v.token};
        if constexpr (std::is_same_v<T, auth::Auth::ApiKey>) return {&v.name, &v.value};
        if constexpr (std::is_same_v<T, auth::Auth::Raw>) return {&v.header, &v.value};
        if constexpr (std::is_same_v<T, auth::Auth::OAuth2>) return {&v.token, &v.prefix};
        return {};
      },
      static_cast<auth::Auth::variant&>(a));
}

// The kinds resolve_texts refuses for a session, before it substitutes any of their texts.
// AwsSigV4 counts as one of them.
bool signs_with_challenge(const auth::Auth& a) {
  return std::holds_alternative<auth::Auth::Digest>(a) ||
         std::holds_alternative<auth::Auth::Ntlm>(a) ||
         std::holds_alternative<auth::Auth::AwsSigV4>(a);
}

// The full stop is added here, so the engine's message is expected to come without one.
CommandError substitution_error(const api_core::error::Error& failure) {
  return CommandError(CommandErrorKind::engine, fmt::format("{}.", failure.message()));
}

// What the blocking part of an assembly works on and gives.
struct Resolving {
  // Holds the URL with its path variables filled in; `{{name}}` texts in it are replaced in
  // resolve_texts.
  std::string url;
  sessions::Headers headers;
  std::optional<auth::Auth> auth;
  api_script::context::Scopes scopes;
  std::shared_ptr<const api_core::vars::store::SecretSource> source;
  // Why each secret reference that gave no value gave none.
  secret_connections::Resolved references;
  // True sends Basic auth into the target's user information and not through authorize.
  bool mqtt = false;
};

// The secrets are sorted and free of duplicates once resolve_texts returns.
struct Resolved {
  std::string target;
  sessions::Headers headers;
  std::vector<std::string> secrets;
};

// Steps 7 to 10: substitute, authenticate, set the MQTT user information, collect the secrets.
std::expected<Resolved, CommandError> resolve_texts(Resolving in) {
  // `in` is taken by value because its auth texts are overwritten in place further down.
  Resolved out;
  // Declared outside the lambda, so the URL, the header values and the auth texts all work against
  // this one variable.
  std::uint64_t budget = kSessionBudget;
  auto substitute = [&](std::string_view text) -> std::expected<std::string, CommandError> {
    auto done = in.scopes.substitute_within(text, *in.source, budget);
    // Requires a source: the pointer is dereferenced without a test, so the caller has to set it.
    if (!done) {
      // A secret reference that gave no value gets its own reason in the message. When the
      // references have nothing to say about the failure, the engine's message is used.
      if (auto why = in.references.explain(done.error()))
        return std::unexpected(
            CommandError(CommandErrorKind::engine, "The session could not open: " + *why));
      return std::unexpected(substitution_error(done.error()));
    }
    // Empty values are skipped, so that scrubbing is not asked to look for an empty text.
    for (auto& value : done->secrets)
      if (!value.empty()) out.secrets.push_back(std::move(value));
    return std::move(done->text);
  };
  // The URL and the headers come before the auth, because authorize needs both in their final
  // form.
  auto url = substitute(in.url);
  if (!url) return std::unexpected(std::move(url.error()));
  out.target = std::move(*url);
  // Only the value is substituted; the name is passed on as written. The first value that fails
  // ends the whole assembly.
  for (auto& [name, value] : in.headers) {
    auto substituted = substitute(value);
    if (!substituted) return std::unexpected(std::move(substituted.error()));
    out.headers.emplace_back(name, std::move(*substituted));
  }
  // No auth and the None kind both leave the target and headers as substituted above.
  if (in.auth && !std::holds_alternative<auth::Auth::None>(*in.auth)) {
    if (signs_with_challenge(*in.auth)) {
      return std::unexpected(CommandError(
          CommandErrorKind::invalid,
          "A session cannot sign in with Digest, NTLM or AWS Signature auth. Use a token, basic "
          "or an API key."));
    }
    // Counts the secrets before the auth texts are substituted, to tell afterwards whether the
    // auth brought any in. This relies on duplicates being removed only at the end: a password
    // already found in a header still makes the count grow.
    const std::size_t before = out.secrets.size();
    for (std::string* text : auth_texts(*in.auth)) {
      auto substituted = substitute(*text);
      if (!substituted) return std::unexpected(std::move(substituted.error()));
      *text = std::move(*substituted);
    }
    // A credential may travel in another form than its secret. Basic auth is sent in base64, where
    // user `a` with password `b` reads `YTpi`, and a search for `b` would miss it. The encoded
    // form is therefore a secret too. It has to be computed here, after the loop has put the final
    // texts into the auth.
    if (out.secrets.size() > before) {
      if (auto encoded = api_engine::pipeline::encoded_credential(*in.auth))
        out.secrets.push_back(std::move(*encoded));
    }
    // Not null for MQTT alone. Over MQTT, Basic goes into the URL; any other kind, and Basic over
    // other protocols, takes the authorize branch.
    const auth::Auth* basic = in.mqtt ? &*in.auth : nullptr;
    if (const auto* b = basic ? std::get_if<auth::Auth::Basic>(basic) : nullptr) {
      auto set = with_userinfo(out.target, b->username, b->password);
      if (!set) return std::unexpected(std::move(set.error()));
      out.target = std::move(*set);
    } else {
      // An auth may change the URL as well as the headers, so both are replaced by what authorize
      // returns.
      auto applied = authorize(*in.auth, out.target, out.headers);
      if (!applied) return std::unexpected(std::move(applied.error()));
      out.target = std::move(applied->first);
      out.headers = std::move(applied->second);
    }
  }
  // A password in the user information is a secret whatever the protocol: events, transcript
  // and history show it redacted.
  if (auto parsed = api_core::url::Url::parse(out.target); parsed && !parsed->password().empty()) {
    // Read back from the finished target, so it covers a password written in the URL itself as
    // well as one with_userinfo has set.
    out.secrets.push_back(parsed->password());
    // Both spellings are kept when they differ: `p%40ss` in the URL also adds `p@ss`. Without
    // escapes the two are equal and one entry is enough.
    std::string decoded = api_core::url::percent_decode(parsed->password());
    if (decoded != parsed->password()) out.secrets.push_back(std::move(decoded));
  }
  // std::unique drops only equal neighbours, so the sort has to come first.
  std::sort(out.secrets.begin(), out.secrets.end());
  out.secrets.erase(std::unique(out.secrets.begin(), out.secrets.end()), out.secrets.end());
  return out;
}

}  // namespace

// Builds a GET request from the target and headers, lets the engine's auth change it, and reads
// the URL and headers back. Nothing is sent here. resolve_texts calls it with the auth's texts
// already substituted.
std::expected<std::pair<std::string, sessions::Headers>, CommandError> authorize(
    const auth::Auth& a, std::string_view target, const sessions::Headers& headers) {
  auto url = api_core::url::Url::parse(target);
  if (!url) {
    return std::unexpected(CommandError(
        CommandErrorKind::invalid,
        fmt::format("The session's URL is not valid: {}.", url.error().message())));
  }
  api_engine::transport::Outbound outbound;
  outbound.method = "GET";
  outbound.url = std::move(*url);
  for (const auto& [name, value] : headers) {
    // A pair that is not a valid header is skipped without an error, so the list returned can lack
    // pairs the caller passed in.
    if (!api_core::http::headers::HeaderName::try_from(name) ||
        !api_core::http::headers::HeaderValue::try_from(value))
      continue;
    outbound.headers.emplace_back(name, value);
  }
  const api_engine::pipeline::Literal literal;
  auto applied = auth::apply(a, outbound, literal, api_core::time::OffsetDateTime::now_utc());
  if (!applied) {
    return std::unexpected(CommandError(
        CommandErrorKind::invalid,
        fmt::format("The session's auth could not be applied: {}.", applied.error().message())));
  }
  // The result is a new list and not a change to `headers`: the caller replaces its own list with
  // it, additions by the auth included.
  sessions::Headers out;
  for (auto& [name, value] : outbound.headers)
    out.emplace_back(std::move(name), api_core::text::decode_lossy(value));
  return std::pair{outbound.url.href(), std::move(out)};
}

// Takes the user and password as plain texts and gives the whole URL back as text. A target that
// does not parse is an `invalid` error.
std::expected<std::string, CommandError> with_userinfo(std::string_view target,
                                                       std::string_view user,
                                                       std::string_view password) {
  auto url = api_core::url::Url::parse(target);
  if (!url) {
    return std::unexpected(CommandError(
        CommandErrorKind::invalid,
        fmt::format("The session's URL is not valid: {}.", url.error().message())));
  }
  // Replaces user information the target already had, even when the new texts are empty.
  url->set_username(user);
  url->set_password(password);
  return url->href();
}

// Writes the request as a JSON value, substitutes the strings in that value, and reads a request
// back from it, so no kind of protocol needs code of its own here. Secret values met on the way
// are added to `secrets`, which the caller should use even when this fails.
std::expected<api_core::protocol::ProtocolRequest, CommandError> resolve_protocol(
    const api_script::context::Scopes& scopes, const api_core::vars::store::SecretSource& source,
    std::vector<std::string>& secrets, const api_core::protocol::ProtocolRequest& request) {
  auto unreadable = [](const auto& e) {
    return CommandError(CommandErrorKind::invalid,
                        fmt::format("The request's protocol is not readable: {}.", e.message()));
  };
  auto value = json::write_protocol_request_to_value(request);
  if (!value) return std::unexpected(unreadable(value.error()));
  std::uint64_t budget = kSessionBudget;
  auto resolved = api_engine::pipeline::resolve_strings(*value, scopes, source, budget, secrets);
  if (!resolved) return std::unexpected(substitution_error(resolved.error()));
  // Reading back also checks the outcome: a substituted text that its field cannot take is
  // reported here.
  auto read = json::read_protocol_request_from_value(*value);
  if (!read) return std::unexpected(unreadable(read.error()));
  return std::move(*read);
}

// The arguments are taken by value because the coroutine suspends: its frame then owns them, while
// a reference to the temporary app that session_open passes would dangle after the first
// suspension. The first step that fails ends the assembly with its error.
api_runtime::Future<std::expected<Assembled, CommandError>> assemble(OpenArgs args, App app) {
  const send::SendArgs send_args = send_args_of(args);
  auto locating = send::locate_request(app, send_args);
  auto located = co_await std::move(locating);
  if (!located) co_return std::unexpected(std::move(located.error()));
  auto choosing = send::active_environment(app);
  auto environment = co_await std::move(choosing);
  if (!environment) co_return std::unexpected(std::move(environment.error()));

  // An empty environment to build the list from when none is active.
  const api_core::model::environment::Environment none;
  const auto environment_list =
      send::variable_list(environment->environment ? *environment->environment : none);
  const auto globals_list = send::variable_list(environment->globals);
  auto assembling = api_engine::assemble::assemble(located->collection, located->request_id,
                                                   args.request, environment_list, globals_list);
  if (!assembling) {
    co_return std::unexpected(CommandError(
        CommandErrorKind::engine,
        fmt::format("The request could not be assembled: {}.", assembling.error().message())));
  }
  api_engine::assemble::Assembled assembled = std::move(*assembling);
  // Stops before the token renewal and the secret lookups below, so a request refused here causes
  // neither.
  if (auto masked = send::masked_credential(*located, assembled)) co_return std::unexpected(std::move(*masked));

  // Awaited before the references are resolved, so that they are looked up after the renewal. Its
  // result is not examined.
  auto renewing = oauth::refresh_stored_token(app, send::auth_of(*located));
  co_await std::move(renewing);
  auto preparing = send::prepare(app);
  auto prepared = co_await std::move(preparing);
  if (!prepared) co_return std::unexpected(std::move(prepared.error()));
  auto fetching = send::resolve_references(app, *environment);
  auto references = co_await std::move(fetching);
  if (!references) co_return std::unexpected(std::move(references.error()));

  // A request without settings of its own uses the prepared ones unchanged.
  const auto settings = assembled.settings ? assembled.settings->overlay(prepared->requests)
                                           : prepared->requests;
  Assembled out;
  out.options = api_engine::assemble::connection_options(settings);
  {
    // One lock covers both reads of the entries, so the named and the host certificates come from
    // the same state. The block must end before the next co_await: a coroutine may resume on
    // another thread, and a mutex has to be unlocked by the thread that locked it.
    std::lock_guard lock(app.certificates->mutex);
    auto named = api_engine::pipeline::named_certificates(settings, app.certificates->entries);
    if (!named) {
      co_return std::unexpected(
          CommandError(CommandErrorKind::invalid, fmt::format("{}.", named.error().message())));
    }
    out.options.tls.named_certificates = std::move(*named);
    out.options.tls.host_certificates = app.certificates->entries;
  }

  Resolving resolving;
  // The URL and headers come from args.request; the assembled request goes into the history facts
  // below.
  resolving.url = args.request.url_with_path_variables();
  for (const auto& header : args.request.headers) {
    const auto& bytes = header.value.bytes();
    resolving.headers.emplace_back(
        std::string(header.name.as_str()),
        api_core::text::decode_lossy(std::string_view(
            reinterpret_cast<const char*>(bytes.data()), bytes.size())));
  }
  if (assembled.auth) resolving.auth = assembled.auth->auth;
  // Copied, because the original is moved into the result after the blocking work.
  resolving.scopes = assembled.scopes;
  resolving.source = references->fetched;
  resolving.references = *references;
  resolving.mqtt = std::holds_alternative<api_core::protocol::ProtocolRequest::Mqtt>(args.protocol);
  // The lambda is mutable so that it can move its captured input on, which makes it good for a
  // single run.
  auto job = [taken = std::move(resolving)]() mutable { return resolve_texts(std::move(taken)); };
  auto running = api_runtime::spawn_blocking(std::move(job));
  auto resolved = co_await std::move(running);
  if (!resolved) co_return std::unexpected(std::move(resolved.error()));

  out.target = std::move(resolved->target);
  out.headers = std::move(resolved->headers);
  out.secrets = std::move(resolved->secrets);
  out.scopes = std::move(assembled.scopes);
  out.source = references->fetched;
  out.facts.request = std::move(assembled.request);
  // The authored part keeps the arguments as they were given, before substitution, next to the
  // assembled request.
  out.facts.authored.request = args.request;
  out.facts.authored.auth = args.auth;
  out.facts.authored.settings = args.settings;
  out.facts.authored.protocol = args.protocol;
  // The ids are recorded only for a stored request. One located in a fresh collection made around
  // it has no stored place to point to.
  if (located->stored) {
    out.facts.authored.collection_id = located->collection.id;
    out.facts.authored.request_id = located->request_id;
  }
  if (environment->environment) out.facts.environment_name = environment->environment->name;
  co_return out;
}

}  // namespace api_app::commands::session
