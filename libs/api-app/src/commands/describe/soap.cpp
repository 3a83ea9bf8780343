// The SOAP commands: soap_describe lists a WSDL's operations (and keeps them in the description
// cache), soap_sample_envelope writes a sample request envelope for one of them.

#include "soap.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "../send/steps.hpp"
#include "api_app/commands/soap.hpp"
#include "api_core/limits.hpp"
#include "api_core/text.hpp"
#include "api_engine/assemble/connection_options.hpp"
#include "api_engine/pipeline.hpp"
#include "api_engine/pipeline/named_certificates.hpp"
#include "api_engine/transport/tcp/transport.hpp"
#include "api_protocols/soap/envelope.hpp"
#include "api_protocols/soap/exchange.hpp"
#include "commands.hpp"

namespace api_app::commands::soap {

using error::CommandError;
using error::CommandErrorKind;
namespace wsdl = api_protocols::soap::wsdl;

// Places the WSDL files for read_file_text, the documents pulled in by an import as well as the
// one the request names. Only the first character decides: "wsdl/orders.wsdl" lands under the data
// directory, "/srv/orders.wsdl" is used as written.
std::filesystem::path beside(const App& app, std::string_view path) {
  if (path.starts_with('/')) return std::filesystem::path(path);
  return app.data_dir / path;
}

// The shared send step yields a result inside a result. The outer failure is already a
// CommandError and is passed on unchanged; the inner one is an assembly failure, wrapped here as
// kind engine. Callers therefore have a single error type to check.
api_runtime::Future<std::expected<api_engine::assemble::Assembled, CommandError>>
locate_and_assemble(const App& app, send::SendArgs args) {
  auto assembling = send::locate_and_assemble(app, args);
  auto assembled = co_await std::move(assembling);
  if (!assembled) co_return std::unexpected(std::move(assembled.error()));
  if (!*assembled) {
    co_return std::unexpected(CommandError(
        CommandErrorKind::engine,
        fmt::format("The request could not be assembled: {}.", assembled->error().message())));
  }
  // The first star opens the outer result and the second the inner one; both were checked above,
  // so the move takes a real value.
  co_return std::move(**assembled);
}

// Builds the options that load_wsdl uses for its fetches, from the assembled request's settings
// and the app's prepared ones, then adds the certificates. A certificate name that cannot be
// resolved is reported as invalid input, not as an engine failure.
api_runtime::Future<std::expected<api_engine::transport::ConnectionOptions, CommandError>>
connection(const App& app, const api_engine::assemble::Assembled& assembled) {
  auto preparing = send::prepare(app);
  auto prepared = co_await std::move(preparing);
  if (!prepared) co_return std::unexpected(std::move(prepared.error()));
  // A request that carries no settings falls back to the prepared ones alone; otherwise the two
  // are combined by overlay. Both the options and the certificate lookup below must use this
  // combined value, or they could disagree.
  const auto effective =
      assembled.settings ? assembled.settings->overlay(prepared->requests) : prepared->requests;
  auto options = api_engine::assemble::connection_options(effective);
  std::vector<api_engine::transport::certificates::HostCertificate> store;
  {
    // The lock covers only the copy. The rest of the function works on its own vector, so the
    // mutex is not held during the lookup, and a later change to the shared entries does not reach
    // this connection.
    const std::lock_guard hold(app.certificates->mutex);
    store = app.certificates->entries;
  }
  auto named = api_engine::pipeline::named_certificates(effective, store);
  if (!named)
    co_return std::unexpected(
        CommandError(CommandErrorKind::invalid, fmt::format("{}.", named.error().message())));
  // The lookup has finished reading the store by now, which is what allows the next line to move
  // it away.
  options.tls.named_certificates = std::move(*named);
  options.tls.host_certificates = std::move(store);
  co_return options;
}

namespace {

// Every failure of load_wsdl goes through here, so they share one prefix and the kind invalid. The
// reason is given without a full stop, since the format adds it.
CommandError unreadable(std::string_view why) {
  return CommandError(CommandErrorKind::invalid,
                      fmt::format("The WSDL could not be read: {}.", why));
}

// Reads a document from disk under the same size cap as one fetched over the network. The error is
// plain text that begins with the location, so that in a chain of imports the reader can tell
// which document failed; load_wsdl adds the prefix.
std::expected<std::string, std::string> read_file_text(const App& app,
                                                       const std::string& location) {
  auto text =
      api_core::limits::read_capped_to_string(beside(app, location), wsdl::MAX_DOCUMENT_BYTES);
  if (text) return std::move(*text);
  // An I/O failure holds the underlying error, whose own message is shown; the other failures,
  // such as going over the cap, describe themselves.
  if (const auto* io = std::get_if<api_core::limits::Io>(&text.error())) {
    return std::unexpected(fmt::format("{}: {}", location, io->error.message()));
  }
  return std::unexpected(fmt::format("{}: {}", location, text.error().message()));
}

}  // namespace

// Works as a pull loop: the loader names the next document it needs, this function fetches or
// reads its text and hands it back, and reading it may make the loader ask for more. The first
// failure ends the whole load, so a caller gets the complete model or an error, never a partial
// one.
api_runtime::Future<std::expected<wsdl::Wsdl, CommandError>> load_wsdl(
    const App& app, std::string location, api_engine::transport::ConnectionOptions options) {
  // One empty cookie jar serves every fetch of this load and goes with it; the documents are
  // read first import first.
  const api_engine::transport::tcp::TcpTransport transport;
  wsdl::Loader loader(std::string(api_core::text::trim_white_space(location)), true);
  while (true) {
    auto next = loader.next();
    if (!next) co_return std::unexpected(unreadable(next.error()));
    // An empty result without an error means nothing is left to read. The loader gives up its
    // model here and is finished.
    if (!*next) co_return std::move(loader).take();
    // This refers into the value held by next, so next must stay alive and unmoved until the end
    // of the pass, where the loader is given the same entry again.
    const std::string& at = (*next)->location;
    std::string text;
    if (api_protocols::soap::is_network_location(at)) {
      auto url = api_core::url::Url::parse(at);
      if (!url)
        co_return std::unexpected(unreadable(fmt::format("{}: {}", at, url.error().message())));
      api_engine::transport::Outbound outbound;
      // Copied, not moved, because a WSDL with imports comes through here once for each network
      // document and the later fetches need the options intact.
      outbound.options = options;
      outbound.url = std::move(*url);
      outbound.method = "GET";
      auto response = co_await transport.send(std::move(outbound));
      if (!response)
        co_return std::unexpected(
            unreadable(fmt::format("{}: {}", at, response.error().message())));
      // Only 200 counts as a document. Another success status, such as 204, is refused too, and
      // the status is named in the error.
      if (response->status != 200) {
        co_return std::unexpected(unreadable(fmt::format("{}: status {}", at, response->status)));
      }
      // The text is taken out under the cap before the spool is discarded, and the spool is
      // discarded before the result is checked, so that an oversized or unreadable body releases
      // it as well.
      auto body = api_protocols::soap::capped_text(response->body, wsdl::MAX_DOCUMENT_BYTES);
      response->body.discard_spool();
      if (!body) co_return std::unexpected(unreadable(fmt::format("{}: {}", at, body.error())));
      text = std::move(*body);
    } else {
      auto read = read_file_text(app, at);
      if (!read) co_return std::unexpected(unreadable(read.error()));
      text = std::move(*read);
    }
    if (auto ok = loader.read(**next, text); !ok) co_return std::unexpected(unreadable(ok.error()));
  }
}

namespace {

// Gives null when the request uses some other protocol; wsdl_location turns that null into the
// error the user sees.
const api_core::protocol::ProtocolRequest::Soap* soap_part(
    const api_core::protocol::ProtocolRequest& protocol) {
  return std::get_if<api_core::protocol::ProtocolRequest::Soap>(&protocol);
}

// Acts as the gate for both commands: once it succeeds, the SOAP part is known not to be null, and
// they use it later without another check. The location comes back trimmed, so text made only of
// spaces counts as missing.
std::expected<std::string, CommandError> wsdl_location(
    const api_core::protocol::ProtocolRequest::Soap* soap) {
  if (soap == nullptr)
    return std::unexpected(
        CommandError(CommandErrorKind::invalid, "The request is not a SOAP request."));
  std::string location(api_core::text::trim_white_space(soap->wsdl));
  if (location.empty()) {
    return std::unexpected(CommandError(CommandErrorKind::invalid,
                                        "Name the WSDL to call, a URL or a file beside the data."));
  }
  return location;
}

// Writes a qualified name as one string with the namespace in braces: namespace "urn:shop" and
// name "Order" give "{urn:shop}Order". Without a namespace the bare name is returned. In the
// format string the doubled braces print one literal brace each, and the pair between them takes
// the namespace.
std::optional<std::string> clark(const std::optional<wsdl::QName>& name) {
  if (!name) return std::nullopt;
  if (name->namespace_.empty()) return name->name;
  return fmt::format("{{{}}}{}", name->namespace_, name->name);
}

// Flattens the parsed model into plain strings that can stay in the cache without the model.
// Operations keep the model's order, and the loader's warnings are carried along.
Description describe(const wsdl::Wsdl& model, std::string source) {
  Description out;
  out.source = std::move(source);
  for (const auto& op : model.operations()) {
    DescribedOperation d;
    d.name = op.name;
    d.version = std::string(api_core::protocol::to_string(op.version));
    d.action = op.action;
    d.service = op.service;
    d.port = op.port;
    d.style = op.rpc ? "rpc" : "document";
    // An element wins over a type when a part has both; a part with neither gets no kind and shows
    // up as null in the answer.
    for (const auto& part : op.input)
      d.parts.push_back({part.name, part.element ? clark(part.element) : clark(part.type)});
    d.documentation = op.documentation;
    out.operations.push_back(std::move(d));
  }
  out.warnings = model.warnings;
  return out;
}

// Serves both the cached and the fresh path of soap_describe, so the two answers have the same
// shape. Ordered JSON is used to keep the keys in the order written here.
CommandOutcome answer_of(const Description& description) {
  nlohmann::ordered_json operations = nlohmann::ordered_json::array();
  for (const auto& op : description.operations) {
    nlohmann::ordered_json parts = nlohmann::ordered_json::array();
    for (const auto& part : op.parts) {
      parts.push_back({{"name", part.name},
                       {"kind", part.kind ? nlohmann::ordered_json(*part.kind) : nullptr}});
    }
    operations.push_back({{"name", op.name},
                          {"version", op.version},
                          {"action", op.action},
                          {"service", op.service},
                          {"port", op.port},
                          {"style", op.style},
                          {"parts", std::move(parts)},
                          {"documentation", op.documentation}});
  }
  auto answer = Answer::in_order({{"source", description.source},
                                  {"operations", std::move(operations)},
                                  {"warnings", description.warnings}});
  if (!answer) {
    return std::unexpected(
        CommandError(CommandErrorKind::engine,
                     fmt::format("The result could not be encoded: {}.", answer.error())));
  }
  return std::move(*answer);
}

// Packs the fields the two commands have in common. Whatever is not set here keeps the default of
// SendArgs.
send::SendArgs send_args_of(std::optional<api_core::uuid::Uuid> collection_id,
                            std::optional<api_core::uuid::Uuid> request_id,
                            api_core::http::message::Request request,
                            api_core::model::auth::AuthConfig auth,
                            std::optional<api_core::model::settings::TransportConfig> settings) {
  send::SendArgs args;
  args.collection_id = collection_id;
  args.request_id = request_id;
  args.request = std::move(request);
  args.auth = std::move(auth);
  args.settings = std::move(settings);
  return args;
}

}  // namespace

}  // namespace api_app::commands::soap

namespace api_app::commands::bodies {

// Runs the cheap checks first: location, active environment, then the cache. Only on a miss or a
// refresh is the request assembled, the connection built and the WSDL loaded. The cache is written
// after everything has succeeded, so a failed refresh leaves the earlier entry untouched.
Body soap_describe(const App& app, soap::DescribeArgs args) {
  using namespace soap;
  const auto* part = soap_part(args.protocol);
  auto location = wsdl_location(part);
  if (!location) co_return std::unexpected(std::move(location.error()));
  auto reading =
      settings::read_setting<std::optional<api_core::uuid::Uuid>>(app, "active_environment");
  auto environment = co_await std::move(reading);
  if (!environment) co_return std::unexpected(std::move(environment.error()));
  // The active environment is part of the key, so switching environments does not show a
  // description stored under another one. The location is the trimmed one, so stray spaces around
  // it do not create a second entry.
  DescriptionKey key{args.collection_id, *environment, *location};
  // A refresh skips only the lookup; its result is still stored below and replaces what later
  // calls see.
  if (!args.refresh) {
    if (auto cached = app.soap_descriptions->get(key)) co_return answer_of(*cached);
  }
  auto assembling = soap::locate_and_assemble(
      app,
      send_args_of(args.collection_id, args.request_id, args.request, args.auth, args.settings));
  auto assembled = co_await std::move(assembling);
  if (!assembled) co_return std::unexpected(std::move(assembled.error()));
  auto connecting = connection(app, *assembled);
  auto options = co_await std::move(connecting);
  if (!options) co_return std::unexpected(std::move(options.error()));
  auto loading = load_wsdl(app, *location, std::move(*options));
  auto model = co_await std::move(loading);
  if (!model) co_return std::unexpected(std::move(model.error()));
  // The source is told from the text as given, leading spaces included.
  auto description =
      describe(*model, api_protocols::soap::is_network_location(part->wsdl) ? "url" : "file");
  // The key is not needed again and is moved, while the description is passed without a move
  // because the answer is still built from it.
  app.soap_descriptions->put(std::move(key), description);
  co_return answer_of(description);
}

// Goes through the same steps as soap_describe but without the cache: a sample needs the full
// model, and the cache holds only the flattened description. The WSDL is therefore loaded anew on
// each call.
Body soap_sample_envelope(const App& app, soap::SampleArgs args) {
  using namespace soap;
  const auto* part = soap_part(args.protocol);
  auto location = wsdl_location(part);
  if (!location) co_return std::unexpected(std::move(location.error()));
  // This command passes no transport settings of its own to the assembly.
  auto assembling = soap::locate_and_assemble(
      app,
      send_args_of(args.collection_id, args.request_id, args.request, args.auth, std::nullopt));
  auto assembled = co_await std::move(assembling);
  if (!assembled) co_return std::unexpected(std::move(assembled.error()));
  auto connecting = connection(app, *assembled);
  auto options = co_await std::move(connecting);
  if (!options) co_return std::unexpected(std::move(options.error()));
  auto loading = load_wsdl(app, *location, std::move(*options));
  auto model = co_await std::move(loading);
  if (!model) co_return std::unexpected(std::move(model.error()));
  // The lookup takes the version as well as the name, both from the request's SOAP part. A failed
  // lookup is the caller's input error, hence invalid.
  auto operation = model->operation(part->operation, part->version);
  if (!operation)
    co_return std::unexpected(
        CommandError(CommandErrorKind::invalid, fmt::format("{}.", operation.error())));
  auto answer = Answer::in_order(
      {{"envelope", api_protocols::soap::envelope::sample_envelope(*model, *operation)},
       {"action", operation->action}});
  if (!answer) {
    co_return std::unexpected(
        CommandError(CommandErrorKind::engine,
                     fmt::format("The result could not be encoded: {}.", answer.error())));
  }
  co_return std::move(*answer);
}

}  // namespace api_app::commands::bodies
