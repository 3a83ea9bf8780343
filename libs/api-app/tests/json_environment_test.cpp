// The named entry points of environments, colours, secret-manager settings and credentials: what
// each one adds over the record forms (the word and member matchers, the payload rules of colour
// values, the value-tree members, the step over stored credentials text) and that the readers and
// writers are the records' own.

#include "api_app/json_environment.hpp"
#include "api_app/json.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "api_core/json/document.hpp"

namespace api_app::json {
namespace QUENLADE_FILE_ID {

namespace engine = api_core::json;
namespace sm = api_core::model::secret_manager;

// Turns a result of these entry points into one comparable string, so that a table can hold
// successes and error messages side by side.
template <class T>
std::string outcome(const std::expected<T, engine::Error>& r) {
  if (!r) return r.error().message();
  if constexpr (std::is_same_v<T, std::size_t>) {
    return std::to_string(*r);
  } else if constexpr (std::is_same_v<T, nlohmann::json>) {
    // A JSON tree goes through engine::compact, while the model types in the last branch are
    // written by to_compact, whose own result has to be unwrapped.
    return engine::compact(*r);
  } else if constexpr (std::is_same_v<T, std::string>) {
    return *r;
  } else {
    return engine::to_compact(*r).value();
  }
}

nlohmann::json parsed(std::string_view text) {
  return engine::parse_value(text).value();
}

// The members stand in the order in which the text writer puts them out, and there is no white
// space, because the test compares the written text with this string byte for byte.
constexpr const char* kEnv =
    R"({"id":"67e55044-10b1-426f-9247-bb680e5fe0c8","name":"Dev","variables":)"
    R"([{"name":"host","value":{"kind":"text","value":"h"},"enabled":true}],)"
    R"("colour":"blue","protected":true,"shared":false})";
// The same environment as kEnv with the members sorted by name at each level, which is how
// nlohmann::json keeps objects. The variable moves enabled to the front in the same way.
constexpr const char* kEnvValue =
    R"({"colour":"blue","id":"67e55044-10b1-426f-9247-bb680e5fe0c8","name":"Dev",)"
    R"("protected":true,"shared":false,"variables":)"
    R"([{"enabled":true,"name":"host","value":{"kind":"text","value":"h"}}]})";
constexpr const char* kColours =
    "expected one of `grey`, `blue`, `green`, `yellow`, `orange`, `red`, `purple`, `pink`";

// --- environments --------------------------------------------------------------------------

TEST(EnvironmentEntryPoints, ReadersAndWritersAreTheDocumentForm) {
  const auto from_text = read_environment_from_str(kEnv);
  // A failed read stops the test here, since the lines below dereference from_text.
  ASSERT_TRUE(from_text) << from_text.error().message();
  EXPECT_EQ(write_environment(*from_text), kEnv);
  EXPECT_EQ(engine::compact(write_environment_to_value(*from_text)), kEnvValue);
  // Both sides are read results, so this holds only if the sorted tree gives the same environment
  // as the text did: member order has no effect on reading.
  EXPECT_EQ(read_environment_from_value(parsed(kEnvValue)), from_text);

  // A whole document: only white space may follow it.
  EXPECT_TRUE(read_environment_from_str(std::string(" ") + kEnv + " \n"));
  // kEnv is 187 characters long, so the added space is column 188 and the opening brace, the first
  // character that may not follow, is column 189.
  EXPECT_EQ(outcome(read_environment_from_str(std::string(kEnv) + " {}")),
            "trailing characters at line 1 column 189");

  // A backup's list, and the variable lists on their own.
  const auto list =
      read_environments_from_value(parsed(std::string("[") + kEnv + "," + kEnv + "]"));
  ASSERT_TRUE(list);
  // Both entries have the same id, so the count of 2 also shows that the list reader neither
  // merges nor refuses repeated ids.
  EXPECT_EQ(list->size(), 2u);
  // A value tree has no text positions, so this message ends without the line and column that the
  // text readers add.
  EXPECT_EQ(outcome(read_environments_from_value(parsed(R"([{"name":"x"}])"))),
            "missing field `id`");
  EXPECT_EQ(outcome(read_environments_from_value(parsed("{}"))),
            "invalid type: map, expected a sequence");

  // The variable is in its array form, where the order is name, value, enabled. The value inside
  // stays an object with its own kind.
  const char* vars = R"([["a",{"kind":"secret","key":"k"},false]])";
  EXPECT_EQ(read_environment_variables_from_str(vars)->size(), 1u);
  EXPECT_EQ(read_environment_variables_from_value(parsed(vars))->front().name, "a");
  // Column 28 is the brace that closes the variable: only there is it certain that no value member
  // will come.
  EXPECT_EQ(outcome(read_environment_variables_from_str(R"([{"name":"a","enabled":true}])")),
            "missing field `value` at line 1 column 28");
  EXPECT_EQ(outcome(read_environment_variables_from_value(parsed("null"))),
            "invalid type: null, expected a sequence");
}

TEST(EnvironmentEntryPoints, MemberNamesMatchExactlyAndOthersAreSkipped) {
  // position is empty for a name that is not a member. Zero cannot serve for that, because it is
  // the position of id.
  struct Case {
    std::string_view name;
    std::optional<std::size_t> position;
  };
  const Case cases[] = {
      {"id", 0},
      {"name", 1},
      {"variables", 2},
      {"colour", 3},
      {"protected", 4},
      {"shared", 5},
      {"color", std::nullopt},
      {"Id", std::nullopt},
      {"", std::nullopt},
      {"format", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(environment_field_from_str(c.name), c.position) << c.name;
}

// --- colours -------------------------------------------------------------------------------

TEST(VariableInputEntryPoints, TheEditorsListRefusesUnknownMembersAndShortArrays) {
  // An object may leave out value, previous_name and reference, which are then written as null,
  // but an unknown name such as id is refused. An array must have exactly six elements, in the
  // order name, enabled, secret, value, previous_name, reference; five and seven fail with
  // different messages. The nested reference is more lenient: ["vault","c","p"] fills provider,
  // connection and path and leaves field and version null. The first row mixes an object and an
  // array in one list.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"([{"name":"a","enabled":true,"secret":true,"value":"v"},["b",false,false,null,"a",null]])",
       R"([{"name":"a","enabled":true,"secret":true,"value":"v","previous_name":null,"reference":null},)"
       R"({"name":"b","enabled":false,"secret":false,"value":null,"previous_name":"a","reference":null}])"},
      {R"([{"name":"a","enabled":true,"secret":false,"reference":["vault","c","p"]}])",
       R"([{"name":"a","enabled":true,"secret":false,"value":null,"previous_name":null,)"
       R"("reference":{"provider":"vault","connection":"c","path":"p","field":null,"version":null}}])"},
      {R"([{"name":"a","enabled":true,"secret":false,"id":"x"}])",
       "unknown field `id`, expected one of `name`, `enabled`, `secret`, `value`, "
       "`previous_name`, `reference`"},
      {R"([["a",true,false,null,null]])",
       "invalid length 5, expected struct VariableInput with 6 elements"},
      {R"([["a",true,false,null,null,null,null]])",
       "invalid length 7, expected fewer elements in array"},
      {R"({"name":"a"})", "invalid type: map, expected a sequence"},
  };
  for (const auto& [input, expected] : cases) {
    // The rows have no label, so the input itself identifies a failure.
    EXPECT_EQ(outcome(read_variable_inputs_from_value(parsed(input))), expected) << input;
  }
}

TEST(ColourEntryPoints, WordsAndValuesWithTheirPayloadRules) {
  struct Case {
    std::string_view what;
    std::string got;
    std::string expected;
  };
  // Payloads are passed by pointer, so a word without a payload (nullptr) and a word whose payload
  // is JSON null are separate cases. Both are accepted.
  const nlohmann::json null_payload;
  const nlohmann::json one = 1;
  // object() is spelled out because an empty initializer would make a null value, which is an
  // accepted payload.
  const nlohmann::json empty = nlohmann::json::object();
  // A colour is a word or an object with exactly one member, and the only payload allowed is null.
  // An empty object is refused here, unlike for the vault method read from buffered content.
  // Indices are not accepted either: 5 fails with "expected string or map". The text reader skips
  // white space round the word and adds a position to its failures: column 8 is the closing quote
  // of "PURPLE".
  const Case cases[] = {
      {"first word", outcome(colour_variant_from_str("grey")), R"("grey")"},
      {"last word", outcome(colour_variant_from_str("pink")), R"("pink")"},
      {"capital", outcome(colour_variant_from_str("Grey")),
       std::string("unknown variant `Grey`, ") + kColours},
      {"no payload", outcome(colour_variant_from_value("green", nullptr)), R"("green")"},
      {"null payload", outcome(colour_variant_from_value("yellow", &null_payload)), R"("yellow")"},
      {"number payload", outcome(colour_variant_from_value("blue", &one)),
       "invalid type: integer `1`, expected unit"},
      {"empty object payload", outcome(colour_variant_from_value("blue", &empty)),
       "invalid type: map, expected unit"},
      {"unknown word with payload", outcome(colour_variant_from_value("teal", &null_payload)),
       std::string("unknown variant `teal`, ") + kColours},
      {"value word", outcome(read_colour_from_value(parsed(R"("orange")"))), R"("orange")"},
      {"value object", outcome(read_colour_from_value(parsed(R"({"red":null})"))), R"("red")"},
      {"value object with payload", outcome(read_colour_from_value(parsed(R"({"red":true})"))),
       "invalid type: boolean `true`, expected unit"},
      {"value empty object", outcome(read_colour_from_value(parsed("{}"))),
       "invalid value: map, expected map with a single key"},
      {"value two members", outcome(read_colour_from_value(parsed(R"({"red":null,"pink":null})"))),
       "invalid value: map, expected map with a single key"},
      {"value number", outcome(read_colour_from_value(parsed("5"))),
       "invalid type: integer `5`, expected string or map"},
      {"value null", outcome(read_colour_from_value(parsed("null"))),
       "invalid type: null, expected string or map"},
      {"text word", outcome(read_environment_colour_from_str(R"( "purple" )")), R"("purple")"},
      {"text unknown", outcome(read_environment_colour_from_str(R"("PURPLE")")),
       std::string("unknown variant `PURPLE`, ") + kColours + " at line 1 column 8"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected) << c.what;

  // The object starts as null, so the first write has to create it and the second has to find the
  // member already there.
  nlohmann::json object;
  value_colour_field(object, Colour::pink);
  value_colour_field(object, Colour::grey);  // replaces
  EXPECT_EQ(engine::compact(object), R"({"colour":"grey"})");
}

// --- connection settings -------------------------------------------------------------------

TEST(ConnectionSettingsEntryPoints, ProviderAndMemberMatchers) {
  struct Case {
    std::string_view what;
    std::string got;
    std::string expected;
  };
  const std::string providers =
      "expected one of `vault`, `aws_secrets_manager`, `azure_key_vault`, "
      "`google_secret_manager`";
  // The provider tag in a value tree must be a word. The number 1 is refused even though buffered
  // content takes indices for other tags, and {"vault":null} is not unpacked. In the settings row
  // an absent namespace is written back as null, and the method given as {"app_role":null} comes
  // back as the plain word. An empty array fails for want of its first element, the provider, and
  // not for being an array.
  const Case cases[] = {
      {"vault", outcome(connection_settings_variant_from_value(parsed(R"("vault")"))),
       R"("vault")"},
      {"aws", outcome(connection_settings_variant_from_value(parsed(R"("aws_secrets_manager")"))),
       R"("aws_secrets_manager")"},
      {"azure", outcome(connection_settings_variant_from_value(parsed(R"("azure_key_vault")"))),
       R"("azure_key_vault")"},
      {"google",
       outcome(connection_settings_variant_from_value(parsed(R"("google_secret_manager")"))),
       R"("google_secret_manager")"},
      {"other case", outcome(connection_settings_variant_from_value(parsed(R"("VAULT")"))),
       "unknown variant `VAULT`, " + providers},
      {"hyphens", outcome(connection_settings_variant_from_value(parsed(R"("azure-key-vault")"))),
       "unknown variant `azure-key-vault`, " + providers},
      {"number", outcome(connection_settings_variant_from_value(parsed("1"))),
       "invalid type: integer `1`, expected variant identifier"},
      {"object", outcome(connection_settings_variant_from_value(parsed(R"({"vault":null})"))),
       "invalid type: map, expected variant identifier"},
      {"settings",
       outcome(read_connection_settings_from_value(
           parsed(R"({"provider":"vault","address":"a","method":{"app_role":null}})"))),
       R"({"provider":"vault","address":"a","namespace":null,"method":"app_role"})"},
      {"settings refused", outcome(read_connection_settings_from_value(parsed("[]"))),
       "missing field `provider`"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected) << c.what;

  struct Field {
    std::string_view name;
    std::optional<std::size_t> position;
  };
  // provider gives no position because it is the tag, which is not counted among the vault
  // members.
  const Field fields[] = {
      {"address", 0},           {"namespace", 1},        {"method", 2}, {"provider", std::nullopt},
      {"region", std::nullopt}, {"Method", std::nullopt}};
  for (const Field& f : fields) {
    EXPECT_EQ(vault_connection_field_from_str(f.name), f.position) << f.name;
  }
}

TEST(ConnectionSettingsEntryPoints, VaultMethodFromBytesAndContent) {
  // The result owns a copy of the bytes, so it can be moved into an engine::Content as well as
  // passed to the bytes matcher. Each char becomes its unsigned value, so "\xff" gives the single
  // byte 255.
  auto bytes = [](std::string_view s) { return std::vector<std::uint8_t>(s.begin(), s.end()); };
  auto content = [](std::string_view text) { return engine::parse_content(text).value(); };
  struct Case {
    std::string_view what;
    std::string got;
    std::string expected;
  };
  const std::string methods = "expected `token` or `app_role`";
  // Two functions with different rules share this table. Given the number 1, the variant matcher
  // returns app_role, while the member reader refuses it. Given an object, the matcher refuses it
  // by type, while the reader accepts exactly one member holding null or {}. The row with content
  // bytes builds its input directly, because JSON text cannot express a byte string.
  const Case cases[] = {
      {"bytes token", outcome(vault_auth_method_variant_from_bytes(bytes("token"))), R"("token")"},
      {"bytes app_role", outcome(vault_auth_method_variant_from_bytes(bytes("app_role"))),
       R"("app_role")"},
      {"bytes other", outcome(vault_auth_method_variant_from_bytes(bytes("approle"))),
       "unknown variant `approle`, " + methods},
      {"bytes not UTF-8", outcome(vault_auth_method_variant_from_bytes(bytes("\xff"))),
       "unknown variant `\xEF\xBF\xBD`, " + methods},
      // The matcher is the identifier: a word, bytes or an index.
      {"content word", outcome(vault_auth_method_variant_from_content(content(R"("app_role")"))),
       R"("app_role")"},
      {"content bytes",
       outcome(vault_auth_method_variant_from_content(engine::Content(bytes("token")))),
       R"("token")"},
      {"content index", outcome(vault_auth_method_variant_from_content(content("1"))),
       R"("app_role")"},
      {"content index too large", outcome(vault_auth_method_variant_from_content(content("2"))),
       "invalid value: integer `2`, expected variant index 0 <= i < 2"},
      {"content object", outcome(vault_auth_method_variant_from_content(content(R"({"a":1})"))),
       "invalid type: map, expected variant identifier"},
      // The member reader: a word or a one-member object, never a number.
      {"method word", outcome(read_vault_auth_method_from_content(content(R"("token")"))),
       R"("token")"},
      {"method object null",
       outcome(read_vault_auth_method_from_content(content(R"({"app_role":null})"))),
       R"("app_role")"},
      {"method object empty",
       outcome(read_vault_auth_method_from_content(content(R"({"app_role":{}})"))),
       R"("app_role")"},
      {"method number", outcome(read_vault_auth_method_from_content(content("1"))),
       "invalid type: integer `1`, expected string or map"},
      {"method two members",
       outcome(read_vault_auth_method_from_content(content(R"({"token":null,"app_role":null})"))),
       "invalid value: map, expected map with a single key"},
      {"method bool", outcome(read_vault_auth_method_from_content(content("true"))),
       "invalid type: boolean `true`, expected string or map"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected) << c.what;
}

TEST(ConnectionSettingsEntryPoints, ValueMembersAndTheListEntry) {
  const ConnectionSettings google = sm::GoogleSecretManager{"proj", std::nullopt};
  // The object already has a member, to show that the writer adds settings beside id and does not
  // start a new object.
  nlohmann::json object = parsed(R"({"id":"x"})");
  value_connection_settings_field(object, google);
  EXPECT_EQ(engine::compact(object), R"({"id":"x","settings":{"endpoint":null,"project":"proj",)"
                                     R"("provider":"google_secret_manager"}})");

  // The order is id, name, settings, then the flag for stored credentials. The parse result is
  // dereferenced unchecked, which relies on the literal being a valid UUID.
  const ConnectionItem item{*api_core::uuid::Uuid::parse("67e55044-10b1-426f-9247-bb680e5fe0c8"),
                            "gcp", google, false};
  EXPECT_EQ(engine::compact(write_secret_connection_item_to_value(item)),
            R"({"has_credentials":false,"id":"67e55044-10b1-426f-9247-bb680e5fe0c8","name":"gcp",)"
            R"("settings":{"endpoint":null,"project":"proj","provider":"google_secret_manager"}})");
}

// --- credentials ---------------------------------------------------------------------------

TEST(CredentialsEntryPoints, CompactTextForTheStoreReadBackFromTextAndValues) {
  const Credentials aws = sm::AwsAccessKey{"AKIA", "wJalr", std::nullopt};
  const auto text = write_credentials(aws);
  // The checks below dereference text, so a failed write must end the test here.
  ASSERT_TRUE(text);
  // The tag comes first, and the absent session token is written as null instead of being left
  // out.
  EXPECT_EQ(*text, R"({"kind":"aws_access_key","access_key_id":"AKIA","secret_access_key":"wJalr",)"
                   R"("session_token":null})");
  EXPECT_EQ(read_credentials_from_str(*text), aws);
  EXPECT_EQ(read_credentials_from_value(parsed(*text)), aws);
  // In the array form the kind leads and the two strings follow in member order, role id before
  // secret id.
  EXPECT_EQ(read_credentials_from_value(parsed(R"(["vault_app_role","r","s"])")),
            Credentials(sm::VaultAppRole{"r", "s"}));
  // The failures of both readers carry nothing of what they found.
  EXPECT_EQ(outcome(read_credentials_from_str(R"({"kind":"vault_token","token":123456})")),
            "invalid type: integer `[redacted]`, expected a string at line 1 column 37");
  EXPECT_EQ(outcome(read_credentials_from_value(parsed(R"("hvs.SECRET")"))),
            "invalid type: string \"[redacted]\", expected internally tagged enum Credentials");
}

TEST(CredentialsEntryPoints, KindWordsAndTheStepOverStoredText) {
  // Only the word that was found is hidden in a failure; the list of accepted kinds is still given
  // in full, in index order.
  const std::string kinds =
      "expected one of `vault_token`, `vault_app_role`, `aws_access_key`, "
      "`azure_client_secret`, `google_service_account`";
  struct Case {
    std::string_view what;
    std::string got;
    std::string expected;
  };
  // Each call gets a fresh reader at the start of its text, so the columns in the expected
  // messages count from there.
  auto step = [](std::string_view text) {
    engine::TextReader r(text);
    return credentials_variant_from_text(r);
  };
  // The columns show how far the reader got. An unknown word is reported at its closing quote,
  // column 5 for "aws". An object is refused before its brace is consumed, hence column 0. Blank
  // text fails at its end, column 2. A number is refused as in a value tree, although 2 would be a
  // valid index in buffered content.
  const Case cases[] = {
      {"first", outcome(credentials_variant_from_str("vault_token")), "0"},
      {"app role", outcome(credentials_variant_from_str("vault_app_role")), "1"},
      {"aws", outcome(credentials_variant_from_str("aws_access_key")), "2"},
      {"azure", outcome(credentials_variant_from_str("azure_client_secret")), "3"},
      {"last", outcome(credentials_variant_from_str("google_service_account")), "4"},
      {"other case", outcome(credentials_variant_from_str("Vault_Token")),
       "unknown variant `[redacted]`, " + kinds},
      {"step word", outcome(step(R"( "azure_client_secret" )")), "3"},
      {"step number", outcome(step("2")),
       "invalid type: integer `[redacted]`, expected variant identifier at line 1 column 1"},
      {"step unknown", outcome(step(R"("aws")")),
       "unknown variant `[redacted]`, " + kinds + " at line 1 column 5"},
      {"step end of text", outcome(step("  ")), "EOF while parsing a value at line 1 column 2"},
      {"step object", outcome(step(R"({"vault_token":null})")),
       "invalid type: map, expected variant identifier at line 1 column 0"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected) << c.what;

  // Inside stored credentials: the step reads the kind's value and leaves the reader after it.
  engine::TextReader r(R"({"kind":"vault_app_role","role_id":"r","secret_id":"s"})");
  ASSERT_TRUE(r.begin_map());
  // The calls follow the order of the text, since the reader only moves forward: open the object,
  // read the key, begin its value, read the value, read the next key.
  const auto key = text_map_key_kind_tag(r);
  // Two levels are checked: key says that reading succeeded, and *key that there was a member name
  // to read.
  ASSERT_TRUE(key && *key);
  EXPECT_EQ((*key)->role, Role::tag);
  ASSERT_TRUE(r.begin_value());
  EXPECT_EQ(outcome(credentials_variant_from_text(r)), "1");
  const auto next = text_map_key_string(r);
  ASSERT_TRUE(next && *next);
  // Reaching role_id proves that the step consumed the kind's value and nothing beyond it.
  EXPECT_EQ(**next, "role_id");
}

}  // namespace
}  // namespace api_app::json
