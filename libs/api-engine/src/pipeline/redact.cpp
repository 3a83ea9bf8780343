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

// The forms prepared once for a whole rewrite: a send's redaction scrubs dozens of texts with the
// same forms, and preparing them (every form ordered, deduplicated and copied) for each text
// cost more than the scrubbing itself.
struct Scrub {
  explicit Scrub(std::span<const std::string> values)
      : scrubber(values, kSecretMarker), forms(values) {}

  std::string operator()(std::string_view text) const { return scrubber(text); }
  void operator()(std::string& text) const { scrubber.scrub(text); }
  void operator()(std::optional<std::string>& text) const {
    if (text) scrubber.scrub(*text);
  }

  api_core::redact::Scrubber scrubber;
  std::span<const std::string> forms;
};

void scrub_phase(http::timeline::TimelinePhase& phase, const Scrub& scrub) {
  for (auto& fact : phase.facts)
    if (auto* text = std::get_if<http::timeline::FactText>(&fact.value)) scrub(text->value);
  for (auto& child : phase.children) scrub_phase(child, scrub);
}

void timeline_scrubbed(http::timeline::Timeline& timeline, const Scrub& scrub) {
  for (auto& phase : timeline.phases) scrub_phase(phase, scrub);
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
void scrub_rendered_capture(std::optional<std::string>& text, const Scrub& scrub) {
  if (!text) return;
  scrub(*text);
  static constexpr std::string_view kCut = "\n... truncated";
  if (!text->ends_with(kCut)) return;
  std::string kept = text->substr(0, text->size() - kCut.size());
  mask_secret_cut_at_end(kept, scrub.forms);
  *text = kept + std::string(kCut);
}

void scrub_wire(std::optional<http::message::WireCapture>& wire, const Scrub& scrub) {
  if (!wire) return;
  scrub_rendered_capture(wire->request_bytes, scrub);
  scrub_rendered_capture(wire->response_bytes, scrub);
}

// The rendered capture escapes tabs and bytes outside printable ASCII, so a secret holding one
// is no longer found in it: scrub the bytes it came from and render them again. A response
// without those bytes (a stored one, or one a protocol client rendered) is scrubbed as text.
void scrub_wire(http::message::Response& response, const Scrub& scrub) {
  if (!response.wire_bytes) {
    scrub_wire(response.wire, scrub);
    return;
  }
  auto& raw = *response.wire_bytes;
  const auto render = [&](std::optional<std::string>& text, const std::vector<std::uint8_t>& bytes,
                          bool truncated) {
    if (!text) return;
    std::string scrubbed = scrub(as_chars(bytes));
    if (truncated) mask_secret_cut_at_end(scrubbed, scrub.forms);
    text = dump::printable(
        {reinterpret_cast<const std::uint8_t*>(scrubbed.data()), scrubbed.size()}, truncated);
  };
  if (response.wire) {
    render(response.wire->request_bytes, raw.request, raw.request_truncated);
    render(response.wire->response_bytes, raw.response, raw.response_truncated);
  }
  response.wire_bytes.reset();
}

void scrub_hops(std::vector<http::message::RedirectHop>& hops, const Scrub& scrub) {
  for (auto& hop : hops) {
    scrub(hop.url);
    scrub(hop.location);
  }
}

void scrub_result(api_core::run::AssertionResult& result, const Scrub& scrub) {
  scrub(result.name);
  scrub(result.expected);
  scrub(result.actual);
  scrub(result.message);
}

http::headers::Headers headers_scrubbed(const http::headers::Headers& headers, const Scrub& scrub) {
  http::headers::Headers out;
  for (const auto& header : headers) {
    std::string value = scrub(header.value.to_text());
    // A scrubbed value that could no longer go on a header line is dropped rather than kept
    // in a form that would corrupt a later render of the list.
    auto checked = http::headers::HeaderValue::try_from(value);
    if (!checked) continue;
    out.append(header.name, std::move(*checked));
  }
  return out;
}

// Held bytes are scrubbed as they are, not as their lossy text: an image or an archive that
// happens to hold a secret keeps every other byte, and one that holds none is not touched.
// A secret is text, so it is found in the bytes exactly where the text would show it.
void scrub_in_place(std::vector<std::uint8_t>& bytes, const Scrub& scrub) {
  auto scrubbed = scrub.scrubber.scrubbed(as_chars(bytes));
  if (scrubbed && as_chars(bytes) != *scrubbed) bytes = as_bytes(*scrubbed);
}

void body_scrubbed(http::body::Body& body, const Scrub& scrub) {
  if (auto* held = std::get_if<http::body::Bytes>(&body)) {
    scrub_in_place(held->bytes, scrub);
    return;
  }
  const std::string text = body.to_text();
  std::string scrubbed = scrub(text);
  if (scrubbed != text) body = http::body::Bytes{as_bytes(scrubbed)};
}

void response_body_scrubbed(http::body::Body& body, const Scrub& scrub) {
  if (auto* spool = std::get_if<http::body::Spool>(&body)) {
    scrub_in_place(spool->preview, scrub);
    return;
  }
  if (auto* held = std::get_if<http::body::Bytes>(&body)) {
    scrub_in_place(held->bytes, scrub);
    return;
  }
  body = http::body::Bytes{as_bytes(scrub(body.to_text()))};
}

void value_scrubbed(nlohmann::json& value, const Scrub& scrub) {
  if (value.is_string()) {
    scrub(value.get_ref<std::string&>());
  } else if (value.is_array() || value.is_object()) {
    // Iteration yields the values of an object; its keys stay as they are.
    for (auto& element : value) value_scrubbed(element, scrub);
  }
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
  return headers_scrubbed(headers, Scrub(secrets));
}

void scrub_body(http::body::Body& body, std::span<const std::string> secrets) {
  body_scrubbed(body, Scrub(secrets));
}

void scrub_response_body(http::body::Body& body, std::span<const std::string> secrets) {
  response_body_scrubbed(body, Scrub(secrets));
}

void scrub_value(nlohmann::json& value, std::span<const std::string> secrets) {
  value_scrubbed(value, Scrub(secrets));
}

void scrub_timeline(http::timeline::Timeline& timeline, std::span<const std::string> secrets) {
  if (secrets.empty()) return;
  timeline_scrubbed(timeline, Scrub(secrets));
}

void redact_result(api_core::run::RunResult& result, std::span<const std::string> secrets) {
  const std::vector<std::string> forms = secret_forms(secrets);
  if (forms.empty()) return;
  const Scrub scrub(forms);
  scrub(result.name);
  scrub(result.error);
  if (result.request) {
    auto& request = *result.request;
    scrub(request.url);
    scrub(request.description);
    for (auto& variable : request.path_variables) scrub(variable.second);
    request.headers = headers_scrubbed(request.headers, scrub);
    body_scrubbed(request.body, scrub);
  }
  if (result.response) {
    auto& response = *result.response;
    response.headers = headers_scrubbed(response.headers, scrub);
    response_body_scrubbed(response.body, scrub);
    if (response.timing.timeline) timeline_scrubbed(*response.timing.timeline, scrub);
    scrub_hops(response.redirect_chain, scrub);
    scrub_wire(response, scrub);
  }
  for (auto& assertion : result.assertions) scrub_result(assertion, scrub);
  for (auto& output : result.scripts) {
    for (auto& line : output.console) scrub(line);
    scrub(output.error);
  }
  if (result.protocol_value) value_scrubbed(*result.protocol_value, scrub);
}

std::expected<void, api_core::error::Error> Redact::after(Context& context) const {
  if (context.secrets.empty()) return {};
  // The percent-encoded forms as well: a secret that went out in a query or a form comes back
  // that way in echoed URLs and bodies.
  const std::vector<std::string> forms = secret_forms(context.secrets);
  const Scrub scrub(forms);
  if (context.response) {
    auto& response = *context.response;
    response_body_scrubbed(response.body, scrub);
    response.headers = headers_scrubbed(response.headers, scrub);
    // A key in a query survives a redirect (http to https is common), so the hops carry it too.
    scrub_hops(response.redirect_chain, scrub);
    scrub_wire(response, scrub);
  }
  auto& request = context.request;
  scrub(request.url);
  request.headers = headers_scrubbed(request.headers, scrub);
  body_scrubbed(request.body, scrub);
  scrub(context.script_error);
  for (auto& line : context.console.lines_mut()) scrub(line);
  if (context.protocol_text) {
    // Secrets are scrubbed from the value's strings alone, which its text cannot tell apart from
    // its names and numbers: the tree is read back for them.
    // (The text is the protocol's own compact JSON; a text that did not read would be kept as no
    // value rather than unscrubbed.)
    nlohmann::json read = nlohmann::json::parse(*context.protocol_text, nullptr, false);
    if (!read.is_discarded()) context.protocol_value = std::move(read);
    context.protocol_text.reset();
  }
  if (context.protocol_value) value_scrubbed(*context.protocol_value, scrub);
  for (auto& result : context.results) scrub_result(result, scrub);
  return {};
}

}  // namespace api_engine::pipeline
