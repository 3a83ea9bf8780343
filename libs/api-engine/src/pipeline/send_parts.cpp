#include "send_parts.hpp"

#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "api_core/http/body.hpp"
#include "api_core/http/headers.hpp"
#include "api_core/url.hpp"
#include "api_engine/assemble/connection_options.hpp"
#include "api_engine/pipeline/named_certificates.hpp"

namespace api_engine::pipeline {

namespace {

using api_core::error::Error;

// The body bytes as they go out. A spooled body is read whole from its file: its preview is only
// the start of it.
std::expected<std::vector<std::uint8_t>, Error> outgoing_body(
    const api_core::http::body::Body& body) {
  namespace b = api_core::http::body;
  if (const auto* bytes = std::get_if<b::Bytes>(&body)) return bytes->bytes;
  if (std::holds_alternative<b::Spool>(body)) return body.read_all();
  return std::vector<std::uint8_t>{};
}

// The URL of the last send this thread parsed, for the send and its cookie stages. A run sends
// one resolved URL text over and over, and a parse costs more than the rest of the request's
// preparation; any other text is parsed.
struct ParsedUrl {
  std::string text;
  std::optional<api_core::url::Url> url;
};

thread_local ParsedUrl last_parsed;

std::expected<api_core::url::Url, Error> parse_url(const std::string& text) {
  ParsedUrl& memo = last_parsed;
  if (memo.url && memo.text == text) return *memo.url;
  auto parsed = api_core::url::Url::parse(text);
  if (!parsed) return std::unexpected(api_core::error::InvalidUrl{text, parsed.error().message()});
  memo.text = text;
  memo.url = *parsed;
  return std::move(*parsed);
}

}  // namespace

std::optional<Error> fill_send_options(transport::ConnectionOptions& options,
                                       const Pipeline& pipeline,
                                       const assemble::Assembled& assembled, bool capture) {
  if (assembled.settings) assemble::apply_settings(*assembled.settings, options);
  options.capture_wire = capture;
  std::vector<transport::certificates::HostCertificate> store;
  if (pipeline.certificates) {
    std::lock_guard lock(pipeline.certificates->mutex);
    store = pipeline.certificates->entries;
  }
  if (assembled.settings) {
    auto named = named_certificates(*assembled.settings, store);
    if (!named) return std::move(named.error());
    options.tls.named_certificates = std::move(*named);
  }
  options.tls.host_certificates = std::move(store);
  return std::nullopt;
}

std::expected<transport::ConnectionOptions, Error> send_options(
    const Pipeline& pipeline, const assemble::Assembled& assembled, bool capture) {
  transport::ConnectionOptions options = transport::ConnectionOptions::defaults();
  if (auto failed = fill_send_options(options, pipeline, assembled, capture))
    return std::unexpected(std::move(*failed));
  return options;
}

void note_basic_credential(Context& context) {
  constexpr std::string_view kPrefix = "Basic ";
  for (const auto& header : context.request.headers) {
    if (!api_core::http::headers::names_match(header.name.as_str(), "Authorization")) continue;
    const std::string_view value = header.value.as_byte_str();
    if (value.size() > kPrefix.size() &&
        api_core::http::headers::names_match(value.substr(0, kPrefix.size()), kPrefix))
      context.add_secret(std::string(value.substr(kPrefix.size())));
  }
}

std::expected<api_core::url::Url, Error> outbound_url(const Context& context) {
  return parse_url(context.request.url);
}

std::expected<std::vector<std::uint8_t>, Error> outbound_body(const Context& context) {
  return outgoing_body(context.request.body);
}

transport::Outbound make_outbound(Context& context, api_core::url::Url& url,
                                  std::vector<std::uint8_t>& body) {
  // The send is the last reader of the options but for the response side's switches (the
  // cookie stage's `cookies`), which a move leaves as they were; the certificate lists and
  // the rest are not copied again, nor made as defaults first.
  transport::Outbound outbound{.options = std::move(context.options),
                               .url = std::move(url),
                               .method = std::string(context.request.method.as_str()),
                               .headers = {},
                               .body = std::move(body),
                               .target = std::nullopt};
  outbound.headers.reserve(context.request.headers.size());
  for (const auto& header : context.request.headers)
    outbound.headers.emplace_back(std::string(header.name.as_str()),
                                  std::string(header.value.as_byte_str()));
  if (!outbound.options.encode_url) outbound.target = typed_target(context.request.url);
  // Pinning binds the named certificates to the URL's host; with none it changes nothing.
  if (!outbound.options.tls.named_certificates.empty()) outbound.options.tls.pin_named(outbound.url);
  if (context.ntlm_credentials) {
    outbound.options.ntlm = std::move(*context.ntlm_credentials);
    context.ntlm_credentials.reset();
  }
  if (context.digest_credentials) {
    outbound.options.digest = std::move(*context.digest_credentials);
    context.digest_credentials.reset();
  }
  outbound.options.auth_headers = std::move(context.auth_headers);
  context.auth_headers.clear();
  return outbound;
}

std::expected<transport::Outbound, Error> outbound_from(Context& context) {
  auto url = outbound_url(context);
  if (!url) return std::unexpected(std::move(url.error()));
  auto body = outbound_body(context);
  if (!body) return std::unexpected(std::move(body.error()));
  return make_outbound(context, *url, *body);
}

}  // namespace api_engine::pipeline
