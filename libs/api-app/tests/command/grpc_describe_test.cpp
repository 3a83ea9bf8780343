// grpc_describe from a descriptor set and from .proto files beside the data: the description's
// methods, messages (maps, a message that refers to itself) and enums, the cache and its
// refresh, the cache keys, and the refusals.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "../secrets/managers_fixture.hpp"
#include "api_core/base64.hpp"
#include "loopback_servers.hpp"
#include "python_servers.hpp"
#include "store_app.hpp"

namespace QUENLADE_FILE_ID {

using command_test::StoreApp;
using command_test::wire;
namespace loopback = api_engine::loopback;
using nlohmann::json;

// Holds one of each shape the description has to tell apart: a scalar, a map, a repeated field of
// the message's own type, a oneof with an enum in it, an enum that no field uses, and a unary and
// a streaming method.
constexpr std::string_view kProto = R"(syntax = "proto3";
package shop;
enum Colour { COLOUR_UNSET = 0; RED = 1; }
enum Unused { UNUSED_ZERO = 0; }
message Item {
  string name = 1;
  map<string, int32> counts = 2;
  repeated Item parts = 3;
  oneof pick { Colour colour = 4; string label = 5; }
}
message Empty {}
service Shop {
  rpc Get(Item) returns (Item);
  rpc Watch(Empty) returns (stream Item);
}
)";

// The proto file is written into each test's own store directory, so a test may overwrite it
// without disturbing another.
class GrpcDescribe : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(store_.dir / "protos");
    loopback::write_file(store_.dir / "protos/shop.proto", kProto);
  }

  // Takes the source members by value and adds the rest. An empty argument arrives as null, which
  // becomes an object at the first write, so args({}) is a gRPC request that names no descriptors.
  // Nothing is expected to listen at the URL, so a case that succeeds with it did not need a
  // server.
  json args(json grpc, bool refresh = false) {
    grpc["protocol"] = "grpc";
    grpc["service"] = "shop.Shop";
    grpc["method"] = "Get";
    return {{"request", {{"name", "g"}, {"method", "POST"}, {"url", "http://127.0.0.1:1/"}}},
            {"protocol", std::move(grpc)},
            {"refresh", refresh}};
  }

  // The set protoc makes of the proto file, as base64.
  std::string descriptor_set() {
    // Compiles whatever shop.proto holds at the time of the call, so a test that has rewritten the
    // file must restore it first to get the full service.
    const auto out = store_.dir / "shop.pb";
    const std::string command = fmt::format("/usr/bin/protoc -I '{}' --descriptor_set_out='{}' shop.proto",
                                            (store_.dir / "protos").string(), out.string());
    // An ASSERT cannot stand here, since it returns without a value and this function returns a
    // string. A failed protoc is recorded and the function goes on.
    EXPECT_EQ(std::system(command.c_str()), 0);
    return api_core::base64::encode(loopback::read_file(out));
  }

  StoreApp store_;
};

TEST_F(GrpcDescribe, DescribesMethodsTheMessagesTheyReachAndEveryEnum) {
  const json answer = store_.ok("grpc_describe", args({{"proto_files", {"protos/shop.proto"}}}));
  EXPECT_EQ(answer["source"], "proto");
  // The request names the method Get, yet Watch is listed too: the description covers the service
  // and not just the chosen method. Only the output of Watch is a stream, so its two flags differ.
  EXPECT_EQ(answer["methods"],
            json::parse(R"([{"service":"shop.Shop","name":"Get","input":"shop.Item","output":"shop.Item","client_streaming":false,)"
            R"("server_streaming":false},{"service":"shop.Shop","name":"Watch","input":"shop.Empty","output":"shop.Item",)"
            R"("client_streaming":false,"server_streaming":true}])"));
  // Item refers to itself and is listed once; the map's entry type is not listed.
  ASSERT_EQ(answer["messages"].size(), 2u);
  // The order is part of what is expected: Item is met at Get, the first method, and Empty at
  // Watch.
  EXPECT_EQ(answer["messages"][0]["name"], "shop.Item");
  EXPECT_EQ(answer["messages"][1]["name"], "shop.Empty");
  // A map field counts as repeated and keeps the name of its entry type, so the kind is what
  // separates it from a list of messages such as parts. Scalars have a null type name, and both
  // members of the oneof carry its name.
  EXPECT_EQ(answer["messages"][0]["fields"],
            json::parse(R"([{"name":"name","proto":"name","kind":"scalar","type_name":null,"number":1,"repeated":false,"oneof":null},)"
            R"({"name":"counts","proto":"counts","kind":"map","type_name":"shop.Item.CountsEntry","number":2,"repeated":true,"oneof":null},)"
            R"({"name":"parts","proto":"parts","kind":"message","type_name":"shop.Item","number":3,"repeated":true,"oneof":null},)"
            R"({"name":"colour","proto":"colour","kind":"enum","type_name":"shop.Colour","number":4,"repeated":false,"oneof":"pick"},)"
            R"({"name":"label","proto":"label","kind":"scalar","type_name":null,"number":5,"repeated":false,"oneof":"pick"}])"));
  // No field has the type Unused, yet it is listed: enums do not have to be reached from a method.
  EXPECT_EQ(answer["enums"],
            json::parse(R"([{"name":"shop.Colour","values":[["COLOUR_UNSET",0],["RED",1]]},{"name":"shop.Unused","values":[["UNUSED_ZERO",0]]}])"));

  // A descriptor set of the same file, given beside the proto files, wins and describes the same.
  const json from_set = store_.ok(
      "grpc_describe", args({{"proto_files", {"protos/shop.proto"}}, {"descriptor_set", {{"filename", "shop.pb"}, {"data", descriptor_set()}}}}));
  // Both sources are in the request, so the source member is the proof of which one was used; the
  // methods would be equal either way.
  EXPECT_EQ(from_set["source"], "descriptor_set");
  EXPECT_EQ(from_set["methods"], answer["methods"]);
  EXPECT_EQ(from_set["messages"], answer["messages"]);
}

TEST_F(GrpcDescribe, AnswersFromTheCacheUntilARefreshOrAnotherKey) {
  const json proto = {{"proto_files", {"protos/shop.proto"}}};
  const json first = store_.ok("grpc_describe", args(proto));
  // The file changes on disk: the same key still answers what was described first.
  loopback::write_file(store_.dir / "protos/shop.proto", "syntax = \"proto3\"; package shop; service Shop {}");
  EXPECT_EQ(store_.ok("grpc_describe", args(proto)), first);
  // An include path changes the source key: the file is read again.
  const json other_key = store_.ok("grpc_describe", args({{"proto_files", {"protos/shop.proto"}}, {"include_paths", {"protos"}}}));
  // The file on disk now has a service with no methods, so an empty list shows that it was read
  // again and not answered from the first entry.
  EXPECT_TRUE(other_key["methods"].empty());
  const json refreshed = store_.ok("grpc_describe", args(proto, true));
  EXPECT_TRUE(refreshed["methods"].empty());
  // No refresh this time, and the answer is the refreshed one: the refresh replaced the entry
  // under this key and did not merely pass it by.
  EXPECT_EQ(store_.ok("grpc_describe", args(proto)), refreshed);

  // Descriptor-set texts that differ only in surrounding white space share one entry.
  loopback::write_file(store_.dir / "protos/shop.proto", kProto);
  // Must follow the restoring of the proto file above, or the set would describe the service
  // without methods and the count of 2 would fail.
  const std::string set = descriptor_set();
  const json described = store_.ok("grpc_describe", args({{"descriptor_set", {{"filename", "a"}, {"data", set}}}}));
  EXPECT_EQ(described["methods"].size(), 2u);
  // The padding would also have to be dropped before decoding, as a newline and blanks are not
  // base64 characters.
  EXPECT_EQ(store_.ok("grpc_describe", args({{"descriptor_set", {{"filename", "a"}, {"data", "\n " + set + " "}}}})), described);
}

TEST_F(GrpcDescribe, ResolvesTheProtocolsVariablesFromTheActiveEnvironment) {
  const json made = store_.ok("environment_create", {{"name", "Dev"}});
  // The id, colour and revision come from the reply to the create call, so the update is made
  // against the state just stored.
  store_.ok("environment_update",
            {{"id", made["id"]}, {"name", "Dev"}, {"colour", made["colour"]}, {"protected", false},
             {"shared", false}, {"revision", made["revision"]},
             {"variables", json::array({{{"name", "protos"}, {"enabled", true}, {"secret", false}, {"value", "protos"}}})}});
  store_.ok("environment_set_active", {{"id", made["id"]}});
  // The variable's value is protos, so {{protos}}/shop.proto becomes protos/shop.proto, the file
  // SetUp wrote. Left unresolved, the path would name no file.
  const json answer = store_.ok("grpc_describe", args({{"proto_files", {"{{protos}}/shop.proto"}}}));
  EXPECT_EQ(answer["source"], "proto");
  EXPECT_EQ(answer["methods"].size(), 2u);
}

TEST_F(GrpcDescribe, ReflectsFromAServerWhoseAddressASecretManagerHolds) {
  // The echo service's files belong to another library's tests and are reached by a relative path
  // from this one's data directory.
  const std::filesystem::path data =
      std::filesystem::path(QUENLADE_TEST_DATA_DIR) / "../../../api-protocols/tests/data/grpc";
  loopback::TempDir dir;
  // The two protoc runs are joined with &&, so a status of 0 means that both files were made. The
  // server is given both, its own service and the reflection service it answers with.
  const std::string made = fmt::format(
      "/usr/bin/protoc -I '{}' --include_imports --descriptor_set_out='{}' echo/echo.proto && "
      "/usr/bin/protoc -I /usr/share/grpc-proto --descriptor_set_out='{}' grpc/reflection/v1/reflection.proto",
      (data / "protos").string(), (dir / "echo.pb").string(), (dir / "reflection.pb").string());
  ASSERT_EQ(std::system(made.c_str()), 0);
  std::uint16_t port = 0;
  // The port is passed in as 0 and holds the server's real port afterwards, so the address can be
  // built only after this call.
  auto server = loopback::start_python(dir, "reflecting", loopback::read_file(data / "echo_server.py"), port,
                                       {(dir / "echo.pb").string(), (dir / "reflection.pb").string(), "v1"});
  ASSERT_NE(server, nullptr) << loopback::read_file(dir / "reflecting.log");
  const std::string address = fmt::format("http://127.0.0.1:{}", port);
  // The secret at secret/grpc holds the server's address in its url field, so the address is
  // nowhere in the request or the environment. The token has to be the one saved with the
  // connection below.
  managers_test::Standin vault(
      json{{"vault", {{"token", "vt-1"}, {"kv", {{"secret/grpc", {{"latest", {{"url", address}}}}}}}}}});
  ASSERT_TRUE(vault.running());
  store_.ok("secret_connection_save",
            {{"name", "Vault"},
             {"settings", {{"provider", "vault"}, {"address", vault.base()}, {"method", "token"}}},
             {"credentials", {{"kind", "vault_token"}, {"token", "vt-1"}}}});
  const json env = store_.ok("environment_create", {{"name", "Dev"}});
  // The variable has a reference in place of a value. It names the connection by the name it was
  // saved under, and the path and field by those in the vault.
  store_.ok("environment_update",
            {{"id", env["id"]}, {"name", "Dev"},
             {"variables", json::array({{{"name", "server"}, {"enabled", true}, {"secret", false},
                                         {"reference", {{"provider", "vault"}, {"connection", "Vault"},
                                                        {"path", "secret/grpc"}, {"field", "url"},
                                                        {"version", nullptr}}}}})}});
  store_.ok("environment_set_active", {{"id", env["id"]}});

  // No descriptors are named, so reflection is the source. The address is found in steps:
  // {{server}} leads to the variable, its reference to the vault, and the url field to the server.
  json described = args({});
  described["request"]["url"] = "{{server}}";
  const json answer = store_.ok("grpc_describe", described);
  EXPECT_EQ(answer["source"], "reflection");
  bool echo = false;
  // Looks for one method of the echo service among all that came back, as a reflecting server may
  // list other services as well.
  for (const json& method : answer["methods"]) echo = echo || method["service"] == "echo.Echo";
  EXPECT_TRUE(echo) << answer.dump();
}

TEST_F(GrpcDescribe, RefusesWhatDescribesNothing) {
  // Replaces the whole protocol block that args built, so the gRPC members are gone and a plain
  // TCP request remains.
  json not_grpc = args({});
  not_grpc["protocol"] = {{"protocol", "tcp"}, {"messages", json::array()}};
  struct Case {
    json args;
    std::string error;
  };
  // The first three are refused as invalid input with no server involved. The last has nothing
  // wrong in its form, so it gets as far as connecting to port 1 and fails there as an engine
  // error. The missing file is named without its directory.
  const Case cases[] = {
      {not_grpc, wire("invalid", "The request is not a gRPC request.")},
      {args({{"descriptor_set", {{"filename", "a"}, {"data", "%%%"}}}}), wire("invalid", "The descriptor set is not valid base64.")},
      {args({{"proto_files", {"protos/missing.proto"}}}),
       wire("invalid", "The proto files could not be read: missing.proto: file not found.")},
      // Reflection is the source when the request names no descriptors.
      {args({}), wire("engine", "the call failed: could not reach 127.0.0.1:1: Connection refused")},
  };
  for (const auto& c : cases) EXPECT_EQ(store_.fails("grpc_describe", c.args), c.error) << c.args.dump();
}

}  // namespace QUENLADE_FILE_ID
