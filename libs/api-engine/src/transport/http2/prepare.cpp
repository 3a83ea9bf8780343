/*
 * Converts an Outbound into the Prepared form that an HTTP/2 request needs: lower-case header
 * names, headers bound to one HTTP/1 connection left out, any Host header folded into the URI, and
 * a length taken from the body itself. prepare gathers the names listed in Connection headers
 * first, then makes one pass over all headers, then settles the URI and the method; the first
 * problem found ends it with an error. reason_phrase serves the way back, giving the text for a
 * status code.
 */
#include "api_engine/transport/http2/prepare.hpp"

#include <algorithm>
#include <fmt/format.h>

#include "api_core/http/method.hpp"
#include "api_core/text.hpp"

namespace api_engine::transport::http2 {
namespace {

std::string_view h2_trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Upper case passes here, but prepare lowers each name before it asks.
bool h2_token_char(char c) {
  constexpr std::string_view extra = "!#$%&'*+-.^_`|~";
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         extra.find(c) != std::string_view::npos;
}

bool h2_forbidden_byte(std::string_view value) {
  return std::ranges::any_of(value, [](char c) {
    // Without the cast, a byte above 0x7F would be negative where char is signed and would count
    // as below 0x20. As written such bytes pass, and so does a tab.
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && byte != '\t') || byte == 0x7F;
  });
}

// Collects the lower-cased names from the Connection headers, which prepare then leaves out.
// "Keep-Alive, X-Trace" gives "keep-alive" and "x-trace"; blank pieces, as in "a,,b", are skipped.
std::vector<std::string> h2_connection_tokens(const Outbound& outbound) {
  std::vector<std::string> tokens;
  for (const auto& [name, value] : outbound.headers) {
    if (api_core::text::ascii_lower(name) != "connection") continue;
    std::string_view rest = value;
    while (true) {
      const auto comma = rest.find(',');
      // With no comma left, substr gets npos as its count and takes the whole remainder, after
      // which the loop ends.
      const auto piece = h2_trim(rest.substr(0, comma));
      if (!piece.empty()) tokens.push_back(api_core::text::ascii_lower(piece));
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  return tokens;
}

// Moves the request onto the host and port a Host header names; the path and query stay.
std::expected<api_core::url::Url, api_core::error::Error> h2_with_host(const api_core::url::Url& url,
                                                                    std::string_view host_value) {
  const auto refused = [&] {
    return api_core::error::InvalidHeaderValue{
        "host", fmt::format("{} is not a host and port", api_core::text::decode_lossy(host_value))};
  };
  const auto trimmed = h2_trim(host_value);
  // The http scheme is only there to make the value parse as a URL; the request keeps its own
  // scheme below.
  auto parsed = api_core::url::Url::parse(fmt::format("http://{}", trimmed));
  if (!parsed || !parsed->host() || parsed->host()->empty()) return std::unexpected(refused());
  // The parsed URL drops its default port 80, which leaves the request on its own default.
  std::string text = fmt::format("{}://{}", url.scheme(), *parsed->host());
  if (parsed->port()) text += fmt::format(":{}", *parsed->port());
  text += url.path();
  if (url.query()) text += fmt::format("?{}", *url.query());
  auto moved = api_core::url::Url::parse(text);
  if (!moved) return std::unexpected(refused());
  return *moved;
}

}  // namespace

std::expected<Prepared, api_core::error::Error> prepare(const Outbound& outbound) {
  Prepared prepared;
  api_core::url::Url url = outbound.url;
  // Gathered before the loop, since a Connection header may name a header that stands ahead of it.
  const auto tokens = h2_connection_tokens(outbound);
  for (const auto& [raw_name, value] : outbound.headers) {
    std::string name = api_core::text::ascii_lower(raw_name);
    // These describe a single HTTP/1 connection or its framing and have no place in HTTP/2. The
    // caller's content-length goes too, because the true one is added after the loop.
    if (name == "connection" || name == "keep-alive" || name == "proxy-connection" ||
        name == "transfer-encoding" || name == "upgrade" || name == "content-length") {
      continue;
    }
    if (std::ranges::find(tokens, name) != tokens.end()) continue;
    if (name == "te") {
      // "trailers" is the one value HTTP/2 allows for te; a header with another value is dropped
      // without an error.
      if (api_core::text::ascii_lower(h2_trim(value)) != "trailers") continue;
    } else if (name == "host") {
      // Each Host header acts on the URL as moved so far, so with several of them the last one
      // decides the host.
      auto moved = h2_with_host(url, value);
      if (!moved) return std::unexpected(std::move(moved.error()));
      url = std::move(*moved);
      continue;
    }
    // Names with a leading colon are reserved for the protocol's own fields, which are built from
    // the method and URI. They are dropped here, ahead of the token check, which would turn them
    // into an error.
    if (name.starts_with(':')) continue;
    if (name.empty() || !std::ranges::all_of(name, h2_token_char)) {
      return std::unexpected(api_core::error::InvalidHeaderName{std::move(name)});
    }
    if (h2_forbidden_byte(value)) {
      return std::unexpected(api_core::error::HeaderNotUtf8{std::move(name)});
    }
    // Tested before the append, so exactly MAX_HEADER_ENTRIES entries fit. Headers dropped above
    // do not count towards it.
    if (prepared.headers.size() == MAX_HEADER_ENTRIES) {
      return std::unexpected(api_core::error::Invalid{
          "the request head", fmt::format("it has more than {} header entries", MAX_HEADER_ENTRIES)});
    }
    prepared.headers.emplace_back(std::move(name), value);
  }
  if (!outbound.body.empty()) {
    // The generated content-length takes up an entry as well: a list that is already full is
    // accepted without a body and refused with one.
    if (prepared.headers.size() == MAX_HEADER_ENTRIES) {
      return std::unexpected(api_core::error::Invalid{
          "the request head", fmt::format("it has more than {} header entries", MAX_HEADER_ENTRIES)});
    }
    prepared.headers.emplace_back("content-length", std::to_string(outbound.body.size()));
  }
  prepared.body_length = outbound.body.size();

  if (outbound.target) {
    // authority() is asked of a copy that carries the URL as it stands after the Host headers, and
    // outbound itself stays unchanged.
    Outbound moved = outbound;
    moved.url = url;
    auto uri = api_core::url::Url::parse(
        fmt::format("{}://{}{}", url.scheme(), moved.authority(), *outbound.target));
    if (!uri) {
      return std::unexpected(api_core::error::InvalidUrl{*outbound.target, std::string(uri.error().reason())});
    }
    prepared.uri = std::move(*uri);
  } else {
    prepared.uri = std::move(url);
  }

  // The parsed method serves only as a validity check; the text goes on exactly as the caller
  // wrote it. This comes last, so a bad header is reported before a bad method.
  auto method = api_core::http::method::Method::from_str(outbound.method);
  if (!method) return std::unexpected(api_core::error::InvalidMethod{outbound.method});
  prepared.method = outbound.method;
  return prepared;
}

// Returns views of string literals, which stay valid for the life of the program. A status that is
// not listed gives an empty view, not an error.
std::string_view reason_phrase(std::uint16_t status) noexcept {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 104: return "Upload Resumption Supported";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Content Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Content";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 511: return "Network Authentication Required";
    default: return "";
  }
}

}  // namespace api_engine::transport::http2
