/*
 * Checks the linter for OpenAPI documents and the text that configures it. The configuration tests
 * turn YAML into a rule set or an error message and compare the exact wording. The lint tests read
 * a document, run a rule set over it and compare rule, severity, pointer and message, so they also
 * fix the order of the findings. The last ones cover the operationId style, the reading of path
 * placeholders and rule sets that hold only some rules.
 */
#include <gtest/gtest.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "api_openapi/lint.hpp"
#include "support.hpp"

namespace {

using api_openapi::lint::Finding;
using api_openapi::lint::RuleSet;
using api_openapi::lint::Severity;

using api_openapi::testing::read;

// Returns "read" for a configuration that was accepted, so accepted and refused texts fit into the
// same table of expected strings.
std::string config_error(std::string_view text) {
  auto set = RuleSet::from_config(text);
  return set ? std::string("read") : set.error().message();
}

TEST(LintConfiguration, ReadsTheTexts) {
  // The error message for an unknown rule lists the names in this order, so a new or renamed rule
  // has to be entered here too.
  const std::string all =
      "unresolved-reference, path-parameter-not-declared, operation-id-required, "
      "operation-id-duplicate, operation-id-style, tag-required, summary-required, "
      "response-description-required, response-schema-required, no-servers, server-not-https, "
      "unused-component, deprecated-operation";
  // Longer than the 64 characters an error message repeats from a rule name. The rest is cut and
  // replaced by an ellipsis.
  const std::string seventy(70, 'k');
  struct Case {
    std::string text;
    std::string message;
  } const cases[] = {
      {"{}", "read"},
      {"version: \"1\"", "read"},
      {"version: 1", "the rule configuration's version is the rule set number 1, quoted"},
      {"version: \"2\"", "the rule configuration is for rule set 2, and this build knows set 1"},
      {"[1]", "the rule configuration is a mapping of rule names to severities"},
      {"rules: [a]", "the rule configuration's rules map rule names to off, info, warning or error"},
      {"rules: {tag-required: \" Warn \"}",
       "\"tag-required\" is set to \" Warn \"; a rule is off, info, warning or error"},
      {"rules: {tag-required: \" warn \"}", "read"},
      {"rules: {Tag-Required: warn}", "there is no \"Tag-Required\" rule; the rules are " + all},
      {"rules: {" + seventy + ": off}",
       "there is no \"" + std::string(64, 'k') + "\u2026\" rule; the rules are " + all},
      {"rules: {tag-required: true}",
       "\"tag-required\" is not set to a severity; a rule is off, info, warning or error"},
      {"rules: {zz: off, aa: 1}", "there is no \"aa\" rule; the rules are " + all},
      {"rules: [unclosed", "the rule configuration is not valid: "},
  };
  for (const auto& c : cases) {
    const std::string got = config_error(c.text);
    // An expected text that ends in a colon and a space is only the beginning of the message. What
    // follows comes from the YAML parser, and its wording is not fixed here.
    if (c.message.ends_with(": ")) {
      EXPECT_TRUE(got.starts_with(c.message)) << c.text << " -> " << got;
    } else {
      EXPECT_EQ(got, c.message) << c.text;
    }
  }
}

TEST(LintConfiguration, TurnsRulesOffAndOverridesSeverities) {
  const auto set = RuleSet::from_config("rules: {unused-component: off, operation-id-style: error}");
  ASSERT_TRUE(set);
  // Of the 13 rules one is switched off, which leaves 12. The others keep their order:
  // operation-id-style stays at index 4, and deprecated-operation moves up from 12 to 11.
  ASSERT_EQ(set->enabled.size(), 12u);
  EXPECT_EQ(set->enabled[4], "operation-id-style");
  EXPECT_EQ(set->enabled[11], "deprecated-operation");
  // A rule that is off leaves the enabled list and is not stored as an override, so only the
  // changed severity is counted. Rules without an override keep their built-in severity.
  ASSERT_EQ(set->overrides.size(), 1u);
  EXPECT_EQ(set->severity("operation-id-style"), Severity::Error);
  EXPECT_EQ(set->severity("tag-required"), Severity::Warning);
}

// With no operations and no components, the missing server is all that is left to report. The
// pointer names the place where servers would stand, although the document has no such key.
TEST(Lint, EmptyDocumentGivesOnlyNoServers) {
  const auto findings = api_openapi::lint::lint(read(R"({"openapi":"3.0.3","paths":{}})"), RuleSet::defaults());
  ASSERT_EQ(findings.size(), 1u);
  EXPECT_EQ(findings[0].rule, "no-servers");
  EXPECT_EQ(findings[0].pointer, "/servers");
  EXPECT_EQ(findings[0].severity, Severity::Warning);
  EXPECT_EQ(findings[0].message, "the document names no server, so every request needs a base URL by hand");
}

// Puts a finding on one line, so a failed comparison shows rule, severity, place and message
// together.
std::vector<std::string> finding_lines(const std::vector<Finding>& findings) {
  std::vector<std::string> out;
  for (const auto& f : findings) {
    out.push_back(std::string(f.rule) + "|" + std::string(api_openapi::lint::to_string(f.severity)) + "|" +
                  f.pointer + "|" + f.message);
  }
  return out;
}

// Findings about the document as a whole come first: references, servers, unused components and
// repeated operationIds. Then the operations follow one by one, with the findings for each kept
// together.
TEST(Lint, RunsEveryRuleInItsOrder) {
  const auto doc = read(R"({"openapi":"3.0.3",
    "servers":[{"url":"https://a"},{"url":"http://10.0.0.1/x"},{"url":"http://localhost:8080"},{"url":"/rel"}],
    "security":[{"top":[]}],
    "paths":{
      "x":"string",
      "/p":{"$ref":"#/nowhere"},
      "/pets/{id}/{other}":{"get":{"operationId":"list","tags":["t"],"summary":"s","parameters":[{"name":"id","in":"query"}],
        "responses":{"200":{"content":{"application/xml":{},"application/vnd.api+json":{}}}}}},
      "/z":{"post":{"operationId":"list","deprecated":true,"security":[{"op":[]}],
        "requestBody":{"$ref":"other.yaml#/Body"},"responses":{"200":{"description":"d","content":{"application/json":{"schema":{"$ref":"#/components/schemas/Used"}}}}}},
        "put":{"operationId":"ListPets","summary":"s","tags":["t"],"responses":{"2XX":{"$ref":""}}}}},
    "components":{"schemas":{"Used":{"type":"object"},"Lone":{"$ref":"#/components/schemas/Inner"},"Inner":{},"a/b":{}},
      "securitySchemes":{"top":{},"op":{},"none":{}},"refs":{"x":{"$ref":"#/components/schemas/a~1b"}}}})");
  const auto got = finding_lines(api_openapi::lint::lint(doc, RuleSet::defaults()));
  // The operationId list is reported at its second use, under /z, not at the first. The
  // placeholder {id} gives no finding because a parameter has that name, although it is declared
  // in the query.
  const std::vector<std::string> want = {
      "unresolved-reference|error||paths/x is not an object",
      "unresolved-reference|error|/paths/~1p|the reference #/nowhere could not be resolved",
      "unresolved-reference|error|/paths/~1z/post/requestBody|the reference other.yaml#/Body names another document, which is not read here",
      "unresolved-reference|error|/paths/~1z/put/responses/2XX|the reference  names another document, which is not read here",
      "server-not-https|warning|/servers/1/url|the server http://10.0.0.1/x is not https, so its credentials cross the network in the clear",
      "unused-component|info|/components/refs/x|nothing in the document uses refs x",
      "unused-component|info|/components/schemas/Lone|nothing in the document uses schemas Lone",
      "unused-component|info|/components/securitySchemes/none|nothing in the document uses securitySchemes none",
      "operation-id-duplicate|error|/paths/~1z/post/operationId|list is the operationId of more than one operation",
      "response-description-required|warning|/paths/~1pets~1{id}~1{other}/get/responses/200|the 200 response has no description",
      "response-schema-required|warning|/paths/~1pets~1{id}~1{other}/get/responses/200/content/application~1vnd.api+json|the 200 response sends application/vnd.api+json with no schema to check it against",
      "path-parameter-not-declared|error|/paths/~1pets~1{id}~1{other}|the path names {other} but no parameter declares it",
      "tag-required|warning|/paths/~1z/post|/z has no tag, so it lands in the general folder",
      "summary-required|info|/paths/~1z/post|/z has no summary",
      "deprecated-operation|info|/paths/~1z/post|/z is marked deprecated",
      "operation-id-style|info|/paths/~1z/put/operationId|the operationId ListPets is not lowerCamelCase, which is what a generated client makes a method name of",
      "response-description-required|warning|/paths/~1z/put/responses/2XX|the 2XX response has no description",
  };
  EXPECT_EQ(got, want);
}

TEST(Lint, StyleAndPlaceholders) {
  struct Case {
    std::string_view id;
    bool passes;
  } const cases[] = {{"listPets", true}, {"listPets2", true}, {"ListPets", false},
                     {"list_pets", false}, {"list-pets", false}, {"", false}};
  for (const auto& c : cases) {
    // Doubled braces are literal braces for fmt, and the single pair receives the id. Server,
    // summary and tag are filled in, so that a finding can only come from the operationId.
    const auto doc = read(fmt::format(R"({{"openapi":"3.0.3","servers":[{{"url":"https://a"}}],"paths":{{"/a":{{"get":{{"operationId":"{}","summary":"s","tags":["t"]}}}}}}}})", c.id));
    EXPECT_EQ(api_openapi::lint::lint(doc, RuleSet::defaults()).empty(), c.passes) << c.id;
  }
  EXPECT_EQ(api_openapi::lint::placeholders("/a/{x}/{y}"), (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(api_openapi::lint::placeholders("/a/{}"), (std::vector<std::string>{""}));
  // A name runs from the first opening brace to the next closing one, so the second brace becomes
  // part of it and gives "{b". The unclosed {c is ignored.
  EXPECT_EQ(api_openapi::lint::placeholders("/a/{{b}/{c"), (std::vector<std::string>{"{b"}));
}

TEST(Lint, OnlyEnabledRulesRun) {
  // Without servers, operationIds and summaries, this document would set off several other rules.
  // Two findings, one per operation, show that the rest did not run.
  const auto doc = read(R"({"openapi":"3.0.3","paths":{"/a":{"get":{}},"/b":{"get":{}}}})");
  RuleSet only;
  only.enabled = {"tag-required"};
  const auto findings = api_openapi::lint::lint(doc, only);
  ASSERT_EQ(findings.size(), 2u);
  EXPECT_EQ(findings[1].pointer, "/paths/~1b/get");
  // A rule set made without defaults() has no rules enabled and therefore reports nothing, even
  // for this document.
  EXPECT_TRUE(api_openapi::lint::lint(doc, RuleSet{}).empty());
}

}  // namespace
