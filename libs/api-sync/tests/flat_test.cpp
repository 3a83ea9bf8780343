// Flattening collections and environments into keyed entries, the entry values, the protocol and
// request members, and rebuilding documents from entries.

#include "api_sync/flat.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "api_core/http/body.hpp"
#include "documents.hpp"

namespace QUENLADE_FILE_ID {

using namespace test_documents;
namespace flat = api_sync::flat;

// Folder 1 holds folder 2 and request 11, request 11 holds three headers and example 21, and
// request 12 stands at the top level. The name `token` occurs once on the document and twice on
// folder 1, so a key needs both the owner and the position to stay unique.
nlohmann::json shop() {
  // `accept` between two `Accept` headers shows that names are told apart by case and that
  // positions count per exact name: the third header becomes `Accept` at 1, not at 2.
  const auto headers = nlohmann::json::array(
      {pair("Accept", bytes("a")), pair("accept", bytes("b")), pair("Accept", bytes("c"))});
  auto get = request(11, "get", 1, headers, nlohmann::json::array({example(21, "ok")}));
  auto feed = request(12, "feed", 2);
  feed["protocol"] = {{"protocol", "mqtt"},     {"version", "5.0"},   {"subscriptions", "[]"_json},
                      {"topic", "news"},        {"qos", 1},           {"retain", false},
                      {"messages", "[]"_json},  {"clean_start", true}, {"keep_alive", 60}};
  auto inner = folder(2, "inner", 0);
  auto outer = folder(1, "outer", 0, nlohmann::json::array({inner}), nlohmann::json::array({get}),
                      nlohmann::json::array({pair("token", text_value("f1")),
                                             pair("token", text_value("f2"))}));
  auto c = collection_json(nlohmann::json::array({outer}), nlohmann::json::array({feed}),
                           nlohmann::json::array({pair("token", text_value("c"))}));
  c["workspace"] = id(3000);
  return c;
}

TEST(Flatten, ListsEveryNodeUnderItsParentInDocumentOrder) {
  const flat::Flat f = flat_of(shop());
  // Lists run variables, folders, requests for a document or folder, and headers, examples for a
  // request. Folder 2 and request 12 hold nothing, and comparing the whole map requires that they
  // get no list at all rather than an empty one.
  const flat::Children expected = {
      {doc(), {var_key(std::nullopt, "token"), folder_key(1), request_key(12)}},
      {folder_key(1),
       {var_key(1, "token", 0), var_key(1, "token", 1), folder_key(2), request_key(11)}},
      {request_key(11),
       {header_key(11, "Accept", 0), header_key(11, "accept", 0), header_key(11, "Accept", 1),
        example_key(21)}},
  };
  EXPECT_EQ(f.children, expected);
  // Twelve is the document itself, three nodes at the top level, four in folder 1 and four in
  // request 11.
  EXPECT_EQ(f.entries.size(), 12u);
  // A folder, request or example names its parent in its own entry too, so a move shows up as a
  // change of one field.
  EXPECT_EQ(f.entries.at(folder_key(2))["parent"],
            (nlohmann::json{{"kind", "folder"}, {"id", id(1)}}));
  EXPECT_EQ(f.entries.at(example_key(21))["parent"],
            (nlohmann::json{{"kind", "request"}, {"id", id(11)}}));
  // Variables and headers carry no parent or name in the entry: owner, name and position are all
  // in the key.
  EXPECT_EQ(f.entries.at(var_key(1, "token", 1)), (nlohmann::json{{"value", text_value("f2")}}));
  EXPECT_EQ(f.entries.at(header_key(11, "Accept", 1)), (nlohmann::json{{"value", bytes("c")}}));
}

TEST(Flatten, CutsTheDocumentRequestAndProtocolIntoTheirMembers) {
  const flat::Flat f = flat_of(shop());
  const auto& root = f.entries.at(doc());
  // Id, revision and origin are left out because `rebuild_collection` takes them as arguments,
  // while the three lists live on as entries of their own.
  for (const char* gone : {"id", "format", "revision", "origin", "variables", "folders", "requests"})
    EXPECT_FALSE(root.contains(gone)) << gone;
  EXPECT_EQ(root["workspace"], id(3000));
  EXPECT_EQ(root["order"], 0);

  const auto& get = f.entries.at(request_key(11));
  // Members of the nested request move up under the prefix `request.`, so a merge can compare
  // method and URL separately. A null description stays as a null member and is not dropped.
  EXPECT_EQ(get["request.method"], "GET");
  EXPECT_TRUE(get["request.description"].is_null());
  // Neither spelling of the headers may remain, or a header would exist both here and as its own
  // entry.
  for (const char* gone : {"id", "request", "examples", "headers", "request.headers", "protocol"})
    EXPECT_FALSE(get.contains(gone)) << gone;
  EXPECT_EQ(get["parent"], (nlohmann::json{{"kind", "folder"}, {"id", id(1)}}));

  const auto& feed = f.entries.at(request_key(12));
  // The tag keeps the plain name `protocol` while its fellow members get the prefix `protocol.`,
  // so `qos` is found at `protocol.qos`.
  EXPECT_EQ(feed["protocol"], "mqtt");
  EXPECT_EQ(feed["protocol.topic"], "news");
  EXPECT_EQ(feed["protocol.qos"], 1);
  // A document parent has no id, unlike the folder parent above, because a flat form has a single
  // document node.
  EXPECT_EQ(feed["parent"], (nlohmann::json{{"kind", "document"}}));

  // Even an empty collection keeps its document entry, where members such as `order` live.
  const flat::Flat empty = flat_of(collection_json());
  EXPECT_EQ(empty.entries.size(), 1u);
  EXPECT_TRUE(empty.children.empty());
}

TEST(FlatValues, KeepNumberKindsOmissionsAndBytesOfTheModelsOwnForms) {
  auto c = collection_json();
  auto r = request(11, "get", -1);
  // The bytes 255 and 254 never occur in UTF-8, so this value has to travel as an array of numbers
  // and not as a string.
  r["request"]["headers"] = nlohmann::json::array({pair("X", "[255, 254, 97]"_json)});
  r["settings"] = {{"type", "custom"}, {"timeout", 30}};
  c["requests"].push_back(r);
  const flat::Flat f = flat_of(c);
  const auto& entry = f.entries.at(request_key(11));
  EXPECT_TRUE(entry["order"].is_number_integer());
  EXPECT_EQ(entry["order"], -1);
  // Settings stay one nested value, unlike `request` and `protocol`, and gain no members with
  // default values.
  EXPECT_EQ(entry["settings"], (nlohmann::json{{"type", "custom"}, {"timeout", 30}}));
  // An omitted member and a null one are different: `assertions` must stay absent and
  // `pre_request_script` must stay null, because a merge compares entries member by member.
  EXPECT_FALSE(entry.contains("assertions"));
  EXPECT_FALSE(entry.contains("request.disabled"));
  EXPECT_TRUE(entry["pre_request_script"].is_null());
  EXPECT_EQ(f.entries.at(header_key(11, "X"))["value"], "[255, 254, 97]"_json);
  EXPECT_FALSE(f.entries.at(doc()).contains("disabled"));
}

TEST(FlatValues, MemberOrderOfTheStoredTextDoesNotMatter) {
  const auto one = json::parse_value(
                       R"({"format":2,"id":")" + id(1) +
                       R"(","name":"N","order":1,"variables":[["a",{"kind":"text","value":"1"}]]})")
                       .value();
  // The same members as in `one`, with the top level reversed and `value` before `kind`.
  const auto two = json::parse_value(R"({"variables":[["a",{"value":"1","kind":"text"}]],"order":1,)"
                                     R"("name":"N","id":")" +
                                     id(1) + R"(","format":2})")
                       .value();
  EXPECT_EQ(flat_of(one), flat_of(two));
}

TEST(FlatValues, ASpooledBodyWithoutUtf8PathIsAFaultAndNotAnEntry) {
  tree::Collection c = read_collection(collection_json());
  tree::RequestNode node;
  node.id = uuid(11);
  node.request.url = "http://127.0.0.1/";
  // A POSIX path may hold the bytes 0xFF and 0xFE, but a JSON string must be valid Unicode, so
  // this path has no JSON form. The request is built straight in the model to get it there.
  node.request.body = api_core::http::body::Spool{std::filesystem::path("/tmp/\xff\xfe"), 3, {}};
  c.requests.push_back(node);
  const auto flattened = flat::flatten_collection(c);
  ASSERT_FALSE(flattened);
  // The message is the broken rule, a colon and the cause, so both parts are checked.
  EXPECT_EQ(flattened.error().invariant, api_sync::kSerialiseFault);
  EXPECT_EQ(flattened.error().message(),
            "a model type serialises to JSON: path contains invalid UTF-8 characters");
}

TEST(FlatValues, MillisecondsThatWereNotFiniteRebuildAsZero) {
  tree::Collection c = read_collection(collection_json());
  tree::RequestNode node;
  node.id = uuid(11);
  node.request.url = "http://127.0.0.1/";
  tree::Example e;
  e.id = uuid(21);
  // One mark carries both kinds of non-finite double, NaN and infinity, in its two times.
  e.response.timing.marks.push_back(
      {"dns", api_core::http::timeline::Millis(std::numeric_limits<double>::quiet_NaN()),
       api_core::http::timeline::Millis(std::numeric_limits<double>::infinity())});
  node.examples.push_back(e);
  c.requests.push_back(node);
  const auto f = flat::flatten_collection(c).value();
  const auto& mark = f.entries.at(example_key(21))["response"]["timing"]["marks"][0];
  // nlohmann writes a non-finite double as null in text, so the entry is checked to hold a float
  // here.
  EXPECT_TRUE(mark["at_ms"].is_number_float()) << mark;
  // A plain NaN is unequal even to itself, so this comparison would also fail if a mark still held
  // one as a bare double.
  EXPECT_EQ(flat::rebuild_collection(f, c.id, c.revision, c.origin).value(), c);
}

TEST(FlattenProtocol, SpreadsOnceAndGathersBack) {
  struct Case {
    nlohmann::json entry;
    nlohmann::json spread;
    nlohmann::json gathered;
  };
  const Case cases[] = {
      {R"({"protocol":{"protocol":"mqtt","topic":"t"},"name":"n"})"_json,
       R"({"protocol":"mqtt","protocol.topic":"t","name":"n"})"_json,
       R"({"protocol":{"protocol":"mqtt","topic":"t"},"name":"n"})"_json},
      {R"({"protocol":"sse"})"_json, R"({"protocol":"sse"})"_json,
       R"({"protocol":{"protocol":"sse"}})"_json},
      {R"({"protocol":null,"name":"n"})"_json, R"({"protocol":null,"name":"n"})"_json,
       R"({"protocol":{"protocol":null},"name":"n"})"_json},
      // Protocol members without a tag are lost with it.
      {R"({"protocol.topic":"t","name":"n"})"_json, R"({"protocol.topic":"t","name":"n"})"_json,
       R"({"name":"n"})"_json},
  };
  for (const auto& c : cases) {
    nlohmann::json entry = c.entry;
    flat::flatten_protocol(entry);
    EXPECT_EQ(entry, c.spread) << c.entry;
    // The second call must change nothing: `protocol` is by now the tag itself and no longer an
    // object, so nothing is left to spread.
    flat::flatten_protocol(entry);
    EXPECT_EQ(entry, c.spread) << c.entry;
    EXPECT_EQ(flat::rebuild_protocol(entry), c.gathered) << c.entry;
  }
  // The prefix includes its dot, so `requests` stays behind, while the bare `request.` matches
  // with nothing left over and gives the empty key. Matched members are removed from `entry`.
  nlohmann::json entry = R"({"request.":1,"request.url":"u","requests":2})"_json;
  EXPECT_EQ(flat::take_prefixed(entry, "request."), R"({"":1,"url":"u"})"_json);
  EXPECT_EQ(entry, R"({"requests":2})"_json);
  // A missing `value` gives null in second place, and an `enabled` of true adds nothing to the
  // pair.
  EXPECT_EQ(flat::named_value("a", R"({"enabled":true})"_json), R"(["a",null])"_json);
}

TEST(Rebuild, GivesBackTheFlattenedCollectionAndEnvironment) {
  const tree::Collection c = read_collection(shop());
  const auto rebuilt = flat::rebuild_collection(flat::flatten_collection(c).value(), c.id,
                                                c.revision, c.origin);
  ASSERT_TRUE(rebuilt) << rebuilt.error().message();
  EXPECT_EQ(*rebuilt, c);

  // The second `host` is disabled, so the duplicate has to come back at position 1 with its own
  // flag and not merge with the first.
  auto env_json = environment_json(nlohmann::json::array(
      {env_var("host", "a"), env_var("host", "b", false), env_var("port", "80")}));
  env_json["colour"] = "red";
  env_json["protected"] = true;
  const environment::Environment env = read_environment(env_json);
  const auto f = flat::flatten_environment(env).value();
  EXPECT_EQ(f.entries.at(var_key(std::nullopt, "host", 1)),
            (nlohmann::json{{"value", text_value("b")}, {"enabled", false}}));
  EXPECT_EQ(f.entries.at(doc()),
            (nlohmann::json{{"name", "Dev"}, {"colour", "red"}, {"protected", true},
                            {"shared", false}}));
  EXPECT_EQ(flat::rebuild_environment(f, env.id).value(), env);
}

TEST(Rebuild, LeavesOutWhatNoListReachesAndTakesTheGivenIdentity) {
  flat::Flat f = flat_of(shop());
  // The headers and the example of request 11 keep their entries, but nothing leads to them once
  // the request is skipped.
  f.entries.erase(request_key(11));                        // listed, but without an entry
  f.entries.emplace(request_key(99), f.entries.at(request_key(12)));  // an entry in no list
  // This planted revision must lose against the 42 passed to the rebuild.
  f.entries.at(doc())["revision"] = 1;
  const auto rebuilt = flat::rebuild_collection(f, uuid(5), 42, "remote").value();
  EXPECT_EQ(rebuilt.id, uuid(5));
  EXPECT_EQ(rebuilt.revision, 42u);
  EXPECT_EQ(rebuilt.origin, "remote");
  ASSERT_EQ(rebuilt.folders.size(), 1u);
  EXPECT_TRUE(rebuilt.folders[0].requests.empty());
  ASSERT_EQ(rebuilt.requests.size(), 1u);
  EXPECT_EQ(rebuilt.requests[0].id, uuid(12));

  // A variable entry without "value" is [name, null], which the reader refuses: the merge gets a
  // fault, never a document with a made-up value.
  flat::Flat no_value = flat_of(shop());
  no_value.entries.at(var_key(std::nullopt, "token")).erase("value");
  const auto refused = flat::rebuild_collection(no_value, uuid(5), 0, "");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().invariant, api_sync::kRebuildFault);

  auto env = flat::flatten_environment(read_environment(environment_json("[]"_json))).value();
  // A missing colour falls back to grey, whereas the missing variable value above is refused.
  env.entries.at(doc()).erase("colour");
  EXPECT_EQ(flat::rebuild_environment(env, uuid(6)).value().colour, environment::Colour::grey);
}

TEST(Rebuild, StopsAtTheFolderDepthTheReaderAcceptsEvenForALoopOfLists) {
  flat::Flat f = flat_of(collection_json(nlohmann::json::array({folder(1, "a")})));
  // Folder 1 had no list, so indexing creates one. Following it finds folder 1 inside folder 1
  // without end, and the depth limit turns that into a fault instead of endless recursion.
  f.children[folder_key(1)].push_back(folder_key(1));  // a folder listed inside itself
  const auto rebuilt = flat::rebuild_collection(f, uuid(5), 0, "");
  ASSERT_FALSE(rebuilt);
  EXPECT_EQ(rebuilt.error().message(),
            "fields taken from a model type rebuild it: folders nest deeper than 40 levels");
}

}  // namespace
