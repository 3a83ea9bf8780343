/*
 * Learns a server's protobuf definitions by calling its reflection service. It compiles a small
 * reflection schema under the wanted package, opens a stream with it, asks for the service list,
 * then for the file behind each service, and follows the imports until no request is pending.
 * Requests and replies alternate on that one stream, so a reply belongs to the request sent just
 * before it. The collected descriptors become one pool. The newer package is tried first, and the
 * older one follows just when the server answers that the first is unimplemented.
 */
#include "api_protocols/grpc/reflection.hpp"

#include <algorithm>
#include <map>
#include <set>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "api_core/base64.hpp"

namespace api_protocols::grpc::reflection {

namespace reflection_detail {

using nlohmann::json;

// The published schema without its extension requests and replies.
constexpr std::string_view SCHEMA = R"(syntax = "proto3";
package grpc.reflection.v1;
service ServerReflection {
  rpc ServerReflectionInfo(stream ServerReflectionRequest) returns (stream ServerReflectionResponse);
}
message ServerReflectionRequest {
  string host = 1;
  oneof message_request {
    string file_by_filename = 3;
    string file_containing_symbol = 4;
    string list_services = 7;
  }
}
message ServerReflectionResponse {
  string valid_host = 1;
  ServerReflectionRequest original_request = 2;
  oneof message_response {
    FileDescriptorResponse file_descriptor_response = 4;
    ListServiceResponse list_services_response = 6;
    ErrorResponse error_response = 7;
  }
}
message FileDescriptorResponse { repeated bytes file_descriptor_proto = 1; }
message ListServiceResponse { repeated ServiceResponse service = 1; }
message ServiceResponse { string name = 1; }
message ErrorResponse { int32 error_code = 1; string error_message = 2; }
)";

// Must appear word for word in SCHEMA: reflection_pool searches for it without checking the
// result, and std::string::replace throws when given npos.
constexpr std::string_view PACKAGE_LINE = "package grpc.reflection.v1;";
// The order is the order in which discover tries them.
constexpr std::string_view VERSIONS[] = {"grpc.reflection.v1", "grpc.reflection.v1alpha"};

// Checks before reading, because at() throws on a missing path. The result points into value and
// is valid as long as that document is.
const json* at_pointer(const json& value, const char* pointer) {
  const json::json_pointer path(pointer);
  return value.contains(path) ? &value.at(path) : nullptr;
}

enum class Round { answered, unimplemented };

}  // namespace reflection_detail

// The versions differ here in the package alone, so the one schema text serves both after its
// package line is swapped, for example to grpc.reflection.v1alpha. The schema has no imports, so
// the loader has a single file to offer.
std::expected<proto::PoolRef, std::string> reflection_pool(std::string_view package) {
  namespace d = reflection_detail;
  std::string text(d::SCHEMA);
  text.replace(text.find(d::PACKAGE_LINE), d::PACKAGE_LINE.size(), fmt::format("package {};", package));
  const std::string names[] = {"reflection.proto"};
  auto pool = proto::compile(names, [&](std::string_view name) -> std::optional<std::string> {
    if (name == "reflection.proto") return text;
    return std::nullopt;
  });
  if (!pool) return std::unexpected(std::move(pool.error()));
  return std::make_shared<const proto::Pool>(std::move(*pool));
}

// Takes what is usable from the reply: a missing list gives an empty result, and entries without a
// string name are passed over. The keys have the form json_name produces, list_services_response
// becoming listServicesResponse.
std::vector<std::string> service_names(const nlohmann::json& reply) {
  std::vector<std::string> out;
  const auto* list = reflection_detail::at_pointer(reply, "/listServicesResponse/service");
  if (list == nullptr || !list->is_array()) return out;
  for (const auto& service : *list)
    if (service.is_object())
      if (auto it = service.find("name"); it != service.end() && it->is_string()) out.push_back(it->get<std::string>());
  return out;
}

// Leaves out the reflection services themselves, under either package, since their files are not
// needed to call the server's own services.
std::vector<nlohmann::json> symbol_requests(const std::vector<std::string>& names) {
  std::vector<nlohmann::json> out;
  for (const auto& name : names)
    if (!name.starts_with("grpc.reflection.")) out.push_back(nlohmann::json{{"fileContainingSymbol", name}});
  return out;
}

namespace reflection_detail {

// One version's run; none when the server does not offer it.
boost::asio::awaitable<std::expected<std::optional<proto::PoolRef>, Error>> discover_in(const Channel& channel,
                                                                                        std::string_view package,
                                                                                        CallOptions options) {
  auto schema = reflection_pool(package);
  if (!schema) co_return std::unexpected(Error::failed(std::move(schema.error())));
  // The call is encoded and decoded with the reflection schema, so it needs a channel that holds
  // that pool in place of the caller's.
  const Channel reflecting = channel.with_pool(std::move(*schema));
  std::string service = fmt::format("{}.ServerReflection", package);
  std::string method = "ServerReflectionInfo";
  auto started = co_await reflecting.call(std::move(service), std::move(method), std::move(options));
  if (!started) co_return std::unexpected(std::move(started.error()));
  Call call = std::move(*started);
  if (auto sent = call.send(json{{"listServices", ""}}); !sent) co_return std::unexpected(std::move(sent.error()));
  auto listed = co_await call.next();
  if (!listed) {
    if (!call.status()) co_return std::unexpected(Error::failed("reflection ended without an answer"));
    // Code 12 is gRPC's UNIMPLEMENTED. It becomes an empty optional rather than an error, which is
    // what lets discover go on to the next version.
    if (call.status()->code == 12) co_return std::nullopt;
    co_return std::unexpected(Error::failed(fmt::format("reflection ended with {}", call.status()->text())));
  }
  std::vector<json> pending = symbol_requests(service_names(*listed));
  // File names, not symbols: seen holds those whose descriptor has arrived, requested those asked
  // for as an import.
  std::set<std::string, std::less<>> seen, requested;
  std::vector<std::vector<std::uint8_t>> kept;
  while (!pending.empty()) {
    // Taken from the back, so a file's imports are fetched before the remaining services. The
    // request is kept for the error handling below, which needs to know what was refused.
    const json request = std::move(pending.back());
    pending.pop_back();
    if (auto sent = call.send(request); !sent) co_return std::unexpected(std::move(sent.error()));
    auto reply = co_await call.next();
    if (!reply)
      co_return std::unexpected(
          Error::failed(fmt::format("reflection ended early: {}", call.status() ? call.status()->text() : "")));
    if (auto refused = reply->find("errorResponse"); refused != reply->end()) {
      const auto file = request.find("fileByFilename");
      // Some servers do not serve the standard imports. A refusal is tolerated for a file that
      // well_known has a text for; a refused symbol or other file ends the discovery.
      if (file != request.end() && file->is_string() && proto::well_known(file->get<std::string>())) continue;
      const auto reason = refused->is_object() ? refused->find("errorMessage") : refused->end();
      const std::string why =
          refused->is_object() && reason != refused->end() && reason->is_string() ? reason->get<std::string>() : "no reason given";
      co_return std::unexpected(Error::failed(fmt::format("reflection refused {}: {}", request.dump(), why)));
    }
    const json* files = at_pointer(*reply, "/fileDescriptorResponse/fileDescriptorProto");
    if (files == nullptr || !files->is_array()) continue;
    for (const auto& element : *files) {
      // Bytes fields appear in JSON as base64 text, so the descriptor has to be decoded before it
      // can be described.
      const std::string text = element.is_string() ? element.get<std::string>() : std::string();
      auto bytes = api_core::base64::decode(text);
      if (!bytes) co_return std::unexpected(Error::failed("a descriptor is not valid base64"));
      std::vector<std::uint8_t> descriptor(bytes->begin(), bytes->end());
      auto described = proto::Pool::describe_file(descriptor);
      if (!described) co_return std::unexpected(Error::failed(std::move(described.error())));
      auto& [name, dependencies] = *described;
      // Two services declared in one file bring the same descriptor twice. Keeping the first alone
      // avoids duplicate definitions in the pool.
      if (seen.contains(name)) continue;
      seen.insert(name);
      kept.push_back(std::move(descriptor));
      for (const auto& dependency : dependencies) {
        // If a.proto and b.proto both import common.proto, it is asked for once. This check also
        // makes the loop end when files import each other.
        if (seen.contains(dependency) || requested.contains(dependency)) continue;
        requested.insert(dependency);
        pending.push_back(json{{"fileByFilename", dependency}});
      }
    }
  }
  // Sent after the last reply is in, as the loop above still needs the sending side for further
  // imports.
  call.end_send();
  auto pool = proto::Pool::from_file_descriptors(kept);
  if (!pool) co_return std::unexpected(Error::failed(std::move(pool.error())));
  co_return std::optional<proto::PoolRef>(std::make_shared<const proto::Pool>(std::move(*pool)));
}

}  // namespace reflection_detail

boost::asio::awaitable<std::expected<proto::PoolRef, Error>> discover(const Channel& channel, CallOptions options) {
  for (const std::string_view package : reflection_detail::VERSIONS) {
    // The options are copied, not moved, because a second round may need them.
    auto found = co_await reflection_detail::discover_in(channel, package, options);
    // An error other than unimplemented ends the search here, without trying the remaining
    // package.
    if (!found) co_return std::unexpected(std::move(found.error()));
    if (*found) co_return std::move(**found);
  }
  co_return std::unexpected(Error::failed("the server does not offer reflection, v1 or v1alpha"));
}

}  // namespace api_protocols::grpc::reflection
