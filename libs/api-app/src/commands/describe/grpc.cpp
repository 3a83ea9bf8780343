// grpc_describe: what a gRPC request can call, from its descriptor set, its .proto files or the
// server's reflection, kept in the description cache.

#include <algorithm>
#include <set>

#include <openssl/evp.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "../send/steps.hpp"
#include "api_app/secrets/providers.hpp"
#include "api_app/commands/grpc.hpp"
#include "api_app/commands/session.hpp"
#include "api_app/secrets.hpp"
#include "api_core/text.hpp"
#include "api_core/time.hpp"
#include "api_engine/pipeline.hpp"
#include "api_protocols/grpc/channel.hpp"
#include "api_protocols/grpc/reflection.hpp"
#include "commands.hpp"
#include "soap.hpp"

namespace api_app::commands::grpc {

namespace describe_detail {

using error::CommandError;
using error::CommandErrorKind;
namespace proto = api_protocols::grpc::proto;
using ProtocolGrpc = api_core::protocol::ProtocolRequest::Grpc;

// Used for what the request itself gets wrong, such as a bad url, unreadable proto files or a
// descriptor set that is not base64. Trouble met while connecting, reflecting or encoding goes
// through engine() instead, so the caller can tell the two kinds apart.
CommandError invalid(std::string message) {
  return CommandError(CommandErrorKind::invalid, std::move(message));
}
CommandError engine(std::string message) {
  return CommandError(CommandErrorKind::engine, std::move(message));
}

// Gives lowercase hex, two digits a byte, so 64 characters whatever the size of the input. The
// zero padding keeps the width fixed: a byte of 10 becomes "0a", not "a".
std::string sha256_hex(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
  std::string out;
  for (unsigned int i = 0; i < length; ++i) out += fmt::format("{:02x}", digest[i]);
  return out;
}

// The separator byte keeps different lists apart in the cache key: without it {"a", "bc"} and
// {"ab", "c"} would both give "abc". An empty list gives an empty text.
std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '\x01';
    out += parts[i];
  }
  return out;
}

// The source the request names, and the key text it is cached under.
std::pair<std::string, std::string> source_of(const ProtocolGrpc& grpc) {
  // The order of the checks is the precedence: a descriptor set wins over proto files, and
  // reflection is what remains when the request names neither. The hash is taken over the base64
  // text as written, trimmed first so that a stray newline at its end does not make a second cache
  // entry.
  if (grpc.descriptor_set)
    return {"descriptor_set",
            "descriptor:" + sha256_hex(api_core::text::trim_white_space(grpc.descriptor_set->data))};
  // The key holds the paths and not what the files contain, so an edited file keeps its key and a
  // refresh is what reads it again.
  if (!grpc.proto_files.empty())
    return {"proto", fmt::format("proto:{}:{}", joined(grpc.proto_files), joined(grpc.include_paths))};
  return {"reflection", "reflection"};
}

// The request's own metadata comes first and the extra pairs follow; a name present in both is
// sent on twice, since nothing is merged here.
api_protocols::grpc::CallOptions call_options(const ProtocolGrpc& grpc,
                                              std::vector<std::pair<std::string, std::string>> extra) {
  api_protocols::grpc::CallOptions options;
  options.metadata = grpc.metadata;
  options.metadata.insert(options.metadata.end(), std::make_move_iterator(extra.begin()),
                          std::make_move_iterator(extra.end()));
  // Splits milliseconds into whole seconds and the rest in nanoseconds: 2500 becomes 2 and
  // 500,000,000. The remainder is at most 999 ms, so it fits the 32-bit part. Without a deadline
  // the option keeps its default.
  if (grpc.deadline_ms)
    options.deadline = api_protocols::grpc::Duration{
        *grpc.deadline_ms / 1000, static_cast<std::uint32_t>(*grpc.deadline_ms % 1000 * 1'000'000)};
  options.compress = grpc.compression == api_core::protocol::GrpcCompression::gzip;
  return options;
}

// Reads the .proto files from disk into a pool. It expects names whose variables are already
// resolved, which is why grpc_describe calls it only after resolve_protocol.
std::expected<proto::Pool, CommandError> load_pool(const App& app, const ProtocolGrpc& grpc) {
  if (grpc.proto_files.empty()) return std::unexpected(invalid("Name the proto files to call, or read the services from reflection."));
  std::vector<std::string> files;
  std::vector<std::filesystem::path> includes;
  // The include folders are gathered in a fixed order: those the request lists, then the folder of
  // each proto file, then the data folder. With include path "inc" and file "api/a.proto" that
  // gives inc, api and the data folder, so a file can import its neighbours without any include
  // path being set.
  for (const auto& path : grpc.include_paths) includes.push_back(soap::beside(app, path));
  for (const auto& name : grpc.proto_files) {
    const auto file = soap::beside(app, name);
    files.push_back(file.string());
    if (file.has_parent_path()) includes.push_back(file.parent_path());
  }
  includes.push_back(app.data_dir);
  auto pool = proto::Pool::load(files, includes);
  if (!pool) return std::unexpected(invalid(fmt::format("The proto files could not be read: {}.", pool.error())));
  return std::move(*pool);
}

// A map field is, in protobuf, a message field whose type is a generated entry message, so it
// takes a look into the pool to tell "map" from "message". A type the pool does not hold counts as
// "message".
std::string field_kind(const proto::Pool& pool, const proto::Field& field) {
  if (std::holds_alternative<proto::Scalar>(field.kind)) return "scalar";
  if (std::holds_alternative<proto::EnumType>(field.kind)) return "enum";
  const auto* def = pool.message(std::get<proto::MessageType>(field.kind).full_name);
  return def != nullptr && def->map_entry ? "map" : "message";
}

// Scalars have no named type; the empty result becomes null in the answer.
std::optional<std::string> type_name(const proto::Field& field) {
  if (const auto* m = std::get_if<proto::MessageType>(&field.kind)) return m->full_name;
  if (const auto* e = std::get_if<proto::EnumType>(&field.kind)) return e->full_name;
  return std::nullopt;
}

// The ordered JSON type keeps members in the order written here. type_name and oneof are always
// present, as null when there is nothing to name, so a reader need not test for missing members.
nlohmann::ordered_json answer_json(const Description& d) {
  using nlohmann::ordered_json;
  ordered_json methods = ordered_json::array();
  for (const auto& m : d.methods)
    methods.push_back({{"service", m.service}, {"name", m.name}, {"input", m.input}, {"output", m.output},
                       {"client_streaming", m.client_streaming}, {"server_streaming", m.server_streaming}});
  ordered_json messages = ordered_json::array();
  for (const auto& m : d.messages) {
    ordered_json fields = ordered_json::array();
    for (const auto& f : m.fields)
      fields.push_back({{"name", f.name},
                        {"proto", f.proto},
                        {"kind", f.kind},
                        {"type_name", f.type_name ? ordered_json(*f.type_name) : ordered_json(nullptr)},
                        {"number", f.number},
                        {"repeated", f.repeated},
                        {"oneof", f.oneof ? ordered_json(*f.oneof) : ordered_json(nullptr)}});
    messages.push_back({{"name", m.name}, {"fields", std::move(fields)}});
  }
  ordered_json enums = ordered_json::array();
  for (const auto& e : d.enums) {
    ordered_json values = ordered_json::array();
    // Each value is a pair such as ["ACTIVE", 1]. An array rather than an object keeps the
    // declared order.
    for (const auto& [name, number] : e.values) values.push_back(ordered_json::array({name, number}));
    enums.push_back({{"name", e.name}, {"values", std::move(values)}});
  }
  return {{"source", d.source}, {"methods", std::move(methods)}, {"messages", std::move(messages)}, {"enums", std::move(enums)}};
}

CommandOutcome answer(const Description& description) {
  auto encoded = Answer::in_order(answer_json(description));
  if (!encoded) return std::unexpected(engine(fmt::format("The result could not be encoded: {}.", encoded.error())));
  return std::move(*encoded);
}

// The pool the server's reflection describes, over a channel opened as a send would connect.
api_runtime::Future<std::expected<proto::PoolRef, CommandError>> reflect(const App& app,
                                                                         const api_engine::assemble::Assembled& assembled,
                                                                         const ProtocolGrpc& grpc) {
  // The url must already be resolved: grpc_describe puts the readied request back into assembled
  // before calling this.
  auto url = api_core::url::Url::parse(assembled.request.url);
  if (!url) co_return std::unexpected(invalid(fmt::format("The request's url is not valid: {}.", url.error().message())));
  auto connecting = soap::connection(app, assembled);
  auto options = co_await std::move(connecting);
  if (!options) co_return std::unexpected(std::move(options.error()));
  std::vector<std::pair<std::string, std::string>> headers;
  // The request's headers, credentials included, travel as call metadata, which takes text pairs,
  // so the raw header bytes are decoded to text first.
  for (const auto& header : assembled.request.headers) {
    const auto& bytes = header.value.bytes();
    headers.emplace_back(std::string(header.name.as_str()),
                         api_core::text::decode_lossy(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
  }
  // The channel starts with an empty pool because the server's types are not known until
  // reflection has answered.
  auto opening = api_protocols::grpc::Channel::connect(std::move(*url), std::move(*options), proto::Pool::empty());
  auto channel = co_await std::move(opening);
  if (!channel) co_return std::unexpected(engine(channel.error().message()));
  auto discovering = api_protocols::grpc::reflection::discover(*channel, call_options(grpc, std::move(headers)));
  auto pool = co_await std::move(discovering);
  if (!pool) co_return std::unexpected(engine(pool.error().message()));
  co_return std::move(*pool);
}

}  // namespace describe_detail

// Flattens a pool into the lists the answer shows. Methods come from every service, while messages
// are limited to those reachable from some method's input or output, found by walking message
// fields.
Description description_of(const api_protocols::grpc::proto::Pool& pool, std::string source) {
  namespace d = describe_detail;
  Description out;
  out.source = std::move(source);
  for (const auto& [name, service] : pool.services)
    for (const auto& m : service.methods)
      out.methods.push_back({m.service, m.name, m.input, m.output, m.client_streaming, m.server_streaming});
  // Shared by all methods, so a message used by several is listed once. It also ends the walk for
  // types that contain themselves, directly or through others.
  std::set<std::string, std::less<>> seen;
  for (const auto& method : out.methods) {
    // The last name pushed is taken first, so the output is listed before the input. For input A
    // and output B, where B has message fields of types C and D in that order, the result is B, D,
    // C, A.
    std::vector<std::string> stack = {method.input, method.output};
    while (!stack.empty()) {
      std::string name = std::move(stack.back());
      stack.pop_back();
      if (!seen.insert(name).second) continue;
      const auto* message = pool.message(name);
      // A type the pool lacks is left out of the messages; the method or field that names it still
      // shows the name.
      if (message == nullptr) continue;
      for (const auto& field : message->fields)
        if (const auto* type = std::get_if<d::proto::MessageType>(&field.kind)) stack.push_back(type->full_name);
      // This check has to come after the fields were pushed: a map's entry message is not listed
      // itself, but its value type must be. For map<string, Item> the walk passes through the
      // entry and lists Item.
      if (message->map_entry) continue;
      MessageView view{name, {}};
      for (const auto& field : message->fields) {
        // Filled by position, the JSON name ahead of the name in the .proto file, for example
        // userId and then user_id.
        view.fields.push_back({field.json_name, field.name, d::field_kind(pool, field), d::type_name(field), field.number,
                               field.repeated, field.oneof});
      }
      out.messages.push_back(std::move(view));
    }
  }
  // Unlike messages, enums are not filtered by use: every enum in the pool is listed.
  for (const auto& [name, def] : pool.enums) {
    EnumView view{name, {}};
    for (const auto& value : def.values) view.values.emplace_back(value.name, value.number);
    out.enums.push_back(std::move(view));
  }
  return out;
}

}  // namespace api_app::commands::grpc

namespace api_app::commands::bodies {

Body grpc_describe(const App& app, grpc::DescribeArgs args) {
  using namespace grpc;
  namespace d = describe_detail;
  // Points into args.protocol, which therefore must not be moved from while the pointer is in use.
  const auto* protocol = std::get_if<api_core::protocol::ProtocolRequest::Grpc>(&args.protocol);
  if (protocol == nullptr) co_return std::unexpected(d::invalid("The request is not a gRPC request."));
  // Both are taken before variables are resolved. source also picks the branch further down that
  // builds the pool.
  auto [source, source_key] = d::source_of(*protocol);
  auto holding = app.store.hold_workspace();
  // Held until the command ends, across every wait below, so the workspace stays the same from the
  // assembling to the cache write.
  auto hold = co_await std::move(holding);
  send::SendArgs send_args;
  send_args.collection_id = args.collection_id;
  send_args.request_id = args.request_id;
  send_args.request = std::move(args.request);
  send_args.auth = std::move(args.auth);
  send_args.settings = std::move(args.settings);
  auto assembling = soap::locate_and_assemble(app, send_args);
  auto assembled = co_await std::move(assembling);
  if (!assembled) co_return std::unexpected(std::move(assembled.error()));
  auto reading = settings::read_setting<std::optional<api_core::uuid::Uuid>>(app, "active_environment");
  auto environment = co_await std::move(reading);
  if (!environment) co_return std::unexpected(std::move(environment.error()));
  describe_cache::Key key{args.collection_id, *environment, assembled->request.url + "|" + source_key};
  if (!args.refresh) {
    // A hit answers before references are resolved, files read or a channel opened. A refresh
    // skips this lookup but still stores its result under the same key.
    if (auto cached = app.grpc_descriptions->get(key)) co_return d::answer(*cached);
  }
  auto preparing = send::prepare(app);
  auto prepared = co_await std::move(preparing);
  if (!prepared) co_return std::unexpected(std::move(prepared.error()));
  // The protocol's own strings (file names, include paths, metadata) may name variables as the
  // request's do; the cache key above stays the text as written.
  auto fetching = send::resolve_active_references(app);
  auto references = co_await std::move(fetching);
  if (!references) co_return std::unexpected(std::move(references.error()));
  std::vector<std::string> used_secrets;
  auto resolving =
      session::resolve_protocol(assembled->scopes, *references->fetched, used_secrets, args.protocol);
  if (!resolving) co_return std::unexpected(std::move(resolving.error()));
  // From here on the pointer must lead to the resolved copy, or file names and metadata would be
  // used with their variables unresolved. It points into resolving, which has to outlive it.
  protocol = std::get_if<api_core::protocol::ProtocolRequest::Grpc>(&*resolving);
  if (protocol == nullptr) co_return std::unexpected(d::invalid("The request is not a gRPC request."));

  d::proto::PoolRef pool;
  if (source == "descriptor_set") {
    auto bytes = api_protocols::grpc::base64_decode(protocol->descriptor_set->data);
    if (!bytes) co_return std::unexpected(d::invalid("The descriptor set is not valid base64."));
    auto read = d::proto::Pool::from_descriptor_set(*bytes);
    if (!read) co_return std::unexpected(d::invalid(fmt::format("The descriptor set could not be read: {}.", read.error())));
    pool = std::make_shared<const d::proto::Pool>(std::move(*read));
  } else if (source == "proto") {
    auto loaded = d::load_pool(app, *protocol);
    if (!loaded) co_return std::unexpected(std::move(loaded.error()));
    pool = std::make_shared<const d::proto::Pool>(std::move(*loaded));
  } else {
    // The reflection call goes to the request's own server: its URL, headers and credentials are
    // resolved as a send resolves them, secret-manager references included.
    api_engine::pipeline::Context ready(*references->fetched);
    // Works on copies, since assembled is still needed afterwards for its auth and for the
    // connection settings.
    ready.request = assembled->request;
    ready.scopes = assembled->scopes;
    ready.started_at = api_core::time::OffsetDateTime::now_utc();
    auto readied = app.pipeline->ready_request(ready, assembled->auth);
    if (!readied) {
      // The message may quote resolved values, so the secrets gathered in the context are scrubbed
      // from it before it reaches the caller.
      co_return std::unexpected(d::engine(
          fmt::format("{}.", api_engine::pipeline::scrub(readied.error().message(), ready.secrets))));
    }
    // reflect reads the url and headers from assembled, so the readied request has to go back
    // before that call.
    assembled->request = std::move(ready.request);
    auto reflecting = d::reflect(app, *assembled, *protocol);
    auto reflected = co_await std::move(reflecting);
    if (!reflected) co_return std::unexpected(std::move(reflected.error()));
    pool = std::move(*reflected);
  }
  Description description = description_of(*pool, source);
  // Reached only when a pool was built, since each failure above returns first; a failed attempt
  // leaves no entry and the next call tries again.
  app.grpc_descriptions->put(std::move(key), description);
  co_return d::answer(description);
}

}  // namespace api_app::commands::bodies
