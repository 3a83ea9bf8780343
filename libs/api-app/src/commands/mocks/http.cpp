/*
 * Turns received bytes into one HTTP/1.1 request and builds the heads and chunks of answers,
 * without touching a socket. The caller appends what it receives to a buffer and calls
 * RequestReader::advance, which removes the bytes it uses and asks for more until the request is
 * complete or refused. The reader keeps its phase, remaining lengths and line budgets between
 * calls, so input may be split anywhere. A complete request is then converted by engine_request.
 * The functions at the end hide credentials in a request target and recognise loopback host
 * values.
 */
#include "api_app/commands/mocks/http.hpp"

#include <algorithm>
#include <array>
#include <charconv>

#include <fmt/core.h>

#include "api_core/text.hpp"
#include "api_core/url.hpp"

namespace api_app::commands::mocks::http {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r' || c == '\n'; }

std::string_view trim_ascii(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

// Runs of white space count as one separator, and leading or trailing ones add no empty word. The
// views point into line, so its text must outlive them.
std::vector<std::string_view> words(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && is_space(line[at])) ++at;
    const std::size_t start = at;
    while (at < line.size() && !is_space(line[at])) ++at;
    if (at > start) out.push_back(line.substr(start, at - start));
  }
  return out;
}

// A decimal length; none when not all digits. Saturates, so a huge number reads as too large.
std::optional<std::uint64_t> decimal(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    // Stops before value * 10 + 9 could overflow. The loop goes on after saturating, so a stray
    // letter further along still makes the whole text invalid, and the saturated value stays above
    // this limit for the digits that follow.
    if (value > (UINT64_MAX - 9) / 10) {
      value = UINT64_MAX;
      continue;
    }
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

// Reads a chunk size in either letter case: "1A" gives 1 * 16 + 10 = 26. Empty text, or a lone
// plus sign, gives none.
std::optional<std::uint64_t> hexadecimal(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    std::uint64_t digit = 0;
    if (c >= '0' && c <= '9') digit = static_cast<std::uint64_t>(c - '0');
    else if (c >= 'a' && c <= 'f') digit = static_cast<std::uint64_t>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') digit = static_cast<std::uint64_t>(c - 'A' + 10);
    else return std::nullopt;
    // Shifting by four bits would drop the top digit once value exceeds UINT64_MAX >> 4, and a
    // huge size would come out small. Saturating keeps it huge, so the size limit catches it.
    value = value > (UINT64_MAX >> 4U) ? UINT64_MAX : (value << 4U) | digit;
  }
  return value;
}

struct Phrase {
  std::uint16_t status;
  std::string_view text;
};

// The registry's phrases, in the older wording where it changed (203, 413, 418, 422).
constexpr std::array kPhrases = {
    Phrase{100, "Continue"}, Phrase{101, "Switching Protocols"}, Phrase{102, "Processing"},
    Phrase{103, "Early Hints"}, Phrase{200, "OK"}, Phrase{201, "Created"}, Phrase{202, "Accepted"},
    Phrase{203, "Non Authoritative Information"}, Phrase{204, "No Content"},
    Phrase{205, "Reset Content"}, Phrase{206, "Partial Content"}, Phrase{207, "Multi-Status"},
    Phrase{208, "Already Reported"}, Phrase{226, "IM Used"}, Phrase{300, "Multiple Choices"},
    Phrase{301, "Moved Permanently"}, Phrase{302, "Found"}, Phrase{303, "See Other"},
    Phrase{304, "Not Modified"}, Phrase{305, "Use Proxy"}, Phrase{307, "Temporary Redirect"},
    Phrase{308, "Permanent Redirect"}, Phrase{400, "Bad Request"}, Phrase{401, "Unauthorized"},
    Phrase{402, "Payment Required"}, Phrase{403, "Forbidden"}, Phrase{404, "Not Found"},
    Phrase{405, "Method Not Allowed"}, Phrase{406, "Not Acceptable"},
    Phrase{407, "Proxy Authentication Required"}, Phrase{408, "Request Timeout"},
    Phrase{409, "Conflict"}, Phrase{410, "Gone"}, Phrase{411, "Length Required"},
    Phrase{412, "Precondition Failed"}, Phrase{413, "Payload Too Large"},
    Phrase{414, "URI Too Long"}, Phrase{415, "Unsupported Media Type"},
    Phrase{416, "Range Not Satisfiable"}, Phrase{417, "Expectation Failed"},
    Phrase{418, "I'm a teapot"}, Phrase{421, "Misdirected Request"},
    Phrase{422, "Unprocessable Entity"}, Phrase{423, "Locked"}, Phrase{424, "Failed Dependency"},
    Phrase{425, "Too Early"}, Phrase{426, "Upgrade Required"}, Phrase{428, "Precondition Required"},
    Phrase{429, "Too Many Requests"}, Phrase{431, "Request Header Fields Too Large"},
    Phrase{451, "Unavailable For Legal Reasons"}, Phrase{500, "Internal Server Error"},
    Phrase{501, "Not Implemented"}, Phrase{502, "Bad Gateway"}, Phrase{503, "Service Unavailable"},
    Phrase{504, "Gateway Timeout"}, Phrase{505, "HTTP Version Not Supported"},
    Phrase{506, "Variant Also Negotiates"}, Phrase{507, "Insufficient Storage"},
    Phrase{508, "Loop Detected"}, Phrase{510, "Not Extended"},
    Phrase{511, "Network Authentication Required"},
};

}  // namespace

// Takes one line off the front of the buffer, without its line ending, and charges it to budget.
// No result means either that the line is not complete yet or that it was refused; callers tell
// the two apart by refusal_.
std::optional<std::string> RequestReader::line(std::string& buffer, std::size_t& budget) {
  const std::size_t lf = buffer.find('\n');
  if (lf == std::string::npos) {
    // A line needs at least one more byte, its line feed, so a buffer as long as the budget can no
    // longer fit. With a budget of 10, ten bytes without a line feed are refused, while nine bytes
    // and a line feed are accepted and use it up.
    if (buffer.size() >= budget) refuse(431);
    return std::nullopt;
  }
  if (lf + 1 > budget) {
    refuse(431);
    return std::nullopt;
  }
  budget -= lf + 1;
  std::string_view raw(buffer.data(), lf);
  if (raw.ends_with('\r')) raw.remove_suffix(1);
  std::string text = api_core::text::decode_lossy(raw);
  // raw points into the buffer, so the text has to be copied out before this erase.
  buffer.erase(0, lf + 1);
  return text;
}

// Ends the reading for good: with the phase at done and refusal_ set, every later advance()
// answers refused again.
RequestReader::Step RequestReader::refuse(std::uint16_t status) {
  refusal_ = status;
  phase_ = Phase::done;
  return Step::refused;
}

namespace {

// Every comma-separated element of every field of that name, trimmed, in order; empty ones
// dropped.
std::vector<std::string_view> elements_of(const RawRequest& raw, std::string_view name) {
  std::vector<std::string_view> out;
  for (const auto& [n, v] : raw.headers) {
    if (!api_core::text::equals_ignoring_ascii_case(n, name)) continue;
    std::string_view rest = v;
    while (true) {
      const std::size_t comma = rest.find(',');
      const std::string_view element = api_core::text::trim_white_space(rest.substr(0, comma));
      if (!element.empty()) out.push_back(element);
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  return out;
}

}  // namespace

// Looks at each option of the list, so "keep-alive, close" also asks to close.
bool asks_to_close(const RawRequest& raw) {
  return std::ranges::any_of(elements_of(raw, "connection"), [](std::string_view option) {
    return api_core::text::equals_ignoring_ascii_case(option, "close");
  });
}

// The body's framing, read so that this server and any proxy before it can't disagree on where
// the request ends: the only transfer coding taken is a lone "chunked" (anything else is 501,
// as this server decodes no other), and Content-Length values that differ are 400.
RequestReader::Step RequestReader::after_headers() {
  request_.head = api_core::text::equals_ignoring_ascii_case(request_.method, "HEAD");
  const std::vector<std::string_view> codings = elements_of(request_, "transfer-encoding");
  const std::vector<std::string_view> lengths = elements_of(request_, "content-length");
  // Asks for the field and not for its elements, so a Transfer-Encoding with an empty value is
  // refused with 501 and not taken as absent. When the field is there, its framing decides and
  // Content-Length is not used.
  if (find_header(request_, "transfer-encoding") != nullptr) {
    if (codings.size() != 1 || !api_core::text::equals_ignoring_ascii_case(codings[0], "chunked"))
      return refuse(501);
    request_.chunked = true;
  } else if (find_header(request_, "content-length") != nullptr) {
    // The field is there but has no value, which differs from a request without the field, where
    // no body is expected.
    if (lengths.empty()) return refuse(400);
    // Compared as text, so "5, 5" passes while "5, 05" is refused although both mean five.
    for (const std::string_view other : lengths)
      if (other != lengths.front()) return refuse(400);
    const std::optional<std::uint64_t> n = decimal(lengths.front());
    if (!n) return refuse(400);
    // Checked before any of the body is read. A length too large for 64 bits was saturated by
    // decimal() and ends here as well.
    if (*n > kMaxBody) return refuse(413);
    length_ = *n;
  }
  const bool body_follows = request_.chunked || length_ > 0;
  if (!body_follows) {
    phase_ = Phase::done;
    return Step::complete;
  }
  phase_ = request_.chunked ? Phase::chunk_size : Phase::length_body;
  // Framing lines get a budget of their own, since the head may have used up most of head_budget_.
  chunk_budget_ = kHeadBudget;
  const std::string* expect = find_header(request_, "expect");
  if (expect != nullptr && !continue_sent_ &&
      api_core::text::equals_ignoring_ascii_case(*expect, "100-continue")) {
    // The phase is already set to the body, so after the caller has dealt with the interim step
    // its next advance() goes straight on there.
    continue_sent_ = true;
    return Step::interim;
  }
  return Step::more;
}

// Runs through as many phases as the buffer allows: break goes round again with the new phase,
// return hands control back. On more, the caller appends bytes and calls again; no phase is
// repeated, because used bytes are gone from the buffer.
RequestReader::Step RequestReader::advance(std::string& buffer) {
  for (;;) {
    switch (phase_) {
      case Phase::request_line: {
        std::optional<std::string> text = line(buffer, head_budget_);
        // A missing line has two causes, and only refusal_ tells them apart. The same test follows
        // each call of line() below.
        if (!text) return refusal_ != 0 ? Step::refused : Step::more;
        const std::vector<std::string_view> parts = words(*text);
        // Exactly method, target and version. A target with a space in it makes four words and is
        // refused.
        if (parts.size() != 3) return refuse(400);
        request_.method = std::string(parts[0]);
        request_.target = std::string(parts[1]);
        request_.version = std::string(parts[2]);
        if (request_.version.size() < 7 || !request_.version.starts_with("HTTP/1.")) return refuse(505);
        phase_ = Phase::headers;
        break;
      }
      case Phase::headers: {
        // Draws on the same budget as the request line, so the limit holds for the head as a whole
        // and not for each line.
        std::optional<std::string> text = line(buffer, head_budget_);
        if (!text) return refusal_ != 0 ? Step::refused : Step::more;
        if (text->empty()) {
          const Step step = after_headers();
          // Here more means that a body follows, not that bytes are missing. The loop goes on at
          // once, as the start of the body may already be in the buffer.
          if (step != Step::more) return step;
          break;
        }
        const std::size_t colon = text->find(':');
        if (colon == std::string::npos) return refuse(400);
        const std::string_view all(*text);
        // A field name is a token: white space before the colon (or a line folded onto the one
        // before) would let this server and one in front of it read different fields, and so
        // frame the body differently.
        const std::string_view name = all.substr(0, colon);
        if (name.empty() || name.find_first_of(" \t") != std::string_view::npos) return refuse(400);
        request_.headers.emplace_back(std::string(name),
                                      std::string(trim_ascii(all.substr(colon + 1))));
        break;
      }
      case Phase::length_body: {
        // length_ is what is still to come. With 10 left and 4 bytes buffered, 4 are taken and 6
        // remain; with 10 left and 15 buffered, the last 5 stay in the buffer untouched.
        const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(length_, buffer.size()));
        request_.body.append(buffer, 0, take);
        buffer.erase(0, take);
        length_ -= take;
        if (length_ > 0) return Step::more;
        phase_ = Phase::done;
        return Step::complete;
      }
      case Phase::chunk_size: {
        std::optional<std::string> text = line(buffer, chunk_budget_);
        if (!text) return refusal_ != 0 ? Step::refused : Step::more;
        std::string_view size(*text);
        // Chunk extensions after a semicolon are ignored: "1a;x=y" reads as 1a. Without a
        // semicolon the whole line is the size.
        size = trim_ascii(size.substr(0, size.find(';')));
        const std::optional<std::uint64_t> n = hexadecimal(size);
        if (!n) return refuse(400);
        // Limits the whole body and not just this chunk. The body never grows past kMaxBody, so
        // the subtraction cannot wrap, whereas adding a saturated size to the body's could.
        if (*n > kMaxBody - request_.body.size()) return refuse(413);
        if (*n == 0) {
          phase_ = Phase::trailers;
          break;
        }
        length_ = *n;
        phase_ = Phase::chunk_data;
        break;
      }
      case Phase::chunk_data: {
        const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(length_, buffer.size()));
        request_.body.append(buffer, 0, take);
        buffer.erase(0, take);
        length_ -= take;
        if (length_ > 0) return Step::more;
        phase_ = Phase::chunk_end;
        break;
      }
      case Phase::chunk_end: {
        std::optional<std::string> text = line(buffer, chunk_budget_);
        if (!text) return refusal_ != 0 ? Step::refused : Step::more;
        // Each chunk starts with a full budget, otherwise a long body in many small chunks would
        // run out on its size lines alone. The trailers have no such reset and share what the last
        // size line left.
        chunk_budget_ = kHeadBudget;
        phase_ = Phase::chunk_size;
        break;
      }
      // Trailer lines are read only to find the empty line that ends the request; they are not
      // added to the headers.
      case Phase::trailers: {
        std::optional<std::string> text = line(buffer, chunk_budget_);
        if (!text) return refusal_ != 0 ? Step::refused : Step::more;
        if (text->empty()) {
          phase_ = Phase::done;
          return Step::complete;
        }
        break;
      }
      case Phase::done:
        return refusal_ != 0 ? Step::refused : Step::complete;
    }
  }
}

// Empty for a status that is not in the table. The status line in head() then ends in a space
// after the number, which HTTP/1.1 permits.
std::string_view reason_phrase(std::uint16_t status) {
  for (const Phrase& p : kPhrases)
    if (p.status == status) return p.text;
  return {};
}

// Writes the framing field and connection: close itself, so lines should not hold them;
// answer_headers filters them out. The blank line that ends the head is included, and the body can
// follow directly.
std::string head(std::uint16_t status, const std::vector<std::pair<std::string, std::string>>& lines,
                 Framing framing) {
  std::string out = fmt::format("HTTP/1.1 {} {}\r\n", status, reason_phrase(status));
  for (const auto& [name, value] : lines) {
    out += name;
    out += ": ";
    out += value;
    out += "\r\n";
  }
  if (framing.chunked) {
    out += "transfer-encoding: chunked\r\n";
  } else {
    out += fmt::format("content-length: {}\r\n", framing.length);
  }
  out += "connection: close\r\n\r\n";
  return out;
}

// One chunk without the zero-size one that ends a body: "hello" gives "5", a line break, "hello"
// and a line break. Empty data would produce exactly that ending chunk.
std::string unfinished_chunk(std::string_view data) {
  std::string out = fmt::format("{:x}\r\n", data.size());
  out += data;
  out += "\r\n";
  return out;
}

std::vector<std::pair<std::string, std::string>> answer_headers(
    const api_core::http::headers::Headers& headers) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& h : headers) {
    const std::string name = api_core::text::ascii_lower(h.name.as_str());
    // The connection and framing fields are dropped because head() writes its own, and a second
    // content-length could contradict the real one. Fields starting with access-control- are
    // dropped too. The others keep their spelling and order.
    if (name == "connection" || name == "keep-alive" || name == "content-length" ||
        name == "transfer-encoding" || name.starts_with("access-control-"))
      continue;
    out.emplace_back(std::string(h.name.as_str()), h.value.to_text());
  }
  return out;
}

// Statuses below 200, 204 and 304 never carry a body in HTTP, whatever their headers say.
bool allows_body(std::uint16_t status) {
  return status >= 200 && status != 204 && status != 304;
}

std::string target_path(std::string_view target) {
  const std::size_t scheme = target.find("://");
  if (scheme == std::string_view::npos || target.starts_with('/')) return std::string(target);
  const std::size_t slash = target.find('/', scheme + 3);
  return slash == std::string_view::npos ? std::string("/") : std::string(target.substr(slash));
}

// The first match wins. The pointer leads into raw and is lost when its headers change.
const std::string* find_header(const RawRequest& raw, std::string_view name) {
  for (const auto& [n, v] : raw.headers)
    if (api_core::text::equals_ignoring_ascii_case(n, name)) return &v;
  return nullptr;
}

api_core::http::message::Request engine_request(const RawRequest& raw, std::uint16_t port) {
  namespace headers = api_core::http::headers;
  api_core::http::message::Request out;
  // HEAD is matched like GET, so it finds the same route. raw.head is set by after_headers(), so
  // the request must have been read to the end of its headers.
  out.method = raw.head ? api_core::http::method::Method::get()
                        : api_core::http::method::Method::from(raw.method);
  out.url = fmt::format("http://127.0.0.1:{}{}", port, target_path(raw.target));
  for (const auto& [name, value] : raw.headers) {
    auto n = headers::HeaderName::try_from(name);
    auto v = headers::HeaderValue::try_from(value);
    // A field whose name or value is not accepted is left out, and the rest of the request still
    // goes through.
    if (n && v) out.headers.append(std::move(*n), std::move(*v));
  }
  if (!raw.body.empty())
    out.body = api_core::http::body::Bytes{{raw.body.begin(), raw.body.end()}};
  return out;
}

}  // namespace api_app::commands::mocks::http

namespace api_app::commands::mocks {

namespace {

constexpr std::array<std::string_view, 11> kSecretQueryNames = {
    "key",         "sig",          "code",          "token",        "secret",       "password",
    "id-token",    "signature",    "access-token",  "client-secret", "refresh-token"};

}  // namespace

std::string redact_pair(std::string_view piece) {
  const std::size_t eq = piece.find('=');
  if (eq == std::string_view::npos) return std::string(piece);
  const std::string_view name = piece.substr(0, eq);
  std::string plus_as_space(name);
  // Done before the percent-decoding, so that only a literal plus becomes a space and an encoded
  // %2B stays a plus.
  for (char& c : plus_as_space)
    if (c == '+') c = ' ';
  std::string normal = api_core::text::ascii_lower(
      api_core::text::decode_lossy(api_core::url::percent_decode(plus_as_space)));
  // Lets one spelling in the list cover several: access_token, Access-Token and access%5Ftoken all
  // compare as access-token.
  for (char& c : normal)
    if (c == '_') c = '-';
  if (normal.empty()) return std::string(piece);
  bool secret = api_core::http::headers::is_credential(normal);
  for (const std::string_view s : kSecretQueryNames) secret = secret || normal == s;
  if (!secret) return std::string(piece);
  // Keeps the name as it was sent, not the normalised form, so access_token=abc becomes
  // access_token=[redacted].
  return fmt::format("{}=[redacted]", name);
}

// Only what follows the first question mark is examined, and the separators are kept:
// "/a?x=1&token=abc" becomes "/a?x=1&token=[redacted]". Empty pieces between two ampersands stay
// as they are.
std::string redact_query(std::string_view target) {
  const std::size_t q = target.find('?');
  if (q == std::string_view::npos) return std::string(target);
  std::string out(target.substr(0, q));
  out += '?';
  const std::string_view query = target.substr(q + 1);
  std::size_t start = 0;
  for (;;) {
    const std::size_t amp = query.find('&', start);
    out += redact_pair(query.substr(start, amp == std::string_view::npos ? amp : amp - start));
    if (amp == std::string_view::npos) return out;
    out += '&';
    start = amp + 1;
  }
}

bool is_loopback_host(std::string_view value) {
  if (value.empty()) return false;
  std::string host;
  if (value.starts_with('[')) {
    const std::size_t close = value.find(']');
    host = "[" + std::string(value.substr(1, close == std::string_view::npos ? close : close - 1)) + "]";
  } else {
    // Cuts off the port: "localhost:8080" leaves localhost. An IPv6 address without brackets is
    // cut at its first colon, so "::1" leaves nothing and is refused.
    host = std::string(value.substr(0, value.find(':')));
    if (host.empty()) return false;
  }
  host = api_core::text::ascii_lower(host);
  // Compares whole names, so "localhost.example" does not match, nor does another address of the
  // loopback range such as 127.0.0.2.
  return host == "[::1]" || host == "127.0.0.1" || host == "localhost";
}

}  // namespace api_app::commands::mocks
