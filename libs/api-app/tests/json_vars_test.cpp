// The named entry points for variable values, secret references and secret managers: the word and
// member matchers, the readers of each input kind and of a variant's members alone, and the
// writers in text and value-tree form.

#include "api_app/json_vars.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "api_app/json.hpp"
#include "api_core/json/document.hpp"

namespace api_app::json {
namespace QUENLADE_FILE_ID {

namespace engine = api_core::json;

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

nlohmann::json value_of(std::string_view text) {
  return engine::parse_value(text).value();
}
Content content_of(std::string_view text) {
  return engine::parse_content(text).value();
}

std::string shown(const Result<VariableValueKind>& r) {
  if (!r) return r.error().message();
  return std::string(api_core::vars::value::word(*r));
}
std::string shown(const Result<SecretManager>& r) {
  if (!r) return r.error().message();
  return std::string(api_core::vars::value::word(*r));
}
std::string shown(const Result<VariableValue>& r) {
  if (!r) return r.error().message();
  return write_variable_value(*r);
}
std::string shown(const Result<SecretReference>& r) {
  if (!r) return r.error().message();
  return engine::compact(write_secret_reference_to_value(*r));
}

constexpr std::string_view kKinds = "expected one of `text`, `secret`, `reference`";
constexpr std::string_view kManagers =
    "expected one of `vault`, `aws_secrets_manager`, `azure_key_vault`, `google_secret_manager`";

std::string unknown(std::string_view word, std::string_view expected) {
  return "unknown variant `" + std::string(word) + "`, " + std::string(expected);
}

TEST(VariableValueVariant, MatchesTheKindFromEachInputKind) {
  struct Case {
    std::string_view input;  // a JSON text, or the bare word for the bytes matcher
    std::string bytes;       // bare word
    std::string text;
    std::string value;
    std::string content;
  };
  const Case cases[] = {
      {R"("text")", "text", "text", "text", "text"},
      {R"("reference")", "reference", "reference", "reference", "reference"},
      {R"("Secret")", unknown("Secret", kKinds), unknown("Secret", kKinds) + " at line 1 column 8",
       unknown("Secret", kKinds), unknown("Secret", kKinds)},
      {"1", unknown("1", kKinds),
       "invalid type: integer `1`, expected variant identifier at line 1 column 1",
       "invalid type: integer `1`, expected variant identifier", "secret"},
      {"7", unknown("7", kKinds),
       "invalid type: integer `7`, expected variant identifier at line 1 column 1",
       "invalid type: integer `7`, expected variant identifier",
       "invalid value: integer `7`, expected variant index 0 <= i < 3"},
      {R"({"text":null})", unknown(R"({"text":null})", kKinds),
       "invalid type: map, expected variant identifier at line 1 column 0",
       "invalid type: map, expected variant identifier",
       "invalid type: map, expected variant identifier"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    // The bytes matcher takes the word without its quotes.
    std::string_view word = c.input;
    if (word.size() >= 2 && word.front() == '"') word = word.substr(1, word.size() - 2);
    EXPECT_EQ(shown(variable_value_variant_from_bytes(bytes_of(word))), c.bytes);
    EXPECT_EQ(shown(variable_value_variant_from_str(c.input)), c.text);
    EXPECT_EQ(shown(variable_value_variant_from_value(value_of(c.input))), c.value);
    EXPECT_EQ(shown(variable_value_variant_from_content(content_of(c.input))), c.content);
  }
  // Bytes that are not UTF-8 match nothing and are quoted with U+FFFD.
  EXPECT_EQ(shown(variable_value_variant_from_bytes(bytes_of("te\xffxt"))),
            unknown("te\xef\xbf\xbdxt", kKinds));
}

TEST(SecretManagerVariant, MatchesBareWordsAndReadsTheWordForms) {
  for (const std::string_view word : api_core::vars::value::secret_manager_words()) {
    EXPECT_EQ(shown(secret_manager_variant_from_str(word)), word);
    EXPECT_EQ(shown(secret_manager_variant_from_bytes(bytes_of(word))), word);
  }
  EXPECT_EQ(shown(secret_manager_variant_from_str("Vault")), unknown("Vault", kManagers));
  EXPECT_EQ(shown(secret_manager_variant_from_bytes(bytes_of("\xc3"))),
            unknown("\xef\xbf\xbd", kManagers));

  struct Case {
    std::string_view input;
    std::string value;
    std::string content;
  };
  const Case cases[] = {
      {R"("vault")", "vault", "vault"},
      {R"({"google_secret_manager":null})", "google_secret_manager", "google_secret_manager"},
      {R"({"aws_secrets_manager":{}})", "invalid type: map, expected unit", "aws_secrets_manager"},
      {"2", "invalid type: integer `2`, expected string or map", "azure_key_vault"},
      {"4", "invalid type: integer `4`, expected string or map",
       "invalid value: integer `4`, expected variant index 0 <= i < 4"},
      {R"("Vault")", unknown("Vault", kManagers), unknown("Vault", kManagers)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(shown(secret_manager_variant_from_value(value_of(c.input))), c.value);
    EXPECT_EQ(shown(read_secret_manager_from_value(value_of(c.input))), c.value);
    EXPECT_EQ(shown(secret_manager_variant_from_content(content_of(c.input))), c.content);
    EXPECT_EQ(shown(read_secret_manager_from_content(content_of(c.input))), c.content);
  }
}

TEST(SecretReferenceField, IndexesTheFiveMembersAndMarksOthersIgnored) {
  struct Case {
    std::string_view name;
    std::size_t index;
  };
  const Case cases[] = {
      {"provider", 0},
      {"connection", 1},
      {"path", 2},
      {"field", 3},
      {"version", 4},
      {"Provider", kSecretReferenceFieldIgnored},
      {"kind", kSecretReferenceFieldIgnored},
      {"", kSecretReferenceFieldIgnored},
      {"\xff", kSecretReferenceFieldIgnored},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(secret_reference_field_from_str(c.name), c.index) << c.name;
    EXPECT_EQ(secret_reference_field_from_bytes(bytes_of(c.name)), c.index) << c.name;
  }
}

TEST(VariableValueReaders, AgreeAcrossInputKindsAndKeepTheTextReadersPlace) {
  const std::string reference_written =
      R"({"kind":"reference","reference":{"provider":"azure_key_vault","connection":"c","path":"p","field":null,"version":null}})";
  struct Case {
    std::string_view input;
    std::string text;
    std::string tree;  // the value tree and buffered content
  };
  const Case cases[] = {
      {R"({"value":"x","kind":"text"})", R"({"kind":"text","value":"x"})",
       R"({"kind":"text","value":"x"})"},
      {R"({"kind":"secret","key":"k","value":"skipped"})", R"({"kind":"secret","key":"k"})",
       R"({"kind":"secret","key":"k"})"},
      {R"({"kind":"reference","reference":{"provider":2,"connection":"c","path":"p"}})",
       reference_written, reference_written},
      {R"({"kind":"secret"})", "missing field `key` at line 1 column 17", "missing field `key`"},
      {R"({"kind":"Text","value":"x"})", unknown("Text", kKinds) + " at line 1 column 14",
       unknown("Text", kKinds)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(shown(read_variable_value_from_str(c.input)), c.text);
    EXPECT_EQ(shown(read_variable_value_from_value(value_of(c.input))), c.tree);
    EXPECT_EQ(shown(read_variable_value_from_content(content_of(c.input))), c.tree);
  }
}

TEST(VariableValueVariantReaders, ReadOneKindsMembersFromBufferedContent) {
  using Reader = Result<VariableValue> (*)(const Content&);
  struct Case {
    Reader read;
    std::string_view members;
    std::string shown;
  };
  const Case cases[] = {
      {read_text_variable_value_variant, R"({"value":"x","kind":"ignored"})",
       R"({"kind":"text","value":"x"})"},
      {read_text_variable_value_variant, R"(["x"])", R"({"kind":"text","value":"x"})"},
      {read_text_variable_value_variant, "{}", "missing field `value`"},
      {read_text_variable_value_variant, "[]",
       "invalid length 0, expected struct variant VariableValue::Text with 1 element"},
      {read_secret_variable_value_variant, R"({"key":"env/a/b"})",
       R"({"kind":"secret","key":"env/a/b"})"},
      {read_secret_variable_value_variant, R"({"key":"a","key":"b"})", "duplicate field `key`"},
      {read_secret_variable_value_variant, "null",
       "invalid type: null, expected struct variant VariableValue::Secret"},
      {read_reference_variable_value_variant,
       R"({"reference":{"provider":"vault","connection":"c","path":"p","field":"f"}})",
       R"({"kind":"reference","reference":{"provider":"vault","connection":"c","path":"p","field":"f","version":null}})"},
      {read_reference_variable_value_variant, R"({"reference":{"provider":"vault","path":"p"}})",
       "missing field `connection`"},
      {read_reference_variable_value_variant, R"([["vault","c"]])",
       "invalid length 2, expected struct SecretReference with 5 elements"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shown(c.read(content_of(c.members))), c.shown) << c.members;
  }
}

TEST(SecretReferenceReaders, ReadObjectAndArrayForms) {
  struct Case {
    std::string_view input;
    std::string value;
    std::string content;
  };
  const std::string minimal =
      R"({"connection":"c","field":null,"path":"p","provider":"vault","version":null})";
  const Case cases[] = {
      {R"(["vault","c","p"])", minimal, minimal},
      {R"({"provider":"vault","connection":"c","path":"p","field":null})", minimal, minimal},
      {R"(["vault","c"])", "invalid length 2, expected struct SecretReference with 5 elements",
       "invalid length 2, expected struct SecretReference with 5 elements"},
      {R"({"provider":0,"connection":"c","path":"p"})",
       "invalid type: integer `0`, expected string or map", minimal},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(shown(read_secret_reference_from_value(value_of(c.input))), c.value);
    EXPECT_EQ(shown(read_secret_reference_from_content(content_of(c.input))), c.content);
  }
}

TEST(VariableValueWriters, WriteTheTagFirstInTextAndNameOrderInValueTrees) {
  const SecretReference reference{SecretManager::aws_secrets_manager, "prod", "db", std::nullopt,
                                  "v2"};
  const VariableValue value = VariableValue::Reference{reference};
  EXPECT_EQ(
      write_variable_value(value),
      R"({"kind":"reference","reference":{"provider":"aws_secrets_manager","connection":"prod","path":"db","field":null,"version":"v2"}})");
  EXPECT_EQ(
      engine::compact(write_variable_value_to_value(value)),
      R"({"kind":"reference","reference":{"connection":"prod","field":null,"path":"db","provider":"aws_secrets_manager","version":"v2"}})");
  EXPECT_EQ(
      engine::compact(write_secret_reference_to_value(reference)),
      R"({"connection":"prod","field":null,"path":"db","provider":"aws_secrets_manager","version":"v2"})");
  EXPECT_EQ(engine::compact(write_variable_value_to_value(VariableValue::Secret{"k"})),
            R"({"key":"k","kind":"secret"})");

  // Into an open array, as the writers of variable lists call it.
  std::string out;
  engine::TextWriter w(out, false);
  w.begin_array();
  w.string("name");
  write_variable_value(w, VariableValue::Text{"x"});
  w.end_array();
  EXPECT_EQ(out, R"(["name",{"kind":"text","value":"x"}])");
}

// --- variable pairs ------------------------------------------------------------------------

TEST(VariablePairs, ReadAsPairsInOrderFromValuesAndContent) {
  const auto shown_pairs = [](const Result<VariablePairs>& r) {
    if (!r) return r.error().message();
    std::string out;
    engine::TextWriter w(out, false);
    w.begin_object();
    compact_variables_entry(w, *r);
    w.end_object();
    return out;
  };
  struct Case {
    std::string_view input;
    std::string value;
    std::string content{};  // empty: as the value
  };
  const Case cases[] = {
      {R"([["b",{"kind":"text","value":"2"}],["a",{"value":"1","kind":"text"}]])",
       R"({"variables":[["b",{"kind":"text","value":"2"}],["a",{"kind":"text","value":"1"}]]})"},
      {"[]", R"({"variables":[]})"},
      {R"([["k",{"kind":"reference","reference":["vault","c","p"]}]])",
       R"({"variables":[["k",{"kind":"reference","reference":{"provider":"vault","connection":"c","path":"p","field":null,"version":null}}]]})"},
      {R"({"a":{"kind":"text","value":"1"}})", "invalid type: map, expected a sequence"},
      {R"([{"name":"a"}])", "invalid type: map, expected a tuple of size 2"},
      {R"([["a"]])", "invalid length 1, expected a tuple of size 2"},
      {R"([["a",{"kind":"text","value":"1"},true]])",
       "invalid length 3, expected fewer elements in array",
       "invalid length 3, expected 2 elements in sequence"},
      {R"([[1,{"kind":"text","value":"1"}]])", "invalid type: integer `1`, expected a string"},
      {R"([["a","1"]])",
       R"(invalid type: string "1", expected internally tagged enum VariableValue)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(shown_pairs(read_variable_pairs_from_value(value_of(c.input))), c.value);
    EXPECT_EQ(shown_pairs(read_variable_pairs_from_content(content_of(c.input))),
              c.content.empty() ? c.value : c.content);
  }
}

}  // namespace
}  // namespace api_app::json
