// The sample collection and the command that sets a workspace up around it. The requests call
// public test services through the addresses of the sample environment, except "Get an order",
// which a mock server on loopback answers from the collection's own example.
//
// The command's steps run in order and the first failure ends it. What the earlier steps made
// stays (the collection, the environment), except the mock server: a sample that failed is not
// shown to the user, so a server left listening for it would be one nobody knows to stop.

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "../document_gate.hpp"
#include "../mocks/commands.hpp"
#include "api_app/clock.hpp"
#include "api_app/commands/collection_store.hpp"
#include "api_app/commands/environments.hpp"
#include "api_app/commands/mocks.hpp"
#include "api_app/commands/samples.hpp"
#include "commands.hpp"

namespace api_app::commands::samples {

namespace {

namespace tree = api_core::model::tree;
namespace http = api_core::http;
namespace pr = api_core::protocol::protocol_request;
using api_core::uuid::Uuid;

// A collection run's data file: the column name, then one user a line.
constexpr std::string_view kRunnerDataName = "users.csv";
// The header must stay "user": the test of the users folder reads its row with
// pm.iterationData.get('user'), so under another column name it would have nothing to compare the
// echoed user with.
constexpr std::string_view kRunnerData = "user\nada\ngrace\nalan\n";

// Any services that play these roles will do; the requests rely only on what each is named for.
struct Address {
  std::string_view name;
  std::string_view value;
};
// Each name is a variable that the requests spell in double braces, as in "{{base_url}}/json", so
// renaming an entry means changing the requests too. The list leaves out mock_url, whose address
// is known only once the mock server has started; settle_sample adds it.
constexpr Address kPublicAddresses[] = {
    // Answers /json with a JSON document, echoes the query of /get as "args" and the body of /post.
    {"base_url", "https://httpbin.org"},
    // country(code) with name, capital and currency.
    {"graphql_url", "https://countries.trevorblades.com/graphql"},
    {"websocket_url", "wss://echo.websocket.org"},
    {"sse_url", "https://sse.dev/test"},
    // hello.HelloService/SayHello, without TLS.
    {"grpc_url", "http://grpcb.in:9000"},
};

// The distance between the order values of neighbours. The first item gets 1024 and the second
// 2048, which leaves 1023 whole numbers between them for an item placed there later.
constexpr std::int64_t kOrderStep = 1024;

// Copies the text into a byte vector, so the body does not depend on the storage behind the view.
http::body::Body bytes_body(std::string_view text) {
  return http::body::Bytes{std::vector<std::uint8_t>(text.begin(), text.end())};
}

// Appends without looking for a content type already there, so it is meant for a header list that
// has none yet. It serves both the request that posts JSON and the recorded response of the mock
// example.
void add_json_content_type(http::headers::Headers& headers) {
  headers.append(http::headers::HeaderName::literal("content-type"),
                 http::headers::HeaderValue::literal_bytes(std::string_view("application/json")));
}

// Builds the part that every sample request shares; callers add the body, script, protocol or
// example. The authentication is inherited at the request and again at its folder, so it is
// settled by the collection, which uses none.
tree::RequestNode request_node(std::string name, const http::method::Method& method, std::string url) {
  tree::RequestNode node;
  node.id = Uuid::new_v4();
  // This has to be a copy, because the next line moves the name into the request.
  node.name = name;
  node.request.name = std::move(name);
  node.request.method = method;
  node.request.url = std::move(url);
  node.auth = api_core::model::auth::AuthConfig{api_core::model::auth::Inherit{}};
  return node;
}

// Takes the requests in display order and numbers them itself, so an order value set by the caller
// is overwritten.
tree::Folder folder(std::string name, std::vector<tree::RequestNode> requests) {
  tree::Folder made;
  made.id = Uuid::new_v4();
  made.name = std::move(name);
  made.auth = api_core::model::auth::AuthConfig{api_core::model::auth::Inherit{}};
  // Counting from i + 1 starts the values at 1024 and not at 0, which leaves room before the first
  // request as well: three requests get 1024, 2048 and 3072.
  for (std::size_t i = 0; i < requests.size(); ++i)
    requests[i].order = static_cast<std::int64_t>(i + 1) * kOrderStep;
  made.requests = std::move(requests);
  return made;
}

// "Get JSON" has to stay the first request here, because sample() hands out the id found at that
// position as the request to open.
tree::Folder http_folder() {
  const auto& get = http::method::Method::get();
  tree::RequestNode json = request_node("Get JSON", get, "{{base_url}}/json");
  json.post_response_script =
      "pm.test('status is 200', function () {\n"
      "  pm.response.to.have.status(200);\n"
      "});\n";
  tree::RequestNode post = request_node("Post JSON", http::method::Method::post(), "{{base_url}}/post");
  add_json_content_type(post.request.headers);
  post.request.body = bytes_body("{\n  \"name\": \"Ada\",\n  \"role\": \"admin\"\n}");
  return folder("HTTP", {std::move(json), request_node("Echo a query", get, "{{base_url}}/get?greeting=hello"),
                         std::move(post)});
}

// One request for each protocol other than plain HTTP. The URL is just the address variable; what
// is sent sits in the protocol part, which is why these requests have no body of their own.
tree::Folder protocols_folder() {
  const auto& get = http::method::Method::get();
  const auto& post = http::method::Method::post();

  tree::RequestNode countries = request_node("Countries", post, "{{graphql_url}}");
  pr::GraphQl graphql;
  graphql.query =
      "query Country($code: ID!) {\n"
      "  country(code: $code) {\n"
      "    name\n"
      "    capital\n"
      "    currency\n"
      "  }\n"
      "}\n";
  // Supplies $code of the query above, whose type ID! makes it required. The key must match the
  // variable's name, just as the operation name below must match "query Country".
  graphql.variables = "{\n  \"code\": \"GB\"\n}";
  graphql.operation_name = "Country";
  countries.protocol = api_core::protocol::ProtocolRequest{std::move(graphql)};

  tree::RequestNode echo = request_node("Echo", get, "{{websocket_url}}");
  pr::WebSocket socket;
  socket.messages.push_back(api_core::protocol::MessageTemplate{
      .name = "Hello", .encoding = api_core::protocol::Encoding::text, .body = "Hello from Quenlade",
      .every_ms = std::nullopt});
  echo.protocol = api_core::protocol::ProtocolRequest{std::move(socket)};

  tree::RequestNode events = request_node("Events", get, "{{sse_url}}");
  events.protocol = api_core::protocol::ProtocolRequest{pr::Sse{}};

  tree::RequestNode hello = request_node("Say hello", post, "{{grpc_url}}");
  pr::Grpc grpc;
  // The service and method must exist at the address in grpc_url, and the message is JSON text
  // whose field belongs to that method's request.
  grpc.service = "hello.HelloService";
  grpc.method = "SayHello";
  grpc.message = "{\n  \"greeting\": \"Quenlade\"\n}";
  hello.protocol = api_core::protocol::ProtocolRequest{std::move(grpc)};

  return folder("Protocols", {std::move(countries), std::move(echo), std::move(events), std::move(hello)});
}

// The folder meant for a collection run with the data file. With the row "grace" the URL should
// end in ?user=grace, and the test passes when the service echoes args.user as "grace", the same
// value the script takes from the row.
tree::Folder users_folder() {
  tree::RequestNode greet =
      request_node("Greet a user", http::method::Method::get(), "{{base_url}}/get?user={{user}}");
  greet.post_response_script =
      "pm.test('echoes the user', function () {\n"
      "  pm.expect(pm.response.json().args.user).to.eql(pm.iterationData.get('user'));\n"
      "});\n";
  tree::Folder users = folder("Users", {std::move(greet)});
  // Defines {{user}} in the folder itself, so the request has a value for it without a data file
  // too.
  users.variables.emplace_back("user", api_core::vars::value::VariableValue{
                                           api_core::vars::value::Text{"ada"}});
  return users;
}

// Builds a request together with the example the mock server answers it from. The app is needed
// only for its clock.
tree::Folder mock_folder(const App& app) {
  tree::RequestNode order = request_node("Get an order", http::method::Method::get(), "{{mock_url}}/orders/42");
  tree::Example paid;
  paid.id = Uuid::new_v4();
  paid.name = "Paid order";
  // Copied from the finished request, so the example carries the same method and the same
  // /orders/42 path that will be asked for.
  paid.request = order.request;
  // The app's clock wins when there is one, which lets a caller fix the recorded time; otherwise
  // the system time in UTC is used.
  paid.recorded_at = app.clock ? app.clock->now() : api_core::time::OffsetDateTime::now_utc();
  paid.response.status = 200;
  paid.response.status_text = "OK";
  add_json_content_type(paid.response.headers);
  paid.response.body = bytes_body("{\n  \"id\": 42,\n  \"state\": \"paid\",\n  \"total\": 9.5\n}");
  order.examples.push_back(std::move(paid));
  return folder("Mock", {std::move(order)});
}

}  // namespace

// Only builds the tree in memory and stores nothing. Every id is new on each call, so two calls
// give two independent collections.
Sample sample(const App& app) {
  Sample out;
  tree::Collection& c = out.collection;
  c.id = Uuid::new_v4();
  c.name = "Quenlade samples";
  c.description = fmt::format(
      "Requests to public test services. Their addresses are in the {} environment.", kSampleEnvironment);
  // The end of the inheritance chain: requests and folders all inherit, so this one setting makes
  // the samples go out without authentication.
  c.auth = api_core::model::auth::AuthConfig{api_core::model::auth::None{}};
  // The positions in this list matter, because the ids below are picked by index: 0 is the HTTP
  // folder and 2 is the users folder. Inserting or moving a folder means changing those indexes as
  // well, and the compiler will not notice if they are forgotten.
  c.folders = {http_folder(), protocols_folder(), users_folder(), mock_folder(app)};
  for (std::size_t i = 0; i < c.folders.size(); ++i)
    c.folders[i].order = static_cast<std::int64_t>(i + 1) * kOrderStep;
  out.request_id = c.folders[0].requests[0].id;
  out.folder_id = c.folders[2].id;
  return out;
}

namespace {

// What each coroutine step answers: its value, or the command error that the caller passes on.
template <class T>
using Step = api_runtime::Future<std::expected<T, error::CommandError>>;

// The steps after the mock server's start: the environment, made active, and the onboarding
// flags. Answers the environment's id.
Step<Uuid> settle_sample(const App& app, std::string mock_url) {
  std::vector<api_core::model::environment::VariableInput> variables;
  const auto variable = [&](std::string_view name, std::string value) {
    api_core::model::environment::VariableInput v;
    v.name = std::string(name);
    v.enabled = true;
    v.value = std::move(value);
    variables.push_back(std::move(v));
  };
  for (const Address& a : kPublicAddresses) variable(a.name, std::string(a.value));
  // Must be the address the server reported, since "Get an order" reaches it through this variable
  // alone.
  variable("mock_url", std::move(mock_url));
  auto creating = environments::create_with_variables(app, std::string(kSampleEnvironment),
                                                      std::move(variables));
  auto created = co_await std::move(creating);
  if (!created) co_return std::unexpected(std::move(created.error()));
  const Uuid environment_id = created->environment.id;
  {
    // Every writer of the setting takes turns with an environment delete's read and clear of it.
    auto entering = gates::enter(gates::setting("active_environment"));
    // The turn is held until the end of this block, so it covers the whole write and is given back
    // before the onboarding is patched.
    const auto turn = co_await std::move(entering);
    auto writing = settings::write_setting(app, "active_environment", std::optional<Uuid>(environment_id));
    auto written = co_await std::move(writing);
    if (!written) co_return std::unexpected(std::move(written.error()));
  }
  // Comes last, so the onboarding counts as started and answered only after the environment exists
  // and is active.
  auto patching = patch_onboarding(app, OnboardingPatch{.started = true, .answered = true, .toured = std::nullopt});
  auto patched = co_await std::move(patching);
  if (!patched) co_return std::unexpected(std::move(patched.error()));
  co_return environment_id;
}

// The id and address of a started server, from its view.
struct Started {
  Uuid id;
  std::string url;
};
// Reads the view defensively: an absent field, a value that is not a string and an id that does
// not parse all end in the same error.
std::expected<Started, error::CommandError> started_server(const nlohmann::json& view) {
  // The contains check has to come first, because indexing a const JSON object with an absent key
  // is undefined. For a value of another type get_ptr answers null.
  const auto* id = view.contains("id") ? view["id"].get_ptr<const std::string*>() : nullptr;
  const auto* url = view.contains("url") ? view["url"].get_ptr<const std::string*>() : nullptr;
  // Two levels: the outer optional is empty when there was no id string, the inner result fails
  // when the string is no UUID. Both are tested before the double dereference below.
  const auto parsed = id != nullptr ? std::optional(Uuid::parse(*id)) : std::nullopt;
  if (!parsed || !*parsed || url == nullptr)
    return std::unexpected(error::CommandError(error::CommandErrorKind::engine,
                                               "The mock server did not say where it listens."));
  return Started{**parsed, *url};
}

}  // namespace

}  // namespace api_app::commands::samples

namespace api_app::commands::bodies {

// The order follows from what each step needs: the mock server needs the id of a stored
// collection, and the environment needs the address of a running server.
Body sample_workspace_create(const App& app) {
  samples::Sample made = samples::sample(app);
  const api_core::uuid::Uuid request_id = made.request_id;
  const api_core::uuid::Uuid folder_id = made.folder_id;
  auto creating = collections::create_collection(app, std::move(made.collection));
  auto created = co_await std::move(creating);
  if (!created) co_return std::unexpected(std::move(created.error()));
  // Read from what the store answered, while the request and folder ids are those given when the
  // tree was built.
  const api_core::uuid::Uuid collection_id = created->collection.id;

  mocks::StartArgs start;
  start.source = api_core::model::mock::MockSource{api_core::model::mock::CollectionSource{collection_id}};
  auto starting = mocks::start(app, std::move(start));
  auto view = co_await std::move(starting);
  if (!view) co_return std::unexpected(std::move(view.error()));
  auto server = samples::started_server(*view);
  if (!server) co_return std::unexpected(std::move(server.error()));
  auto settling = samples::settle_sample(app, server->url);
  auto settled = co_await std::move(settling);
  if (!settled) {
    // The outcome of the stop is dropped on purpose, so the caller sees the error that ended the
    // setup and not one from cleaning up.
    auto stopping = mock_stop(app, mocks::IdArgs{server->id});
    (void)co_await std::move(stopping);
    co_return std::unexpected(std::move(settled.error()));
  }

  // An ordered object keeps its keys in the order they are set here; the plain json type would
  // sort them.
  nlohmann::ordered_json out;
  out["collection_id"] = collection_id.to_string();
  out["environment_id"] = settled->to_string();
  out["request_id"] = request_id.to_string();
  out["runner"] = {{"folder_id", folder_id.to_string()},
                   {"data_name", samples::kRunnerDataName},
                   {"data", samples::kRunnerData}};
  out["mock_id"] = server->id.to_string();
  auto answer = Answer::in_order(out);
  if (!answer) co_return std::unexpected(error::result_not_encoded(answer.error()));
  co_return std::move(*answer);
}

}  // namespace api_app::commands::bodies
