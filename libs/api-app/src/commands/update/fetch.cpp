#include "api_app/update/fetch.hpp"

#include <charconv>
#include <filesystem>
#include <limits>

#include <fmt/format.h>

#include "api_core/error.hpp"
#include "api_core/http/body.hpp"
#include "api_core/http/headers.hpp"
#include "api_core/text.hpp"
#include "api_core/url.hpp"
#include "api_engine/transport.hpp"
#include "api_engine/transport/tcp/transport.hpp"

namespace api_app::update {

namespace {

constexpr std::string_view kUnreachable = "The update server can't be reached.";
constexpr std::string_view kLarger = "The update server's answer is larger than expected.";
// What a response head may take on top of the body's limit before the read stops.
constexpr std::uint64_t kHeadBytes = 65'536;

// The first content-length header's value, when it reads as an unsigned decimal ("+" allowed).
std::optional<std::uint64_t> announced_length(const api_core::http::headers::Headers& headers) {
  for (const auto& header : headers) {
    if (api_core::text::ascii_lower(header.name.as_str()) != "content-length") continue;
    std::string_view text = header.value.as_byte_str();
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) {
      return std::nullopt;
    }
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // A number past 64 bits is larger than any limit.
    if (ec == std::errc::result_out_of_range) return std::numeric_limits<std::uint64_t>::max();
    if (ec != std::errc{}) return std::nullopt;
    return value;
  }
  return std::nullopt;
}

}  // namespace

api_runtime::Future<std::expected<std::string, std::string>> fetch(std::string url,
                                                                   std::uint64_t limit) {
  using Out = std::expected<std::string, std::string>;
  auto parsed = api_core::url::Url::parse(url);
  if (!parsed) co_return Out(std::unexpect, parsed.error().message());
  // A transport of its own: its jar starts empty and goes with it.
  const auto transport = api_engine::transport::tcp::TcpTransport::create();

  api_engine::transport::Outbound head;
  head.url = *parsed;
  head.method = "HEAD";
  // The read stops one byte past what an answer within the limit can take, so a server that
  // streams without a length costs no more than that; and nothing is ever written to a file.
  const std::uint64_t most = limit + kHeadBytes + 1;
  head.options.max_response_bytes = most;
  head.options.spool_threshold = 0;
  auto heading = transport->send(head);
  auto headed = co_await std::move(heading);
  if (!headed) co_return Out(std::unexpect, std::string(kUnreachable));
  // Only the announced size matters here: a server that refuses HEAD may still serve the GET.
  if (auto length = announced_length(headed->headers); length && *length > limit) {
    co_return Out(std::unexpect, std::string(kLarger));
  }

  api_engine::transport::Outbound get = head;
  get.method = "GET";
  auto getting = transport->send(get);
  auto got = co_await std::move(getting);
  if (!got) {
    // The transport's own failure for a read that passed `most`.
    const api_core::error::Error past =
        api_core::error::Transport{fmt::format("the response is larger than {} bytes", most)};
    co_return Out(std::unexpect, std::string(got.error() == past ? kLarger : kUnreachable));
  }
  if (got->status != 200) {
    co_return Out(std::unexpect, fmt::format("The update server answered with status {}.", got->status));
  }
  if (const auto* bytes = std::get_if<api_core::http::body::Bytes>(&got->body)) {
    if (bytes->bytes.size() > limit) co_return Out(std::unexpect, std::string(kLarger));
    co_return Out(std::string(bytes->bytes.begin(), bytes->bytes.end()));
  }
  if (const auto* spool = std::get_if<api_core::http::body::Spool>(&got->body)) {
    // Spooled only past the limit: the file is dropped unread.
    std::error_code ignored;
    std::filesystem::remove(spool->path, ignored);
    co_return Out(std::unexpect, std::string(kLarger));
  }
  co_return Out(std::string());
}

}  // namespace api_app::update
