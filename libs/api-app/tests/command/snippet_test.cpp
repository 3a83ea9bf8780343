// Code snippets: the language list, the request as a send prepares it, its values inlined or not,
// its authentication and notes, and a copied curl snippet that reaches a server as the send does.


#include <gtest/gtest.h>

#include "api_app/commands/snippet.hpp"
#include "api_app/storage.hpp"
#include "api_core/json/document.hpp"
#include "loopback_servers.hpp"
#include "store_app.hpp"

namespace api_app::commands::snippet {
namespace QUENLADE_FILE_ID {

using api_core::protocol::ProtocolRequest;
using command_test::StoreApp;
using command_test::wire;
using nlohmann::json;

// A bodiless GET with the fields these tests need; a test sets method, headers or body on the
// result where its case calls for them.
json request(std::string url) {
  return {{"name", "r"}, {"method", "GET"}, {"url", std::move(url)}};
}

// Arguments of the "snippet" command. A null `auth` leaves the key out altogether, so a case
// without auth passes none rather than an explicit null, which is what lets the tables below use
// nullptr for "no auth".
json snippet_args(json req, std::string_view language, bool inline_values, json auth = nullptr) {
  json args{{"request", std::move(req)}, {"language", language}, {"inline", inline_values}};
  if (!auth.is_null()) args["auth"] = std::move(auth);
  return args;
}

// Turns the typed protocol into the JSON that the command takes. A failed conversion is recorded
// without stopping the test, and a null value is returned so the caller never dereferences an
// empty result.
json protocol_value(ProtocolRequest protocol) {
  auto v = api_core::json::to_value(protocol);
  EXPECT_TRUE(v);
  return v ? *v : json();
}

// An active environment "Dev" holding these variables.
void activate(StoreApp& s, const json& variables) {
  // The order matters: creating yields the id the other two calls name, and the variables are
  // written by the update, which repeats the name. Until the last call the environment exists but
  // is not the active one that snippets resolve against.
  const std::string id = s.ok("environment_create", {{"name", "Dev"}})["id"];
  s.ok("environment_update", {{"id", id}, {"name", "Dev"}, {"variables", variables}});
  s.ok("environment_set_active", {{"id", id}});
}

// Enabled and not secret, so inlining may replace a reference with the value. A secret variable
// has to be written out by hand, as the cycle test does.
json text_variable(const char* name, const char* value) {
  return {{"name", name}, {"enabled", true}, {"secret", false}, {"value", value}};
}

TEST(SnippetLanguages, GrpcHasGrpcurlAloneOthersTheFourteen) {
  StoreApp s;
  EXPECT_EQ(s.ok("snippet_languages", {{"protocol", "grpc"}}),
            json::parse(R"j([{"id": "grpcurl", "label": "grpcurl (shell)"}])j"));
  // The expected ids in the order they must be listed. The comparison goes by index, so a new
  // language or a moved one has to be changed here too.
  const json ids = json::parse(
      R"(["curl","httpie","wget","powershell","python","fetch","axios","go","java","csharp","rust","ruby","php","swift"])");
  for (const json& protocol : {json(nullptr), json("graphql"), json("web-socket")}) {
    const json got = s.ok("snippet_languages", {{"protocol", protocol}});
    // Stops here on a wrong size, because the loop and the label checks index into a const array,
    // where an index past the end is undefined behaviour.
    ASSERT_EQ(got.size(), ids.size()) << protocol;
    for (std::size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(got[i]["id"], ids[i]);
    // Positions 4 and 9 are "python" and "csharp", as the loop above has just checked, so these
    // two labels are tied to their ids.
    EXPECT_EQ(got[4]["label"], "Python requests");
    EXPECT_EQ(got[9]["label"], "C# HttpClient");
  }
}

TEST(Snippet, LanguageIdsAreExactAndCheckedBeforeTheRequestIsRead) {
  StoreApp s;
  // Differs from the real id only in case, which must be enough for a refusal: ids are matched
  // exactly.
  json args = snippet_args(request("http://a/"), "CURL", false);
  // The collection does not exist: the language is refused first all the same.
  args["collection_id"] = "7b7f1a52-8a3c-4b3e-9a0d-2f1e0c9d8b7a";
  args["request_id"] = "7b7f1a52-8a3c-4b3e-9a0d-2f1e0c9d8b7b";
  EXPECT_EQ(s.fails("snippet", args), wire("invalid", "There is no snippet language CURL."));
  // Only the language changes between the two calls. That the error turns into the missing
  // collection shows the lookup is reached once the language is accepted.
  args["language"] = "curl";
  EXPECT_EQ(s.fails("snippet", args), wire("not_found", "The collection does not exist."));
}

TEST(Snippet, ProtocolGates) {
  // The message refers to a variable, so the last call can show that inlining reaches into the
  // gRPC message as well as the URL and headers.
  ProtocolRequest::Grpc grpc;
  grpc.service = "shop.Users";
  grpc.method = "Get";
  grpc.message = R"({"id": "{{user}}"})";
  StoreApp s;
  activate(s, json::array({text_variable("user", "ann")}));
  // The gate works both ways: grpcurl is refused for a request without a gRPC protocol, and
  // further down curl is refused for one that has it.
  EXPECT_EQ(s.fails("snippet", snippet_args(request("http://a/"), "grpcurl", false)),
            wire("invalid", "Only a gRPC request has a grpcurl snippet."));
  json args = snippet_args(request("http://127.0.0.1:50051"), "curl", false);
  args["protocol"] = protocol_value(ProtocolRequest{grpc});
  EXPECT_EQ(s.fails("snippet", args), wire("invalid", "A gRPC request's snippet is a grpcurl command."));
  // The same arguments with the matching language now pass. Service and method must appear joined
  // by a slash, as grpcurl takes them.
  args["language"] = "grpcurl";
  args["inline"] = true;
  const json got = s.ok("snippet", args);
  const std::string text = got["text"];
  EXPECT_NE(text.find("grpcurl"), std::string::npos) << text;
  EXPECT_NE(text.find("shop.Users/Get"), std::string::npos) << text;
  EXPECT_NE(text.find("ann"), std::string::npos) << "the message's variable is inlined: " << text;
}

TEST(Snippet, BasicCredentialsWithAndWithoutInlining) {
  StoreApp s;
  activate(s, json::array({text_variable("user", "ann"), text_variable("pass", "pw")}));
  const json basic{{"type", "basic"}, {"username", "{{user}}"}, {"password", "{{pass}}"}};
  // Encoding the references themselves would give Base64 that no one could fill in. Without
  // inlining the header therefore shows what is to be encoded, in angle brackets, and a note says
  // so.
  const json shown = s.ok("snippet", snippet_args(request("http://a/"), "curl", false, basic));
  EXPECT_NE(shown["text"].get<std::string>().find("Authorization: Basic <base64 of {{user}}:{{pass}}>"),
            std::string::npos)
      << shown["text"];
  EXPECT_EQ(shown["notes"], json::array({"Basic credentials that use a variable are shown before encoding."}));

  const json inlined = s.ok("snippet", snippet_args(request("http://a/"), "curl", true, basic));
  // base64 of "ann:pw".
  EXPECT_NE(inlined["text"].get<std::string>().find("Authorization: Basic YW5uOnB3"), std::string::npos)
      << inlined["text"];
  EXPECT_EQ(inlined["notes"], json::array());
}

TEST(Snippet, ApiKeyInTheQueryGoesBeforeTheFragment) {
  struct Case {
    const char* url;
    const char* written;
  };
  // The separator depends on what the URL already has: "?" when there is no query, nothing after a
  // bare "?", and "&" after "x=1". A fragment stays last. In the written pair the space becomes
  // %20 and the slash %2F, while the braces of {{n}} stay readable so the reference can still be
  // found.
  const Case cases[] = {
      {"http://a/p#top", "http://a/p?api%20key=v%2F1{{n}}#top"},
      {"http://a/p?", "http://a/p?api%20key=v%2F1{{n}}"},
      {"http://a/p?x=1#f", "http://a/p?x=1&api%20key=v%2F1{{n}}#f"},
  };
  StoreApp s;
  const json key{{"type", "api_key"}, {"name", "api key"}, {"value", "v/1{{n}}"}, {"placement", "query"}};
  for (const Case& c : cases) {
    const json got = s.ok("snippet", snippet_args(request(c.url), "curl", false, key));
    EXPECT_NE(got["text"].get<std::string>().find(c.written), std::string::npos)
        << c.url << "\n" << got["text"];
    EXPECT_EQ(got["notes"], json::array());
  }
}

TEST(Snippet, InliningKeepsSecretsAsReferencesAndStopsAtCycles) {
  StoreApp s;
  // The variables a and b refer to each other. Expanding {{a}} gives {{b}}x, and b gives {{a}}y; a
  // is already being expanded, so that inner reference stays as text and the result is {{a}}yx.
  activate(s, json::array({text_variable("host", "127.0.0.1"),
                           {{"name", "tok"}, {"enabled", true}, {"secret", true}, {"value", "s3cr3t"}},
                           text_variable("a", "{{b}}x"), text_variable("b", "{{a}}y")}));
  json req = request("http://{{host}}/t?k={{tok}}");
  req["headers"] = json::array({json::array({"X-Loop", "{{a}}"})});
  const json got = s.ok("snippet", snippet_args(req, "curl", true));
  const std::string text = got["text"];
  // The host is replaced but the secret stays a reference in the same URL, so one secret does not
  // keep the other values from being inlined. The next check makes sure its value appears nowhere
  // in the text.
  EXPECT_NE(text.find("http://127.0.0.1/t?k={{tok}}"), std::string::npos) << text;
  EXPECT_EQ(text.find("s3cr3t"), std::string::npos) << text;
  EXPECT_NE(text.find("X-Loop: {{a}}yx"), std::string::npos) << text;
}

TEST(Snippet, NotesOnWhatTheSnippetCannotCarry) {
  const json multipart{{"multipart", json::array({{{"name", "f"}, {"value", {{"file", "/tmp/a.bin"}}}}})}};
  const json file{{"file", "/tmp/a.bin"}};
  // Takes the label and not the id, since the note speaks of the language as the list shows it:
  // "fetch" is called "JavaScript fetch" there.
  const auto files_note = [](const char* label) {
    return json::array({fmt::format(
        "The {} snippet leaves out the body, which is read from files; the cURL, HTTPie and Python "
        "requests snippets carry it.",
        label)});
  };
  struct Case {
    json body;
    const char* language;
    json auth;
    json notes;
  };
  // A body made of one file is not treated like a multipart one: wget carries the single file
  // without a note but leaves out multipart, and fetch leaves out the single file. The auth cases
  // use an empty body, so their one note can come from the auth alone. "Bad Name" fails because a
  // header name cannot hold a space.
  const Case cases[] = {
      {multipart, "wget", nullptr, files_note("wget")},
      {multipart, "python", nullptr, json::array()},
      {file, "wget", nullptr, json::array()},
      {file, "fetch", nullptr, files_note("JavaScript fetch")},
      {"empty", "curl", {{"type", "digest"}, {"username", "u"}, {"password", "p"}},
       json::array({"Digest auth is computed for each send, so the snippet leaves it out."})},
      {"empty", "curl", {{"type", "api_key"}, {"name", "{{h}}"}, {"value", "v"}, {"placement", "header"}},
       json::array({"The auth header's name is a variable, so it shows only with values inlined."})},
      {"empty", "curl", {{"type", "api_key"}, {"name", "Bad Name"}, {"value", "v"}, {"placement", "header"}},
       json::array({"The auth header Bad Name is not a header the snippet can write, so it is left out."})},
  };
  StoreApp s;
  for (const Case& c : cases) {
    json req = request("http://a/");
    req["method"] = "POST";
    req["body"] = c.body;
    const json got = s.ok("snippet", snippet_args(req, c.language, false, c.auth));
    EXPECT_EQ(got["notes"], c.notes) << c.language << " " << c.body;
    // None of the auth cases may leave a trace in the text: neither digest nor an API key under an
    // unusable name may turn into an Authorization header.
    if (c.auth.is_object()) {
      EXPECT_EQ(got["text"].get<std::string>().find("Authorization"), std::string::npos) << got["text"];
    }
  }
}

TEST(Snippet, GraphqlNotesAndPreRequestScripts) {
  // Persisted and with an upload, so that both GraphQL notes are due; together with the
  // collection's script that makes three.
  ProtocolRequest::GraphQl graphql;
  graphql.query = "{ me { id } }";
  graphql.persisted = true;
  graphql.uploads.push_back({"variables.file", "a.txt", "text/plain", "YQ=="});
  StoreApp s;
  api_core::model::tree::Collection c;
  c.id = api_core::uuid::Uuid::new_v4();
  c.name = "C";
  // The script belongs to the collection and not to the request, so the note must come from what
  // the request inherits. That is why this test stores a collection instead of passing a bare
  // request.
  c.pre_request_script = "pm.environment.set('x', 1);";
  api_core::model::tree::RequestNode node;
  node.id = api_core::uuid::Uuid::new_v4();
  node.name = "r";
  node.auth = api_core::model::auth::AuthConfig{api_core::model::auth::Inherit{}};
  // The collection gets a copy; `node` keeps its id, which the arguments need further down.
  c.requests.push_back(node);
  // The insert has to be finished before the snippet is asked for, as the command looks up the
  // collection and the request by their ids.
  ASSERT_TRUE(s.wait(api_app::storage::insert_collection(s.app->storage, c)));

  json args = snippet_args(request("http://a/graphql"), "curl", false);
  args["collection_id"] = c.id.to_string();
  args["request_id"] = node.id.to_string();
  args["protocol"] = protocol_value(ProtocolRequest{graphql});
  const json got = s.ok("snippet", args);
  // Compared as a whole array, so the order of the notes counts too: scripts, then the persisted
  // query, then the files.
  EXPECT_EQ(got["notes"],
            json::array({"Pre-request scripts run only on a send; the snippet shows the request before them.",
                         "The snippet sends the query in full, where a send offers its hash first as a "
                         "persisted query.",
                         "The snippet leaves out the files, which a send adds as a multipart request."}));
  // The request says GET, yet a GraphQL query is posted, so the method in the snippet comes from
  // the protocol.
  EXPECT_NE(got["text"].get<std::string>().find("--request POST"), std::string::npos) << got["text"];
}

TEST(InlineValues, ExpansionPastTheBudgetFails) {
  api_script::context::Scopes scopes;
  auto& level = scopes.store_mut(api_script::context::Scope::environment);
  level.set("a", api_core::vars::value::Text{"{{b}}{{b}}{{b}}"});
  level.set("b", api_core::vars::value::Text{std::string(10, 'b')});
  // a (b three times inside it, then a itself: 30 + 30), b on its own (10), then a written into
  // the text (30): 100.
  const auto fits = inline_values(scopes, {"{{a}}"}, 100);
  ASSERT_TRUE(fits) << fits.error().message();
  EXPECT_EQ(fits->at("a"), std::string(30, 'b'));
  // One byte less than the 100 counted above is enough to fail, which shows that the limit itself
  // is still allowed and that the work on nested values is counted, not just the 30 bytes of the
  // result.
  const auto over = inline_values(scopes, {"{{a}}"}, 99);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message(), "variable \"a\" expands to more than 268435456 bytes");
}

// A snippet copied and run by bash reaches the server exactly as the app's own send of the same
// request does: method, target, headers and body.
TEST(Snippet, CopiedCurlSnippetReachesTheServerAsTheSendDoes) {
  api_engine::loopback::TempDir dir;
  // Declared after the directory it works in, so it is destroyed first and the files outlast the
  // server.
  api_engine::loopback::Nginx nginx(dir);
  ASSERT_TRUE(nginx.running()) << api_engine::loopback::read_file(dir / "error.log");
  StoreApp s;
  activate(s, json::array({text_variable("base", nginx.url("/recorded").c_str()),
                           text_variable("who", "ann o'neil"), text_variable("pass", "p w")}));
  // Each part tests a different step: a variable for the base, a path variable, a value with a
  // space and an apostrophe that must be encoded, and %41, which is encoded already and must be
  // neither decoded nor encoded again.
  json req = request("{{base}}/users/:id?q={{who}}&x=%41");
  req["method"] = "PUT";
  req["path_variables"] = json::array({json::array({"id", "7"})});
  req["headers"] = json::array({json::array({"X-Token", "t-{{who}}"}),
                                json::array({"Content-Type", "application/json"})});
  // The body is {"n": "$HOME"}: its double quotes and the dollar sign would be changed by bash if
  // the snippet did not quote them.
  req["body"] = {{"bytes", std::vector<std::uint8_t>{'{', '"', 'n', '"', ':', ' ', '"', '$', 'H', 'O', 'M', 'E', '"', '}'}}};
  const json basic{{"type", "basic"}, {"username", "{{who}}"}, {"password", "{{pass}}"}};

  json send = {{"request", req}, {"auth", basic}, {"send_id", api_core::uuid::Uuid::new_v4().to_string()}};
  // The send comes before the script is run, so the first recorded line is the send's and the
  // second the snippet's.
  s.ok("send", send);
  const json got = s.ok("snippet", snippet_args(req, "curl", true, basic));
  ASSERT_TRUE(got.is_object());
  const std::string script = (dir / "snippet.sh").string();
  // Run from a file, so the text reaches bash as it was copied, without another layer of quoting
  // around it.
  api_engine::loopback::write_file(script, got["text"].get<std::string>());
  api_engine::loopback::run("bash " + script + " > /dev/null 2>&1");

  const auto lines = nginx.recorded_lines(2);
  // The script's output is thrown away, so a curl that failed shows up here, as a missing line.
  ASSERT_EQ(lines.size(), 2u) << got["text"];
  const std::string& by_send = lines[0];
  const std::string& by_snippet = lines[1];
  // Pins the send to a fixed line first; comparing only the two lines would also pass if both were
  // wrong in the same way. The fields are method and target, Authorization, X-Token, Content-Type
  // and body, and the body's quotes are recorded with a backslash.
  EXPECT_EQ(by_send,
            "PUT /recorded/users/7?q=ann%20o%27neil&x=%41|Basic YW5uIG8nbmVpbDpwIHc=|t-ann o'neil|"
            "application/json|{\\\"n\\\": \\\"$HOME\\\"}");
  EXPECT_EQ(by_snippet, by_send) << got["text"];
}

}  // namespace QUENLADE_FILE_ID
}  // namespace api_app::commands::snippet
