#include "api_protocols/grpc/exchange.hpp"

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "api_core/base64.hpp"
#include "api_core/http/headers.hpp"
#include "api_core/json/document.hpp"
#include "api_core/text.hpp"
#include "api_protocols/dispatch.hpp"
#include "api_protocols/grpc/channel.hpp"
#include "api_protocols/grpc/reflection.hpp"
#include "api_protocols/grpc/web.hpp"

namespace api_protocols::dispatch {

std::vector<std::filesystem::path> resolve_paths(const std::vector<std::string>& paths,
                                                 const std::filesystem::path& base) {
  std::vector<std::filesystem::path> out;
  out.reserve(paths.size());
  for (const auto& path : paths) out.push_back(!path.empty() && path.front() == '/' ? std::filesystem::path(path) : base / path);
  return out;
}

nlohmann::json pairs_object(const std::vector<std::pair<std::string, std::string>>& pairs) {
  nlohmann::json out = nlohmann::json::object();
  for (const auto& [name, value] : pairs) out[name] = value;
  return out;
}

}  // namespace api_protocols::dispatch

namespace api_protocols::grpc {

std::expected<proto::PoolRef, std::string> request_pool(const api_core::protocol::ProtocolRequest::Grpc& grpc,
                                                        const std::filesystem::path& base) {
  if (grpc.descriptor_set) {
    const std::string_view text = api_core::text::trim_white_space(grpc.descriptor_set->data);
    auto bytes = api_core::base64::decode(text, api_core::base64::Alphabet::standard, api_core::base64::Padding::required);
    if (!bytes) bytes = api_core::base64::decode(text, api_core::base64::Alphabet::standard, api_core::base64::Padding::none);
    if (!bytes) return std::unexpected(std::string("the descriptor set is not valid base64"));
    auto pool = proto::Pool::from_descriptor_set(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
    if (!pool) return std::unexpected(std::move(pool.error()));
    return std::make_shared<const proto::Pool>(std::move(*pool));
  }
  if (grpc.proto_files.empty()) return proto::PoolRef{};
  const auto files = dispatch::resolve_paths(grpc.proto_files, base);
  std::vector<std::filesystem::path> includes = dispatch::resolve_paths(grpc.include_paths, base);
  for (const auto& file : files)
    if (file.has_parent_path()) includes.push_back(file.parent_path());
  includes.push_back(base);
  std::vector<std::string> names;
  for (const auto& file : files) names.push_back(file.string());
  return proto::Pool::load_shared(names, includes);
}

CallOptions call_options(const api_core::protocol::ProtocolRequest::Grpc& grpc, const std::vector<std::pair<std::string, std::string>>& headers) {
  CallOptions options;
  options.metadata = grpc.metadata;
  options.metadata.insert(options.metadata.end(), headers.begin(), headers.end());
  if (grpc.deadline_ms)
    options.deadline = Duration{*grpc.deadline_ms / 1000, static_cast<std::uint32_t>(*grpc.deadline_ms % 1000 * 1'000'000)};
  options.compress = grpc.compression == api_core::protocol::GrpcCompression::gzip;
  return options;
}

namespace exchange_detail {

using api_core::protocol::ProtocolRequest;
using Result = std::expected<api_engine::pipeline::ProtocolReply, api_core::error::Error>;

api_core::error::Error failure(std::string text) {
  return api_core::error::Transport{std::move(text)};
}

}  // namespace exchange_detail

// The messages' texts, written straight from the wire, make both the body and the value's text;
// the value's text is what a tree of it would dump to (members in name order), with no tree made.
// It names its protocol itself, as the dispatch names that of a tree.
api_engine::pipeline::ProtocolReply one_shot_reply(const proto::MethodDef& method, Outcome outcome,
                                                   std::string_view protocol) {
  std::size_t size = 2;
  for (const auto& t : outcome.texts) size += t.size() + 1;
  std::vector<std::uint8_t> body;
  const auto add = [&](std::string_view part) { body.insert(body.end(), part.begin(), part.end()); };
  if (method.server_streaming) {
    body.reserve(size);
    add("[");
    for (std::size_t i = 0; i < outcome.texts.size(); ++i) {
      if (i > 0) add(",");
      add(outcome.texts[i]);
    }
    add("]");
  } else {
    add(outcome.texts.empty() ? std::string_view("null") : std::string_view(outcome.texts.front()));
  }
  const nlohmann::json status = {{"code", outcome.status.code},
                                 {"name", std::string(status_name(outcome.status.code))},
                                 {"message", outcome.status.message}};
  const std::string headers = dispatch::pairs_object(outcome.headers).dump();
  const std::string trailers = dispatch::pairs_object(outcome.trailers).dump();
  const std::string status_text = status.dump();
  std::string value;
  value.reserve(size + headers.size() + trailers.size() + status_text.size() + 64);
  value += "{\"headers\":";
  value += headers;
  value += ",\"messages\":[";
  for (std::size_t i = 0; i < outcome.texts.size(); ++i) {
    if (i > 0) value += ',';
    value += outcome.texts[i];
  }
  value += "],\"ok\":";
  value += outcome.status.code == 0 ? "true" : "false";
  value += ",\"protocol\":";
  value += nlohmann::json(std::string(protocol)).dump();
  value += ",\"status\":";
  value += status_text;
  value += ",\"trailers\":";
  value += trailers;
  value += '}';
  api_engine::pipeline::ProtocolReply reply;
  reply.response.status = 200;
  reply.response.headers.append(api_core::http::headers::HeaderName::try_from("content-type").value(),
                                api_core::http::headers::HeaderValue::literal_bytes("application/json"));
  reply.response.body = api_core::http::body::Bytes{std::move(body)};
  reply.text = std::move(value);
  return reply;
}

namespace exchange_detail {

// Every reply until the end, within the one-shot bound, into `outcome`.
boost::asio::awaitable<void> collect(Call& call, Outcome& outcome) {
  auto& texts = outcome.texts;
  std::uint64_t bytes = 0;
  for (;;) {
    const bool got = co_await call.next_text();
    if (!got) break;
    bytes += call.text().size();
    texts.push_back(call.take_text());
    if (texts.size() >= kMaxCollected || bytes >= kMaxCollectedBytes) {
      // Messages already buffered would still come out of the stopped call: none is taken.
      call.stop(Status{8, fmt::format("a one-shot call keeps at most {} messages or {} bytes", kMaxCollected, kMaxCollectedBytes),
                       std::nullopt, true});
      break;
    }
  }
}

}  // namespace exchange_detail

boost::asio::awaitable<std::expected<api_engine::pipeline::ProtocolReply, api_core::error::Error>> send_grpc(
    const dispatch::Protocols& protocols, api_core::url::Url url, std::vector<std::pair<std::string, std::string>> headers,
    const api_core::protocol::ProtocolRequest::Grpc& grpc) {
  namespace d = exchange_detail;
  const std::string_view text = api_core::text::trim_white_space(grpc.message);
  nlohmann::json message = nlohmann::json::object();
  if (!text.empty()) {
    auto parsed = api_core::json::parse_value(text);
    if (!parsed) co_return std::unexpected(d::failure(fmt::format("the gRPC message is not JSON: {}", parsed.error().message())));
    message = std::move(*parsed);
  }
  const CallOptions options = call_options(grpc, headers);
  auto pool = request_pool(grpc, protocols.base_directory);
  if (!pool) co_return std::unexpected(d::failure(std::move(pool.error())));

  if (grpc.web) {
    if (!*pool) co_return std::unexpected(d::failure("gRPC-Web has no reflection; name the proto files"));
    auto method = (*pool)->method(grpc.service, grpc.method);
    if (!method) co_return std::unexpected(d::failure(std::move(method.error())));
    const proto::MethodDef method_def = **method;
    auto running = web::exchange(*protocols.transport, url, protocols.options, *pool, grpc.service, grpc.method,
                                 std::move(message), options);
    auto outcome = co_await std::move(running);
    if (!outcome) co_return std::unexpected(d::failure(outcome.error().message()));
    co_return one_shot_reply(method_def, std::move(*outcome), "gRPC-Web");
  }

  proto::PoolRef channel_pool = *pool ? *pool : proto::Pool::empty();
  auto channel = co_await Channel::connect(url, protocols.options, channel_pool);
  if (!channel) co_return std::unexpected(d::failure(channel.error().message()));
  if (!*pool) {
    auto discovered = co_await reflection::discover(*channel, options);
    if (!discovered) co_return std::unexpected(d::failure(discovered.error().message()));
    *channel = channel->with_pool(std::move(*discovered));
  }
  auto method = channel->pool()->method(grpc.service, grpc.method);
  if (!method) co_return std::unexpected(d::failure(std::move(method.error())));
  const proto::MethodDef method_def = **method;
  auto started = co_await channel->call(grpc.service, grpc.method, options);
  if (!started) co_return std::unexpected(d::failure(started.error().message()));
  Call call = std::move(*started);
  // A call whose deadline passed before it started has ended already: nothing is sent.
  if (!call.status()) {
    if (message.is_array() && method_def.client_streaming) {
      for (const auto& element : message)
        if (auto sent = call.send(element); !sent) co_return std::unexpected(d::failure(sent.error().message()));
    } else if (auto sent = call.send(message); !sent) {
      co_return std::unexpected(d::failure(sent.error().message()));
    }
    call.end_send();
  }
  Outcome outcome;
  co_await d::collect(call, outcome);
  // The call has ended: its connection may carry the next one.
  channel->keep();
  outcome.status = call.status().value_or(Status{2, "the call ended without a status", std::nullopt, true});
  outcome.headers = call.headers();
  outcome.trailers = call.trailers();
  co_return one_shot_reply(method_def, std::move(outcome), "gRPC");
}

}  // namespace api_protocols::grpc
