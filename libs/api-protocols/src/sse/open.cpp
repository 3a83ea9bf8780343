/*
 * Opens an SSE connection by writing a GET request itself, reading the response head and accepting
 * only a 200 answer of type text/event-stream. open() connects, sends, collects bytes up to the
 * blank line, then judges the status before the headers. Bytes read past the head travel on in
 * Opened::leftover, since they already belong to the body. Each refusal carries a Hint, by which
 * Stream::reconnect chooses between another attempt and giving up, and a Cause that separates TLS
 * and proxy trouble from other failures.
 */
#include <fmt/format.h>

#include "api_core/text.hpp"
#include "api_engine/transport/tcp/connect.hpp"
#include "api_protocols/sse/stream.hpp"
#include "api_protocols/websocket/exchange.hpp"
#include "api_runtime/time.hpp"

namespace api_protocols::sse {
namespace {

constexpr std::size_t answer_head_limit = 65536;
// How long the server may take to answer the GET at all.
constexpr auto answer_wait = std::chrono::seconds(30);

// A CR or LF would start a new line in the request. A colon is refused in names alone, where it
// would move the split between name and value; a value such as "a:b" passes.
bool breaks_header_line(std::string_view text, bool colon_too) {
  return text.find_first_of(colon_too ? std::string_view("\r\n:") : std::string_view("\r\n")) !=
         std::string_view::npos;
}

std::unexpected<OpenError> refuse(Error error, Hint hint, Cause cause = Cause::network) {
  return std::unexpected(OpenError{std::move(error), hint, cause});
}

Cause cause_of(const api_core::error::Error& error) {
  if (error.get_if<api_core::error::Tls>() != nullptr ||
      error.get_if<api_core::error::PinMismatch>() != nullptr) {
    return Cause::tls;
  }
  if (error.get_if<api_core::error::Proxy>() != nullptr ||
      error.get_if<api_core::error::ProxyRefused>() != nullptr) {
    return Cause::proxy;
  }
  return Cause::network;
}

}  // namespace

// Compares names exactly and returns the first match, so callers pass a lower-case name and a list
// from header_lines_lower().
std::optional<std::string> header(const Headers& headers, std::string_view name) {
  for (const auto& [n, v] : headers) {
    if (n == name) return v;
  }
  return std::nullopt;
}

Headers header_lines_lower(std::string_view head) {
  Headers lines = websocket::header_lines(head);
  for (auto& [name, value] : lines) name = api_core::text::ascii_lower(name);
  return lines;
}

bool is_chunked(const std::optional<std::string>& transfer_encoding) {
  // Lower-cased first, so that "Chunked" matches as well.
  return transfer_encoding &&
         api_core::text::ascii_lower(*transfer_encoding).find("chunked") != std::string::npos;
}

// The arguments are held by reference across suspensions, so they must stay alive until the
// awaited call has finished.
boost::asio::awaitable<std::expected<Opened, OpenError>> open(
    const api_core::url::Url& url, const Settings& settings,
    const std::optional<std::string>& last_event_id) {
  api_engine::transport::Outbound outbound;
  outbound.options = settings.options;
  outbound.url = url;
  outbound.method = "GET";
  // The blank line that ends the head is left out here and added once the optional headers are in.
  std::string request = fmt::format(
      "GET {} HTTP/1.1\r\nHost: {}\r\nAccept: text/event-stream\r\nCache-Control: no-cache\r\n",
      outbound.request_target(), outbound.authority());
  // The parser cuts lines at CR and LF, so an ID never holds one.
  if (last_event_id) request += fmt::format("Last-Event-ID: {}\r\n", *last_event_id);
  for (const auto& [name, value] : settings.headers) {
    if (breaks_header_line(name, true) || breaks_header_line(value, false)) {
      co_return refuse(Error::not_a_stream(fmt::format("the header {} carries a line break",
                                                       api_core::text::quoted(name))),
                       Hint::final);
    }
    request += fmt::format("{}: {}\r\n", name, value);
  }
  request += "\r\n";
  auto connection = co_await api_engine::transport::connect(outbound);
  if (!connection) {
    // A transport failure's own text, so the exchange's failure does not say "transport failure" twice.
    const auto* transport = connection.error().get_if<api_core::error::Transport>();
    co_return refuse(Error::unreachable(transport != nullptr ? transport->detail : connection.error().message()),
                     Hint::unreachable, cause_of(connection.error()));
  }
  Opened opened;
  opened.stream = std::move(connection->stream);
  auto& stream = *opened.stream;
  std::span<const std::uint8_t> out(reinterpret_cast<const std::uint8_t*>(request.data()),
                                    request.size());
  // One deadline covers sending the request and reading the whole head, so a server that trickles
  // bytes does not extend the wait. The time spent connecting is not part of it.
  const auto until = api_runtime::clock()->now() + answer_wait;
  while (!out.empty()) {
    auto write = stream.write_some(out);
    auto written = co_await api_runtime::deadline(until, std::move(write));
    if (!written)
      co_return refuse(Error::unreachable("the server did not answer in time"), Hint::retry);
    if (!*written) co_return refuse(Error::unreachable(written->error().text), Hint::retry);
    // A write of zero bytes makes no progress and would keep this loop turning, so it counts as a
    // failure.
    if (**written == 0)
      co_return refuse(Error::unreachable("the connection takes no more data"), Hint::retry);
    out = out.subspan(**written);
  }
  std::string head;
  std::vector<std::uint8_t> buffer(4096);
  std::size_t end = std::string::npos;
  while ((end = head.find("\r\n\r\n")) == std::string::npos) {
    // Checked before each read, so head can grow to the limit plus one buffer, 65536 + 4096 =
    // 69632 bytes.
    if (head.size() > answer_head_limit) {
      co_return refuse(Error::not_a_stream("the response headers are too long"), Hint::final);
    }
    auto read = stream.read_some(buffer);
    auto got = co_await api_runtime::deadline(until, std::move(read));
    if (!got)
      co_return refuse(Error::unreachable("the server did not answer in time"), Hint::retry);
    if (!*got) co_return refuse(Error::unreachable(got->error().text), Hint::retry);
    if (**got == 0) {
      co_return refuse(Error::unreachable("the server closed the connection before answering"),
                       Hint::retry);
    }
    head.append(reinterpret_cast<const char*>(buffer.data()), **got);
  }
  // The last read may bring in a blank line that lies past the limit, which the check inside the
  // loop does not see.
  if (end > answer_head_limit)
    co_return refuse(Error::not_a_stream("the response headers are too long"), Hint::final);
  // The 4 skips the CR LF CR LF itself. Events or chunk sizes that came in the same read start
  // right after it and would be lost if not kept.
  opened.leftover = head.substr(end + 4);
  // status_line and token are views into this string, so it has to outlive them.
  const std::string text = api_core::text::decode_lossy(std::string_view(head).substr(0, end));
  const auto line_end = text.find('\n');
  std::string_view status_line = std::string_view(text).substr(0, line_end);
  if (status_line.ends_with('\r')) status_line.remove_suffix(1);
  const Headers answer = header_lines_lower(line_end == std::string::npos
                                                ? std::string_view()
                                                : std::string_view(text).substr(line_end + 1));
  std::string_view token;
  {
    // Takes the second word: "HTTP/1.1 200 OK" gives "200". A line without a second word leaves
    // token empty, which the test against 200 refuses.
    std::string_view rest = status_line;
    const auto first_space = rest.find_first_of(" \t");
    if (first_space != std::string_view::npos) {
      rest.remove_prefix(first_space);
      const auto start = rest.find_first_not_of(" \t");
      if (start != std::string_view::npos) {
        rest.remove_prefix(start);
        token = rest.substr(0, rest.find_first_of(" \t"));
      }
    }
  }
  if (token == "204") co_return refuse(Error::no_content(), Hint::final);
  // A server error may pass, so reconnect() can try again. Other answers than 200, redirects
  // included, are final.
  if (token.starts_with('5')) {
    co_return refuse(Error::unreachable(fmt::format("the server answered {}", token)), Hint::retry);
  }
  if (token != "200") {
    co_return refuse(Error::not_a_stream(fmt::format("the server answered {}",
                                                     api_core::text::quoted(status_line))),
                     Hint::final);
  }
  const std::string content_type = header(answer, "content-type").value_or("");
  // Parameters and case do not matter: "Text/Event-Stream; charset=utf-8" becomes
  // "text/event-stream".
  const std::string media = api_core::text::ascii_lower(api_core::text::trim_white_space(
      std::string_view(content_type).substr(0, content_type.find(';'))));
  if (media != "text/event-stream") {
    co_return refuse(
        Error::not_a_stream(fmt::format("the content type is {}, not text/event-stream",
                                        api_core::text::quoted(media))),
        Hint::final);
  }
  // The leftover is still in chunked form at this point; Stream::accept runs it through this body.
  if (is_chunked(header(answer, "transfer-encoding"))) opened.body = Body::chunked();
  co_return opened;
}

}  // namespace api_protocols::sse
