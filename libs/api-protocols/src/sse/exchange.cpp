#include "api_protocols/sse/exchange.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "api_core/text.hpp"
#include "api_core/time.hpp"
#include "api_engine/transport/stream.hpp"
#include "api_engine/transport/tcp/connect.hpp"
#include "api_protocols/dispatch.hpp"
#include "api_protocols/sse/body.hpp"
#include "api_protocols/sse/stream.hpp"
#include "api_runtime/time.hpp"

namespace api_protocols::sse {
namespace {

constexpr std::size_t head_limit = 65536;
constexpr std::size_t event_limit = 16u << 20;
constexpr std::size_t max_events = 1000;
constexpr std::size_t read_size = 16384;
// How long the server may take to answer the GET at all.
constexpr auto head_wait = std::chrono::seconds(30);

api_core::error::Error failure(const Error& error) {
  return api_core::error::Error(api_core::error::Transport{error.message()});
}

bool breaks_line(std::string_view text, bool colon_too) {
  return text.find_first_of(colon_too ? std::string_view("\r\n:") : std::string_view("\r\n")) !=
         std::string_view::npos;
}

struct Opened {
  std::unique_ptr<api_engine::transport::ByteStream> stream;
  Body body = Body::identity();
  std::string leftover;
};

boost::asio::awaitable<std::expected<Opened, Error>> open(
    const dispatch::Protocols& protocols, const api_core::url::Url& url,
    const std::vector<std::pair<std::string, std::string>>& headers) {
  api_engine::transport::Outbound outbound;
  outbound.options = protocols.options;
  outbound.url = url;
  outbound.method = "GET";
  std::string request = fmt::format(
      "GET {} HTTP/1.1\r\nHost: {}\r\nAccept: text/event-stream\r\nCache-Control: no-cache\r\n",
      outbound.request_target(), outbound.authority());
  for (const auto& [name, value] : headers) {
    if (breaks_line(name, true) || breaks_line(value, false)) {
      co_return std::unexpected(Error::not_a_stream(
          fmt::format("the header {} carries a line break", api_core::text::quoted(name))));
    }
    request += fmt::format("{}: {}\r\n", name, value);
  }
  request += "\r\n";
  auto connection = co_await api_engine::transport::connect(outbound);
  if (!connection) co_return std::unexpected(Error::unreachable(connection.error().message()));
  Opened opened;
  opened.stream = std::move(connection->stream);
  auto& stream = *opened.stream;
  std::span<const std::uint8_t> out(reinterpret_cast<const std::uint8_t*>(request.data()), request.size());
  const auto until = api_runtime::clock()->now() + head_wait;
  while (!out.empty()) {
    auto write = stream.write_some(out);
    auto written = co_await api_runtime::deadline(until, std::move(write));
    if (!written) co_return std::unexpected(Error::unreachable("the server did not answer in time"));
    if (!*written) co_return std::unexpected(Error::unreachable(written->error().text));
    if (**written == 0) co_return std::unexpected(Error::unreachable("the connection takes no more data"));
    out = out.subspan(**written);
  }
  std::string head;
  std::vector<std::uint8_t> buffer(4096);
  std::size_t end = std::string::npos;
  while ((end = head.find("\r\n\r\n")) == std::string::npos) {
    if (head.size() > head_limit) co_return std::unexpected(Error::not_a_stream("the response headers are too long"));
    auto read = stream.read_some(buffer);
    auto got = co_await api_runtime::deadline(until, std::move(read));
    if (!got) co_return std::unexpected(Error::unreachable("the server did not answer in time"));
    if (!*got) co_return std::unexpected(Error::unreachable(got->error().text));
    if (**got == 0) co_return std::unexpected(Error::unreachable("the server closed the connection before answering"));
    head.append(reinterpret_cast<const char*>(buffer.data()), **got);
  }
  if (end > head_limit) co_return std::unexpected(Error::not_a_stream("the response headers are too long"));
  opened.leftover = head.substr(end + 4);
  const std::string text = api_core::text::decode_lossy(std::string_view(head).substr(0, end));
  std::vector<std::string_view> lines;
  for (std::string_view rest = text;;) {
    const auto lf = rest.find('\n');
    std::string_view line = rest.substr(0, lf);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (lf == std::string_view::npos) break;
    rest.remove_prefix(lf + 1);
  }
  const std::string_view status_line = lines.front();
  std::string_view token;
  {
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
  if (token == "204") co_return std::unexpected(Error::no_content());
  if (token.starts_with('5')) co_return std::unexpected(Error::unreachable(fmt::format("the server answered {}", token)));
  if (token != "200") {
    co_return std::unexpected(
        Error::not_a_stream(fmt::format("the server answered {}", api_core::text::quoted(status_line))));
  }
  std::optional<std::string> content_type;
  std::optional<std::string> transfer_encoding;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const auto colon = lines[i].find(':');
    if (colon == std::string_view::npos) continue;
    const std::string name = api_core::text::ascii_lower(lines[i].substr(0, colon));
    const std::string value(api_core::text::trim_white_space(lines[i].substr(colon + 1)));
    if (name == "content-type" && !content_type) content_type = value;
    if (name == "transfer-encoding" && !transfer_encoding) transfer_encoding = value;
  }
  const std::string media = api_core::text::ascii_lower(api_core::text::trim_white_space(
      std::string_view(content_type.value_or("")).substr(0, content_type.value_or("").find(';'))));
  if (media != "text/event-stream") {
    co_return std::unexpected(Error::not_a_stream(
        fmt::format("the content type is {}, not text/event-stream", api_core::text::quoted(media))));
  }
  if (transfer_encoding && api_core::text::ascii_lower(*transfer_encoding).find("chunked") != std::string::npos) {
    opened.body = Body::chunked();
  }
  co_return opened;
}

nlohmann::json event_json(const Event& e) {
  return nlohmann::json{{"data", e.data}, {"event", e.event}, {"id", e.id ? nlohmann::json(*e.id) : nlohmann::json(nullptr)}};
}

}  // namespace

raw::Reply send_sse(const dispatch::Protocols& protocols, api_core::url::Url url,
                    std::vector<std::pair<std::string, std::string>> headers) {
  if (url.scheme() != "http" && url.scheme() != "https") {
    co_return std::unexpected(failure(
        Error::not_a_stream(fmt::format("{} is not an http:// or https:// address", url.href()))));
  }
  auto opened = co_await open(protocols, url, headers);
  if (!opened) co_return std::unexpected(failure(opened.error()));
  // The transcript never shows the URL's user name or password.
  api_core::url::Url shown = url;
  shown.set_username("");
  shown.set_password("");
  Stream stream(api_core::protocol::Transcript::create(api_core::http::message::WireProtocol::http1,
                                                       shown.href(), api_core::time::OffsetDateTime::now_utc()));
  auto& connection = *opened->stream;
  nlohmann::json events = nlohmann::json::array();
  std::size_t data_total = 0;
  bool ended = false;
  auto take = [&](Body::Result decoded) {
    if (auto* bytes = std::get_if<std::string>(&decoded)) stream.feed(*bytes);
    else ended = true;  // the last chunk, or a framing fault: either way no more events
  };
  take(opened->body.decode(opened->leftover));
  std::vector<std::uint8_t> buffer(read_size);
  const auto keep_pending = [&] {
    while (auto event = stream.take_event()) {
      if (events.size() >= max_events || data_total >= event_limit) return;
      stream.record(*event);
      data_total += event->data.size();
      events.push_back(event_json(*event));
    }
  };
  keep_pending();
  while (!ended && events.size() < max_events && data_total < event_limit) {
    if (stream.pending_bytes() > event_limit) break;  // an event grew past the limit
    const auto until = api_runtime::clock()->now() + protocols.quiet_period;
    auto read = connection.read_some(buffer);
    auto got = co_await api_runtime::deadline(until, std::move(read));
    if (!got || !*got || **got == 0) break;
    take(opened->body.decode(std::string_view(reinterpret_cast<const char*>(buffer.data()), **got)));
    keep_pending();
  }
  connection.close();
  api_engine::pipeline::ProtocolReply reply;
  reply.response.status = 200;
  reply.response.headers.append(api_core::http::headers::HeaderName::try_from("content-type").value(),
                                api_core::http::headers::HeaderValue::literal_bytes("application/json"));
  const std::string body = events.dump();
  reply.response.body = api_core::http::body::Bytes{std::vector<std::uint8_t>(body.begin(), body.end())};
  const auto& last = stream.last_event_id();
  reply.value = nlohmann::json{{"events", std::move(events)},
                               {"lastEventId", last && !last->empty() ? nlohmann::json(*last) : nlohmann::json(nullptr)}};
  co_return reply;
}

}  // namespace api_protocols::sse
