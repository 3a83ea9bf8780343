/*
 * Builds the App, the state that commands run against, and derives copies and event receivers from
 * it. with_opener makes the parts in dependency order and joins them through shared pointers: one
 * cookie jar and one transport serve sends, protocol clients, scripts and the cloud account.
 * Secret managers get a transport of their own. Several locals are moved into the App once filled,
 * so the order of the statements matters. A copy made for another collection leaves the App it
 * came from unchanged.
 */
#include "api_app/app.hpp"

#include "api_app/certificates_loaded.hpp"
#include "api_app/clock.hpp"
#include "api_app/commands/account.hpp"
#include "api_app/commands/body.hpp"
#include "api_app/commands/files.hpp"
#include "api_app/commands/send.hpp"
#include "api_app/commands/flows.hpp"
#include "api_app/commands/graphql.hpp"
#include "api_app/commands/grpc.hpp"
#include "api_app/commands/mocks.hpp"
#include "api_app/commands/perf.hpp"
#include "api_app/commands/runs.hpp"
#include "api_app/commands/soap.hpp"
#include "api_app/commands/support.hpp"
#include "api_app/idle.hpp"
#include "api_app/jar.hpp"
#include "api_app/policy.hpp"
#include "api_app/reporting/usage.hpp"
#include "api_app/secrets.hpp"
#include "api_app/secrets/providers.hpp"
#include "api_app/connectors.hpp"
#include "api_app/crypto/held.hpp"
#include "api_app/crypto/shared.hpp"
#include "api_app/connectors/graphql.hpp"
#include "api_app/connectors/grpc.hpp"
#include "api_app/connectors/mqtt.hpp"
#include "api_app/connectors/sse.hpp"
#include "api_app/connectors/websocket.hpp"
#include "api_app/sessions.hpp"
#include "api_app/shell.hpp"
#include "api_app/sync/engine.hpp"
#include "api_app/sync/event.hpp"
#include "api_app/update/event.hpp"
#include "api_app/update/updates.hpp"
#include "api_core/model/tree.hpp"
#include "api_engine/cookie.hpp"
#include "api_engine/pipeline.hpp"
#include "api_engine/transport/tcp/transport.hpp"
#include "api_engine/script_send.hpp"
#include "api_protocols/dispatch.hpp"
#include "api_runtime/broadcast.hpp"

namespace api_app {

namespace {
// The connectors by the protocol names of the request model; "soap" has none.
std::shared_ptr<const sessions::Sessions> build_sessions(const store::Store& store,
                                                         std::shared_ptr<const Clock> clock) {
  // Connectors are added while the object can still be changed. The return type then makes it
  // const, so holders of the result cannot add more through it.
  auto built = std::make_shared<sessions::Sessions>(store, std::move(clock));
  built->with_connector("graphql", std::make_shared<connectors::GraphQlSubscription>())
      .with_connector("web-socket", std::make_shared<connectors::WebSocketSession>())
      .with_connector("sse", std::make_shared<connectors::SseStream>())
      .with_connector("mqtt", std::make_shared<connectors::MqttSession>())
      .with_connector("tcp", std::make_shared<connectors::TcpSession>())
      .with_connector("udp", std::make_shared<connectors::UdpSession>())
      // Relative .proto paths of a request name files beside the data, as a send reads them.
      .with_connector("grpc", std::make_shared<connectors::GrpcSession>(store.path().parent_path()));
  return built;
}
}  // namespace

// The caller supplies the store, the secret store and the URL opener, and the other parts set here
// are made on the spot. This lets a caller choose how links open and where secrets are kept.
App App::with_opener(store::Store store, std::shared_ptr<secrets::SecretStore> secrets,
                     std::shared_ptr<const UrlOpener> opener) {
  // The store parameter is moved from here on, so the code below must read app.store.
  App app(std::move(store));
  // Made before the pipeline, because the transport, the pipeline and the script sender are all
  // given this same jar.
  app.cookies = std::make_shared<api_engine::cookie::GuardedCookieJar>();
  app.jar_loaded = std::make_shared<JarLoaded>();
  app.certificates = std::make_shared<api_engine::pipeline::CertificateStore>();
  app.certificates_loaded = std::make_shared<CertificatesLoaded>();
  // The folder that holds the store's file. Relative paths below start from it.
  app.data_dir = app.store.path().parent_path();

  auto pipeline = std::make_shared<api_engine::pipeline::Pipeline>();
  // The transport and the pipeline's cookie_jar must name the same jar, or cookies stored by one
  // would not be seen by the other.
  pipeline->transport = std::make_shared<api_engine::transport::tcp::TcpTransport>(app.cookies);
  pipeline->cookie_jar = app.cookies;
  pipeline->certificates = app.certificates;
  // Every request that is not plain HTTP goes to the protocol clients over the same transport.
  auto protocols = std::make_shared<api_protocols::dispatch::Protocols>();
  // The protocol clients must be filled in before they are moved into the pipeline below, which
  // leaves this local pointer null.
  protocols->transport = pipeline->transport;
  // A relative WSDL path names a file beside the data.
  protocols->base_directory = app.data_dir;
  pipeline->protocols = std::move(protocols);
  // Set before the sender is spawned, since the spawn below is given these limits.
  pipeline->script_limits = api_engine::pipeline::ScriptLimits{
      16'777'216, 1000, 8192, 3, api_core::time::Duration{1, 0}};
  // Scripts' own requests go one at a time through a worker of their own, sharing the jar.
  pipeline->sender = api_engine::script_send::ScriptSender::spawn(pipeline->transport, app.cookies,
                                                                  pipeline->script_limits);
  // Takes the transport out of the pipeline, so it must stand before the next line, where the
  // local pointer is moved away. Account calls share the transport of the sends.
  app.cloud = std::make_shared<commands::account::Cloud>(pipeline->transport);
  app.pipeline = std::move(pipeline);

  app.idle = std::make_shared<IdleSlot>();
  app.runs = std::make_shared<const commands::runs::Runs>();
  app.flows = std::make_shared<const commands::flows::Flows>();
  app.mocks = std::make_shared<const commands::mocks::Mocks>();
  app.perfs = std::make_shared<const commands::perf::Perfs>();
  app.saved = std::make_shared<commands::files::Saved>();
  app.in_flight = std::make_shared<commands::send::InFlight>();
  app.bodies = std::make_shared<commands::body::Bodies>();
  app.soap_descriptions = std::make_shared<commands::soap::Descriptions>();
  app.schemas = std::make_shared<commands::graphql::Schemas>();
  app.grpc_descriptions = std::make_shared<commands::grpc::Descriptions>();
  app.reporting = std::make_shared<reporting::usage::Reporting>();
  app.recent_errors = std::make_shared<commands::support::RecentErrors>();
  app.clock = std::make_shared<SystemClock>();
  // Needs the clock from the line above. Sessions and the App then tell the time from the same
  // clock.
  app.sessions = build_sessions(app.store, app.clock);
  // command() reads its export and local workspace switches through this pointer, and treats a
  // missing policy as allowing both.
  app.policy = std::make_shared<policy::Policy>();
  app.secrets = std::move(secrets);
  // A transport of their own: a manager's cookies never join the jar of the user's sends.
  app.managers = std::make_shared<secrets::providers::Managers>(
      api_engine::transport::tcp::TcpTransport::create());
  app.opener = std::move(opener);
  app.updates = std::make_shared<update::Updates>();
  app.update_events = std::make_shared<const api_runtime::Broadcast<update::UpdateEvent>>(64);
  // Must exist before the sync engine, which is made from this channel so that its events reach
  // the receivers of subscribe_sync.
  app.sync_events = std::make_shared<const api_runtime::Broadcast<sync::SyncEvent>>(256);
  app.held = std::make_shared<crypto::Held>();
  // The engine's shared-secret work goes through the App's held state.
  auto engine = std::make_shared<sync::Engine>(*sync::Engine::make_default(app.sync_events));
  // The default engine was copied into one that can still be changed, so its secrets can be
  // replaced before the App takes it. They work on app.held, which must exist by now. Sign-out
  // later calls forget() on this same member.
  engine->secrets = crypto::shared::sync_secrets(app.held);
  app.sync_engine = std::move(engine);
  return app;
}

// Needs an App whose channel is set, as with_opener sets it. Each call asks the same channel for a
// new receiver.
api_runtime::BroadcastReceiver<update::UpdateEvent> App::subscribe_updates() const {
  return update_events->subscribe();
}

api_runtime::BroadcastReceiver<sync::SyncEvent> App::subscribe_sync() const {
  return sync_events->subscribe();
}

// Replaces the collection pointer in a shallow copy, so this App keeps its own collection. The new
// collection is held as const and can be shared between copies without one changing it for
// another.
App App::with_collection(api_core::model::tree::Collection collection) const {
  App copy = clone_shallow();
  copy.collection = std::make_shared<const api_core::model::tree::Collection>(std::move(collection));
  return copy;
}

}  // namespace api_app
