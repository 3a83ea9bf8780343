// Request assembly: finding a request node in its collection and gathering what it inherits from
// the folders that hold it (variables, scripts, authentication, settings), plus the failure for
// an id the collection does not have.
//
// One fixture collection serves every test; each test changes only the levels it is about, so a
// level that leaks into the wrong place shows up as a wrong value rather than passing by luck.
//
//   collection                     variables base, shared; scripts; Basic; timeout 90, ...
//   ├── top request (kTop)
//   ├── folder "side"              a decoy subtree searched before "outer"
//   │   └── folder "side inner"
//   │       └── side request (kSide)
//   └── folder "outer"             variables shared, outer_only; blank pre-request script; ...
//       └── folder "inner"         variables shared; pre-request script; settings inherit
//           └── target (kTarget)

#include "api_engine/assemble.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api_core/model/tree.hpp"
#include "api_engine/pipeline.hpp"

namespace api_engine::assemble {
namespace QUENLADE_FILE_ID {

using api_core::http::timeline::ScriptLevel;
using api_core::model::auth::AuthConfig;
using api_core::model::settings::RequestSettings;
using api_core::model::settings::TransportConfig;
using api_core::model::tree::Collection;
using api_core::model::tree::Folder;
using api_core::model::tree::RequestNode;
using api_core::uuid::Uuid;
using api_core::vars::value::VariableValue;
using api_script::context::Scope;

// The parse result is unwrapped without a check, so the text must be a well-formed UUID. The
// constants below are built through this call before the tests start.
Uuid id(std::string_view text) { return Uuid::parse(text).value(); }

const Uuid kTop = id("00000000-0000-4000-8000-000000000001");
const Uuid kSide = id("00000000-0000-4000-8000-000000000002");
const Uuid kTarget = id("00000000-0000-4000-8000-000000000003");
// Well formed but carried by no node in the fixture, so a lookup fails because the id is absent.
// Its sixteen bytes all differ, so printing them in the wrong order would break the expected
// message.
const Uuid kMissing = id("0f0e0d0c-0b0a-4908-8706-050403020100");

VariableValue text(std::string value) { return VariableValue::Text{std::move(value)}; }

// Everything but the URL stays at its default, so two requests built from the same URL compare
// equal as a whole.
api_core::http::message::Request request(std::string url) {
  api_core::http::message::Request r;
  r.url = std::move(url);
  return r;
}

// Script, authentication, settings, assertions and protocol keep their defaults. The tests rely on
// those defaults inheriting: the top request ends up with the collection's Basic authentication
// and settings.
RequestNode node(Uuid node_id, std::string url) {
  RequestNode n;
  n.id = node_id;
  n.request = request(std::move(url));
  return n;
}

// Takes a plain function pointer, so the lambda passed in must not capture. Fields the lambda
// leaves alone stay unset, which lets them fall through to a level further out.
RequestSettings settings(void (*set)(RequestSettings&)) {
  RequestSettings s;
  set(s);
  return s;
}

// Tests that change a level build a fixture of their own, so a change made in one test or table
// row cannot reach the next.
struct Fixture {
  Collection collection;

  Fixture() {
    Collection& c = collection;
    // "base" is set only here, so finding it proves the collection was reached. "shared" is set
    // again by side, outer and inner, so its value names the level that won.
    c.variables = {{"base", text("c")}, {"shared", text("collection")}};
    c.pre_request_script = "// collection pre";
    c.post_response_script = "// collection post";
    c.auth = AuthConfig::Basic{"collection-user", "collection-pass"};
    // Only the collection sets max_redirects and proxy, so they appear in a result only if the
    // walk goes all the way out. The timeout of 90 is hidden by nearer levels: 60 on outer and 5
    // on the target.
    c.settings = settings([](RequestSettings& s) {
      s.timeout = 90;
      s.max_redirects = 7;
      s.proxy = "none";
    });
    c.requests.push_back(node(kTop, "https://top.example/"));

    Folder side;
    side.variables = {{"shared", text("side")}};
    side.auth = AuthConfig::Bearer{"side-token"};
    Folder side_inner;
    side_inner.requests.push_back(node(kSide, "https://side.example/"));
    // push_back copies the folder, so it must be complete before it is added. The same holds for
    // inner, outer and the target further down, which is why the tree is built from the inside
    // out.
    side.folders.push_back(side_inner);
    // Pushed before "outer", which makes it index 0. The accessors below and several tests count
    // on outer being index 1.
    c.folders.push_back(side);

    Folder outer;
    outer.variables = {{"shared", text("outer")}, {"outer_only", text("1")}};
    outer.pre_request_script = " \n\t\u3000 \r\n";
    outer.post_response_script = "// outer post";
    outer.settings = settings([](RequestSettings& s) {
      // The only level in the fixture that sets tls_verify, so a false in the result must have
      // come from here.
      s.tls_verify = false;
      s.timeout = 60;
    });
    Folder inner;
    inner.variables = {{"shared", text("inner")}};
    inner.pre_request_script = "// inner pre";
    inner.settings = TransportConfig::Inherit{};
    // The saved URL differs from the one assemble_target passes in, so a test can tell which of
    // the two requests came through.
    RequestNode target = node(kTarget, "https://target.example/{{path}}");
    target.pre_request_script = "// request pre";
    // The leading spaces and the final newline are there on purpose: they show that a script that
    // is kept is not trimmed.
    target.post_response_script = "  // request post\n";
    target.settings = settings([](RequestSettings& s) { s.timeout = 5; });
    api_core::model::assertion::Assertion status;
    status.expected = "200";
    target.assertions = {status};
    target.protocol = api_core::protocol::ProtocolRequest::Sse{};
    inner.requests.push_back(target);
    outer.folders.push_back(inner);
    c.folders.push_back(outer);
  }

  // These accessors return references into the collection's vectors. Changing a field through them
  // is fine, but adding folders or requests could move the elements and leave an earlier reference
  // dangling.
  Folder& outer() { return collection.folders[1]; }
  Folder& inner() { return outer().folders[0]; }
  RequestNode& target() { return inner().requests[0]; }

  // Assembles with an empty environment and no globals. The check is an EXPECT because a function
  // that returns a value cannot use ASSERT; if assembly failed, the message is logged first and
  // value() then throws.
  Assembled assemble_target() const {
    auto out = assemble(collection, kTarget, request("https://edited.example/"), {}, {});
    EXPECT_TRUE(out.has_value()) << out.error().message();
    return std::move(out).value();
  }
};

// Returns nothing both when the level has no store and when the store lacks the name. A value of
// another kind comes back as "<not text>", so a secret cannot be mistaken for a missing variable.
std::optional<std::string> level_text(const Assembled& a, Scope scope, std::string_view name) {
  const auto* store = a.scopes.store(scope);
  if (!store) return std::nullopt;
  const VariableValue* value = store->find(name);
  if (!value) return std::nullopt;
  const auto* t = std::get_if<VariableValue::Text>(value);
  return t ? std::optional<std::string>(t->value) : std::optional<std::string>("<not text>");
}

TEST(Assemble, RequestNotInTheCollectionIsNotFound) {
  const Fixture f;
  const auto out = assemble(f.collection, kMissing, request("https://x/"), {}, {});
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error(),
            api_core::error::Error(api_core::error::NotFound{
                "request 0f0e0d0c-0b0a-4908-8706-050403020100"}));
  // The error holds just "request" and the id; the words "was not found" are added when the
  // message is built. Both forms are pinned.
  EXPECT_EQ(out.error().message(), "request 0f0e0d0c-0b0a-4908-8706-050403020100 was not found");
}

TEST(Assemble, KeepsTheRequestHandedInAndCopiesTheNodesAssertionsAndProtocol) {
  const Fixture f;
  const Assembled a = f.assemble_target();
  EXPECT_EQ(a.request, request("https://edited.example/"));
  EXPECT_EQ(a.assertions, f.collection.folders[1].folders[0].requests[0].assertions);
  ASSERT_TRUE(a.protocol.has_value());
  EXPECT_TRUE(std::holds_alternative<api_core::protocol::ProtocolRequest::Sse>(*a.protocol));
}

// The collection variable level is the collection's variables with each folder on the path laid
// over them, innermost last; a folder off the path (the decoy "side") contributes nothing.
TEST(Assemble, FolderVariablesOverrideOuterOnesInTheCollectionLevel) {
  const Fixture f;
  // "env" appears twice to fix the rule for duplicates: the later pair wins, so the lookup must
  // give "second".
  const std::vector<std::pair<std::string, VariableValue>> environment = {
      {"env", text("first")},
      {"token", VariableValue::Secret{"keychain/token"}},
      {"env", text("second")},
  };
  const std::vector<std::pair<std::string, VariableValue>> globals = {{"g", text("global")}};
  const auto out = assemble(f.collection, kTarget, request("https://x/"), environment, globals);
  ASSERT_TRUE(out.has_value());

  struct Case {
    Scope scope;
    std::string_view name;
    std::optional<std::string> expected;
  };
  // For "shared" the layers are collection, then outer, then inner, so "inner" remains.
  // "outer_only" shows that a middle folder's variable survives when nothing nearer replaces it.
  // The rows expecting nothing check that no level spills into another.
  const Case cases[] = {
      {Scope::collection_variables, "shared", "inner"},
      {Scope::collection_variables, "base", "c"},
      {Scope::collection_variables, "outer_only", "1"},
      {Scope::collection_variables, "env", std::nullopt},
      {Scope::environment, "env", "second"},
      {Scope::environment, "shared", std::nullopt},
      {Scope::globals, "g", "global"},
      {Scope::globals, "base", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(level_text(*out, c.scope, c.name), c.expected)
        << api_script::context::scope_name(c.scope) << " " << c.name;
  }
  // A secret is copied as its key, never read here.
  const auto* token = out->scopes.store(Scope::environment)->find("token");
  // An ASSERT, because the next check dereferences the pointer.
  ASSERT_NE(token, nullptr);
  EXPECT_EQ(*token, VariableValue(VariableValue::Secret{"keychain/token"}));
  // Nothing lands in the levels the caller owns.
  EXPECT_EQ(out->scopes.store(Scope::local_variable), nullptr);
  // The store itself is null here, not merely empty. level_text returns nothing in either case, so
  // these two checks ask for the store directly.
  EXPECT_EQ(out->scopes.store(Scope::iteration_data), nullptr);
}

TEST(Assemble, ScriptsRunOutermostFirstAndBlankOnesAreLeftOutWithTheirLevel) {
  const Fixture f;
  const Assembled a = f.assemble_target();
  // The outer folder's pre-request script is only white space (an ideographic space included).
  EXPECT_EQ(a.pre_request_scripts.texts,
            (std::vector<std::string>{"// collection pre", "// inner pre", "// request pre"}));
  // Texts and levels are parallel lists, so entry i of one describes entry i of the other. Four
  // levels lie on the path but three entries remain: the single folder entry belongs to inner, as
  // outer's blank script was dropped from both lists.
  EXPECT_EQ(a.pre_request_scripts.levels,
            (std::vector{ScriptLevel::collection, ScriptLevel::folder, ScriptLevel::request}));
  // Taken scripts keep their white space; the inner folder has no post-response script.
  EXPECT_EQ(a.post_response_scripts.texts,
            (std::vector<std::string>{"// collection post", "// outer post", "  // request post\n"}));
  // The same levels as above, but here the folder entry stands for outer, since inner has no
  // script of this kind.
  EXPECT_EQ(a.post_response_scripts.levels,
            (std::vector{ScriptLevel::collection, ScriptLevel::folder, ScriptLevel::request}));
}

TEST(Assemble, RequestAtTheTopInheritsOnlyFromTheCollection) {
  const Fixture f;
  const auto out = assemble(f.collection, kTop, request("https://top.example/"), {}, {});
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(level_text(*out, Scope::collection_variables, "shared"), "collection");
  EXPECT_EQ(out->pre_request_scripts.texts, std::vector<std::string>{"// collection pre"});
  ASSERT_TRUE(out->auth.has_value());
  EXPECT_EQ(out->auth->auth, auth::Auth(auth::Auth::Basic{"collection-user", "collection-pass"}));
  // No folder lies on this path, so the collection's own settings come through unchanged.
  EXPECT_EQ(out->settings, f.collection.settings.own());
  EXPECT_FALSE(out->protocol.has_value());
}

TEST(Assemble, RequestInAFolderOfAnEarlierSubtreeGetsThatPath) {
  const Fixture f;
  const auto out = assemble(f.collection, kSide, request("https://side.example/"), {}, {});
  ASSERT_TRUE(out.has_value());
  // "side inner" sets no variables, so the value comes from its parent, laid over the collection's
  // "collection". The next check shows that the later sibling "outer" adds nothing.
  EXPECT_EQ(level_text(*out, Scope::collection_variables, "shared"), "side");
  EXPECT_EQ(level_text(*out, Scope::collection_variables, "outer_only"), std::nullopt);
  ASSERT_TRUE(out->auth.has_value());
  EXPECT_EQ(out->auth->auth, auth::Auth(auth::Auth::Bearer{"side-token"}));
}

TEST(Assemble, AuthenticationComesFromTheNearestLevelThatDoesNotInherit) {
  using auth::Auth;
  const AuthConfig inherit = AuthConfig::Inherit{};
  // The four configurations are listed in the order of the search, nearest level first. No
  // expected value covers two cases: a level that says None, and a path where every level
  // inherits.
  struct Case {
    std::string_view what;
    AuthConfig request, inner, outer, collection;
    std::optional<Auth> expected;
  };
  // A Raw configuration gains the header name "Authorization" when converted. The "{{t}}" row
  // shows that references in a token are still unresolved after assembly.
  const Case cases[] = {
      {"the outer folder, two levels up", inherit, inherit, AuthConfig::Basic{"u", "p"},
       AuthConfig::Bearer{"c"}, Auth::Basic{"u", "p"}},
      {"the request's own", AuthConfig::Bearer{"{{t}}"}, AuthConfig::Basic{"u", "p"}, inherit,
       AuthConfig::None{}, Auth::Bearer{"{{t}}"}},
      {"the inner folder's over the outer's", inherit, AuthConfig::Raw{"Token x"},
       AuthConfig::Basic{"u", "p"}, inherit, Auth::Raw{"Authorization", "Token x"}},
      {"none on a folder stops the search", inherit, AuthConfig::None{},
       AuthConfig::Basic{"u", "p"}, AuthConfig::Bearer{"c"}, std::nullopt},
      {"none on the request itself", AuthConfig::None{}, AuthConfig::Basic{"u", "p"}, inherit,
       inherit, std::nullopt},
      {"the collection's when every folder inherits", inherit, inherit, inherit,
       AuthConfig::Bearer{"c"}, Auth::Bearer{"c"}},
      {"nothing when every level inherits", inherit, inherit, inherit, inherit, std::nullopt},
  };
  for (const Case& c : cases) {
    Fixture f;
    f.target().auth = c.request;
    f.inner().auth = c.inner;
    f.outer().auth = c.outer;
    f.collection.auth = c.collection;
    // The configuration the send command asks for comes from the same walk.
    const auto config = effective_auth(f.collection, kTarget);
    // Having a value here means only that the request was found. The rows that end without
    // authentication also pass this check, and it is the conversion below that then yields
    // nothing.
    ASSERT_TRUE(config.has_value()) << c.what;
    const auto converted = auth::from_config(*config);
    EXPECT_EQ(converted.has_value(), c.expected.has_value()) << c.what;
    if (converted && c.expected) { EXPECT_EQ(*converted, *c.expected) << c.what; }
    const Assembled a = f.assemble_target();
    if (!c.expected) {
      EXPECT_FALSE(a.auth.has_value()) << c.what;
      // Leaves the row here, because the checks below read an authentication that this row does
      // not have.
      continue;
    }
    ASSERT_TRUE(a.auth.has_value()) << c.what;
    // Expected for each row that has authentication, including those whose texts contain no
    // "{{...}}" reference.
    EXPECT_TRUE(a.auth->templated) << c.what;
    EXPECT_EQ(a.auth->auth, *c.expected) << c.what;
  }
}

TEST(Assemble, EffectiveAuthOfARequestNotInTheCollectionIsNone) {
  const Fixture f;
  EXPECT_FALSE(effective_auth(f.collection, kMissing).has_value());
  EXPECT_EQ(effective_auth(f.collection, kSide), AuthConfig(AuthConfig::Bearer{"side-token"}));
}

TEST(Assemble, EveryLevelInheritingGivesNoInjectAuthStage) {
  Fixture f;
  // The folders and the target leave authentication unset, so the collection was the one level
  // supplying it.
  f.collection.auth = AuthConfig::Inherit{};
  const Assembled a = f.assemble_target();
  const pipeline::Pipeline pipeline;
  const auto lists = pipeline.stages(a.pre_request_scripts, a.post_response_scripts,
                                     a.assertions, a.auth);
  for (const auto& stage : lists.request) EXPECT_NE(stage->name(), "inject-auth");

  // The same search must now succeed. Without this half, a stage with a different name would let
  // the loop above pass without proving anything.
  f.outer().auth = AuthConfig::Bearer{"t"};
  const Assembled with_auth = f.assemble_target();
  const auto more = pipeline.stages(with_auth.pre_request_scripts,
                                    with_auth.post_response_scripts, with_auth.assertions,
                                    with_auth.auth);
  bool found = false;
  for (const auto& stage : more.request) found = found || stage->name() == "inject-auth";
  EXPECT_TRUE(found);
}

// Each setting comes from the nearest level that sets it; a level that inherits is passed over.
TEST(Assemble, SettingsAreLaidFromTheRequestOutToTheCollection) {
  struct Case {
    std::string_view what;
    void (*change)(Fixture&);
    RequestSettings expected;
  };
  // In the first row the timeout of 5 comes from the request, tls_verify from outer, and
  // max_redirects and proxy from the collection. A single result is therefore put together field
  // by field from three levels.
  const Case cases[] = {
      {"the request's timeout wins, the rest from outer and collection", [](Fixture&) {},
       settings([](RequestSettings& s) {
         s.timeout = 5;
         s.tls_verify = false;
         s.max_redirects = 7;
         s.proxy = "none";
       })},
      {"a request that inherits takes the outer folder's timeout",
       [](Fixture& f) { f.target().settings = TransportConfig::Inherit{}; },
       settings([](RequestSettings& s) {
         // 60 from outer and not the collection's 90: the nearer of the two remaining levels
         // supplies it.
         s.timeout = 60;
         s.tls_verify = false;
         s.max_redirects = 7;
         s.proxy = "none";
       })},
      {"the inner folder's setting wins over the outer folder's",
       [](Fixture& f) {
         // True laid over outer's false shows that a set value wins by being nearer, whichever way
         // the switch points.
         f.inner().settings = settings([](RequestSettings& s) { s.tls_verify = true; });
       },
       settings([](RequestSettings& s) {
         s.timeout = 5;
         s.tls_verify = true;
         s.max_redirects = 7;
         s.proxy = "none";
       })},
      {"nothing set anywhere stays unset",
       [](Fixture& f) {
         // Inner already inherits, so with these three changes no level sets anything.
         f.target().settings = TransportConfig::Inherit{};
         f.outer().settings = TransportConfig::Inherit{};
         f.collection.settings = TransportConfig::Inherit{};
       },
       RequestSettings{}},
  };
  for (const Case& c : cases) {
    Fixture f;
    c.change(f);
    const Assembled a = f.assemble_target();
    // Settings are present even when no level sets a field; the last row expects an empty
    // RequestSettings, not an absent one.
    ASSERT_TRUE(a.settings.has_value()) << c.what;
    EXPECT_EQ(*a.settings, c.expected) << c.what;
  }
}

}  // namespace
}  // namespace api_engine::assemble
