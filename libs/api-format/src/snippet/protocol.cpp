// grpcurl commands for gRPC requests, and GraphQL requests as the JSON POST they send.

#include <algorithm>
#include <filesystem>

#include <fmt/core.h>

#include "api_core/text.hpp"
#include "api_format/snippet.hpp"
#include "writers.hpp"

namespace api_format::snippet {
namespace {

// Whole seconds are found by a round trip through an integer and print without a fraction: 2000
// gives "2" and 1500 gives "1.5".
std::string seconds_of(std::uint64_t milliseconds) {
  const double seconds = static_cast<double>(milliseconds) / 1000.0;
  if (seconds == static_cast<double>(static_cast<std::uint64_t>(seconds))) return fmt::format("{:.0f}", seconds);
  return fmt::format("{}", seconds);
}

}  // namespace

// Returns nullopt for protocols other than gRPC. What the command cannot express is put into
// notes, so the command text itself stays runnable.
std::optional<GrpcurlCommand> grpcurl(const api_core::http::message::Request& request,
                                      const api_core::protocol::ProtocolRequest& protocol, const Inline& inline_values) {
  const auto* grpc = std::get_if<api_core::protocol::ProtocolRequest::Grpc>(&protocol);
  if (grpc == nullptr) return std::nullopt;
  GrpcurlCommand out;
  std::vector<std::string> items{"grpcurl"};
  if (grpc->web) out.notes.emplace_back("grpcurl speaks gRPC over HTTP/2, so the command does not reach a gRPC-Web endpoint.");
  if (grpc->compression == api_core::protocol::GrpcCompression::gzip)
    out.notes.emplace_back("grpcurl cannot ask for gzip, so the command's replies come uncompressed.");

  // The URL is split only after substitution, so a scheme or host that comes from a variable is
  // recognised.
  const auto view = View::of(request, inline_values);
  const auto separator = view.url.find("://");
  const std::string scheme =
      separator == std::string::npos ? std::string() : api_core::text::ascii_lower(view.url.substr(0, separator));
  const std::string rest = separator == std::string::npos ? view.url : view.url.substr(separator + 3);
  // grpcurl uses TLS unless told otherwise.
  if (scheme == "http") items.emplace_back("-plaintext");

  // A descriptor set takes precedence over proto files. With neither, no schema flag is written
  // and grpcurl asks the server through reflection.
  if (grpc->descriptor_set) {
    const auto name = inline_values.apply(grpc->descriptor_set->filename);
    out.notes.push_back(
        fmt::format("The request keeps its descriptor set inside it; save the file as {} where the command runs.", name));
    items.push_back(fmt::format("-protoset {}", quote_shell(name)));
  } else if (!grpc->proto_files.empty()) {
    std::vector<std::string> files;
    std::vector<std::string> paths;
    for (const auto& f : grpc->proto_files) files.push_back(inline_values.apply(f));
    for (const auto& p : grpc->include_paths) paths.push_back(inline_values.apply(p));
    for (const auto& f : files) {
      const std::filesystem::path path(f);
      if (!path.has_filename()) continue;
      // The file's own directory joins the search path after the configured ones: "api/v1/a.proto"
      // adds "api/v1".
      const std::string parent = path.parent_path().native();
      if (!parent.empty() && api_core::text::is_valid_utf8(parent)) paths.push_back(parent);
    }
    // Once an import path is given, grpcurl no longer searches the current directory by itself, so
    // "." is added last. With no paths that default still applies.
    if (!paths.empty()) paths.emplace_back(".");
    std::vector<std::string> written;
    for (const auto& p : paths) {
      // Keeps the first occurrence, because import paths are searched in order.
      if (std::ranges::find(written, p) != written.end()) continue;
      written.push_back(p);
      items.push_back(fmt::format("-import-path {}", quote_shell(p)));
    }
    for (const auto& f : files) items.push_back(fmt::format("-proto {}", quote_shell(f)));
  }

  for (const auto& [name, value] : view.headers) items.push_back(fmt::format("-H {}", quote_shell(name + ": " + value)));
  // Metadata is not part of the view, so its references are filled in here, whereas view.headers
  // arrive already substituted.
  for (const auto& [name, value] : grpc->metadata)
    items.push_back(fmt::format("-H {}", quote_shell(inline_values.apply(name) + ": " + inline_values.apply(value))));
  if (!api_core::text::trim_white_space(grpc->message).empty())
    items.push_back(fmt::format("-d {}", quote_shell(inline_values.apply(grpc->message))));
  if (grpc->deadline_ms) items.push_back(fmt::format("-max-time {}", seconds_of(*grpc->deadline_ms)));

  const auto end = rest.find_first_of("/?#");
  std::string address = rest.substr(0, end);
  const auto bracket = address.rfind(']');
  // The search for a port starts at the closing bracket, so the colons of an IPv6 address do not
  // count. "[::1]" has no port, while "[::1]:50051" has its colon right after the bracket.
  const bool has_port = address.find(':', bracket == std::string::npos ? 0 : bracket) != std::string::npos;
  // grpcurl needs a port in the address. An unresolved reference may itself contain one, so
  // nothing is added to an address that still holds "{{".
  if (!has_port && address.find("{{") == std::string::npos) {
    if (scheme == "http") address += ":80";
    else if (scheme == "https") address += ":443";
  }
  // Slashes alone lose nothing, so "host:443/" gets no note and "host:443/v1" does.
  if (end != std::string::npos && rest.find_first_not_of('/', end) != std::string::npos)
    out.notes.emplace_back("grpcurl dials the host and port alone, so the command leaves out the url's path and query.");
  // The address and the method must follow all the options, because grpcurl stops reading flags at
  // the first plain argument.
  items.push_back(quote_shell(address));
  items.push_back(quote_shell(grpc->service + "/" + grpc->method));
  out.text = detail::shell_lines(items);
  return out;
}

// Works on a copy, so the given request keeps its method, body and headers. The result is an
// ordinary HTTP request that generate can take.
std::optional<api_core::http::message::Request> graphql_request(const api_core::http::message::Request& request,
                                                                const api_core::protocol::ProtocolRequest& protocol) {
  namespace h = api_core::http::headers;
  const auto* graphql = std::get_if<api_core::protocol::ProtocolRequest::GraphQl>(&protocol);
  if (graphql == nullptr) return std::nullopt;
  std::string text = "{\"query\":" + quote_json(graphql->query);
  if (graphql->operation_name && !graphql->operation_name->empty())
    text += ",\"operationName\":" + quote_json(*graphql->operation_name);
  if (graphql->variables) {
    const auto variables = api_core::text::trim_white_space(*graphql->variables);
    // The variables are JSON text already and go in verbatim; quoting them would send a string
    // instead of an object. Blank text is left out, since a key without a value would break the
    // JSON.
    if (!variables.empty()) {
      text += ",\"variables\":";
      text += variables;
    }
  }
  text += '}';
  auto copy = request;
  copy.method = api_core::http::method::Method::post();
  copy.body = api_core::http::body::Bytes{std::vector<std::uint8_t>(text.begin(), text.end())};
  // Fills in only what is absent, so a content type or accept header on the request wins.
  if (!copy.headers.contains("content-type"))
    copy.headers.set(h::HeaderName::literal("content-type"), h::HeaderValue::literal_bytes("application/json"));
  if (!copy.headers.contains("accept"))
    copy.headers.set(h::HeaderName::literal("accept"),
                     h::HeaderValue::literal_bytes("application/graphql-response+json, application/json"));
  return copy;
}

}  // namespace api_format::snippet
