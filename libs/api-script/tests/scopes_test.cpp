// The variable scopes: which level wins, how levels come to exist, the order of secret keys, and
// the two substitutions over them — nested references, secrets read from a source, undefined
// names left as written, cycles, the byte budget, and the work and depth that hostile values can
// demand.

#include "api_script/context.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api_core/error.hpp"
#include "api_core/vars/store.hpp"
#include "api_core/vars/value.hpp"

namespace QUENLADE_FILE_ID {

namespace error = api_core::error;
namespace value = api_core::vars::value;
using api_core::vars::store::MemorySecretSource;
using api_script::context::kExpansionLimit;
using api_script::context::Scope;
using api_script::context::Scopes;
using api_script::context::ScopeStore;
using api_script::context::Substituted;
using api_script::context::VariableValue;

VariableValue text(std::string v) {
  return value::Text{std::move(v)};
}
VariableValue secret(std::string key) {
  return value::Secret{std::move(key)};
}
VariableValue reference(value::SecretReference r) {
  return value::Reference{std::move(r)};
}

// The levels by their priority, written out here rather than taken from the code under test.
constexpr Scope kLevels[] = {Scope::local_variable,       Scope::request,
                             Scope::iteration_data,       Scope::environment,
                             Scope::collection_variables, Scope::globals};

// A substitution's outcome in one comparable line.
std::string shown(const std::expected<Substituted, error::Error>& result) {
  if (!result) return "failed: " + result.error().message();
  return result->text;
}

std::string too_large(std::string_view name) {
  return "failed: variable \"" + std::string(name) + "\" expands to more than 268435456 bytes";
}
std::string unavailable(std::string_view name) {
  return "failed: variable \"" + std::string(name) + "\" refers to a value that is not available";
}

TEST(Scope, NamesAreTheScriptFacingOnes) {
  struct Case {
    Scope scope;
    std::string_view name;
  };
  const Case cases[] = {
      {Scope::local_variable, "localVariable"},
      {Scope::request, "request"},
      {Scope::iteration_data, "iterationData"},
      {Scope::environment, "environment"},
      {Scope::collection_variables, "collectionVariables"},
      {Scope::globals, "globals"},
  };
  for (const Case& c : cases) EXPECT_EQ(api_script::context::scope_name(c.scope), c.name);
}

TEST(ScopesResolve, TheLowerNumberedOfAnyTwoLevelsWins) {
  for (std::size_t high = 0; high < std::size(kLevels); ++high) {
    for (std::size_t low = high + 1; low < std::size(kLevels); ++low) {
      Scopes scopes;
      // Filled lowest priority first, so that insertion order cannot pass for priority.
      scopes.store_mut(kLevels[low]).set("x", text("low"));
      scopes.store_mut(kLevels[high]).set("x", text("high"));
      const auto found = scopes.resolve("x");
      ASSERT_TRUE(found) << high << " " << low;
      EXPECT_EQ(found->scope, kLevels[high]) << high << " " << low;
      EXPECT_EQ(found->value, text("high")) << high << " " << low;
    }
  }
}

TEST(ScopesResolve, FindsOnlyTheExactNameInAnyLevel) {
  Scopes scopes;
  scopes.store_mut(Scope::environment).set("id", text("env"));
  scopes.store_mut(Scope::globals).set("id", text("global"));
  scopes.store_mut(Scope::globals).set("", text("empty name"));
  scopes.store_mut(Scope::request).set("Id", text("request"));
  struct Case {
    std::string_view name;
    std::optional<Scope> scope;
  };
  const Case cases[] = {
      {"id", Scope::environment}, {"Id", Scope::request}, {"ID", std::nullopt},
      {" id", std::nullopt},      {"", Scope::globals},   {"i", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto found = scopes.resolve(c.name);
    ASSERT_EQ(found.has_value(), c.scope.has_value()) << '"' << c.name << '"';
    if (found) {
      EXPECT_EQ(found->scope, *c.scope) << '"' << c.name << '"';
    }
  }
}

// A secret in a higher level hides a text below it from scripts; only the sending substitution
// sees through to the secret's value, and never to the text beneath.
TEST(ScopesResolve, SecretAtAHigherLevelHidesTextBelowIt) {
  Scopes scopes;
  scopes.store_mut(Scope::environment).set("x", secret("env/1/x"));
  scopes.store_mut(Scope::globals).set("x", text("plain"));
  MemorySecretSource source;
  source.put("env/1/x", "hidden");

  const auto found = scopes.resolve("x");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->scope, Scope::environment);
  EXPECT_EQ(found->value, secret("env/1/x"));
  EXPECT_EQ(scopes.script_text("x"), std::nullopt);

  std::uint64_t remaining = kExpansionLimit;
  const auto sent = scopes.substitute_within("[{{x}}]", source, remaining);
  ASSERT_TRUE(sent) << sent.error().message();
  EXPECT_EQ(sent->text, "[hidden]");
  EXPECT_EQ(sent->secrets, std::vector<std::string>{"hidden"});
  EXPECT_EQ(api_script::context::substitute("[{{x}}]", scopes), "[{{x}}]");
}

TEST(ScopesStoreMut, CreatesAnAbsentLevelEmptyAndLeavesOthersAbsent) {
  Scopes scopes;
  for (const Scope level : kLevels) EXPECT_EQ(scopes.store(level), nullptr);

  ScopeStore& environment = scopes.store_mut(Scope::environment);
  EXPECT_TRUE(environment.empty());
  ASSERT_NE(scopes.store(Scope::environment), nullptr);
  for (const Scope level : kLevels) {
    if (level != Scope::environment) {
      EXPECT_EQ(scopes.store(level), nullptr);
    }
  }
  // An empty level answers like an absent one.
  EXPECT_EQ(scopes, Scopes());
  EXPECT_FALSE(scopes.resolve("x"));
  EXPECT_TRUE(scopes.secret_keys().empty());

  // A second call reaches the same store, not a fresh one.
  environment.set("x", text("1"));
  EXPECT_EQ(scopes.store_mut(Scope::environment).find("x"),
            scopes.store(Scope::environment)->find("x"));
  ASSERT_NE(scopes.store_mut(Scope::environment).find("x"), nullptr);
  EXPECT_EQ(*scopes.store(Scope::environment)->find("x"), text("1"));
  EXPECT_NE(scopes, Scopes());
}

TEST(ScopeStore, SetReplacesUnsetReportsAndClearEmpties) {
  ScopeStore store;
  store.set("x", text("one"));
  store.set("x", secret("k"));
  EXPECT_EQ(store.size(), 1u);
  EXPECT_EQ(*store.find("x"), secret("k"));
  store.set("x", text("two"));
  EXPECT_EQ(*store.find("x"), text("two"));

  const ScopeStore before = store;
  EXPECT_FALSE(store.unset("y"));
  EXPECT_FALSE(store.unset("X"));
  EXPECT_EQ(store, before);
  EXPECT_TRUE(store.unset("x"));
  EXPECT_FALSE(store.contains("x"));
  EXPECT_FALSE(store.unset("x"));

  store.set("a", text("1"));
  store.set("b", reference({value::SecretManager::vault, "c", "p", std::nullopt, std::nullopt}));
  store.clear();
  EXPECT_TRUE(store.empty());
  EXPECT_EQ(store.find("a"), nullptr);
}

TEST(ScopeStore, ListsNamesInAscendingByteOrder) {
  ScopeStore store;
  for (const char* name : {"b", "\xc3\xa9", "B", "a b", "", "z", "a", "~"})
    store.set(name, text(name));
  std::vector<std::string> names;
  for (const auto& [name, v] : store) names.push_back(name);
  // Bytes, not letters: capitals before small letters, and the two-byte é after every ASCII byte.
  const std::vector<std::string> expected = {"", "B", "a", "a b", "b", "z", "~", "\xc3\xa9"};
  EXPECT_EQ(names, expected);
}

TEST(Scopes, CopiesAreIndependentValues) {
  Scopes original;
  original.store_mut(Scope::environment).set("x", text("kept"));
  Scopes copy = original;
  copy.store_mut(Scope::environment).set("x", text("changed"));
  copy.store_mut(Scope::globals).set("y", text("new"));
  EXPECT_EQ(original.script_text("x"), "kept");
  EXPECT_EQ(original.store(Scope::globals), nullptr);
  EXPECT_EQ(copy.script_text("x"), "changed");
}

TEST(ScopesSecretKeys, GoLevelByLevelThenNameByName) {
  const value::SecretReference aws{value::SecretManager::aws_secrets_manager, "prod", "db/pass",
                                   "password", std::nullopt};
  Scopes scopes;
  scopes.store_mut(Scope::globals).set("a", reference(aws));
  scopes.store_mut(Scope::collection_variables).set("text", text("{{a}}"));
  scopes.store_mut(Scope::environment).set("z", secret("env/1/a"));
  scopes.store_mut(Scope::environment).set("b", secret("env/1/b"));
  scopes.store_mut(Scope::environment).set("m", text("plain"));
  scopes.store_mut(Scope::iteration_data).set("q", secret("env/1/a"));
  scopes.store_mut(Scope::local_variable).set("zz", secret("local"));

  const std::vector<std::string> expected = {
      "local",
      "env/1/a",  // repeated keys are all listed
      "env/1/b",
      "env/1/a",
      R"(reference:SecretReference { provider: AwsSecretsManager, connection: "prod", path: "db/pass", field: Some("password"), version: None })",
  };
  EXPECT_EQ(scopes.secret_keys(), expected);

  Scopes texts;
  texts.store_mut(Scope::environment).set("a", text("1"));
  texts.store_mut(Scope::globals).set("b", text("{{a}}"));
  EXPECT_TRUE(texts.secret_keys().empty());
}

// Both substitutions over one set of scopes: what is sent and what a script sees.
class Substitution : public ::testing::Test {
 protected:
  void SetUp() override {
    ScopeStore& env = scopes_.store_mut(Scope::environment);
    env.set("host", text("example.com"));
    env.set("base", text("https://{{host}}/v1"));
    env.set("deep", text("[{{base}}]"));
    env.set("unit", text("x"));
    env.set("pair", text("{{unit}}{{unit}}"));
    env.set("missing", text("<{{nope}}>"));
    env.set(" spaced ", text("with spaces"));
    env.set("token", secret("env/1/token"));
    env.set("other", secret("env/1/other"));
    env.set("blank", secret("env/1/blank"));
    env.set("uses_token", text("Bearer {{token}}"));
    scopes_.store_mut(Scope::globals).set("host", text("globals.example"));
    scopes_.store_mut(Scope::globals).set("only_global", text("g"));
    source_.put("env/1/token", "s3cr{{host}}et");
    source_.put("env/1/other", "pw");
    source_.put("env/1/blank", "");
  }

  Scopes scopes_;
  MemorySecretSource source_;
};

TEST_F(Substitution, ExpandsDefinedNamesAndLeavesUndefinedOnesAsWritten) {
  struct Case {
    std::string_view text;
    std::string_view sent;
    std::vector<std::string> secrets;
    std::string_view script;
  };
  const Case cases[] = {
      {"no references", "no references", {}, "no references"},
      {"{{host}}", "example.com", {}, "example.com"},
      {"{{only_global}}", "g", {}, "g"},
      // Nested references are expanded when sending, and left for scripts.
      {"{{base}}/users", "https://example.com/v1/users", {}, "https://{{host}}/v1/users"},
      {"{{deep}}", "[https://example.com/v1]", {}, "[{{base}}]"},
      // A name expanded twice side by side is no cycle.
      {"{{pair}}", "xx", {}, "{{unit}}{{unit}}"},
      {"{{pair}}-{{pair}}", "xx-xx", {}, "{{unit}}{{unit}}-{{unit}}{{unit}}"},
      // Undefined names stay exactly as written, at the top and inside a value.
      {"{{nope}}", "{{nope}}", {}, "{{nope}}"},
      {"a {{nope}} b {{host}}", "a {{nope}} b example.com", {}, "a {{nope}} b example.com"},
      {"{{missing}}", "<{{nope}}>", {}, "<{{nope}}>"},
      {"{{HOST}}", "{{HOST}}", {}, "{{HOST}}"},
      // Blanks belong to the name.
      {"{{ spaced }}", "with spaces", {}, "with spaces"},
      {"{{spaced}}", "{{spaced}}", {}, "{{spaced}}"},
      {"{{ host }}", "{{ host }}", {}, "{{ host }}"},
      {"{{}}", "{{}}", {}, "{{}}"},
      {"{{{host}}}", "{example.com}", {}, "{example.com}"},
      // A secret value goes in verbatim, unscanned, and is listed once in the order of first use;
      // scripts see its reference.
      {"{{token}}", "s3cr{{host}}et", {"s3cr{{host}}et"}, "{{token}}"},
      {"{{token}}/{{other}}/{{token}}/{{token}}",
       "s3cr{{host}}et/pw/s3cr{{host}}et/s3cr{{host}}et",
       {"s3cr{{host}}et", "pw"},
       "{{token}}/{{other}}/{{token}}/{{token}}"},
      {"{{uses_token}}", "Bearer s3cr{{host}}et", {"s3cr{{host}}et"}, "Bearer {{token}}"},
      // An empty value is a value: nothing is inserted and nothing fails.
      {"[{{blank}}]", "[]", {""}, "[{{blank}}]"},
  };
  for (const Case& c : cases) {
    std::uint64_t remaining = kExpansionLimit;
    const auto sent = scopes_.substitute_within(c.text, source_, remaining);
    ASSERT_TRUE(sent) << c.text << ": " << sent.error().message();
    EXPECT_EQ(sent->text, c.sent) << c.text;
    EXPECT_EQ(sent->secrets, c.secrets) << c.text;
    EXPECT_EQ(api_script::context::substitute(c.text, scopes_), c.script) << c.text;
  }
}

TEST(ScriptSubstitution, UsesTheLookupOnceAndNeverRescans) {
  const api_script::context::Lookup lookup =
      [](std::string_view name) -> std::optional<std::string_view> {
    if (name == "a") return "{{a}}!";
    if (name == "empty") return "";
    return std::nullopt;
  };
  struct Case {
    std::string_view text;
    std::string_view result;
  };
  const Case cases[] = {
      {"{{a}}", "{{a}}!"},
      {"{{a}}{{b}}{{a}}", "{{a}}!{{b}}{{a}}!"},
      {"<{{empty}}>", "<>"},
      {"{{a", "{{a"},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(api_script::context::substitute(c.text, lookup), c.result) << c.text;
  }
}

TEST(SendingSubstitution, FailsOnACycleNamingItsChain) {
  struct Var {
    Scope scope;
    std::string name;
    std::string value;
  };
  struct Case {
    std::vector<Var> vars;
    std::string_view text;
    std::string_view chain;
  };
  const Scope env = Scope::environment;
  const Case cases[] = {
      {{{env, "a", "{{b}}"}, {env, "b", "{{a}}"}}, "{{a}}", "a -> b -> a"},
      {{{env, "a", "{{b}}"}, {env, "b", "{{a}}"}}, "x {{b}}", "b -> a -> b"},
      {{{env, "a", "x{{a}}"}}, "{{a}}", "a -> a"},
      {{{env, "a.b c", "{{a.b c}}"}}, "{{a.b c}}", "a.b c -> a.b c"},
      // The chain starts where the cycle does, not at the caller's reference.
      {{{env, "start", "{{a}}"}, {env, "a", "{{b}}"}, {env, "b", "{{c}}"}, {env, "c", "{{b}}"}},
       "pre {{start}}",
       "b -> c -> b"},
      // Across levels, after a sibling that expanded fine.
      {{{Scope::local_variable, "a", "{{ok}}{{b}}"},
        {Scope::globals, "ok", "fine"},
        {Scope::globals, "b", "{{a}}"}},
       "{{a}}",
       "a -> b -> a"},
      // A value already expanded once in this call must not hide a cycle met through it later.
      {{{env, "x", "{{y}}{{z}}"}, {env, "y", "ok"}, {env, "z", "{{y}}{{x}}"}},
       "{{x}}",
       "x -> z -> x"},
  };
  for (const Case& c : cases) {
    Scopes scopes;
    for (const Var& v : c.vars) scopes.store_mut(v.scope).set(v.name, text(v.value));
    MemorySecretSource source;
    std::uint64_t remaining = kExpansionLimit;
    const auto result = scopes.substitute_within(c.text, source, remaining);
    ASSERT_FALSE(result) << c.text << " gave " << result->text;
    const auto* cycle = result.error().get_if<error::VariableCycle>();
    ASSERT_NE(cycle, nullptr) << result.error().message();
    EXPECT_EQ(cycle->chain, c.chain) << c.text;
    EXPECT_EQ(result.error().message(), "variable reference cycle: " + std::string(c.chain));
  }
}

TEST(SendingSubstitution, CountsOnlyBytesThatComeFromVariables) {
  Scopes scopes;
  ScopeStore& env = scopes.store_mut(Scope::environment);
  env.set("abc", text("abc"));
  env.set("five", text("12345"));
  env.set("wrap", text("x{{five}}y"));
  env.set("miss", text("{{nope}}"));
  env.set("twice", text("{{abc}}{{abc}}"));
  env.set("s", secret("k"));
  env.set("hides_s", text("{{s}}"));
  MemorySecretSource source;
  source.put("k", "topsecret");

  struct Case {
    std::string_view text;
    std::uint64_t start;
    std::string outcome;
    std::uint64_t left;  // only checked on success
  };
  const Case cases[] = {
      // The caller's own text, undefined references in it included, costs nothing.
      {"the caller's text", 0, "the caller's text", 0},
      {"{{nope}} stays", 0, "{{nope}} stays", 0},
      {"{{abc}}", 3, "abc", 0},
      {"{{abc}}", 4, "abc", 1},
      {"{{abc}}", 2, too_large("abc"), 0},
      {"{{wrap}}", 7, "x12345y", 0},
      // The failure names the variable whose own bytes overflow.
      {"{{wrap}}", 6, too_large("wrap"), 0},
      {"{{wrap}}", 5, too_large("five"), 0},
      // An undefined reference inside a value counts as the bytes it stays.
      {"{{miss}}", 8, "{{nope}}", 0},
      {"{{miss}}", 7, too_large("miss"), 0},
      // A secret's bytes count wherever it is inserted, and it is the one named.
      {"{{s}}", 9, "topsecret", 0},
      {"{{s}}", 8, too_large("s"), 0},
      {"{{hides_s}}", 8, too_large("s"), 0},
      {"{{twice}}", 6, "abcabc", 0},
      {"{{twice}}", 5, too_large("abc"), 0},
      {"{{abc}}{{abc}}", 5, too_large("abc"), 0},
  };
  for (const Case& c : cases) {
    std::uint64_t remaining = c.start;
    const auto result = scopes.substitute_within(c.text, source, remaining);
    EXPECT_EQ(shown(result), c.outcome) << c.text << " with " << c.start;
    if (result) {
      EXPECT_EQ(remaining, c.left) << c.text << " with " << c.start;
    }
  }

  // One counter handed to several calls limits their sum.
  std::uint64_t shared = 5;
  EXPECT_EQ(shown(scopes.substitute_within("{{abc}}", source, shared)), "abc");
  EXPECT_EQ(shared, 2u);
  EXPECT_EQ(shown(scopes.substitute_within("{{abc}}", source, shared)), too_large("abc"));
}

TEST(SendingSubstitution, RefusesAValueOverTheLimitButNotTheCallersOwnBytes) {
  std::string big(kExpansionLimit + 1, 'a');
  Scopes scopes;
  scopes.store_mut(Scope::environment).set("big", text(big));
  MemorySecretSource source;

  std::uint64_t remaining = kExpansionLimit;
  const auto refused = scopes.substitute_within("{{big}}", source, remaining);
  ASSERT_FALSE(refused);
  const auto* large = refused.error().get_if<error::VariableTooLarge>();
  ASSERT_NE(large, nullptr) << refused.error().message();
  EXPECT_EQ(large->name, "big");
  EXPECT_EQ(large->limit, 268435456u);

  remaining = kExpansionLimit;
  const auto direct = scopes.substitute_within(big, source, remaining);
  ASSERT_TRUE(direct) << direct.error().message();
  EXPECT_EQ(direct->text.size(), big.size());
  EXPECT_EQ(remaining, kExpansionLimit);
}

// Values that each refer twice to the one below double the work at every step; the walk must
// stay proportional to what it produces, whether that is nothing or more than the limit.
TEST(SendingSubstitution, RepeatedReferencesDownALongChainFinish) {
  struct Case {
    std::string bottom;
    std::string outcome;
  };
  const Case cases[] = {
      {"", ""},
      {"x", too_large("v0")},
  };
  constexpr int kDepth = 64;
  for (const Case& c : cases) {
    Scopes scopes;
    ScopeStore& env = scopes.store_mut(Scope::environment);
    env.set("v0", text(c.bottom));
    for (int i = 1; i <= kDepth; ++i) {
      const std::string below = "{{v" + std::to_string(i - 1) + "}}";
      env.set("v" + std::to_string(i), text(below + below));
    }
    MemorySecretSource source;
    std::uint64_t remaining = kExpansionLimit;
    const auto result =
        scopes.substitute_within("{{v" + std::to_string(kDepth) + "}}", source, remaining);
    EXPECT_EQ(shown(result), c.outcome) << '"' << c.bottom << '"';
  }
}

// Nesting depth is bounded only by the number of variables, which documents control.
TEST(SendingSubstitution, DeepChainsExpandAndTheirCyclesAreFound) {
  constexpr int kDepth = 200000;
  Scopes scopes;
  ScopeStore& env = scopes.store_mut(Scope::environment);
  for (int i = 0; i < kDepth; ++i) {
    env.set("v" + std::to_string(i), text("{{v" + std::to_string(i + 1) + "}}"));
  }
  env.set("v" + std::to_string(kDepth), text("end"));
  MemorySecretSource source;
  std::uint64_t remaining = kExpansionLimit;
  EXPECT_EQ(shown(scopes.substitute_within("{{v0}}", source, remaining)), "end");

  env.set("v" + std::to_string(kDepth), text("{{v0}}"));
  remaining = kExpansionLimit;
  const auto result = scopes.substitute_within("{{v0}}", source, remaining);
  ASSERT_FALSE(result);
  const auto* cycle = result.error().get_if<error::VariableCycle>();
  ASSERT_NE(cycle, nullptr) << result.error().message();
  EXPECT_TRUE(cycle->chain.starts_with("v0 -> v1 -> v2 -> ")) << cycle->chain.substr(0, 40);
  EXPECT_TRUE(cycle->chain.ends_with(" -> v" + std::to_string(kDepth) + " -> v0"));
}

TEST(SendingSubstitution, FailsWhenASecretIsNotAvailable) {
  const value::SecretReference fetched{value::SecretManager::vault, "main", "kv/app", "token",
                                       std::nullopt};
  value::SecretReference other_field = fetched;
  other_field.field = "password";

  struct Case {
    std::string_view what;
    VariableValue value;
    std::string_view text;
    std::string outcome;
  };
  const Case cases[] = {
      {"a key the source does not hold", secret("env/1/missing"), "{{s}}", unavailable("s")},
      {"a key whose read fails", secret("env/1/broken"), "{{s}}", unavailable("s")},
      {"a secret inside another value", secret("env/1/missing"), "{{outer}}", unavailable("s")},
      {"a reference never fetched", reference(other_field), "{{s}}", unavailable("s")},
      {"the available ones", secret("env/1/ok"), "{{outer}}", "<ok>"},
  };
  for (const Case& c : cases) {
    Scopes scopes;
    scopes.store_mut(Scope::environment).set("s", c.value);
    scopes.store_mut(Scope::globals).set("outer", text("<{{s}}>"));
    MemorySecretSource source;
    source.put("env/1/ok", "ok");
    source.put(value::reference_key(fetched), "fetched");
    source.fail("env/1/broken", error::Storage{"the keychain is locked"});
    std::uint64_t remaining = kExpansionLimit;
    const auto result = scopes.substitute_within(c.text, source, remaining);
    EXPECT_EQ(shown(result), c.outcome) << c.what;
    if (!result) {
      EXPECT_NE(result.error().get_if<error::VariableUnavailable>(), nullptr) << c.what;
    }
  }

  // A source that refuses every key, as a locked store does.
  Scopes scopes;
  scopes.store_mut(Scope::environment).set("s", secret("env/1/ok"));
  MemorySecretSource locked;
  locked.put("env/1/ok", "ok");
  locked.fail_every_key(error::Storage{"locked"});
  std::uint64_t remaining = kExpansionLimit;
  EXPECT_EQ(shown(scopes.substitute_within("a {{s}}", locked, remaining)), unavailable("s"));
}

// Values fetched in advance from secret managers are found under the key that names the
// reference, built by anyone who knows its fixed form.
TEST(SendingSubstitution, ReadsSecretManagerValuesUnderTheReferenceKey) {
  const value::SecretReference vault{value::SecretManager::vault, "main", "kv/app", "token",
                                     std::nullopt};
  const value::SecretReference google{value::SecretManager::google_secret_manager, "gcp \"eu\"",
                                      "projects/p/secrets/s", std::nullopt, "7"};
  const std::string vault_key =
      R"(reference:SecretReference { provider: Vault, connection: "main", path: "kv/app", field: Some("token"), version: None })";
  const std::string google_key =
      R"(reference:SecretReference { provider: GoogleSecretManager, connection: "gcp \"eu\"", path: "projects/p/secrets/s", field: None, version: Some("7") })";

  Scopes scopes;
  scopes.store_mut(Scope::environment).set("api", reference(vault));
  scopes.store_mut(Scope::collection_variables).set("db", reference(google));
  MemorySecretSource source;
  source.put(vault_key, "vault-token");
  source.put(google_key, "db-pass");

  EXPECT_EQ(scopes.secret_keys(), (std::vector<std::string>{vault_key, google_key}));
  std::uint64_t remaining = kExpansionLimit;
  const auto sent = scopes.substitute_within("{{api}}:{{db}}", source, remaining);
  ASSERT_TRUE(sent) << sent.error().message();
  EXPECT_EQ(sent->text, "vault-token:db-pass");
  EXPECT_EQ(sent->secrets, (std::vector<std::string>{"vault-token", "db-pass"}));
  // Both fetched values count; the caller's colon does not.
  EXPECT_EQ(remaining, kExpansionLimit - 18);
  EXPECT_EQ(api_script::context::substitute("{{api}}:{{db}}", scopes), "{{api}}:{{db}}");
}

}  // namespace
