// Variable resolution of an outgoing request: what is substituted (URL after its path variables,
// body by kind, header values, protocol texts), in which order strict checks report, which
// failures pass through unchanged, how secret values are collected, and the shared helpers.

#include "api_engine/pipeline/resolve.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "api_core/http/body.hpp"
#include "api_core/http/headers.hpp"
#include "api_core/protocol/request.hpp"
#include "api_core/vars/store.hpp"
#include "api_engine/pipeline.hpp"

namespace api_engine::pipeline {
namespace QUENLADE_FILE_ID {

namespace body = api_core::http::body;
namespace fs = std::filesystem;
namespace proto = api_core::protocol;
using api_core::error::Error;
using api_core::http::headers::HeaderName;
using api_core::http::headers::Headers;
using api_core::http::headers::HeaderValue;
using api_core::vars::store::MemorySecretSource;
using api_core::vars::value::VariableValue;
using api_script::context::Scope;

// The text may hold references of its own, which are expanded when the variable is used:
// "v{{major}}" with major = "2" gives "v2".
VariableValue text(std::string value) {
  return VariableValue::Text{std::move(value)};
}
// Holds only the key. The value comes from the secret source at the time of use, so a test must
// also put it there, unless it wants the lookup to fail.
VariableValue secret(std::string key) {
  return VariableValue::Secret{std::move(key)};
}

body::Body bytes_body(std::string_view bytes) {
  return body::Bytes{std::vector<std::uint8_t>(bytes.begin(), bytes.end())};
}

// A body of another kind gives a marker text instead of an exception, so a failed comparison says
// what went wrong.
std::string body_bytes(const body::Body& b) {
  const auto* bytes = std::get_if<body::Bytes>(&b);
  if (!bytes) return "<not a bytes body>";
  return {bytes->bytes.begin(), bytes->bytes.end()};
}

// Folds success and failure into one string, so a table needs a single expected column and a
// failed check prints the error's text.
std::string outcome(const std::expected<void, Error>& result) {
  return result ? "ok" : result.error().message();
}

// Each test gets its own secrets and context. Calls to resolve() within one test work on the same
// context, so a loop over cases has to overwrite whatever the previous case left in the request.
class Resolving : public ::testing::Test {
 protected:
  void define(Scope scope, std::string name, VariableValue value) {
    context.scopes.store_mut(scope).set(std::move(name), std::move(value));
  }
  // Shorthand for the common case: plain text in the environment scope. Secrets and other scopes
  // need the overload above.
  void define(std::string name, std::string value) {
    define(Scope::environment, std::move(name), text(std::move(value)));
  }
  void header(std::string_view name, std::string_view value) {
    context.request.headers.append(HeaderName::literal(name), HeaderValue::literal_bytes(value));
  }
  // Returns the first header with exactly this name. The marker keeps a missing header distinct
  // from one with an empty value.
  std::string header_value(std::string_view name) const {
    for (const auto& h : context.request.headers) {
      if (h.name.as_str() == name) return std::string(h.value.as_byte_str());
    }
    return "<absent>";
  }
  // The stage is built anew for each call, so whatever carries over between calls lives in the
  // context.
  std::expected<void, Error> resolve(bool file_permission = true) {
    return ResolveVariables(file_permission).before(context);
  }

  // Must stay declared before context, which is built from it: members are initialised in
  // declaration order. Tests put secrets in after that construction, and the context still sees
  // them.
  MemorySecretSource secrets;
  Context context{secrets};
};

// --- what is substituted -----------------------------------------------------------------------

TEST_F(Resolving, ResolvesUrlPathVariablesHeadersAndTextBodyInOnePass) {
  // Covers nesting too: version expands to "v{{major}}" and that in turn to "v2", whatever order
  // the variables were defined in.
  define("host", "api.test");
  define("version", "v{{major}}");
  define("major", "2");
  define("user", "u-42");
  define("auth", "Token abc");
  context.request.url = "https://{{host}}/{{version}}/users/:id?expand={{user}}";
  // The path variable's own reference is resolved in the same pass as the URL.
  context.request.path_variables = {{"id", "{{user}}"}};
  header("Authorization", "{{auth}}");
  header("X-Literal", "no references");
  context.request.body = bytes_body(R"({"name": "{{user}}", "n": 1})");

  ASSERT_EQ(outcome(resolve()), "ok");
  EXPECT_EQ(context.request.url, "https://api.test/v2/users/u-42?expand=u-42");
  EXPECT_EQ(header_value("Authorization"), "Token abc");
  EXPECT_EQ(header_value("X-Literal"), "no references");
  // A JSON body is text: the reference inside its string is replaced as text.
  EXPECT_EQ(body_bytes(context.request.body), R"({"name": "u-42", "n": 1})");
}

TEST_F(Resolving, NearerScopesWinOverFartherOnes) {
  struct Case {
    std::vector<Scope> defined_in;  // each gives the value "from {level number}"
    const char* expected;
  };
  // The number is the scope's enum value, and the lower one wins: in the last row 5, 2 and 0 are
  // all defined and 0 is used.
  const Case cases[] = {
      {{Scope::globals}, "from 5"},
      {{Scope::globals, Scope::collection_variables}, "from 4"},
      {{Scope::collection_variables, Scope::environment}, "from 3"},
      {{Scope::environment, Scope::iteration_data}, "from 2"},
      {{Scope::globals, Scope::iteration_data, Scope::local_variable}, "from 0"},
  };
  for (const Case& c : cases) {
    // A new context for each case, because a nearer scope defined by one case would otherwise win
    // in the later ones.
    MemorySecretSource source;
    Context fresh{source};
    for (Scope scope : c.defined_in) {
      // The value names its own level, so the resolved URL shows which scope it came from.
      fresh.scopes.store_mut(scope).set("v",
                                        text("from " + std::to_string(static_cast<int>(scope))));
    }
    fresh.request.url = "http://h.test/{{v}}";
    ASSERT_TRUE(ResolveVariables(true).before(fresh).has_value());
    EXPECT_EQ(fresh.request.url, std::string("http://h.test/") + c.expected);
  }
}

TEST_F(Resolving, BodiesAreSubstitutedByKind) {
  struct Case {
    const char* label;
    body::Body before;
    std::string after;  // the bytes afterwards
  };
  const Case cases[] = {
      {"empty becomes empty bytes", body::Empty{}, ""},
      {"text is substituted", bytes_body("id={{v}}"), "id=7"},
      // Not UTF-8: sent as it is, and never checked for references.
      {"other bytes are left alone", bytes_body("\xff{{undefined}}\xfe"), "\xff{{undefined}}\xfe"},
  };
  define("v", "7");
  for (const Case& c : cases) {
    // Replaces the body the previous case left behind, which is resolved bytes by now.
    context.request.body = c.before;
    ASSERT_EQ(outcome(resolve()), "ok") << c.label;
    EXPECT_EQ(body_bytes(context.request.body), c.after) << c.label;
  }
}

// A header value in another encoding keeps its bytes wherever no reference stood; a decoding
// to text first would have sent U+FFFD instead of them.
TEST_F(Resolving, HeaderBytesOutsideReferencesGoOutAsWritten) {
  // Neither \xe9 nor \x80 is valid UTF-8 here, yet {{v}} is replaced. A body with such bytes is
  // left alone as a whole, whereas a header value is still searched for references.
  define("v", "value");
  header("X-Latin", "caf\xe9 {{v}} \x80");
  ASSERT_EQ(outcome(resolve()), "ok");
  EXPECT_EQ(header_value("X-Latin"), "caf\xe9 value \x80");
}

TEST_F(Resolving, FormPartsResolveNameAndTextValueAndKeepUploadedBytes) {
  define("field", "title");
  define("title", "Hello");
  // The boundary in the expected bytes is taken from this header, so the two have to change
  // together.
  header("Content-Type", "multipart/form-data; boundary=XyZ");
  // The field's name and its text each hold a reference, while the upload's bytes spell {{x}},
  // which is not defined. They go out as they are, and the strict check does not report them. The
  // form ends up as a plain bytes body, already encoded.
  context.request.body = body::Multipart{{
      {"{{field}}", body::Text{"{{title}} world"}},
      {"blob", body::Upload{"b.bin", {'{', '{', 'x', '}', '}'}}},
  }};
  ASSERT_EQ(outcome(resolve()), "ok");
  EXPECT_EQ(body_bytes(context.request.body),
            "--XyZ\r\n"
            "Content-Disposition: form-data; name=\"title\"\r\n\r\n"
            "Hello world\r\n"
            "--XyZ\r\n"
            "Content-Disposition: form-data; name=\"blob\"; filename=\"b.bin\"\r\n"
            "Content-Type: application/octet-stream\r\n\r\n"
            "{{x}}\r\n"
            "--XyZ--\r\n");
}

TEST_F(Resolving, FileBodiesNeedTheStagesFilePermission) {
  context.request.body = body::File{"/nonexistent/{{name}}"};
  define("name", "x.txt");
  // The permission is refused before any attempt to open the file, so the error is about the
  // permission and not about the path that does not exist.
  EXPECT_EQ(outcome(resolve(false)),
            "body is invalid: a file is read only by the desktop app, the agent and the command "
            "line");
  // The path was resolved before the loader refused it.
  EXPECT_EQ(std::get<body::File>(context.request.body).path, "/nonexistent/x.txt");
}

// --- strict checks and their order -------------------------------------------------------------

TEST_F(Resolving, StrictChecksReportTheFirstUnresolvedPlace) {
  // Rows with several unresolved places fix the order of the checks: form parts first, because
  // they are resolved while the body is encoded, then the URL, then the body, then the headers in
  // the order they were added. Changing the order of the steps changes which error a user sees.
  struct Case {
    const char* label;
    const char* url;
    std::optional<body::Body> request_body;
    std::vector<std::pair<const char*, const char*>> headers;
    const char* expected;
  };
  // In "inside a text variable", outer is defined as "a{{inner}}", so the reference left after
  // expansion is inner, and the error names that one rather than the outer the URL mentions.
  const Case cases[] = {
      {"nothing left",
       "http://h.test/{{known}}",
       bytes_body("{{known}}"),
       {{"X-A", "{{known}}"}},
       "ok"},
      {"url",
       "http://h.test/{{missing}}",
       std::nullopt,
       {},
       R"(url is invalid: the variable "missing" is not defined in any scope)"},
      {"first of two in the url",
       "http://h.test/{{first}}/{{second}}",
       std::nullopt,
       {},
       R"(url is invalid: the variable "first" is not defined in any scope)"},
      {"inside a text variable",
       "http://h.test/{{outer}}",
       std::nullopt,
       {},
       R"(url is invalid: the variable "inner" is not defined in any scope)"},
      {"header once url and body passed",
       "http://h.test/",
       bytes_body("ok"),
       {{"X-A", "fine"}, {"X-B", "{{nope}}"}, {"X-C", "{{later}}"}},
       R"(header X-B is invalid: the variable "nope" is not defined in any scope)"},
      {"url before header",
       "http://h.test/{{u}}",
       std::nullopt,
       {{"X-A", "{{h}}"}},
       R"(url is invalid: the variable "u" is not defined in any scope)"},
      {"body before header",
       "http://h.test/",
       bytes_body("{{b}}"),
       {{"X-A", "{{h}}"}},
       R"(body is invalid: the variable "b" is not defined in any scope)"},
      // A form part is resolved strictly while the body is, before the URL is checked.
      {"form field before url",
       "http://h.test/{{u}}",
       body::Multipart{{{"{{pn}}", body::Text{"x"}}}},
       {},
       R"(form field {{pn}} is invalid: the variable "pn" is not defined in any scope)"},
      {"form field value",
       "http://h.test/",
       body::Multipart{{{"f", body::File{"{{dir}}/a"}}}},
       {},
       R"(form field f is invalid: the variable "dir" is not defined in any scope)"},
      {"file path",
       "http://h.test/",
       body::File{"{{dir}}/a"},
       {},
       R"(body is invalid: the variable "dir" is not defined in any scope)"},
  };
  for (const Case& c : cases) {
    // Built per case, so headers and bodies do not pile up from one row to the next.
    MemorySecretSource source;
    Context fresh{source};
    fresh.scopes.store_mut(Scope::environment).set("known", text("k"));
    fresh.scopes.store_mut(Scope::environment).set("outer", text("a{{inner}}"));
    fresh.request.url = c.url;
    // Without a body in the row, the request keeps its default one, which lets the URL and header
    // checks be seen alone.
    if (c.request_body) fresh.request.body = *c.request_body;
    for (const auto& [name, value] : c.headers) {
      fresh.request.headers.append(HeaderName::literal(name), HeaderValue::literal_bytes(value));
    }
    EXPECT_EQ(outcome(ResolveVariables(true).before(fresh)), c.expected) << c.label;
  }
}

// These errors come from the substitution itself and carry no "url is invalid:" in front, unlike
// the strict checks, which name the place.
TEST_F(Resolving, SubstitutionFailuresPassThroughUnchanged) {
  struct Case {
    const char* label;
    const char* url;
    const char* expected;
  };
  const Case cases[] = {
      {"cycle", "http://h.test/{{a}}", "variable reference cycle: a -> b -> a"},
      {"secret without a value", "http://h.test/{{token}}",
       R"(variable "token" refers to a value that is not available)"},
  };
  define("a", "{{b}}");
  define("b", "{{a}}");
  // Defined as a variable, but nothing is put into the secret source under its key. That makes it
  // "not available", which is a different error from "not defined in any scope".
  define(Scope::environment, "token", secret("vault/token"));
  for (const Case& c : cases) {
    context.request.url = c.url;
    EXPECT_EQ(outcome(resolve()), c.expected) << c.label;
  }
}

TEST_F(Resolving, ExpansionBudgetIsSharedByTheWholeSend) {
  define("v", "12345");
  // The URL takes 5 of the 8 bytes and leaves 3, so the header's 5 no longer fit. With a budget
  // for each field, both would pass.
  context.request.url = "http://h.test/{{v}}";
  header("X-V", "{{v}}");
  // Enough for the URL's five bytes, not for the header's five more.
  context.expansion_budget = 8;
  // The text quotes 268435456 and not the 8 set here, so it does not depend on how much of the
  // budget was left.
  EXPECT_EQ(outcome(resolve()), R"(variable "v" expands to more than 268435456 bytes)");
}

TEST_F(Resolving, ResolvedHeaderWithLineBreakFailsWithoutShowingTheValue) {
  define(Scope::environment, "tok", secret("k"));
  // A line break inside a header value would start a new header line, so the send has to fail. The
  // value is a secret, which is why the error shows "<value>" in its place.
  secrets.put("k", "abc\r\nInjected: yes");
  header("X-Token", "{{tok}}");
  EXPECT_EQ(outcome(resolve()),
            R"(header "X-Token" has an invalid value: its resolved value is not a header value: )"
            R"(header "<value>" has an invalid value: contains a control character)");
}

// --- secrets -----------------------------------------------------------------------------------

TEST_F(Resolving, EverySecretUsedIsRecordedOnceInOrderOfFirstUse) {
  define(Scope::environment, "a", secret("ka"));
  define(Scope::environment, "b", secret("kb"));
  define(Scope::environment, "empty", secret("ke"));
  secrets.put("ka", "alpha");
  secrets.put("kb", "bravo");
  // An empty secret is resolved like the others but must not be recorded: an empty text would
  // match everywhere when the values are searched for.
  secrets.put("ke", "");
  context.request.url = "http://h.test/{{b}}";
  header("X-1", "{{a}}{{a}}{{empty}}");
  header("X-2", "{{a}}-{{b}}");
  ASSERT_EQ(outcome(resolve()), "ok");
  // bravo comes first because the URL is resolved before the headers. alpha is used three times
  // and listed once, and the empty secret is missing.
  EXPECT_EQ(context.secrets, (std::vector<std::string>{"bravo", "alpha"}));
}

TEST_F(Resolving, SecretsFromStepsBeforeAFailureStayRecorded) {
  define(Scope::environment, "u", secret("ku"));
  define(Scope::environment, "h", secret("kh"));
  secrets.put("ku", "in-url");
  secrets.put("kh", "in-header");
  context.request.url = "http://h.test/{{u}}";
  // This header resolves without trouble, but its secret is still not recorded, because the next
  // header fails before the headers are finished.
  header("X-Good", "{{h}}");
  header("X-Bad", "{{cycle}}");
  // A variable that refers to itself is the shortest cycle, and it is reported with its name at
  // both ends.
  define("cycle", "{{cycle}}");
  EXPECT_EQ(outcome(resolve()), "variable reference cycle: cycle -> cycle");
  // The URL's secret is known for scrubbing; the headers are recorded only all together.
  EXPECT_EQ(context.secrets, (std::vector<std::string>{"in-url"}));
}

// Secret values are inserted verbatim, so braces in them are not references: they neither fail
// the send nor have a piece of the secret quoted in an error as a variable name.
TEST_F(Resolving, BracesInsideASecretAreNeverTakenForAReference) {
  define(Scope::environment, "pw", secret("kp"));
  // w is not defined anywhere. Searching the resolved text for leftover references would find
  // {{w}} and report it, so the check has to tell inserted secrets from what the user wrote.
  secrets.put("kp", "p{{w}}d");
  context.request.url = "http://h.test/?p={{pw}}";
  header("X-Pw", "{{pw}}");
  ASSERT_EQ(outcome(resolve()), "ok");
  EXPECT_EQ(header_value("X-Pw"), "p{{w}}d");
  EXPECT_EQ(context.request.url, "http://h.test/?p=p{{w}}d");

  // The same has to hold for a single field resolved on its own, outside the stage.
  auto field = resolve_field(context, "token", "{{pw}}", true);
  ASSERT_TRUE(field.has_value()) << field.error().message();
  EXPECT_EQ(*field, "p{{w}}d");
}

TEST_F(Resolving, ReferencesTheUserWroteAreStillReportedBesideASecret) {
  define(Scope::environment, "pw", secret("kp"));
  // The secret comes first in the header and looks like a reference to zz. The error must name
  // gone, which the user wrote, since naming zz would reveal part of the secret.
  secrets.put("kp", "{{zz}}");
  header("X-Pw", "{{pw}} {{gone}}");
  context.request.url = "http://h.test/";
  EXPECT_EQ(outcome(resolve()),
            R"(header X-Pw is invalid: the variable "gone" is not defined in any scope)");
}

// --- a spooled body ----------------------------------------------------------------------------

class ResolvingSpooled : public Resolving {
 protected:
  // The spool directory is a setting of the whole process, so the old one is remembered before it
  // is replaced. The process id in the name keeps test processes that run at the same time out of
  // each other's files.
  void SetUp() override {
    previous_ = body::spool_directory();
    dir_ = fs::temp_directory_path() / ("resolve-spool-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    body::set_spool_directory(dir_);
  }
  // Puts the old directory back before deleting this one, so the setting never points to a
  // directory that is gone.
  void TearDown() override {
    body::set_spool_directory(previous_);
    fs::remove_all(dir_);
  }
  // preview is the number of leading bytes also kept in memory, and it must not exceed the
  // content's length, or the copy would run past the end. The file name is fixed, so a second call
  // in the same test overwrites the first body.
  body::Spool spool(std::string_view content, std::size_t preview) {
    const fs::path path = dir_ / "body.bin";
    // The stream is a temporary and closes at the end of this statement, so the file is complete
    // before anything reads it.
    std::ofstream(path, std::ios::binary) << content;
    return body::Spool{path, content.size(),
                       std::vector<std::uint8_t>(content.begin(), content.begin() + preview)};
  }

  fs::path previous_;
  fs::path dir_;
};

// Resolving only the preview would send the body cut to its first bytes.
TEST_F(ResolvingSpooled, TextIsResolvedOverTheWholeFileNotThePreview) {
  define("tail", "END");
  // The preview is only "0123", and the reference lies well behind it, so it can be replaced only
  // if the file itself is read. The result is held in memory as a bytes body.
  context.request.body = spool("0123456789 and then {{tail}}", 4);
  ASSERT_EQ(outcome(resolve()), "ok");
  EXPECT_EQ(body_bytes(context.request.body), "0123456789 and then END");
}

TEST_F(ResolvingSpooled, BytesThatAreNotTextStaySpooled) {
  // \xff and \xfe never occur in UTF-8, so the body does not count as text. {{x}} is neither
  // replaced nor reported, and the comparison below covers the whole spool value, not just its
  // bytes.
  const body::Spool binary = spool("\xff\xfe{{x}}", 2);
  context.request.body = binary;
  ASSERT_EQ(outcome(resolve()), "ok");
  EXPECT_EQ(context.request.body, body::Body(binary));
}

// --- protocol requests -------------------------------------------------------------------------

std::vector<proto::ProtocolRequest> one_of_each_kind() {
  proto::MessageTemplate message{"greeting", proto::Encoding::json, R"({"a": 1})", 250};
  proto::ProtocolRequest::GraphQl graphql{"query Q { a }",
                                          R"({"x": 1})",
                                          "Q",
                                          true,
                                          false,
                                          {{"variables.file", "f.txt", "text/plain", "aGk="}}};
  proto::ProtocolRequest::Grpc grpc;
  grpc.service = "pkg.Svc";
  grpc.method = "Get";
  grpc.proto_files = {"a.proto"};
  grpc.include_paths = {"inc"};
  grpc.descriptor_set = proto::GrpcDescriptorSet{"set.pb", "AAEC"};
  grpc.message = R"({"id": 3})";
  grpc.web = true;
  grpc.deadline_ms = 1500;
  // The same key twice, in order: a conversion to an object keyed by name would keep only one of
  // the two.
  grpc.metadata = {{"x-a", "1"}, {"x-a", "2"}};
  grpc.compression = proto::GrpcCompression::gzip;
  proto::ProtocolRequest::Mqtt mqtt;
  mqtt.version = proto::MqttVersion::v3_1_1;
  mqtt.subscriptions = {{"a/#", 1}, {"b/+", 0}};
  mqtt.topic = "t/1";
  mqtt.qos = 2;
  mqtt.retain = true;
  mqtt.messages = {message};
  mqtt.client_id = "client";
  mqtt.clean_start = true;
  mqtt.keep_alive = 30;
  mqtt.will = proto::MqttWill{"w", "gone", 1, true};
  mqtt.properties = proto::MqttConnectProperties{600, {{"k", "v"}}};
  return {
      proto::ProtocolRequest::WebSocket{{"chat", "v2"}, true, {message}, true},
      proto::ProtocolRequest::Sse{},
      graphql,
      grpc,
      mqtt,
      proto::ProtocolRequest::Tcp{{message}},
      proto::ProtocolRequest::Udp{{message}, 500},
      proto::ProtocolRequest::Soap{"http://h.test/?wsdl", "Op", proto::SoapVersion::v1_2, "<env/>",
                                   proto::SoapSecurity{true, true, false}},
  };
}

// The round trip through the JSON form must lose nothing: every member and every default.
TEST_F(Resolving, ProtocolRequestsWithoutReferencesComeBackUnchanged) {
  context.request.url = "ws://h.test/";
  for (const proto::ProtocolRequest& request : one_of_each_kind()) {
    // Overwrites the protocol for each kind while the rest of the context stays the same.
    context.protocol = request;
    ASSERT_EQ(outcome(resolve()), "ok") << proto::protocol_word(request);
    EXPECT_EQ(*context.protocol, request) << proto::protocol_word(request);
  }
}

TEST_F(Resolving, EveryTextOfAProtocolRequestIsResolvedAndNoneIsCheckedStrictly) {
  define("svc", "pkg.Users");
  define("id", "42");
  define(Scope::environment, "tok", secret("kt"));
  secrets.put("kt", "s3cret");
  proto::ProtocolRequest::Grpc grpc;
  grpc.service = "{{svc}}";
  grpc.method = "Get";
  // undefined stays in the text and the send still succeeds, whereas the same reference in an
  // ordinary text body would be an error.
  grpc.message = R"({"id": "{{id}}", "who": "{{undefined}}"})";
  grpc.deadline_ms = 5;
  grpc.metadata = {{"authorization", "Bearer {{tok}}"}};
  context.request.url = "grpc://h.test/";
  context.protocol = grpc;

  ASSERT_EQ(outcome(resolve()), "ok");
  // Throws if the request came back as another kind, which ends the test here.
  const auto& resolved = std::get<proto::ProtocolRequest::Grpc>(*context.protocol);
  EXPECT_EQ(resolved.service, "pkg.Users");
  EXPECT_EQ(resolved.message, R"({"id": "42", "who": "{{undefined}}"})");
  // Numbers have to stay numbers on the way through the JSON form, which only resolves strings.
  EXPECT_EQ(resolved.deadline_ms, std::optional<std::uint64_t>(5));
  EXPECT_EQ(resolved.metadata,
            (std::vector<std::pair<std::string, std::string>>{{"authorization", "Bearer s3cret"}}));
  EXPECT_EQ(context.secrets, (std::vector<std::string>{"s3cret"}));
}

// --- the shared helpers ------------------------------------------------------------------------

TEST(ResolveStrings, WalksValuesInOrderAndLeavesKeysAndScalarsAlone) {
  api_script::context::Scopes scopes;
  scopes.store_mut(Scope::environment).set("v", text("V"));
  scopes.store_mut(Scope::environment).set("s1", secret("k1"));
  scopes.store_mut(Scope::environment).set("s2", secret("k2"));
  MemorySecretSource source;
  source.put("k1", "one");
  source.put("k2", "two");
  // In the text "b" stands before "a", but nlohmann::json keeps an object's members sorted by key.
  // So "a" is visited first and "one" is recorded before "two"; in the written order it would be
  // the other way round.
  auto value = nlohmann::json::parse(
      R"({"{{v}}": "{{v}}", "b": [1, true, null, "{{s2}}", ["{{s1}}"]], "a": "{{s1}}-{{s2}}"})");
  std::uint64_t budget = 1000;
  std::vector<std::string> used;
  ASSERT_TRUE(resolve_strings(value, scopes, source, budget, used).has_value());
  EXPECT_EQ(value, nlohmann::json::parse(
                       R"({"{{v}}": "V", "b": [1, true, null, "two", ["one"]], "a": "one-two"})"));
  // Members in key order ("a" before "b"), each secret once.
  EXPECT_EQ(used, (std::vector<std::string>{"one", "two"}));
}

// The value is changed in place, so after a failure it is half resolved: the first element is
// already "fine", while the failing one and those after it are untouched. A caller must not go on
// using it as if it were resolved.
TEST(ResolveStrings, StopsAtTheFirstFailureKeepingWhatCameBefore) {
  api_script::context::Scopes scopes;
  scopes.store_mut(Scope::environment).set("ok", text("fine"));
  scopes.store_mut(Scope::environment).set("loop", text("{{loop}}"));
  MemorySecretSource source;
  auto value = nlohmann::json::parse(R"(["{{ok}}", "{{loop}}", "{{ok}}"])");
  std::uint64_t budget = 1000;
  std::vector<std::string> used;
  auto result = resolve_strings(value, scopes, source, budget, used);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message(), "variable reference cycle: loop -> loop");
  EXPECT_EQ(value, nlohmann::json::parse(R"(["fine", "{{loop}}", "{{ok}}"])"));
}

TEST_F(Resolving, AuthFieldsAreStrictAndSayWhetherASecretWentIn) {
  define("user", "ann");
  define(Scope::environment, "pw", secret("kp"));
  secrets.put("kp", "hunter2");
  struct Case {
    const char* text;
    const char* expected;  // the result or the error's text
    bool used_secret;
  };
  const Case cases[] = {
      {"{{user}}", "ann", false},
      {"{{user}}:{{pw}}", "ann:hunter2", true},
      {"{{nobody}}", R"(password is invalid: the variable "nobody" is not defined in any scope)",
       false},
  };
  for (const Case& c : cases) {
    // Starts as false for each case, so a secret used by one row cannot show up in the next.
    bool used = false;
    auto field = resolve_auth_field(context, "password", c.text, used);
    // The field's name passed in, "password", opens the error's text, just as "url" and "body" do
    // for the stage's own checks.
    EXPECT_EQ(field ? *field : field.error().message(), c.expected) << c.text;
    EXPECT_EQ(used, c.used_secret) << c.text;
  }
}

TEST(CheckUnresolved, NamesTheFirstReferenceOfTheText) {
  // Single braces and a "{{" that is never closed are ordinary text, not references.
  EXPECT_TRUE(check_unresolved("url", "http://h.test/{not}/{{").has_value());
  // The name is taken as written, spaces included, so the error quotes " b ". c is not mentioned,
  // because the check stops at the first reference.
  auto failed = check_unresolved("url", "a {{ b }} {{c}}");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(),
            R"(url is invalid: the variable " b " is not defined in any scope)");
}

// Here the key is handed back as the secret. An empty key gives an empty value, not a missing one.
TEST(LiteralSecrets, EveryKeyIsItsOwnValue) {
  const Literal literal;
  EXPECT_EQ(literal.read_secret("abc"), api_core::vars::store::SecretRead(std::string("abc")));
  EXPECT_EQ(literal.read_secret(""), api_core::vars::store::SecretRead(std::string()));
}

}  // namespace
}  // namespace api_engine::pipeline
