/*
 * Works out whether a request would go out the same on every send, prepares it once if so, and
 * then sends that prepared form again and again. fix_send makes the prepared value or gives
 * nothing, and still_fixed tells whether the certificates it was made with are still the
 * pipeline's. For one send, start_fixed copies the prepared request and attaches cookies, the
 * transport sends it, and finish_fixed stores the response's cookies and redacts the outcome;
 * send_fixed runs these three in order. The prepared value is only read after it is made, while
 * the cookie jar changes between sends and is read under its mutex.
 */
#include "api_engine/pipeline/fixed.hpp"

#include <algorithm>
#include <mutex>
#include <string>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "api_core/http/body.hpp"
#include "api_core/http/headers.hpp"
#include "api_core/text.hpp"
#include "api_core/time.hpp"
#include "api_core/vars/parse.hpp"
#include "api_engine/auth.hpp"
#include "api_engine/pipeline/cookies.hpp"
#include "api_engine/pipeline/redact.hpp"
#include "send_parts.hpp"

namespace api_engine::pipeline {

namespace {

using api_core::error::Error;
using api_core::http::message::Response;
using api_script::context::Scope;

// Whether every reference in the texts given, and in the text values they expand to, names a
// text variable at a level that stays the same from one send to the next.
class SameEverySend {
 public:
  SameEverySend(const api_script::context::Scopes& scopes,
                const std::function<bool(std::string_view)>& varies)
      : scopes_(scopes), varies_(varies) {}

  // Walks the references with a list of pending texts instead of recursion: the value of each text
  // variable found is pushed and scanned in turn. The first reference that does not qualify ends
  // the walk with false; a text without references gives true.
  bool text(std::string_view text) {
    std::vector<std::string_view> pending{text};
    while (!pending.empty()) {
      const std::string_view next = pending.back();
      pending.pop_back();
      for (const auto& reference : api_core::vars::parse::find_references(next)) {
        // Asked before the scopes are, so a name the caller reports as varying is refused even
        // where a scope defines it.
        if (varies_(reference.name)) return false;
        const auto found = scopes_.resolve(reference.name);
        // An undefined name fails a strict check or stays as written: either way the whole send
        // says so.
        if (!found) return false;
        if (found->scope == Scope::local_variable || found->scope == Scope::request ||
            found->scope == Scope::iteration_data)
          return false;
        // A secret is read from its source on every send.
        const auto* value = std::get_if<api_core::vars::value::Text>(&found->value);
        if (value == nullptr) return false;
        // A name is followed once. If a refers to b and b back to a, the second meeting with a is
        // skipped here and the loop ends.
        if (std::ranges::find(seen_, reference.name) != seen_.end()) continue;
        seen_.push_back(reference.name);
        pending.push_back(value->value);
      }
    }
    return true;
  }

  // The schemes whose header or credentials come from their fields alone; AWS signatures carry
  // the time of the send.
  bool auth(const assemble::AuthState& state) {
    using A = auth::Auth;
    // Tested ahead of the templated flag, so a send without credentials passes whatever the flag
    // says.
    if (std::holds_alternative<A::None>(state.auth)) return true;
    // Fields that are secret-source keys are read on every send.
    if (!state.templated) return false;
    return std::visit(
        [this](const auto& scheme) {
          using T = std::decay_t<decltype(scheme)>;
          if constexpr (std::is_same_v<T, A::Basic>) {
            return text(scheme.username) && text(scheme.password);
          } else if constexpr (std::is_same_v<T, A::Bearer>) {
            return text(scheme.token);
          } else if constexpr (std::is_same_v<T, A::ApiKey>) {
            return text(scheme.name) && text(scheme.value);
          } else if constexpr (std::is_same_v<T, A::Raw>) {
            return text(scheme.header) && text(scheme.value);
          } else if constexpr (std::is_same_v<T, A::OAuth2>) {
            return text(scheme.token) && text(scheme.scheme) && text(scheme.prefix);
          } else if constexpr (std::is_same_v<T, A::Digest>) {
            // Passes only while the challenge still equals a default-built one; a scheme that
            // already holds challenge values is refused.
            return scheme.challenge == auth::DigestChallenge{} && text(scheme.username) &&
                   text(scheme.password);
          } else if constexpr (std::is_same_v<T, A::Ntlm>) {
            return text(scheme.username) && text(scheme.password) && text(scheme.domain) &&
                   text(scheme.workstation);
          } else {
            // A scheme without a branch above counts as changing, so one added later is refused
            // until it is given a branch here.
            return false;
          }
        },
        static_cast<const A::variant&>(state.auth));
  }

 private:
  const api_script::context::Scopes& scopes_;
  const std::function<bool(std::string_view)>& varies_;
  std::vector<std::string_view> seen_;
};

bool same_every_send(const Pipeline& pipeline, const assemble::Assembled& assembled,
                     const std::function<bool(std::string_view)>& varies) {
  // Any one of these rules the send out before a single text is scanned.
  if (assembled.protocol || !assembled.pre_request_scripts.texts.empty() ||
      !assembled.post_response_scripts.texts.empty() || !assembled.assertions.empty() ||
      !pipeline.request_stages.empty() || !pipeline.response_stages.empty())
    return false;
  SameEverySend check(assembled.scopes, varies);
  const api_core::http::message::Request& request = assembled.request;
  // The path variables are filled in first, so references inside their values are checked along
  // with those of the URL.
  if (!check.text(request.url_with_path_variables())) return false;
  // Values alone are checked, because resolving the headers leaves their names as written.
  for (const auto& header : request.headers)
    if (!check.text(header.value.as_byte_str())) return false;
  namespace body = api_core::http::body;
  if (const auto* bytes = std::get_if<body::Bytes>(&request.body)) {
    const std::string_view text = api_core::text::as_chars(bytes->bytes);
    // Bytes that are not UTF-8 are sent as they are.
    if (api_core::text::is_valid_utf8(text) && !check.text(text)) return false;
  } else if (!std::holds_alternative<body::Empty>(request.body)) {
    // Files and spools are read on every send, forms are built from them.
    return false;
  }
  return !assembled.auth || check.auth(*assembled.auth);
}

// What attach-cookies does to the request, done to the outbound request it becomes: the jar's
// header for the URL in place of any the user wrote, at the end.
std::expected<void, Error> attach_cookies(GuardedCookieJar& jar, transport::Outbound& outbound,
                                          const api_core::time::OffsetDateTime& now) {
  std::optional<std::string> value;
  {
    // The lock covers the lookup alone. The text is kept in a string of its own, so the header is
    // checked and added after the jar is released.
    std::lock_guard lock(jar.mutex);
    value = jar.jar.header_for(outbound.url, now);
  }
  // With no cookie for this URL the request stays as it was, including a Cookie header the user
  // wrote.
  if (!value) return {};
  constexpr std::string_view kCookie = "Cookie";
  auto header_value = api_core::http::headers::HeaderValue::try_from(*value);
  if (!header_value) {
    return std::unexpected(api_core::error::InvalidHeaderValue{
        std::string(kCookie),
        fmt::format("a stored cookie is not a header value: {}", header_value.error().message())});
  }
  // Done only after the new value has passed its check, so a refused cookie leaves the header list
  // unchanged.
  std::erase_if(outbound.headers, [&](const auto& header) {
    return api_core::http::headers::names_match(header.first, kCookie);
  });
  outbound.headers.emplace_back(std::string(kCookie), std::string(header_value->as_byte_str()));
  return {};
}

// An error's text can quote a secret as written or in an encoded form, so every form is scrubbed
// from it.
Error scrubbed(Error error, const FixedSend& fixed) {
  if (fixed.secrets.empty()) return error;
  return scrub_error(std::move(error), secret_forms(fixed.secrets));
}

}  // namespace

// Any step that fails gives nothing instead of its error, so an empty result says only that this
// request cannot be prepared here, not why.
std::optional<FixedSend> fix_send(const Pipeline& pipeline, const assemble::Assembled& assembled,
                                  const api_core::vars::store::SecretSource& secrets,
                                  const std::function<bool(std::string_view)>& varies) {
  if (!pipeline.transport || !same_every_send(pipeline, assembled, varies)) return std::nullopt;
  // A send without capture, as every send of a run is.
  auto options = send_options(pipeline, assembled, false);
  if (!options) return std::nullopt;
  // Copied before the options are moved into the context below; still_fixed later compares this
  // list with the store.
  std::vector<transport::certificates::HostCertificate> certificates =
      options->tls.host_certificates;

  Context context(secrets);
  context.options = std::move(*options);
  // The context gets copies, so making the request ready rewrites those and leaves the assembled
  // one as it was.
  context.request = assembled.request;
  context.started_at = assembled.started_at;
  context.scopes = assembled.scopes;
  context.cookie_jar = pipeline.cookie_jar;
  if (!pipeline.ready_request(context, assembled.auth)) return std::nullopt;
  if (assembled.auth && std::holds_alternative<auth::Auth::Basic>(assembled.auth->auth))
    note_basic_credential(context);
  auto outbound = outbound_from(context);
  if (!outbound) return std::nullopt;
  return FixedSend{std::move(*outbound), std::move(context.secrets), std::move(certificates)};
}

// Compares the whole list, not just the entries that match the URL's host: a value prepared with
// two certificates no longer holds once the store has three. Without a store, only a value
// prepared with none holds. The functions below do not ask this themselves, so it is for the
// caller to do before a send.
bool still_fixed(const Pipeline& pipeline, const FixedSend& fixed) {
  if (!pipeline.certificates) return fixed.certificates.empty();
  std::lock_guard lock(pipeline.certificates->mutex);
  return pipeline.certificates->entries == fixed.certificates;
}

std::expected<FixedStart, Error> start_fixed(const Pipeline& pipeline, const FixedSend& fixed) {
  // The outbound request is copied because the prepared one serves later sends too. The cookies
  // flag is settled here once, so finish_fixed stores cookies exactly when this step looked for
  // them.
  FixedStart start{fixed.outbound, {}, pipeline.cookie_jar && fixed.outbound.options.cookies};
  if (start.cookies) {
    // The clock is read only when cookies are in use; the same moment then serves for choosing the
    // cookies to send and for storing those that come back.
    start.started_at = api_core::time::OffsetDateTime::now_utc();
    if (auto attached = attach_cookies(*pipeline.cookie_jar, start.outbound, start.started_at);
        !attached)
      return std::unexpected(scrubbed(std::move(attached.error()), fixed));
  }
  return start;
}

// The start given has to be the one made for this same send, since its flag and time decide how
// the response's cookies are stored.
std::expected<Response, Error> finish_fixed(const Pipeline& pipeline, const FixedSend& fixed,
                                            const FixedStart& start,
                                            std::expected<Response, Error>&& sent) {
  if (!sent) return std::unexpected(scrubbed(std::move(sent.error()), fixed));
  Response& response = *sent;
  // Comes before redaction, which rewrites header values: a cookie holding a secret would
  // otherwise reach the jar with the marker in its place. The URL is taken from the prepared
  // request because send_fixed has moved the one in start away.
  if (start.cookies)
    store_response_cookies(*pipeline.cookie_jar, fixed.outbound.url, response, start.started_at);
  if (!fixed.secrets.empty()) {
    // A context needs a secret source, but Redact works from the context's list of secrets and
    // never reads this one, so one instance serves every call.
    static const api_core::vars::store::MemorySecretSource kNone;
    Context context(kNone);
    context.response = std::move(response);
    // Copied, not moved, as the next send needs the same list.
    context.secrets = fixed.secrets;
    if (auto redacted = Redact().after(context); !redacted) {
      context.response->body.discard_spool();
      return std::unexpected(scrubbed(std::move(redacted.error()), fixed));
    }
    // The response was moved into the context for redaction and goes back into the result that is
    // returned.
    response = std::move(*context.response);
  }
  // Redaction has rendered the capture from these where there were secrets; they are not kept.
  response.wire_bytes.reset();
  return std::move(sent);
}

// The coroutine keeps references to both arguments across its suspension, so the pipeline and the
// prepared value must live until it has finished.
boost::asio::awaitable<std::expected<Response, Error>> send_fixed(const Pipeline& pipeline,
                                                                  const FixedSend& fixed) {
  auto start = start_fixed(pipeline, fixed);
  if (!start) co_return std::unexpected(std::move(start.error()));
  // Moves the request out of start; after this only its cookies flag and time are used.
  auto sending = pipeline.transport->send(std::move(start->outbound));
  auto sent = co_await std::move(sending);
  co_return finish_fixed(pipeline, fixed, *start, std::move(sent));
}

}  // namespace api_engine::pipeline
