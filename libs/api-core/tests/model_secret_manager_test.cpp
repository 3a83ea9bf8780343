// Secret-manager connection settings, saved connections and credentials: each provider and each
// credential kind through every reader kind (JSON text with places, a value tree parsed from the
// same text, buffered content parsed from it), the exact writer output, and the redaction of what
// credentials failures found.

#include "api_core/model/secret_manager.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "api_core/json/document.hpp"
#include "json_reading.hpp"

namespace QUENLADE_FILE_ID {

using namespace test_support;
using namespace test_support::cases;

namespace json = api_core::json;
using namespace api_core::model::secret_manager;

// --- connection settings -------------------------------------------------------------------

constexpr const char* kVaultToken =
    R"({"provider":"vault","address":"https://v","namespace":null,"method":"token"})";
// Differs from the token constant in both the namespace and the method, so a reader that dropped
// either member would give the wrong text.
constexpr const char* kVaultAppRole =
    R"({"provider":"vault","address":"https://v","namespace":"ns","method":"app_role"})";
// Serves as the expected result for input with the endpoint left out and as input for the round
// trip in the write test, so its member order must match the writer's exactly.
constexpr const char* kAwsRegion =
    R"({"provider":"aws_secrets_manager","region":"eu-west-1","endpoint":null})";
// The authority is the optional member of this provider; vault and tenant are both required.
constexpr const char* kAzureNoAuthority =
    R"({"provider":"azure_key_vault","vault":"https://k","tenant":"t","authority":null})";
// The shortest settings: one required member and one optional one, which makes it handy for the
// array and spelling cases.
constexpr const char* kGoogleNoEndpoint =
    R"({"provider":"google_secret_manager","project":"p","endpoint":null})";

TEST(ConnectionSettingsRead, EachProviderWithOptionalMembersAbsentNullOrGiven) {
  // The second text of a case is what the settings give when written again. Absent and null
  // therefore lead to the same text, with null spelled out. The case that lists its members
  // backwards shows that the provider need not come first and that the output order does not
  // follow the input.
  const ReadCase cases[] = {
      {R"({"provider":"vault","address":"https://v","method":"token"})", kVaultToken},
      {R"({"provider":"vault","address":"https://v","namespace":null,"method":"token"})",
       kVaultToken},
      {R"({"method":"app_role","namespace":"ns","address":"https://v","provider":"vault"})",
       kVaultAppRole},
      {R"({"provider":"aws_secrets_manager","region":"eu-west-1"})", kAwsRegion},
      {R"({"provider":"aws_secrets_manager","region":"r","endpoint":"http://127.0.0.1:4566"})",
       R"({"provider":"aws_secrets_manager","region":"r","endpoint":"http://127.0.0.1:4566"})"},
      {R"({"provider":"azure_key_vault","vault":"https://k","tenant":"t"})", kAzureNoAuthority},
      {R"({"provider":"azure_key_vault","vault":"v","tenant":"t","authority":"https://a"})",
       R"({"provider":"azure_key_vault","vault":"v","tenant":"t","authority":"https://a"})"},
      {R"({"provider":"google_secret_manager","project":"p"})", kGoogleNoEndpoint},
      {R"({"provider":"google_secret_manager","project":"p","endpoint":"https://e"})",
       R"({"provider":"google_secret_manager","project":"p","endpoint":"https://e"})"},
  };
  for (const ReadCase& c : cases) check<ConnectionSettings>(c);
}

TEST(ConnectionSettingsRead, SkipsUnknownMembersAndThoseOfOtherProviders) {
  // A member that belongs to another provider is treated like any unknown one, whatever it holds:
  // region is skipped for vault, project for AWS, and x with its nested array as well. The price
  // is that a misspelt optional member goes unnoticed, as the capitalised Endpoint shows, which
  // leaves the endpoint null.
  const ReadCase cases[] = {
      {R"({"provider":"aws_secrets_manager","region":"eu-west-1","project":"p"})", kAwsRegion},
      {R"({"provider":"vault","region":"r","address":"https://v","method":"token","x":[{}]})",
       kVaultToken},
      // Names match exactly.
      {R"({"provider":"google_secret_manager","project":"p","Endpoint":"e"})", kGoogleNoEndpoint},
  };
  for (const ReadCase& c : cases) check<ConnectionSettings>(c);
}

TEST(ConnectionSettingsRead, RefusesMissingRequiredMembersInDeclarationOrder) {
  // When several members are missing, the first in declaration order is named: vault settings with
  // neither address nor method report the address. The place is the closing brace, since absence
  // is certain only there; the 20 characters of the vault object with nothing but a provider give
  // column 20.
  const ReadCase cases[] = {
      {R"({"provider":"vault","address":"https://v"})",
       "missing field `method` at line 1 column 42"},
      {R"({"provider":"vault","namespace":"n"})", "missing field `address` at line 1 column 36"},
      {R"({"provider":"vault"})", "missing field `address` at line 1 column 20"},
      {R"({"provider":"aws_secrets_manager","endpoint":"e"})",
       "missing field `region` at line 1 column 49"},
      {R"({"provider":"azure_key_vault","vault":"https://k"})",
       "missing field `tenant` at line 1 column 50"},
      {R"({"provider":"azure_key_vault","tenant":"t"})",
       "missing field `vault` at line 1 column 43"},
      {R"({"provider":"google_secret_manager"})", "missing field `project` at line 1 column 36"},
      {R"({"address":"https://v","method":"token"})",
       "missing field `provider` at line 1 column 40"},
  };
  for (const ReadCase& c : cases) check<ConnectionSettings>(c);
}

TEST(ConnectionSettingsRead, RefusesUnknownProvidersWrongTypesAndRepeatedMembers) {
  // The providers in the order in which messages list them. The same order gives the index by
  // which buffered content may name one, counted from 0.
  constexpr const char* kProviders =
      "expected one of `vault`, `aws_secrets_manager`, `azure_key_vault`, "
      "`google_secret_manager`";
  // A case holds the input, the result from text and, where they differ, the results from the
  // value tree and from buffered content. A wrong provider is reported where it stands, column 19
  // for "Vault", but the other members are examined once the object has been read, so an address
  // of 5 is reported at the closing brace, column 49. A repeated provider is likewise caught at
  // its second name, column 30, and a repeated address at the end, column 65. Index 3 picks the
  // fourth provider, which then lacks its project.
  const ReadCase refused[] = {
      {R"({"provider":"Vault","address":"a","method":"token"})",
       std::string("unknown variant `Vault`, ") + kProviders + " at line 1 column 19"},
      {R"({"provider":"aws-secrets-manager","region":"r"})",
       std::string("unknown variant `aws-secrets-manager`, ") + kProviders +
           " at line 1 column 33"},
      {R"("vault")",
       "invalid type: string \"vault\", expected internally tagged enum ConnectionSettings at line "
       "1 column 7"},
      {"null",
       "invalid type: null, expected internally tagged enum ConnectionSettings at line 1 column 4"},
      {R"({"provider":3,"region":"r"})",
       "invalid type: integer `3`, expected variant identifier at line 1 column 13", std::nullopt,
       // Buffered content names a variant by its index too.
       "missing field `project`"},
      {R"({"provider":"vault","address":5,"method":"token"})",
       "invalid type: integer `5`, expected a string at line 1 column 49"},
      {R"({"provider":"aws_secrets_manager","region":"r","endpoint":false})",
       "invalid type: boolean `false`, expected a string at line 1 column 64"},
      {R"({"provider":"azure_key_vault","vault":null,"tenant":"t"})",
       "invalid type: null, expected a string at line 1 column 56"},
      // A value tree keeps the later of two same-named members.
      {R"({"provider":"vault","provider":"vault","address":"a","method":"token"})",
       "duplicate field `provider` at line 1 column 30",
       R"({"provider":"vault","address":"a","namespace":null,"method":"token"})",
       "duplicate field `provider`"},
      {R"({"provider":"vault","address":"a","address":"b","method":"token"})",
       "duplicate field `address` at line 1 column 65",
       R"({"provider":"vault","address":"b","namespace":null,"method":"token"})",
       "duplicate field `address`"},
  };
  for (const ReadCase& c : refused) check<ConnectionSettings>(c);
}

TEST(ConnectionSettingsRead, ArrayFormNeedsEveryPositionOptionalOnesIncluded) {
  // Positions follow declaration order, and the length leaves out the provider: an array of two
  // elements has length 1. An optional member can be null but not absent, because nothing else
  // would tell which position was skipped. The first four cases give the same settings as the
  // object forms. Too many elements fail as well, where an object would have its extra member
  // skipped.
  const ReadCase cases[] = {
      {R"(["google_secret_manager","p",null])", kGoogleNoEndpoint},
      {R"(["vault","https://v",null,"token"])", kVaultToken},
      {R"(["aws_secrets_manager","eu-west-1",null])", kAwsRegion},
      {R"(["azure_key_vault","https://k","t",null])", kAzureNoAuthority},
      {R"(["google_secret_manager","p"])",
       "invalid length 1, expected struct variant ConnectionSettings::GoogleSecretManager with 2 "
       "elements at line 1 column 29"},
      {R"(["vault","https://v",null])",
       "invalid length 2, expected struct variant ConnectionSettings::Vault with 3 elements at "
       "line 1 column 26"},
      {R"(["aws_secrets_manager"])",
       "invalid length 0, expected struct variant ConnectionSettings::AwsSecretsManager with 2 "
       "elements at line 1 column 23"},
      {R"(["azure_key_vault","k","t"])",
       "invalid length 2, expected struct variant ConnectionSettings::AzureKeyVault with 3 "
       "elements at line 1 column 27"},
      {R"(["google_secret_manager","p",null,"extra"])",
       "invalid length 3, expected 2 elements in sequence at line 1 column 42",
       "invalid length 3, expected 2 elements in sequence"},
      {"[]", "missing field `provider` at line 1 column 2"},
  };
  for (const ReadCase& c : cases) check<ConnectionSettings>(c);
}

TEST(ConnectionSettingsRead, VaultMethodIsAWordOrASingleKeyObjectNeverANumber) {
  const std::string methods = "expected `token` or `app_role`";
  // The method takes a word or an object with one key. Numbers are refused here even from buffered
  // content, although a number there may stand for the provider: 0 and 1 would otherwise pass as
  // indexes of the two methods. Words must match exactly, so neither "Token" nor the hyphenated
  // "app-role" is accepted. Every place is the end of the whole object, not of the method.
  const ReadCase cases[] = {
      {R"({"provider":"vault","address":"https://v","method":{"app_role":null}})",
       R"({"provider":"vault","address":"https://v","namespace":null,"method":"app_role"})"},
      // The members beside the tag are buffered, so every reader takes `{}` for the null.
      {R"({"provider":"vault","address":"https://v","method":{"token":{}}})", kVaultToken},
      {R"({"provider":"vault","address":"https://v","method":1})",
       "invalid type: integer `1`, expected string or map at line 1 column 53"},
      {R"({"provider":"vault","address":"https://v","method":0})",
       "invalid type: integer `0`, expected string or map at line 1 column 53"},
      {R"({"provider":"vault","address":"https://v","method":"Token"})",
       "unknown variant `Token`, expected `token` or `app_role` at line 1 column 59"},
      {R"({"provider":"vault","address":"https://v","method":"app-role"})",
       "unknown variant `app-role`, expected `token` or `app_role` at line 1 column 62"},
      {R"({"provider":"vault","address":"https://v","method":{}})",
       "invalid value: map, expected map with a single key at line 1 column 54"},
      {R"({"provider":"vault","address":"https://v","method":{"token":null,"app_role":null}})",
       "invalid value: map, expected map with a single key at line 1 column 82"},
      {R"({"provider":"vault","address":"https://v","method":{"token":1}})",
       "invalid type: integer `1`, expected unit at line 1 column 63"},
      {R"({"provider":"vault","address":"https://v","method":null})",
       "invalid type: null, expected string or map at line 1 column 56"},
  };
  for (const ReadCase& c : cases) check<ConnectionSettings>(c);
}

TEST(ConnectionSettingsWrite, TagFirstThenMembersOptionalNoneAsNull) {
  // Two expected texts for one value, because the direct writer keeps declaration order while a
  // value tree sorts its members by name.
  struct Case {
    ConnectionSettings settings;
    std::string_view compact;
    std::string_view value;  // the value tree, written as text: members in name order
  };
  // Both vault methods appear, and a vault with and without a namespace, so that a filled optional
  // member is seen next to the null ones.
  const Case cases[] = {
      {Vault{"https://v", std::nullopt, VaultAuthMethod::token}, kVaultToken,
       R"({"address":"https://v","method":"token","namespace":null,"provider":"vault"})"},
      {Vault{"https://v", "ns", VaultAuthMethod::app_role}, kVaultAppRole,
       R"({"address":"https://v","method":"app_role","namespace":"ns","provider":"vault"})"},
      {AwsSecretsManager{"eu-west-1", std::nullopt}, kAwsRegion,
       R"({"endpoint":null,"provider":"aws_secrets_manager","region":"eu-west-1"})"},
      {AzureKeyVault{"https://k", "t", std::nullopt}, kAzureNoAuthority,
       R"({"authority":null,"provider":"azure_key_vault","tenant":"t","vault":"https://k"})"},
      {GoogleSecretManager{"p", std::nullopt}, kGoogleNoEndpoint,
       R"({"endpoint":null,"project":"p","provider":"google_secret_manager"})"},
  };
  for (const Case& c : cases) {
    // Adds the case's text to the failures of all four checks below, which would otherwise not
    // tell which settings they were about.
    SCOPED_TRACE(c.compact);
    EXPECT_EQ(json::to_compact(c.settings).value(), c.compact);
    // Sorting moves the provider away from the front: for AWS the endpoint comes first. Code that
    // reads a value tree must look the provider up by name.
    EXPECT_EQ(json::compact(json::to_value(c.settings).value()), c.value);
    // Reading the written text must give equal settings, so a member that was written but not read
    // back would show up here.
    EXPECT_EQ(json::from_text<ConnectionSettings>(c.compact), c.settings);
    // The provider's word comes from a different function than the written tag. Comparing the two
    // keeps them from drifting apart when a provider is added or renamed.
    EXPECT_EQ(api_core::vars::value::word(provider(c.settings)),
              json::parse_value(c.compact).value()["provider"].get<std::string>());
  }
}

// --- saved connections ---------------------------------------------------------------------

TEST(ConnectionForm, AllThreeMembersRequiredSettingsReadAsTheirUnion) {
  // Canonical form of a saved connection: the id in lower case and the endpoint spelled out as
  // null.
  constexpr const char* kSaved =
      R"({"id":"67e55044-10b1-426f-9247-bb680e5fe0c8","name":"prod","settings":)"
      R"({"provider":"aws_secrets_manager","region":"eu-west-1","endpoint":null}})";
  // The first input has an upper-case id, no endpoint and an extra member, and still gives the
  // canonical text. In the array form the settings may be an array too. Failures are placed where
  // they arise: the bad id at its own end, column 18, before the empty settings are looked at, and
  // the missing provider at the brace that closes the settings, column 81, not at the outer one in
  // column 82.
  const ReadCase cases[] = {
      {R"({"id":"67E55044-10B1-426F-9247-BB680E5FE0C8","name":"prod",)"
       R"("settings":{"provider":"aws_secrets_manager","region":"eu-west-1"},"extra":1})",
       kSaved},
      {R"(["67e55044-10b1-426f-9247-bb680e5fe0c8","prod",["aws_secrets_manager","eu-west-1",null]])",
       kSaved},
      {R"({"id":"67e55044-10b1-426f-9247-bb680e5fe0c8","name":"prod"})",
       "missing field `settings` at line 1 column 59"},
      {R"({"name":"n","settings":{"provider":"vault","address":"a","method":"token"}})",
       "missing field `id` at line 1 column 75"},
      {R"({"id":"not-a-uuid","name":"n","settings":{}})",
       "UUID parsing failed: invalid character: found `n` at 0 at line 1 column 18"},
      {R"({"id":"67e55044-10b1-426f-9247-bb680e5fe0c8","name":"n","settings":{"region":"r"}})",
       "missing field `provider` at line 1 column 81"},
      {R"(["67e55044-10b1-426f-9247-bb680e5fe0c8","n"])",
       "invalid length 2, expected struct Connection with 3 elements at line 1 column 44"},
  };
  for (const ReadCase& c : cases) check<Connection>(c);
}

TEST(ConnectionItemWrite, ListEntryCarriesOnlyWhetherCredentialsAreStored) {
  // The last value is the flag for stored credentials. It is a plain bool, so an entry made for a
  // list has no credentials that could be written by mistake.
  const ConnectionItem item{
      *api_core::uuid::Uuid::parse("67e55044-10b1-426f-9247-bb680e5fe0c8"), "vault dev",
      Vault{"http://127.0.0.1:8200", std::nullopt, VaultAuthMethod::app_role}, true};
  // Names the complete output, so a member added to the list entry makes this fail until the
  // expected text is changed as well.
  EXPECT_EQ(json::compact(json::to_value(item).value()),
            R"({"has_credentials":true,"id":"67e55044-10b1-426f-9247-bb680e5fe0c8",)"
            R"("name":"vault dev","settings":{"address":"http://127.0.0.1:8200",)"
            R"("method":"app_role","namespace":null,"provider":"vault"}})");
}

// --- credentials ---------------------------------------------------------------------------

TEST(CredentialsForm, EachKindReadsAndIsWrittenTagFirstInMemberOrder) {
  // Input and compact text are kept apart because the input may reorder, omit or add members,
  // whereas the writer has one fixed form for each value.
  struct Case {
    std::string_view input;
    Credentials expected;
    std::string_view compact;
  };
  // Three inputs cover the session token, the optional member among these: absent and null both
  // read as none and are written as null, while "ST" is kept. The first two inputs have their
  // members out of order, yet the output starts with the kind and follows declaration order.
  const Case cases[] = {
      {R"({"token":"hvs.T","kind":"vault_token"})", VaultToken{"hvs.T"},
       R"({"kind":"vault_token","token":"hvs.T"})"},
      {R"({"kind":"vault_app_role","secret_id":"s","role_id":"r"})", VaultAppRole{"r", "s"},
       R"({"kind":"vault_app_role","role_id":"r","secret_id":"s"})"},
      {R"({"kind":"aws_access_key","access_key_id":"AK","secret_access_key":"SK"})",
       AwsAccessKey{"AK", "SK", std::nullopt},
       R"({"kind":"aws_access_key","access_key_id":"AK","secret_access_key":"SK",)"
       R"("session_token":null})"},
      {R"({"kind":"aws_access_key","access_key_id":"AK","secret_access_key":"SK",)"
       R"("session_token":null})",
       AwsAccessKey{"AK", "SK", std::nullopt},
       R"({"kind":"aws_access_key","access_key_id":"AK","secret_access_key":"SK",)"
       R"("session_token":null})"},
      {R"({"kind":"aws_access_key","access_key_id":"AK","secret_access_key":"SK",)"
       R"("session_token":"ST"})",
       AwsAccessKey{"AK", "SK", "ST"},
       R"({"kind":"aws_access_key","access_key_id":"AK","secret_access_key":"SK",)"
       R"("session_token":"ST"})"},
      {R"({"kind":"azure_client_secret","client_id":"c","client_secret":"cs"})",
       AzureClientSecret{"c", "cs"},
       R"({"kind":"azure_client_secret","client_id":"c","client_secret":"cs"})"},
      // The key document travels as one text, quotes and line breaks escaped.
      {R"({"kind":"google_service_account","key":"{\"client_email\":\"a@b\",\n\"private_key\":\"k\"}"})",
       GoogleServiceAccount{"{\"client_email\":\"a@b\",\n\"private_key\":\"k\"}"},
       R"({"kind":"google_service_account","key":"{\"client_email\":\"a@b\",\n\"private_key\":\"k\"}"})"},
      // Unknown members, and members of other kinds, are ignored.
      {R"({"kind":"vault_token","token":"t","role_id":"r","note":{"a":1}})", VaultToken{"t"},
       R"({"kind":"vault_token","token":"t"})"},
      // The array form: the kind, then every member in order.
      {R"(["vault_token","t"])", VaultToken{"t"}, R"({"kind":"vault_token","token":"t"})"},
      {R"(["aws_access_key","AK","SK",null])", AwsAccessKey{"AK", "SK", std::nullopt},
       R"({"kind":"aws_access_key","access_key_id":"AK","secret_access_key":"SK",)"
       R"("session_token":null})"},
  };
  // The table covers five kinds. A sixth one makes the count fail, a reminder to add its cases
  // here; ASSERT stops the test before the table is used.
  ASSERT_EQ(credentials_kinds().size(), 5u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    // The same input goes through text, value tree and buffered content in turn, and all three
    // have to give equal credentials.
    EXPECT_EQ(json::from_text<Credentials>(c.input), c.expected);
    EXPECT_EQ(json::from_value<Credentials>(json::parse_value(c.input).value()), c.expected);
    EXPECT_EQ(json::from_content<Credentials>(json::parse_content(c.input).value()), c.expected);
    // Written from the expected value, not from what was read, so a reader fault and a writer
    // fault show up as separate failures.
    EXPECT_EQ(json::to_compact(c.expected).value(), c.compact);
    // kind_word must return the very word that the writer uses as the tag, for code that needs the
    // kind without writing out the secrets beside it.
    EXPECT_EQ(kind_word(c.expected),
              json::parse_value(c.compact).value()["kind"].get<std::string>());
  }
  // A value tree lists the members in name order.
  EXPECT_EQ(
      json::compact(json::to_value(Credentials{AwsAccessKey{"AK", "SK", std::nullopt}}).value()),
      R"({"access_key_id":"AK","kind":"aws_access_key","secret_access_key":"SK",)"
      R"("session_token":null})");
}

TEST(CredentialsForm, RefusesMissingMembersAndShortOrLongArrays) {
  // Messages here name members and lengths but no values. The kind is not counted, so an array of
  // just "vault_token" has length 0. A second kind is caught at its name, column 28, and a second
  // token at the end of the object, column 46. The value tree accepts both inputs and keeps the
  // later member, hence the token "b" in its result.
  const ReadCase cases[] = {
      {R"({"kind":"vault_token"})", "missing field `token` at line 1 column 22"},
      {R"({"kind":"vault_app_role","secret_id":"s"})",
       "missing field `role_id` at line 1 column 41"},
      {R"({"kind":"vault_app_role","role_id":"r"})",
       "missing field `secret_id` at line 1 column 39"},
      {R"({"kind":"aws_access_key","secret_access_key":"s"})",
       "missing field `access_key_id` at line 1 column 49"},
      {R"({"kind":"aws_access_key","access_key_id":"a"})",
       "missing field `secret_access_key` at line 1 column 45"},
      {R"({"kind":"azure_client_secret","client_secret":"s"})",
       "missing field `client_id` at line 1 column 50"},
      {R"({"kind":"azure_client_secret","client_id":"c"})",
       "missing field `client_secret` at line 1 column 46"},
      {R"({"kind":"google_service_account"})", "missing field `key` at line 1 column 33"},
      {R"({"token":"t"})", "missing field `kind` at line 1 column 13"},
      {"[]", "missing field `kind` at line 1 column 2"},
      {R"(["vault_token"])",
       "invalid length 0, expected struct variant Credentials::VaultToken with 1 element at line "
       "1 column 15"},
      {R"(["aws_access_key","a","s"])",
       "invalid length 2, expected struct variant Credentials::AwsAccessKey with 3 elements at "
       "line 1 column 26"},
      {R"(["vault_token","t","u"])",
       "invalid length 2, expected 1 element in sequence at line 1 column 23",
       "invalid length 2, expected 1 element in sequence"},
      {R"(["vault_app_role","r","s","x"])",
       "invalid length 3, expected 2 elements in sequence at line 1 column 30",
       "invalid length 3, expected 2 elements in sequence"},
      {R"({"kind":"vault_token","kind":"vault_token","token":"t"})",
       "duplicate field `kind` at line 1 column 28", R"({"kind":"vault_token","token":"t"})",
       "duplicate field `kind`"},
      {R"({"kind":"vault_token","token":"a","token":"b"})",
       "duplicate field `token` at line 1 column 46", R"({"kind":"vault_token","token":"b"})",
       "duplicate field `token`"},
  };
  for (const ReadCase& c : cases) check<Credentials>(c);
}

TEST(CredentialsForm, FailuresNeverQuoteTheValueFound) {
  constexpr const char* kKinds =
      "expected one of `vault_token`, `vault_app_role`, `aws_access_key`, "
      "`azure_client_secret`, `google_service_account`";
  // The found word is hidden even when it is only a misspelt kind such as "Vault_Token": the
  // reader cannot tell a typing mistake from a secret put in the wrong place. The accepted kinds
  // are fixed words and stay readable.
  const std::string unknown = std::string("unknown variant `[redacted]`, ") + kKinds;
  // Strings, integers and floating-point numbers would repeat the input, so their text is replaced
  // while the type and the place remain. Place and type are enough to find the fault: a numeric
  // token is still reported as an integer at column 37. In buffered content, 0 is the index of the
  // first kind, so that input reads as a vault token.
  const ReadCase cases[] = {
      // A secret handed over where the whole record belongs.
      {R"("hvs.SECRET")",
       "invalid type: string \"[redacted]\", expected internally tagged enum Credentials at line "
       "1 column 12"},
      {"1234",
       "invalid type: integer `[redacted]`, expected internally tagged enum Credentials at "
       "line 1 column 4"},
      // The array form without its kind: the secret stands where the kind word belongs.
      {R"(["hvs.SECRET"])", unknown + " at line 1 column 13"},
      {R"({"kind":"Vault_Token","token":"t"})", unknown + " at line 1 column 21"},
      {R"({"kind":"vault_token","token":987654})",
       "invalid type: integer `[redacted]`, expected a string at line 1 column 37"},
      {R"({"kind":"aws_access_key","access_key_id":"a","secret_access_key":"s","session_token":2.5})",
       "invalid type: floating point `[redacted]`, expected a string at line 1 column 89"},
      // A number where the kind belongs: refused by text and value trees; buffered content takes
      // it as the kind's index (below).
      {R"({"kind":0,"token":"t"})",
       "invalid type: integer `[redacted]`, expected variant identifier at line 1 column 9",
       std::nullopt, R"({"kind":"vault_token","token":"t"})"},
      // Kinds of value that carry nothing of the value are named as usual.
      {R"({"kind":"vault_token","token":true})",
       "invalid type: boolean `true`, expected a string at line 1 column 35"},
      {R"({"kind":"vault_token","token":["t"]})",
       "invalid type: sequence, expected a string at line 1 column 36"},
  };
  for (const ReadCase& c : cases) check<Credentials>(c);
  // An index out of range is not shown either.
  json::Content by_index(
      json::ContentMap{{json::Content(std::string("kind")), json::Content(std::uint64_t{9})},
                       {json::Content(std::string("token")), json::Content(std::string("t"))}});
  // Five kinds have the indexes 0 to 4, so 9 is out of range. The limit in the message is a
  // property of the type and may be shown; the number that was found may not.
  EXPECT_EQ(shown(json::from_content<Credentials>(by_index)),
            "invalid value: integer `[redacted]`, expected variant index 0 <= i < 5");
}

TEST(RedactFoundValues, ReplacesOnlyTheValueAndKeepsThePlace) {
  // Pairs a message as a reader words it with the text expected after redaction; places are left
  // out because they are kept apart from the text.
  struct Case {
    std::string_view text;
    std::string_view redacted;
  };
  // The first value contains ", expected" itself: cutting at the first such words would leave the
  // rest of the value, b, in the message. Quoted text after the value stays, such as the accepted
  // words `a` and `b`, and so do the bounds 0 and 5 of an index. A quoted field name in a "missing
  // field" message is no input value and is kept as well.
  const Case cases[] = {
      {"invalid type: string \"a, expected b\", expected a string",
       "invalid type: string \"[redacted]\", expected a string"},
      {"invalid value: integer `7`, expected variant index 0 <= i < 5",
       "invalid value: integer `[redacted]`, expected variant index 0 <= i < 5"},
      {"invalid type: integer `-3`, expected a string",
       "invalid type: integer `[redacted]`, expected a string"},
      {"unknown variant `s3cr3t`, expected `a` or `b`",
       "unknown variant `[redacted]`, expected `a` or `b`"},
      {"unknown variant `x`, there are no variants",
       "unknown variant `[redacted]`, there are no variants"},
      // Nothing quoted: unchanged.
      {"invalid type: map, expected a string", "invalid type: map, expected a string"},
      {"invalid type: null, expected a string", "invalid type: null, expected a string"},
      {"missing field `token`", "missing field `token`"},
      {"invalid length 0, expected struct variant Credentials::VaultToken with 1 element",
       "invalid length 0, expected struct variant Credentials::VaultToken with 1 element"},
      {"EOF while parsing a value", "EOF while parsing a value"},
  };
  for (const Case& c : cases) {
    json::Error e{std::string(c.text)};
    // Line and column differ from each other, so that swapping them on the way would be noticed.
    e.set_position(3, 14);
    const json::Error r = redact_found_values(e);
    // Checks the text without its place; line and column follow as separate values, since the
    // redacted error is a new object that has to carry them over.
    EXPECT_EQ(r.text(), c.redacted);
    EXPECT_EQ(r.line(), 3u);
    EXPECT_EQ(r.column(), 14u);
  }
  // An error without a place must not gain one, or messages from value trees would start to point
  // at a line that does not exist.
  EXPECT_FALSE(
      redact_found_values(json::Error("invalid type: string \"x\", expected y")).has_position());
}

}  // namespace
