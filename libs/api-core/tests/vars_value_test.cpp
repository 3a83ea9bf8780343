// Variable values, secret references and secret managers: their words and names, the JSON form
// through each reader kind (JSON text with places, a value tree parsed from the same text,
// buffered content parsed from it) and each writer style, the kind tag and variant members read
// apart, and the diagnostic text and reference key.

#include "api_core/vars/value.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <string_view>
#include <vector>

#include "api_core/json/document.hpp"
#include "json_reading.hpp"

namespace QUENLADE_FILE_ID {

using namespace test_support;

namespace json = api_core::json;
using api_core::vars::value::Reference;
using api_core::vars::value::Secret;
using api_core::vars::value::SecretManager;
using api_core::vars::value::SecretReference;
using api_core::vars::value::Text;
using api_core::vars::value::VariableValue;
using api_core::vars::value::VariableValueKind;

// One input with the outcome expected from each of the three readers. An outcome is a single
// string, either the compact JSON of the value that was read or the failure message, so accepted
// and refused inputs share a table.
struct ReadCase {
  const char* input;
  std::string text;     // from JSON text
  const char* value;    // from a value tree; nullptr: the text outcome without its place
  const char* content;  // from buffered content; nullptr: the value outcome
};

template <class T>
void check(const ReadCase& c) {
  SCOPED_TRACE(c.input);
  const std::string value = c.value ? c.value : without_place(c.text);
  // Has to follow the line above, since it falls back on the resolved value and not on c.value,
  // which may be null.
  const std::string content = c.content ? c.content : value;
  EXPECT_EQ(via_text<T>(c.input), c.text);
  EXPECT_EQ(via_value<T>(c.input), value);
  EXPECT_EQ(via_content<T>(c.input), content);
}

// The shared tail of the unknown-kind message. Its order is also the order of the indexes that
// buffered content accepts: 0 is text, 1 secret, 2 reference.
constexpr const char* kKinds = "expected one of `text`, `secret`, `reference`";

// --- secret managers -----------------------------------------------------------------------

TEST(SecretManagerNames, EachManagerHasItsWordDisplayAndDiagnosticName) {
  struct Case {
    SecretManager manager;
    std::string_view word;
    std::string_view display;
    std::string_view diagnostic;
  };
  const Case cases[] = {
      {SecretManager::vault, "vault", "HashiCorp Vault", "Vault"},
      {SecretManager::aws_secrets_manager, "aws_secrets_manager", "AWS Secrets Manager",
       "AwsSecretsManager"},
      {SecretManager::azure_key_vault, "azure_key_vault", "Azure Key Vault", "AzureKeyVault"},
      {SecretManager::google_secret_manager, "google_secret_manager", "Google Secret Manager",
       "GoogleSecretManager"},
  };
  // Ties the table to the list of words: a manager added to the list without a row here fails at
  // once instead of going untested.
  ASSERT_EQ(api_core::vars::value::secret_manager_words().size(), std::size(cases));
  for (const Case& c : cases) {
    const std::string quoted = "\"" + std::string(c.word) + "\"";
    EXPECT_EQ(api_core::vars::value::word(c.manager), c.word);
    EXPECT_EQ(api_core::vars::value::display_name(c.manager), c.display);
    EXPECT_EQ(api_core::vars::value::diagnostic_name(c.manager), c.diagnostic);
    // Formatting a manager directly gives its display name, not the word used in JSON, so it can
    // stand in a sentence shown to people.
    EXPECT_EQ(fmt::format("Enter the credentials {} signs in with.", c.manager),
              "Enter the credentials " + std::string(c.display) + " signs in with.");
    EXPECT_EQ(json::to_compact(c.manager).value(), quoted);
    EXPECT_EQ(json::from_text<SecretManager>(quoted), c.manager);
  }
}

TEST(SecretManagerForm, ReadsTheWordOrAOneMemberObjectAndTheIndexOnlyFromContent) {
  // The words stand in index order, which is why the index 2 below reads as azure_key_vault.
  constexpr const char* kFour =
      "expected one of `vault`, `aws_secrets_manager`, `azure_key_vault`, "
      "`google_secret_manager`";
  const std::string unknown_vault = std::string("unknown variant `Vault`, ") + kFour;
  const std::string unknown_empty = std::string("unknown variant ``, ") + kFour;
  // Columns count from 1. A bad word is reported at its closing quote: "Vault" with its quotes is
  // seven bytes, hence column 7. For {"vault":{}} the place is column 9, the colon, which is the
  // last byte before the unexpected inner brace. The plain index fails differently in each reader:
  // JSON text sees no acceptable value at all, a value tree sees an integer of the wrong type, and
  // only buffered content accepts it.
  const ReadCase cases[] = {
      {R"("azure_key_vault")", R"("azure_key_vault")", nullptr, nullptr},
      {R"({"google_secret_manager":null})", R"("google_secret_manager")", nullptr, nullptr},
      // Names are case-sensitive.
      {R"("Vault")", unknown_vault + " at line 1 column 7", nullptr, nullptr},
      {R"("")", unknown_empty + " at line 1 column 2", nullptr, nullptr},
      // The index and {} in place of null are buffered content's alone.
      {"2", "expected value at line 1 column 1",
       "invalid type: integer `2`, expected string or map", R"("azure_key_vault")"},
      {R"({"vault":{}})", "invalid type: map, expected unit at line 1 column 9", nullptr,
       R"("vault")"},
  };
  for (const ReadCase& c : cases) check<SecretManager>(c);
}

// --- secret references ---------------------------------------------------------------------

TEST(SecretReferenceForm, ReadsRequiredAndDefaultedMembersInObjectAndArrayForms) {
  // The reported places show when a failure is noticed. A missing member is known only at the
  // closing brace, so {"connection":"c","path":"p"} fails at column 29, its last byte. A repeated
  // name is refused as soon as it is read: the second "path" ends at column 54, before its value
  // is looked at. In the array form the position names the member, so null as fourth element
  // leaves the field empty and the fifth is the version. The sixth element of the overlong array
  // starts at column 26, where the text reader stops.
  const ReadCase cases[] = {
      {R"({"provider":"vault","connection":"c","path":"p","field":"f","version":"3"})",
       R"({"provider":"vault","connection":"c","path":"p","field":"f","version":"3"})", nullptr,
       nullptr},
      // Absent or null optional members are none, and are written back as null.
      {R"({"provider":"vault","connection":"c","path":"p"})",
       R"({"provider":"vault","connection":"c","path":"p","field":null,"version":null})", nullptr,
       nullptr},
      {R"({"path":"p","field":null,"version":null,"connection":"c","provider":"vault"})",
       R"({"provider":"vault","connection":"c","path":"p","field":null,"version":null})", nullptr,
       nullptr},
      // Unknown members are skipped.
      {R"({"provider":"vault","connection":"c","path":"p","note":{"x":[1]}})",
       R"({"provider":"vault","connection":"c","path":"p","field":null,"version":null})", nullptr,
       nullptr},
      // Empty texts are texts.
      {R"({"provider":"vault","connection":"","path":"","field":""})",
       R"({"provider":"vault","connection":"","path":"","field":"","version":null})", nullptr,
       nullptr},
      // The three required members.
      {R"({"connection":"c","path":"p"})", "missing field `provider` at line 1 column 29", nullptr,
       nullptr},
      {R"({"provider":"vault","path":"p"})", "missing field `connection` at line 1 column 31",
       nullptr, nullptr},
      {R"({"provider":"vault","connection":"c"})", "missing field `path` at line 1 column 37",
       nullptr, nullptr},
      // null is refused for them.
      {R"({"provider":null,"connection":"c","path":"p"})", "expected value at line 1 column 13",
       "invalid type: null, expected string or map", nullptr},
      {R"({"provider":"vault","connection":null,"path":"p"})",
       "invalid type: null, expected a string at line 1 column 37", nullptr, nullptr},
      {R"({"provider":"vault","connection":"c","path":"p","field":5})",
       "invalid type: integer `5`, expected a string at line 1 column 57", nullptr, nullptr},
      {R"({"provider":"Vault","connection":"c","path":"p"})",
       "unknown variant `Vault`, expected one of `vault`, `aws_secrets_manager`, "
       "`azure_key_vault`, `google_secret_manager` at line 1 column 19",
       nullptr, nullptr},
      // The index of the manager is buffered content's alone.
      {R"({"provider":1,"connection":"c","path":"p"})", "expected value at line 1 column 13",
       "invalid type: integer `1`, expected string or map",
       R"({"provider":"aws_secrets_manager","connection":"c","path":"p","field":null,"version":null})"},
      // A member given twice fails where the text is read itself; a value tree keeps the last.
      {R"({"provider":"vault","connection":"c","path":"p","path":"q"})",
       "duplicate field `path` at line 1 column 54",
       R"({"provider":"vault","connection":"c","path":"q","field":null,"version":null})",
       "duplicate field `path`"},
      // Array form: three to five elements.
      {R"(["vault","c","p"])",
       R"({"provider":"vault","connection":"c","path":"p","field":null,"version":null})", nullptr,
       nullptr},
      {R"(["google_secret_manager","c","p",null,"v"])",
       R"({"provider":"google_secret_manager","connection":"c","path":"p","field":null,"version":"v"})",
       nullptr, nullptr},
      {R"(["vault","c"])",
       "invalid length 2, expected struct SecretReference with 5 elements at line 1 column 13",
       nullptr, nullptr},
      {R"(["vault","c","p","f","v","x"])", "trailing characters at line 1 column 26",
       "invalid length 6, expected fewer elements in array",
       "invalid length 6, expected 5 elements in sequence"},
      {R"("vault")",
       "invalid type: string \"vault\", expected struct SecretReference at line 1 column 7",
       nullptr, nullptr},
      {"null", "invalid type: null, expected struct SecretReference at line 1 column 4", nullptr,
       nullptr},
  };
  for (const ReadCase& c : cases) check<SecretReference>(c);
}

// --- variable values -----------------------------------------------------------------------

TEST(VariableValueForm, ReadsEachVariantAndRefusesWhatIsMissingOrMisnamed) {
  // Column 14 is the closing quote of "Text" in {"kind":"Text", so an unknown tag is refused
  // before the members after it are read.
  const std::string unknown_text =
      std::string("unknown variant `Text`, ") + kKinds + " at line 1 column 14";
  // Failures of the tag and of the members are placed differently. A second "kind" is refused
  // where it stands, at column 21. The other members are held back until the tag is known, so
  // their failures carry the place where the whole object ends: the 5 in {"kind":"text","value":5}
  // stands at column 24, but column 25 is reported, and a repeated "value" is reported at the
  // closing brace in column 39. In the array form the lengths leave out the tag: ["text"] has
  // length 0 and ["text","a","b"] length 2. A member that belongs to another variant counts as
  // unknown, so the "value" beside a secret is dropped and not written back.
  const ReadCase cases[] = {
      {R"({"kind":"text","value":"x"})", R"({"kind":"text","value":"x"})", nullptr, nullptr},
      {R"({"kind":"text","value":""})", R"({"kind":"text","value":""})", nullptr, nullptr},
      // The tag may stand anywhere, and other members are skipped.
      {R"({"value":"x","kind":"text"})", R"({"kind":"text","value":"x"})", nullptr, nullptr},
      {R"({"kind":"text","value":"x","note":1})", R"({"kind":"text","value":"x"})", nullptr,
       nullptr},
      {R"({"kind":"secret","key":"env/1/2","value":"shown?"})",
       R"({"kind":"secret","key":"env/1/2"})", nullptr, nullptr},
      {R"({"kind":"secret","key":""})", R"({"kind":"secret","key":""})", nullptr, nullptr},
      {R"({"kind":"reference","reference":{"provider":"vault","connection":"c","path":"p"}})",
       R"({"kind":"reference","reference":{"provider":"vault","connection":"c","path":"p","field":null,"version":null}})",
       nullptr, nullptr},
      {R"({"reference":["aws_secrets_manager","prod","db/password","pw","7"],"kind":"reference"})",
       R"({"kind":"reference","reference":{"provider":"aws_secrets_manager","connection":"prod","path":"db/password","field":"pw","version":"7"}})",
       nullptr, nullptr},
      // The reference is read from the members held while the tag was looked for, so the
      // manager's index reads whichever reader the whole value came through.
      {R"({"kind":"reference","reference":{"provider":2,"connection":"c","path":"p"}})",
       R"({"kind":"reference","reference":{"provider":"azure_key_vault","connection":"c","path":"p","field":null,"version":null}})",
       nullptr, nullptr},
      // Missing members and tags.
      {R"({"kind":"text"})", "missing field `value` at line 1 column 15", nullptr, nullptr},
      {R"({"kind":"secret"})", "missing field `key` at line 1 column 17", nullptr, nullptr},
      {R"({"kind":"reference"})", "missing field `reference` at line 1 column 20", nullptr,
       nullptr},
      {R"({"value":"x"})", "missing field `kind` at line 1 column 13", nullptr, nullptr},
      {"{}", "missing field `kind` at line 1 column 2", nullptr, nullptr},
      // Tags are case-sensitive words.
      {R"({"kind":"Text","value":"x"})", unknown_text, nullptr, nullptr},
      {R"({"kind":null,"value":"x"})",
       "invalid type: null, expected variant identifier at line 1 column 12", nullptr, nullptr},
      // The kind's index is buffered content's alone.
      {R"({"kind":1,"key":"k"})",
       "invalid type: integer `1`, expected variant identifier at line 1 column 9", nullptr,
       R"({"kind":"secret","key":"k"})"},
      {R"({"kind":3,"key":"k"})",
       "invalid type: integer `3`, expected variant identifier at line 1 column 9", nullptr,
       "invalid value: integer `3`, expected variant index 0 <= i < 3"},
      // The members' own forms.
      {R"({"kind":"text","value":5})",
       "invalid type: integer `5`, expected a string at line 1 column 25", nullptr, nullptr},
      {R"({"kind":"text","value":null})",
       "invalid type: null, expected a string at line 1 column 28", nullptr, nullptr},
      {R"({"kind":"reference","reference":"vault"})",
       "invalid type: string \"vault\", expected struct SecretReference at line 1 column 40",
       nullptr, nullptr},
      // A member given twice fails where the text is read itself; a value tree keeps the last.
      {R"({"kind":"text","value":"a","value":"b"})", "duplicate field `value` at line 1 column 39",
       R"({"kind":"text","value":"b"})", "duplicate field `value`"},
      {R"({"kind":"text","kind":"secret","key":"k"})", "duplicate field `kind` at line 1 column 21",
       R"({"kind":"secret","key":"k"})", "duplicate field `kind`"},
      // A bare value is never a text value.
      {R"("x")",
       "invalid type: string \"x\", expected internally tagged enum VariableValue at line 1 column "
       "3",
       nullptr, nullptr},
      {"null",
       "invalid type: null, expected internally tagged enum VariableValue at line 1 column 4",
       nullptr, nullptr},
      // Array form: the tag, then the variant's member.
      {R"(["secret","k"])", R"({"kind":"secret","key":"k"})", nullptr, nullptr},
      {R"(["reference",["vault","c","p"]])",
       R"({"kind":"reference","reference":{"provider":"vault","connection":"c","path":"p","field":null,"version":null}})",
       nullptr, nullptr},
      {R"(["text"])",
       "invalid length 0, expected struct variant VariableValue::Text with 1 element at line 1 "
       "column 8",
       nullptr, nullptr},
      {R"(["text","a","b"])",
       "invalid length 2, expected 1 element in sequence at line 1 column 16", nullptr, nullptr},
      {"[]", "missing field `kind` at line 1 column 2", nullptr, nullptr},
  };
  for (const ReadCase& c : cases) check<VariableValue>(c);
}

// Writing straight to text follows the declared member order, while a value tree sorts its members
// by name. Both forms are pinned because anything that compares or stores the text would notice a
// change in either.
TEST(VariableValueForm, WritesTheTagFirstInTextAndNameOrderInAValueTree) {
  struct Case {
    VariableValue value;
    std::string_view compact;
    std::string_view tree;  // json::compact of the value tree
  };
  // Both optional members are set here, so the last row covers them written as strings, while the
  // row before it covers them written as null.
  const SecretReference full{SecretManager::google_secret_manager, "gcp", "projects/x/secrets/y",
                             "token", "latest"};
  // Of the three variants only the secret changes its outer order in the tree, because "key" sorts
  // before "kind", whereas "value" and "reference" sort after it. Inside a reference the sorted
  // order is connection, field, path, provider, version.
  const Case cases[] = {
      {Text{"a \"quoted\"\nline"}, R"({"kind":"text","value":"a \"quoted\"\nline"})",
       R"({"kind":"text","value":"a \"quoted\"\nline"})"},
      {Text{"caf\xc3\xa9 {{base}}"}, "{\"kind\":\"text\",\"value\":\"caf\xc3\xa9 {{base}}\"}",
       "{\"kind\":\"text\",\"value\":\"caf\xc3\xa9 {{base}}\"}"},
      {Secret{"env/1/2"}, R"({"kind":"secret","key":"env/1/2"})",
       R"({"key":"env/1/2","kind":"secret"})"},
      {Reference{{SecretManager::vault, "c", "p", std::nullopt, std::nullopt}},
       R"({"kind":"reference","reference":{"provider":"vault","connection":"c","path":"p","field":null,"version":null}})",
       R"({"kind":"reference","reference":{"connection":"c","field":null,"path":"p","provider":"vault","version":null}})"},
      {Reference{full},
       R"({"kind":"reference","reference":{"provider":"google_secret_manager","connection":"gcp","path":"projects/x/secrets/y","field":"token","version":"latest"}})",
       R"({"kind":"reference","reference":{"connection":"gcp","field":"token","path":"projects/x/secrets/y","provider":"google_secret_manager","version":"latest"}})"},
  };
  for (const Case& c : cases) {
    const std::string compact = json::to_compact(c.value).value();
    EXPECT_EQ(compact, c.compact);
    EXPECT_EQ(json::compact(json::to_value(c.value).value()), c.tree);
    // What is written reads back as the same value.
    EXPECT_EQ(json::from_text<VariableValue>(compact), c.value) << compact;
  }
  // The pretty style changes only the layout: two blanks of indent per level, one after the colon,
  // and the tag still first.
  EXPECT_EQ(json::to_pretty(VariableValue{Secret{"k"}}).value(),
            "{\n  \"kind\": \"secret\",\n  \"key\": \"k\"\n}");
}

TEST(VariableValueForm, ReadsAListOfNamedValuesAsPairs) {
  using Pairs = std::vector<std::pair<std::string, VariableValue>>;
  // A pair is read from an array of two elements, name then value. The target is a vector, so the
  // order of the list and any repeated names would survive, which a map would not give.
  const auto read = json::from_text<Pairs>(
      R"([["host",{"kind":"text","value":"example.com"}],["token",{"kind":"secret","key":"k"}]])");
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(*read, (Pairs{{"host", Text{"example.com"}}, {"token", Secret{"k"}}}));
}

// The tag and the members read apart fail in the same words as the whole reader.
TEST(VariableValueKind, ReadsLikeTheTagOfTheWholeValue) {
  // A tag on its own, and whether it is a number. Numbers are kept apart because only buffered
  // content may take them as an index.
  struct Case {
    const char* tag;  // JSON text
    bool content_only;
  };
  const Case cases[] = {{R"("text")", false},
                        {R"("secret")", false},
                        {R"("reference")", false},
                        {R"("Text")", false},
                        {R"("")", false},
                        {"null", false},
                        {"true", false},
                        {"[]", false},
                        {"{}", false},
                        {"2", true},
                        {"3", true},
                        {"-1", true},
                        {"1.5", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    // The object holds nothing but the tag, so the whole value can never be read. What is compared
    // is the reason: a bad tag must give the tag's own message, and a good one must get as far as
    // asking for the variant's member.
    const std::string whole = std::string(R"({"kind":)") + c.tag + "}";
    // Through buffered content the whole fails with the tag's own failure text or, when the tag
    // reads, for want of the variant's member.
    const auto tag = json::parse_content(c.tag).value();
    // The index 2 reads as the reference kind here, so {"kind":2} is expected to fail for want of
    // "reference". The index 3 is out of range, so both the tag and the whole fail with the same
    // range message.
    const auto kind = json::from_content<VariableValueKind>(tag);
    const auto value = json::from_content<VariableValue>(json::parse_content(whole).value());
    if (kind) {
      ASSERT_FALSE(value) << "an empty object is no variant's members";
      EXPECT_EQ(value.error().message(),
                "missing field `" +
                    std::string(kind == VariableValueKind::text     ? "value"
                                : kind == VariableValueKind::secret ? "key"
                                                                    : "reference") +
                    "`");
    } else {
      ASSERT_FALSE(value);
      // Neither message has a place to strip, since buffered content carries no lines or columns.
      EXPECT_EQ(value.error().message(), kind.error().message());
    }
    // Value trees and JSON text: the same, and never an index.
    const auto from_value = json::from_value<VariableValueKind>(json::parse_value(c.tag).value());
    const auto whole_value = json::from_value<VariableValue>(json::parse_value(whole).value());
    const auto from_text = json::from_text<VariableValueKind>(c.tag);
    const auto whole_text = json::from_text<VariableValue>(whole);
    // The two readers must agree on whether the tag reads before either error is used; the branch
    // below looks at from_text.error() after testing only from_value.
    ASSERT_EQ(from_value.has_value(), from_text.has_value());
    if (!from_value) {
      ASSERT_FALSE(whole_value);
      EXPECT_EQ(whole_value.error().message(), from_value.error().message());
      ASSERT_FALSE(whole_text);
      // Places are removed because the same tag stands elsewhere in the two texts: "Text" ends at
      // column 6 alone and at column 14 inside the object.
      EXPECT_EQ(without_place(whole_text.error().message()),
                without_place(from_text.error().message()));
    }
    if (c.content_only) {
      EXPECT_FALSE(from_value) << "an index is buffered content's alone";
    }
  }
  EXPECT_EQ(json::to_compact(VariableValueKind::reference).value(), R"("reference")");
}

// Covers a caller that already knows the kind and holds only the members. No tag is looked for,
// and both the object and the array form are accepted.
TEST(VariableValueMembers, ReadTheVariantAloneInTheWholeReadersWords) {
  struct Case {
    VariableValueKind kind;
    const char* members;  // JSON text of what stands beside the tag
    const char* shown;
  };
  // The array holds the variant's members alone, so the text variant takes one element and
  // ["a","b"] has length 2, the same count the whole reader gives after setting its tag aside. For
  // a reference the first element is read before the length is judged, so the same array fails on
  // the type of "a" and not on its length.
  const Case cases[] = {
      {VariableValueKind::text, R"({"value":"x","other":1})", R"({"kind":"text","value":"x"})"},
      {VariableValueKind::text, R"(["x"])", R"({"kind":"text","value":"x"})"},
      {VariableValueKind::secret, R"({"key":"k"})", R"({"kind":"secret","key":"k"})"},
      {VariableValueKind::reference, R"({"reference":["vault","c","p"]})",
       R"({"kind":"reference","reference":{"provider":"vault","connection":"c","path":"p","field":null,"version":null}})"},
      {VariableValueKind::text, "{}", "missing field `value`"},
      {VariableValueKind::secret, "[]",
       "invalid length 0, expected struct variant VariableValue::Secret with 1 element"},
      {VariableValueKind::reference, R"(["a","b"])",
       "invalid type: string \"a\", expected struct SecretReference"},
      {VariableValueKind::text, R"(["a","b"])", "invalid length 2, expected 1 element in sequence"},
      {VariableValueKind::text, R"({"value":"a","value":"b"})", "duplicate field `value`"},
      {VariableValueKind::secret, R"("k")",
       "invalid type: string \"k\", expected struct variant VariableValue::Secret"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.members);
    const json::Content members = json::parse_content(c.members).value();
    json::ContentReader r(members);
    VariableValue out;
    // On failure the call returns false and leaves the error in the reader. In that case out must
    // not be used, so the comparison below takes its text from only one of the two.
    const bool ok = api_core::vars::value::read_variant_members(r, c.kind, out);
    EXPECT_EQ(ok ? json::to_compact(out).value() : r.take_error().message(), c.shown);
  }
}

// --- diagnostic text and reference key ------------------------------------------------------

TEST(ReferenceKey, IsReferenceFollowedByTheDiagnosticText) {
  struct Case {
    SecretReference reference;
    std::string_view key;
  };
  // An absent member prints as None and an empty one as Some(""), so the two stay apart in the
  // key. The whole text is pinned because it serves as a lookup key: a change of wording, order or
  // spacing would make secrets stored under the old key unreachable.
  const Case cases[] = {
      {{SecretManager::vault, "c", "p", std::nullopt, std::nullopt},
       R"(reference:SecretReference { provider: Vault, connection: "c", path: "p", field: None, version: None })"},
      {{SecretManager::aws_secrets_manager, "prod", "db/pw", "password", "v7"},
       R"(reference:SecretReference { provider: AwsSecretsManager, connection: "prod", path: "db/pw", field: Some("password"), version: Some("v7") })"},
      {{SecretManager::azure_key_vault, "", "", "", std::nullopt},
       R"(reference:SecretReference { provider: AzureKeyVault, connection: "", path: "", field: Some(""), version: None })"},
      // Quotes, backslashes and line breaks are escaped, other characters kept.
      {{SecretManager::google_secret_manager, "a\"b", "c\\d\ne", std::nullopt, "caf\xc3\xa9"},
       "reference:SecretReference { provider: GoogleSecretManager, connection: \"a\\\"b\", path: "
       "\"c\\\\d\\ne\", field: None, version: Some(\"caf\xc3\xa9\") }"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(api_core::vars::value::reference_key(c.reference), c.key);
    // The key is exactly the diagnostic text behind a fixed prefix, so changing how a reference is
    // printed also changes its key.
    EXPECT_EQ("reference:" + api_core::vars::value::diagnostic_text(c.reference), c.key);
  }
}

TEST(ReferenceKey, ReferencesThatDifferInAnyMemberGetDifferentKeys) {
  using api_core::vars::value::reference_key;
  const SecretReference base{SecretManager::vault, "c", "p", std::nullopt, std::nullopt};
  // Works on a copy of base, so each entry differs from it only in the members its lambda sets,
  // and no change leaks into the next entry.
  const auto with = [&](auto change) {
    SecretReference r = base;
    change(r);
    return r;
  };
  // Each differs from `base`, and from every other one, in a way a careless text would blur.
  const SecretReference others[] = {
      with([](SecretReference& r) { r.provider = SecretManager::aws_secrets_manager; }),
      with([](SecretReference& r) { r.connection = "c "; }),
      with([](SecretReference& r) { r.path = "p\n"; }),
      with([](SecretReference& r) { r.field = ""; }),
      with([](SecretReference& r) { r.version = ""; }),
      with([](SecretReference& r) { r.field = "None"; }),
      // A connection that spells out the members after it.
      with([](SecretReference& r) {
        // Printed without escaping, this would read connection: "c", path: "p", path: "", which
        // starts just like base. Escaping the quotes keeps the whole of it inside one value.
        r.connection = "c\", path: \"p";
        r.path = "";
      }),
      with([](SecretReference& r) {
        // The same awkward text, moved to the path, so a key must also show which member holds it.
        r.connection = "";
        r.path = "c\", path: \"p";
      }),
      with([](SecretReference& r) {
        // The values of base swapped: the same two strings occur, and only their positions tell
        // the keys apart.
        r.connection = "p";
        r.path = "c";
      }),
      with([](SecretReference& r) { r.field = "v"; }),
      with([](SecretReference& r) { r.version = "v"; }),
  };
  std::vector<std::string> keys{reference_key(base)};
  for (const SecretReference& r : others) keys.push_back(reference_key(r));
  // Compares every pair once, not just each entry with base. Twelve keys make 66 pairs, among them
  // field "v" against version "v", where only the member's name differs.
  for (std::size_t i = 0; i < keys.size(); ++i) {
    for (std::size_t j = i + 1; j < keys.size(); ++j) EXPECT_NE(keys[i], keys[j]) << keys[i];
  }
  // Equal references, however they were made, give the same key.
  EXPECT_EQ(reference_key(base),
            reference_key(json::from_text<SecretReference>(
                              R"({"version":null,"path":"p","connection":"c","provider":"vault"})")
                              .value()));
}

// The index of a name is its position in the published list, which lets a reader switch on a
// number instead of comparing strings again.
TEST(SecretReferenceMembers, IndexTheFiveNamesAndIgnoreOthers) {
  using api_core::vars::value::kSecretReferenceMemberIgnored;
  using api_core::vars::value::secret_reference_member_index;
  const auto names = api_core::vars::value::secret_reference_member_names();
  ASSERT_EQ(names.size(), 5u);
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(secret_reference_member_index(names[i]), i) << names[i];
  }
  // The loop above would still pass if the list and the lookup were reordered together; fixing the
  // first and last names catches a change at either end.
  EXPECT_EQ(names[0], "provider");
  EXPECT_EQ(names[4], "version");
  // Matching is exact: a different case, an empty name, a member of another type and a trailing
  // blank are all ignored rather than refused, in line with unknown members being skipped when a
  // reference is read.
  for (const std::string_view other : {"Provider", "", "kind", "path "}) {
    EXPECT_EQ(secret_reference_member_index(other), kSecretReferenceMemberIgnored) << other;
  }
}

}  // namespace
