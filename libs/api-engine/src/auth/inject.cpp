#include "api_engine/auth/inject.hpp"

#include <algorithm>
#include <string>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "api_core/http/headers.hpp"
#include "api_core/url.hpp"
#include "api_engine/auth.hpp"
#include "api_engine/pipeline/redact.hpp"
#include "api_engine/pipeline/resolve.hpp"
#include "api_engine/timeline.hpp"
#include "api_engine/transport.hpp"

namespace api_engine::pipeline {

namespace {

using api_core::error::Error;

template <typename... F>
struct Overloaded : F... {
  using F::operator()...;
};

// Expands the text fields of the scheme in place, in the order of the scheme's fields, each
// under the label its failure names. `used_secret` turns true once any expansion read a secret.
std::expected<void, Error> expand(Context& context, auth::Auth& auth, bool& used_secret) {
  const auto field = [&](std::string_view label, std::string& text) -> std::expected<void, Error> {
    auto resolved = resolve_auth_field(context, label, text, used_secret);
    if (!resolved) return std::unexpected(std::move(resolved.error()));
    text = std::move(*resolved);
    return {};
  };
  return std::visit(
      Overloaded{
          [](auth::Auth::None&) -> std::expected<void, Error> { return {}; },
          [&](auth::Auth::Basic& a) -> std::expected<void, Error> {
            if (auto r = field("auth username", a.username); !r) return r;
            return field("auth password", a.password);
          },
          [&](auth::Auth::Bearer& a) { return field("auth token", a.token); },
          [&](auth::Auth::ApiKey& a) -> std::expected<void, Error> {
            if (auto r = field("auth key name", a.name); !r) return r;
            return field("auth key value", a.value);
          },
          [&](auth::Auth::Raw& a) { return field("auth value", a.value); },
          [&](auth::Auth::OAuth2& a) { return field("auth token", a.token); },
          [&](auth::Auth::Digest& a) -> std::expected<void, Error> {
            if (auto r = field("auth username", a.username); !r) return r;
            return field("auth password", a.password);
          },
          [&](auth::Auth::Ntlm& a) -> std::expected<void, Error> {
            if (auto r = field("auth username", a.username); !r) return r;
            if (auto r = field("auth password", a.password); !r) return r;
            if (auto r = field("auth domain", a.domain); !r) return r;
            return field("auth workstation", a.workstation);
          },
          [&](auth::Auth::AwsSigV4& a) -> std::expected<void, Error> {
            if (auto r = field("auth access key", a.access_key); !r) return r;
            if (auto r = field("auth secret key", a.secret_key); !r) return r;
            if (auto r = field("auth region", a.region); !r) return r;
            if (auto r = field("auth service", a.service); !r) return r;
            if (a.session_token) return field("auth session token", *a.session_token);
            return {};
          },
      },
      static_cast<auth::Auth::variant&>(auth));
}

transport::Outbound outbound_of(const api_core::http::message::Request& request,
                                api_core::url::Url url) {
  transport::Outbound out;
  out.url = std::move(url);
  out.method = std::string(request.method.as_str());
  out.headers.reserve(request.headers.size());
  for (const auto& header : request.headers) {
    out.headers.emplace_back(std::string(header.name.as_str()),
                             std::string(header.value.as_byte_str()));
  }
  // Only bytes in memory are handed over: no scheme here reads the body, and any other kind
  // (a spool file, say) then reaches the transport exactly as it came.
  if (const auto* bytes = std::get_if<api_core::http::body::Bytes>(&request.body)) {
    out.body = bytes->bytes;
  }
  return out;
}

api_core::http::headers::Headers headers_of(const transport::Outbound& outbound) {
  using api_core::http::headers::HeaderName;
  using api_core::http::headers::HeaderValue;
  api_core::http::headers::Headers headers;
  // Names and values were checked, either on the stored request or by `auth::set_header`.
  for (const auto& [name, value] : outbound.headers) {
    headers.append(HeaderName::literal(name), HeaderValue::literal_bytes(value));
  }
  return headers;
}

}  // namespace

std::expected<void, Error> InjectAuth::before(Context& context) const {
  timeline::fact(api_core::http::timeline::FactKey::scheme,
                 api_core::http::timeline::FactValue::text(
                     std::string(auth::display_name(state_.auth))));

  auto url = api_core::url::Url::parse(context.request.url);
  if (!url) {
    return std::unexpected(api_core::error::InvalidUrl{context.request.url, url.error().message()});
  }
  transport::Outbound outbound = outbound_of(context.request, std::move(*url));
  // With URL encoding off the typed target is what goes on the request line, so it is what the
  // schemes sign and extend, and the typed text is what the request keeps.
  const bool typed = !context.options.encode_url;
  if (typed) outbound.target = typed_target(context.request.url);

  const Literal literal;
  // The scheme as applied, with its fields expanded or read.
  auth::Auth applied_auth;
  if (state_.templated) {
    auth::Auth expanded = state_.auth;
    bool used_secret = false;
    if (auto expanded_ok = expand(context, expanded, used_secret); !expanded_ok) {
      return std::unexpected(std::move(expanded_ok.error()));
    }
    if (auto applied = auth::apply(expanded, outbound, literal, context.started_at); !applied) {
      return std::unexpected(std::move(applied.error()));
    }
    if (used_secret) {
      if (auto encoded = encoded_credential(expanded)) context.add_secret(std::move(*encoded));
    }
    applied_auth = std::move(expanded);
  } else {
    // The fields are secret-source keys: every value read through them is a secret of the send,
    // and so is the form it travels in, so all of them are registered for redaction.
    auto read = auth::read_credentials(state_.auth, context.secret_source);
    if (!read) return std::unexpected(std::move(read.error()));
    for (const std::string& value : read->values) context.add_secret(value);
    if (auto applied = auth::apply(read->auth, outbound, literal, context.started_at); !applied) {
      return std::unexpected(std::move(applied.error()));
    }
    if (!read->values.empty()) {
      if (auto encoded = encoded_credential(read->auth)) context.add_secret(std::move(*encoded));
    }
    applied_auth = std::move(read->auth);
  }

  // Every header the scheme wrote or rewrote, by name, once.
  std::vector<std::string> written;
  for (const auto& [name, value] : outbound.headers) {
    const bool unchanged = std::any_of(
        context.request.headers.begin(), context.request.headers.end(), [&](const auto& h) {
          return h.name.as_str() == name && h.value.as_byte_str() == value;
        });
    const bool listed = std::any_of(written.begin(), written.end(), [&](const std::string& w) {
      return api_core::http::headers::names_match(w, name);
    });
    if (!unchanged && !listed) written.push_back(name);
  }

  // Nothing below can fail, so the request changes whole or not at all.
  for (std::string& name : written) context.auth_headers.push_back(std::move(name));
  if (!typed) {
    context.request.url = outbound.url.href();
  } else if (const auto* key = std::get_if<auth::Auth::ApiKey>(&applied_auth);
             key && key->placement == api_core::model::auth::ApiKeyPlacement::query) {
    context.request.url = auth::with_query_pair(
        context.request.url,
        fmt::format("{}={}", auth::percent_encode(key->name), auth::percent_encode(key->value)));
  }
  context.request.headers = headers_of(outbound);
  if (auto* bytes = std::get_if<api_core::http::body::Bytes>(&context.request.body)) {
    bytes->bytes = std::move(outbound.body);
  }
  if (outbound.options.ntlm) {
    context.add_secret(outbound.options.ntlm->password);
    context.ntlm_credentials = std::move(outbound.options.ntlm);
  }
  if (outbound.options.digest) {
    context.add_secret(outbound.options.digest->password);
    context.digest_credentials = std::move(outbound.options.digest);
  }
  return {};
}

}  // namespace api_engine::pipeline
