// The sample collection and the sample workspace command: what the collection holds, what the
// command stores and makes active, the mock server that answers the sample's "Get an order" on
// loopback (no sample request in these tests goes to a public service), the onboarding flags,
// and a failure after the mock server started leaving nothing listening.

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "api_app/commands/samples.hpp"
#include "api_app/storage.hpp"
#include "loopback_servers.hpp"
#include "store_app.hpp"

namespace api_app::commands::samples {
namespace QUENLADE_FILE_ID {

using command_test::StoreApp;
using command_test::wire;
using nlohmann::json;
namespace tree = api_core::model::tree;

// A body of another kind gives a marker text and not a failure, so the caller's comparison fails
// and prints it.
std::string text_of(const api_core::http::body::Body& body) {
  const auto* bytes = std::get_if<api_core::http::body::Bytes>(&body);
  return bytes ? std::string(bytes->bytes.begin(), bytes->bytes.end()) : "<not bytes>";
}

// Every id of the tree: the collection's, each folder's, request node's and example's.
void collect_ids(const tree::Folder& f, std::vector<std::string>& out) {
  // The collection's own id is not added here; the caller puts it in the list first.
  out.push_back(f.id.to_string());
  for (const auto& r : f.requests) {
    out.push_back(r.id.to_string());
    for (const auto& e : r.examples) out.push_back(e.id.to_string());
  }
}

TEST(SampleCollection, HoldsTheFoldersAndRequestsInTheirOrderWithFreshIds) {
  StoreApp s;
  const Sample made = sample(*s.app);
  const tree::Collection& c = made.collection;
  EXPECT_EQ(c.name, "Quenlade samples");
  EXPECT_EQ(c.description,
            "Requests to public test services. Their addresses are in the Sample services environment.");
  EXPECT_TRUE(std::holds_alternative<api_core::model::auth::None>(c.auth));
  EXPECT_TRUE(c.requests.empty());
  EXPECT_TRUE(c.variables.empty());

  struct Case {
    // The index into the folders array below. Cases of one folder must stand in the order of that
    // folder's requests, since a case carries no position of its own.
    std::size_t folder;
    const char* name;
    const char* method;
    const char* url;
    const char* protocol;  // empty: plain HTTP
  };
  const Case cases[] = {
      {0, "Get JSON", "GET", "{{base_url}}/json", ""},
      {0, "Echo a query", "GET", "{{base_url}}/get?greeting=hello", ""},
      {0, "Post JSON", "POST", "{{base_url}}/post", ""},
      {1, "Countries", "POST", "{{graphql_url}}", "graphql"},
      {1, "Echo", "GET", "{{websocket_url}}", "web-socket"},
      {1, "Events", "GET", "{{sse_url}}", "sse"},
      {1, "Say hello", "POST", "{{grpc_url}}", "grpc"},
      {2, "Greet a user", "GET", "{{base_url}}/get?user={{user}}", ""},
      {3, "Get an order", "GET", "{{mock_url}}/orders/42", ""},
  };
  const char* const folders[] = {"HTTP", "Protocols", "Users", "Mock"};
  ASSERT_EQ(c.folders.size(), std::size(folders));
  for (std::size_t i = 0; i < c.folders.size(); ++i) {
    EXPECT_EQ(c.folders[i].name, folders[i]);
    // Order values go up in steps of 1024, so the four folders have 1024, 2048, 3072 and 4096.
    EXPECT_EQ(c.folders[i].order, static_cast<std::int64_t>(1024 * (i + 1)));
    EXPECT_TRUE(std::holds_alternative<api_core::model::auth::Inherit>(c.folders[i].auth));
    // Only Users, at index 2, has variables; for the other folders empty() must be true.
    EXPECT_EQ(c.folders[i].variables.empty(), i != 2) << folders[i];
  }
  // How many cases of each folder have been checked so far; it supplies the position of the next
  // one.
  std::vector<std::size_t> seen(c.folders.size(), 0);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const auto& list = c.folders[k.folder].requests;
    // Takes the current position and moves the counter on. Events is the third case of folder 1,
    // so it gets position 2 and its order must be 3072.
    const std::size_t at = seen[k.folder]++;
    // Fatal, because the next line indexes the list with this position.
    ASSERT_LT(at, list.size());
    const tree::RequestNode& r = list[at];
    EXPECT_EQ(r.name, k.name);
    EXPECT_EQ(r.request.name, k.name);
    EXPECT_EQ(r.order, static_cast<std::int64_t>(1024 * (at + 1)));
    EXPECT_EQ(r.request.method.as_str(), k.method);
    EXPECT_EQ(r.request.url, k.url);
    // A request without a protocol gives the empty text, which is how the table marks plain HTTP.
    EXPECT_EQ(r.protocol ? std::string(api_core::protocol::protocol_word(*r.protocol)) : "", k.protocol);
    EXPECT_TRUE(std::holds_alternative<api_core::model::auth::Inherit>(r.auth));
    // The single example belongs to the request in the Mock folder, which the mock server answers
    // from.
    EXPECT_EQ(r.examples.size(), k.folder == 3 ? 1u : 0u);
  }
  // The loop above can't notice a request that has no case; comparing the counts does.
  for (std::size_t f = 0; f < c.folders.size(); ++f) EXPECT_EQ(seen[f], c.folders[f].requests.size());

  // These two ids point at Get JSON and at the Users folder. The workspace command returns the
  // same two places as request_id and as the runner's folder_id.
  EXPECT_EQ(made.request_id, c.folders[0].requests[0].id);
  EXPECT_EQ(made.folder_id, c.folders[2].id);
  ASSERT_EQ(c.folders[2].variables.size(), 1u);
  EXPECT_EQ(c.folders[2].variables[0].first, "user");
  EXPECT_EQ(c.folders[2].variables[0].second,
            api_core::vars::value::VariableValue{api_core::vars::value::Text{"ada"}});

  const tree::RequestNode& post = c.folders[0].requests[2];
  EXPECT_EQ(text_of(post.request.body), "{\n  \"name\": \"Ada\",\n  \"role\": \"admin\"\n}");
  ASSERT_EQ(post.request.headers.size(), 1u);
  EXPECT_EQ(post.request.headers.entries()[0].name.as_str(), "content-type");

  const tree::Example& paid = c.folders[3].requests[0].examples[0];
  EXPECT_EQ(paid.name, "Paid order");
  // The example carries its own copy of the request, so a change to the node's request has to
  // reach the example too.
  EXPECT_EQ(paid.request, c.folders[3].requests[0].request);
  EXPECT_EQ(paid.response.status, 200);
  EXPECT_EQ(paid.response.status_text, "OK");
  // The workspace test expects the mock server to answer with exactly this text.
  EXPECT_EQ(text_of(paid.response.body), "{\n  \"id\": 42,\n  \"state\": \"paid\",\n  \"total\": 9.5\n}");

  // Every id differs from every other, within one sample and between two.
  std::vector<std::string> ids{c.id.to_string()};
  // One sample gives 15 ids: the collection, 4 folders, 9 requests and 1 example. The second adds
  // its 14 without the collection's, so 29 must be distinct.
  for (const auto& f : c.folders) collect_ids(f, ids);
  // The loop ranges over a member of the temporary that sample() returns. Binding to the member
  // keeps the whole temporary alive until the loop ends.
  for (const auto& f : sample(*s.app).collection.folders) collect_ids(f, ids);
  // A set drops duplicates, so its size equals the list's only when no id occurs twice.
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), ids.size());
}

// The request node of that name, as the collection view holds it.
json node_named(const json& collection, std::string_view name) {
  for (const auto& folder : collection["folders"])
    for (const auto& node : folder["requests"])
      if (node["name"] == name) return node;
  // Records a failure without stopping the test and then returns a JSON null, so a caller goes on
  // with null.
  ADD_FAILURE() << "no request " << name;
  return nullptr;
}

std::uint16_t port_of(const std::string& url) {
  return static_cast<std::uint16_t>(std::stoi(url.substr(url.rfind(':') + 1)));
}

TEST(SampleWorkspace, StoresTheSamplesMakesTheirEnvironmentActiveAndAMockAnswersOnLoopback) {
  StoreApp s;
  // The tour was taken before: the command keeps that flag as it was.
  ASSERT_TRUE(s.wait(api_app::storage::set_setting(s.app->storage, "onboarding", {{"toured", true}})));
  const auto answer = command_test::answer(*s.app, "sample_workspace_create");
  // Compares the order of the members in the raw text. A parsed json object sorts its keys by name
  // and couldn't show that order.
  EXPECT_EQ(command_test::members_in_text(answer),
            (std::vector<std::string>{"collection_id", "environment_id", "request_id", "runner", "mock_id"}));
  EXPECT_EQ(command_test::members_in_text(answer, "/runner"),
            (std::vector<std::string>{"folder_id", "data_name", "data"}));
  ASSERT_TRUE(answer.has_value());
  const json made = answer->value();

  const json view = s.ok("collection_get", {{"id", made["collection_id"]}});
  const json& collection = view["collection"];
  EXPECT_EQ(collection["name"], "Quenlade samples");
  EXPECT_EQ(node_named(collection, "Get JSON")["id"], made["request_id"]);
  // Index 2 is the Users folder, whose request uses the variable user.
  EXPECT_EQ(collection["folders"][2]["id"], made["runner"]["folder_id"]);
  EXPECT_EQ(made["runner"]["data_name"], "users.csv");
  // A header row and three data rows; the column has the name of the Users folder's variable.
  EXPECT_EQ(made["runner"]["data"], "user\nada\ngrace\nalan\n");

  // Its native file previews as four folders and nine requests.
  const json exported = s.ok("collection_export", {{"id", made["collection_id"]}, {"format", "quenlade"}});
  const json preview = s.ok("import_preview", {{"kind", "quenlade"}, {"text", exported["content"]}});
  EXPECT_EQ(preview["report"]["items"], (json{{"folders", 4}, {"requests", 9}}));

  EXPECT_EQ(s.ok("environment_active"), made["environment_id"]);
  const json environment = s.ok("environment_get", {{"id", made["environment_id"]}});
  EXPECT_EQ(environment["name"], "Sample services");
  std::vector<std::string> names;
  for (const auto& v : environment["variables"]) {
    // The order matters as well as the names, because index 5 is read as the mock's address below.
    names.push_back(v["name"]);
    EXPECT_EQ(v["enabled"], true) << v;
    EXPECT_EQ(v["secret"], false) << v;
  }
  EXPECT_EQ(names, (std::vector<std::string>{"base_url", "graphql_url", "websocket_url", "sse_url",
                                             "grpc_url", "mock_url"}));
  const std::string mock_url = environment["variables"][5]["value"];
  // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
  // The port after it is free to vary.
  EXPECT_EQ(mock_url.rfind("http://127.0.0.1:", 0), 0u) << mock_url;

  // The command sets started and answered, and toured comes from the setting stored at the top of
  // the test.
  EXPECT_EQ(s.ok("onboarding_get"), json({{"started", true}, {"answered", true}, {"toured", true}}));

  // The mock request, sent as the editor sends it, is answered by the started server.
  const json order = node_named(collection, "Get an order");
  // The request still contains {{mock_url}}; it reaches the server because the command made the
  // environment with that variable active.
  const json sent = s.ok("send", {{"collection_id", made["collection_id"]},
                                  {"request_id", order["id"]},
                                  {"request", order["request"]},
                                  {"send_id", api_core::uuid::Uuid::new_v4().to_string()}});
  EXPECT_EQ(sent["request"]["url"], mock_url + "/orders/42");
  EXPECT_EQ(sent["response"]["status"], 200) << sent.dump();
  EXPECT_EQ(sent["response"]["body"]["text"], "{\n  \"id\": 42,\n  \"state\": \"paid\",\n  \"total\": 9.5\n}");
  const json mock = s.ok("mock_get", {{"id", made["mock_id"]}});
  EXPECT_EQ(mock["mock"]["url"], mock_url);
  EXPECT_EQ(mock["mock"]["running"], true);
  // Exactly one entry, the send above, so neither creating the workspace nor previewing its file
  // called the mock.
  ASSERT_EQ(mock["log"].size(), 1u);
  EXPECT_EQ(mock["log"][0]["target"], "/orders/42");
  EXPECT_EQ(mock["log"][0]["example"], "Paid order");

  // A second call makes a sample of its own beside the first.
  const json again = s.ok("sample_workspace_create");
  for (const char* id : {"collection_id", "environment_id", "request_id", "mock_id"})
    EXPECT_NE(again[id], made[id]) << id;
  EXPECT_EQ(s.ok("collections_list").size(), 2u);
  EXPECT_EQ(s.ok("environment_active"), again["environment_id"]);
  // The first sample's server still listens after the second call has started its own.
  EXPECT_TRUE(api_engine::loopback::accepts_connections(port_of(mock_url)));
}

TEST(SampleWorkspace, AFailureAfterTheMockStartedStopsIt) {
  StoreApp s;
  // The onboarding state no longer reads, so the last step fails.
  ASSERT_TRUE(s.wait(api_app::storage::set_setting(s.app->storage, "onboarding", "sideways")));
  const std::string failed = s.fails("sample_workspace_create");
  // Only the start of the message is fixed; the reader's detail follows the colon.
  EXPECT_NE(failed.find("The onboarding setting could not be read: "), std::string::npos) << failed;

  const json mocks = s.ok("mocks_list");
  // The mock's record outlives the failure; what has to end is the server behind it.
  ASSERT_EQ(mocks.size(), 1u);
  EXPECT_EQ(mocks[0]["running"], false);
  // The stopped mock still lists its URL, so the port it used can be probed directly.
  EXPECT_FALSE(api_engine::loopback::accepts_connections(port_of(mocks[0]["url"])));
  // What the earlier steps stored stays.
  EXPECT_EQ(s.ok("collections_list").size(), 1u);
}

}  // namespace QUENLADE_FILE_ID
}  // namespace api_app::commands::samples
