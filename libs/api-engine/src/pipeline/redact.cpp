#include "api_engine/pipeline/redact.hpp"

#include <algorithm>
#include <type_traits>
#include <utility>

#include <nlohmann/json.hpp>

#include "api_core/base64.hpp"
#include "api_core/text.hpp"
#include "api_core/url.hpp"
#include "api_engine/dump.hpp"

namespace api_engine::pipeline {

namespace http = api_core::http;

namespace {

using api_core::text::as_chars;

std::vector<std::uint8_t> as_bytes(std::string_view text) {
  return {text.begin(), text.end()};
}

void scrub_text(std::string& text, std::span<const std::string> secrets) {
  text = scrub(text, secrets);
}

void scrub_text(std::optional<std::string>& text, std::span<const std::string> secrets) {
  if (text) scrub_text(*text, secrets);
}

void scrub_phase(http::timeline::TimelinePhase& phase, std::span<const std::string> secrets) {
  for (auto& fact : phase.facts)
    if (auto* text = std::get_if<http::timeline::FactText>(&fact.value))
      scrub_text(text->value, secrets);
  for (auto& child : phase.children) scrub_phase(child, secrets);
}

// A capture direction stops at its limit wherever that falls, so it can end inside a secret whose
// rest never made it in: whole values no longer match there, and the start would show. The
// longest end of the text that begins some secret is masked too, however short; at a cut, a
// few bytes too many hidden cost nothing, one shown would be a leak.
void mask_secret_cut_at_end(std::string& text, std::span<const std::string> secrets) {
  std::size_t longest = 0;
  for (const std::string& secret : secrets) {
    if (secret.empty()) continue;
    // A whole value was scrubbed already; only a part of one is left to find.
    for (std::size_t n = std::min(secret.size() - 1, text.size()); n > longest; --n) {
      if (std::string_view(text).substr(text.size() - n) == std::string_view(secret).substr(0, n)) {
        longest = n;
        break;
      }
    }
  }
  if (longest > 0) text.replace(text.size() - longest, longest, kSecretMarker);
}

// The rendered form of a cut direction ends with the marker `dump::printable` adds.
void scrub_rendered_capture(std::optional<std::string>& text,
                            std::span<const std::string> secrets) {
  if (!text) return;
  scrub_text(*text, secrets);
  static constexpr std::string_view kCut = "\n... truncated";
  if (!text->ends_with(kCut)) return;
  std::string kept = text->substr(0, text->size() - kCut.size());
  mask_secret_cut_at_end(kept, secrets);
  *text = kept + std::string(kCut);
}

void scrub_wire(std::optional<http::message::WireCapture>& wire,
                std::span<const std::string> secrets) {
  if (!wire) return;
  scrub_rendered_capture(wire->request_bytes, secrets);
  scrub_rendered_capture(wire->response_bytes, secrets);
}

// The rendered capture escapes tabs and bytes outside printable ASCII, so a secret holding one
// is no longer found in it: scrub the bytes it came from and render them again. A response
// without those bytes (a stored one, or one a protocol client rendered) is scrubbed as text.
void scrub_wire(http::message::Response& response, std::span<const std::string> secrets) {
  if (!response.wire_bytes) {
    scrub_wire(response.wire, secrets);
    return;
  }
  auto& raw = *response.wire_bytes;
  const auto render = [&](std::optional<std::string>& text, const std::vector<std::uint8_t>& bytes,
                          bool truncated) {
    if (!text) return;
    std::string scrubbed = scrub(as_chars(bytes), secrets);
    if (truncated) mask_secret_cut_at_end(scrubbed, secrets);
    text = dump::printable(
        {reinterpret_cast<const std::uint8_t*>(scrubbed.data()), scrubbed.size()}, truncated);
  };
  if (response.wire) {
    render(response.wire->request_bytes, raw.request, raw.request_truncated);
    render(response.wire->response_bytes, raw.response, raw.response_truncated);
  }
  response.wire_bytes.reset();
}

void scrub_hops(std::vector<http::message::RedirectHop>& hops,
                std::span<const std::string> secrets) {
  for (auto& hop : hops) {
    scrub_text(hop.url, secrets);
    scrub_text(hop.location, secrets);
  }
}

void scrub_result(api_core::run::AssertionResult& result, std::span<const std::string> secrets) {
  scrub_text(result.name, secrets);
  scrub_text(result.expected, secrets);
  scrub_text(result.actual, secrets);
  scrub_text(result.message, secrets);
}

}  // namespace

std::vector<std::string> secret_forms(std::span<const std::string> secrets) {
  std::vector<std::string> forms;
  forms.reserve(secrets.size() * 4);
  auto add = [&](std::string form) {
    if (std::find(forms.begin(), forms.end(), form) == forms.end())
      forms.push_back(std::move(form));
  };
  // A secret inside a URL goes out as the URL writer encodes its component, which differs from
  // the full percent-encoding ("p@ss word" is "p@ss%20word" in a path or a query). The parser also
  // drops tabs and line breaks from the whole text before reading it.
  static constexpr api_core::url::Component kComponents[] = {
      api_core::url::Component::userinfo, api_core::url::Component::path,
      api_core::url::Component::special_query, api_core::url::Component::query,
      api_core::url::Component::fragment};
  for (const std::string& value : secrets) {
    if (value.empty()) continue;
    add(value);
    add(auth::percent_encode(value));
    std::string parsed = value;
    std::erase_if(parsed, [](char c) { return c == '\t' || c == '\n' || c == '\r'; });
    for (const auto component : kComponents) {
      add(api_core::url::percent_encode(value, component));
      if (!parsed.empty()) add(api_core::url::percent_encode(parsed, component));
    }
  }
  return forms;
}

std::optional<std::string> encoded_credential(const auth::Auth& auth) {
  if (const auto* basic = std::get_if<auth::Auth::Basic>(&auth)) {
    std::string pair = basic->username;
    pair.push_back(':');
    pair.append(basic->password);
    return api_core::base64::encode(pair);
  }
  if (const auto* key = std::get_if<auth::Auth::ApiKey>(&auth)) {
    if (key->placement == api_core::model::auth::ApiKeyPlacement::query)
      return auth::percent_encode(key->value);
  }
  return std::nullopt;
}

http::headers::Headers scrub_headers(const http::headers::Headers& headers,
                                     std::span<const std::string> secrets) {
  http::headers::Headers out;
  for (const auto& header : headers) {
    std::string value = scrub(header.value.to_text(), secrets);
    // A scrubbed value that could no longer go on a header line is dropped rather than kept
    // in a form that would corrupt a later render of the list.
    auto checked = http::headers::HeaderValue::try_from(value);
    if (!checked) continue;
    out.append(header.name, std::move(*checked));
  }
  return out;
}

namespace {

// Held bytes are scrubbed as they are, not as their lossy text: an image or an archive that
// happens to hold a secret keeps every other byte, and one that holds none is not touched.
// A secret is text, so it is found in the bytes exactly where the text would show it.
bool scrub_in_place(std::vector<std::uint8_t>& bytes, std::span<const std::string> secrets) {
  std::string scrubbed = scrub(as_chars(bytes), secrets);
  if (as_chars(bytes) == scrubbed) return false;
  bytes = as_bytes(scrubbed);
  return true;
}

}  // namespace

void scrub_body(http::body::Body& body, std::span<const std::string> secrets) {
  if (auto* held = std::get_if<http::body::Bytes>(&body)) {
    scrub_in_place(held->bytes, secrets);
    return;
  }
  const std::string text = body.to_text();
  std::string scrubbed = scrub(text, secrets);
  if (scrubbed != text) body = http::body::Bytes{as_bytes(scrubbed)};
}

void scrub_response_body(http::body::Body& body, std::span<const std::string> secrets) {
  if (auto* spool = std::get_if<http::body::Spool>(&body)) {
    scrub_in_place(spool->preview, secrets);
    return;
  }
  if (auto* held = std::get_if<http::body::Bytes>(&body)) {
    scrub_in_place(held->bytes, secrets);
    return;
  }
  body = http::body::Bytes{as_bytes(scrub(body.to_text(), secrets))};
}

void scrub_value(nlohmann::json& value, std::span<const std::string> secrets) {
  if (value.is_string()) {
    auto& text = value.get_ref<std::string&>();
    text = scrub(text, secrets);
  } else if (value.is_array() || value.is_object()) {
    // Iteration yields the values of an object; its keys stay as they are.
    for (auto& element : value) scrub_value(element, secrets);
  }
}

void scrub_timeline(http::timeline::Timeline& timeline, std::span<const std::string> secrets) {
  if (secrets.empty()) return;
  for (auto& phase : timeline.phases) scrub_phase(phase, secrets);
}

void redact_result(api_core::run::RunResult& result, std::span<const std::string> secrets) {
  const std::vector<std::string> forms = secret_forms(secrets);
  if (forms.empty()) return;
  scrub_text(result.name, forms);
  scrub_text(result.error, forms);
  if (result.request) {
    auto& request = *result.request;
    scrub_text(request.url, forms);
    scrub_text(request.description, forms);
    for (auto& variable : request.path_variables) scrub_text(variable.second, forms);
    request.headers = scrub_headers(request.headers, forms);
    scrub_body(request.body, forms);
  }
  if (result.response) {
    auto& response = *result.response;
    response.headers = scrub_headers(response.headers, forms);
    scrub_response_body(response.body, forms);
    if (response.timing.timeline) scrub_timeline(*response.timing.timeline, forms);
    scrub_hops(response.redirect_chain, forms);
    scrub_wire(response, forms);
  }
  for (auto& assertion : result.assertions) scrub_result(assertion, forms);
  for (auto& output : result.scripts) {
    for (auto& line : output.console) scrub_text(line, forms);
    scrub_text(output.error, forms);
  }
  if (result.protocol_value) scrub_value(*result.protocol_value, forms);
}

std::expected<void, api_core::error::Error> Redact::after(Context& context) const {
  if (context.secrets.empty()) return {};
  // The percent-encoded forms as well: a secret that went out in a query or a form comes back
  // that way in echoed URLs and bodies.
  const std::vector<std::string> forms = secret_forms(context.secrets);
  if (context.response) {
    auto& response = *context.response;
    scrub_response_body(response.body, forms);
    response.headers = scrub_headers(response.headers, forms);
    // A key in a query survives a redirect (http to https is common), so the hops carry it too.
    scrub_hops(response.redirect_chain, forms);
    scrub_wire(response, forms);
  }
  auto& request = context.request;
  scrub_text(request.url, forms);
  request.headers = scrub_headers(request.headers, forms);
  scrub_body(request.body, forms);
  scrub_text(context.script_error, forms);
  for (auto& line : context.console.lines_mut()) scrub_text(line, forms);
  if (context.protocol_value) scrub_value(*context.protocol_value, forms);
  for (auto& result : context.results) scrub_result(result, forms);
  return {};
}

}  // namespace api_engine::pipeline
