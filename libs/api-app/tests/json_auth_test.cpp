// The named entry points for authentication settings and OAuth 2 grants: the whole-setting
// readers of arguments and buffered members, the variant readers, the tag, member and placement
// matchers, and the "auth" member writers.

#include "api_app/json_auth.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "api_core/json/document.hpp"

namespace api_app::json {
namespace QUENLADE_FILE_ID {

namespace engine = api_core::json;
namespace auth = api_core::model::auth;

// The span borrows the characters of text, so text must outlive it; the callers pass string
// literals. The length comes from the view, so a trailing \xff stays part of the word.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Builds the plain JSON tree that the from_value readers take. value() is called without a check,
// so this helper is for well-formed JSON whose meaning, not syntax, is under test.
nlohmann::json value_of(std::string_view text) {
  return engine::parse_value(text).value();
}
// The buffered counterpart of value_of, with the same need for well-formed text. The choice
// between the two changes results: {"type":3,"token":"t"} is read as bearer through this one and
// refused through the other.
engine::Content content_of(std::string_view text) {
  return engine::parse_content(text).value();
}

// A read value as compact text (a variant's members as the object they were written from), or
// the failure's display text.
template <class T>
std::string shown(const std::expected<T, engine::Error>& r) {
  // Failures leave first because the branches below dereference r, which is allowed only when it
  // holds a value.
  if (!r) return r.error().message();
  // One branch is chosen for each T at compile time and the others are not instantiated, so a
  // std::size_t does not have to convert to AuthConfig in the last one.
  if constexpr (std::is_same_v<T, std::size_t>) {
    return std::to_string(*r);
  } else if constexpr (std::is_same_v<T, ApiKeyPlacement>) {
    return std::string(auth::word(*r));
  } else if constexpr (std::is_same_v<T, AuthConfig> || std::is_same_v<T, OAuthGrant>) {
    return engine::to_compact(*r).value();
  } else {
    // The struct of a single variant is wrapped in AuthConfig so that the text gains its tag.
    // Basic{"u","p"} becomes {"type":"basic","username":"u","password":"p"}, which also shows
    // which variant the reader returned.
    return engine::to_compact(AuthConfig(*r)).value();
  }
}

// The words stand in the order of their tag indices: inherit is 0, bearer 3, oauth2 6 and ntlm 9.
// Adding or moving a type changes this list, the index rows and the bound in "0 <= i < 10".
constexpr std::string_view kTypes =
    "expected one of `inherit`, `none`, `basic`, `bearer`, `api_key`, `raw`, `oauth2`, `digest`, "
    "`aws_sig_v4`, `ntlm`";
// These are in index order too, from code at 0 to device at 4, so 5 is the first index refused.
constexpr std::string_view kKinds =
    "expected one of `code`, `client_credentials`, `password`, `refresh`, `device`";
constexpr std::string_view kPlacements = "expected `header` or `query`";

// The word is inserted unchanged, so a row with bytes that are not UTF-8 has to pass the text as
// it looks after replacement: "ba\xff" is expected as "ba" followed by EF BF BD.
std::string unknown(std::string_view word, std::string_view expected) {
  return "unknown variant `" + std::string(word) + "`, " + std::string(expected);
}

// One table row, where outcome may hold either a result or an error message. It is computed while
// the table is built, so the readers have run before the loop compares anything.
struct Case {
  std::string_view what;
  std::string outcome;
  std::string expected;
};

// --- whole settings ------------------------------------------------------------------------

TEST(AuthConfigReaders, ArgumentsTakeTagsAsWordsOnlyWhileBufferedMembersTakeIndices) {
  // Several inputs go through both forms to show where they part. Index 3 means bearer in buffered
  // content but is refused in a value tree, and 10 is the first index past the ten types. In the
  // array form the first element is the tag and the rest fill the members in order, so
  // ["digest","u","p"] gives username u and password p. In the grant row index 3 selects refresh,
  // and the absent strings of both grant and setting come out empty.
  const Case cases[] = {
      {"value word",
       shown(read_auth_config_from_value(value_of(R"({"type":"bearer","token":"t"})"))),
       R"({"type":"bearer","token":"t"})"},
      {"value index", shown(read_auth_config_from_value(value_of(R"({"type":3,"token":"t"})"))),
       "invalid type: integer `3`, expected variant identifier"},
      {"content index",
       shown(read_auth_config_from_content(content_of(R"({"type":3,"token":"t"})"))),
       R"({"type":"bearer","token":"t"})"},
      {"content index past last",
       shown(read_auth_config_from_content(content_of(R"({"type":10})"))),
       "invalid value: integer `10`, expected variant index 0 <= i < 10"},
      {"value null", shown(read_auth_config_from_value(value_of("null"))),
       "invalid type: null, expected internally tagged enum AuthConfig"},
      {"content null", shown(read_auth_config_from_content(content_of("null"))),
       "invalid type: null, expected internally tagged enum AuthConfig"},
      {"value array", shown(read_auth_config_from_value(value_of(R"(["digest","u","p"])"))),
       R"({"type":"digest","username":"u","password":"p"})"},
      {"value unknown", shown(read_auth_config_from_value(value_of(R"({"type":"custom"})"))),
       unknown("custom", kTypes)},
      {"value missing tag", shown(read_auth_config_from_value(value_of(R"({"token":"t"})"))),
       "missing field `type`"},
      // The grant inside is always buffered, so its kind's index serves from a value tree too.
      {"value grant index",
       shown(read_auth_config_from_value(value_of(R"({"type":"oauth2","grant":{"kind":3}})"))),
       R"({"type":"oauth2","grant":{"kind":"refresh","token_endpoint":"","refresh_token":""},)"
       R"("client_id":"","client_secret":"","scope":"","token":""})"},
      // A value tree has kept the later of two equal names; buffered content keeps both.
      {"content repeated member",
       shown(
           read_auth_config_from_content(content_of(R"({"type":"raw","value":"a","value":"b"})"))),
       "duplicate field `value`"},
      {"value repeated member",
       shown(read_auth_config_from_value(value_of(R"({"type":"raw","value":"a","value":"b"})"))),
       R"({"type":"raw","value":"b"})"},
  };
  // EXPECT_EQ lets the loop continue after a mismatch, so one run reports each bad row by its
  // label.
  for (const Case& c : cases) EXPECT_EQ(c.outcome, c.expected) << c.what;
}

// The entry writers add one member and leave the object itself to the caller, who opens it before
// the call and closes it afterwards.
TEST(AuthEntryWriters, PutTheMemberAuthIntoTheOpenObject) {
  const AuthConfig basic = auth::Basic{"u", "p"};

  std::string compact;
  engine::TextWriter w(compact, false);
  w.begin_object();
  // Another member goes in first so that the comma before "auth" is checked; in the indented case
  // below, "auth" comes first and must have none.
  w.key("name");
  w.string("n");
  compact_auth_entry(w, basic);
  w.end_object();
  EXPECT_EQ(compact, R"({"name":"n","auth":{"type":"basic","username":"u","password":"p"}})");

  std::string pretty;
  engine::TextWriter p(pretty, true);
  p.begin_object();
  compact_auth_entry(p, AuthConfig(auth::ApiKey{"k", "v", ApiKeyPlacement::query}));
  p.end_object();
  EXPECT_EQ(pretty,
            "{\n"
            "  \"auth\": {\n"
            "    \"type\": \"api_key\",\n"
            "    \"name\": \"k\",\n"
            "    \"value\": \"v\",\n"
            "    \"placement\": \"query\"\n"
            "  }\n"
            "}");

  // A value tree lists the members by name.
  nlohmann::json fresh;
  // A default-constructed nlohmann::json is null, so this call also shows that the writer turns
  // null into an object.
  value_auth_entry(fresh, basic);
  EXPECT_EQ(engine::compact(fresh), R"({"auth":{"password":"p","type":"basic","username":"u"}})");
  nlohmann::json node = value_of(R"({"auth":{"type":"none"},"name":"n"})");
  // The old member is replaced as a whole, so nothing of type none remains, while its neighbour
  // name is untouched.
  value_auth_field(node, AuthConfig(auth::Inherit{}));
  EXPECT_EQ(engine::compact(node), R"({"auth":{"type":"inherit"},"name":"n"})");

  // What was written reads back as the same setting.
  EXPECT_EQ(read_auth_config_from_value(fresh["auth"]), basic);
}

// --- the members of one variant ------------------------------------------------------------

TEST(AuthVariantReaders, ReadTheMembersAfterTheTagWithTheVariantsNames) {
  // The input has no tag, and array lengths count the members alone. For basic an absent member is
  // an error, while oauth2 accepts {} and falls back to an empty code grant. Whether an array may
  // stop early differs by variant: ntlm takes 2 of its 4 values and oauth2 takes 2 of 5, but
  // aws_sig_v4 refuses 1 of 5 although its object form fills the gaps. A null is a wrong type and
  // does not count as absent, as the bearer and ntlm rows show.
  const Case cases[] = {
      {"basic object",
       shown(read_basic_auth_variant(content_of(R"({"password":"p","username":"u"})"))),
       R"({"type":"basic","username":"u","password":"p"})"},
      {"basic array", shown(read_basic_auth_variant(content_of(R"(["u","p"])"))),
       R"({"type":"basic","username":"u","password":"p"})"},
      {"basic short", shown(read_basic_auth_variant(content_of(R"(["u"])"))),
       "invalid length 1, expected struct variant AuthConfig::Basic with 2 elements"},
      {"basic missing", shown(read_basic_auth_variant(content_of(R"({"username":"u"})"))),
       "missing field `password`"},
      {"basic long", shown(read_basic_auth_variant(content_of(R"(["u","p","x"])"))),
       "invalid length 3, expected 2 elements in sequence"},
      {"basic not a record", shown(read_basic_auth_variant(content_of(R"("u")"))),
       "invalid type: string \"u\", expected struct variant AuthConfig::Basic"},
      {"bearer", shown(read_bearer_auth_variant(content_of(R"({"token":"t","x":1})"))),
       R"({"type":"bearer","token":"t"})"},
      {"bearer null", shown(read_bearer_auth_variant(content_of(R"({"token":null})"))),
       "invalid type: null, expected a string"},
      {"bearer empty", shown(read_bearer_auth_variant(content_of("[]"))),
       "invalid length 0, expected struct variant AuthConfig::Bearer with 1 element"},
      {"api key", shown(read_api_key_auth_variant(content_of(R"(["n","v",{"header":{}}])"))),
       R"({"type":"api_key","name":"n","value":"v","placement":"header"})"},
      {"api key placement",
       shown(read_api_key_auth_variant(
           content_of(R"({"name":"n","value":"v","placement":"cookie"})"))),
       unknown("cookie", kPlacements)},
      {"raw", shown(read_raw_auth_variant(content_of(R"({"value":"v"})"))),
       R"({"type":"raw","value":"v"})"},
      {"oauth2 empty", shown(read_oauth2_auth_variant(content_of("{}"))),
       R"({"type":"oauth2","grant":{"kind":"code","authorization_endpoint":"","token_endpoint":"",)"
       R"("redirect_uri":""},"client_id":"","client_secret":"","scope":"","token":""})"},
      {"oauth2 short array",
       shown(read_oauth2_auth_variant(content_of(R"([{"kind":"device"},"c"])"))),
       R"({"type":"oauth2","grant":{"kind":"device","device_endpoint":"","token_endpoint":""},)"
       R"("client_id":"c","client_secret":"","scope":"","token":""})"},
      {"oauth2 long",
       shown(read_oauth2_auth_variant(content_of(R"([{"kind":"device"},"","","","","x"])"))),
       "invalid length 6, expected 5 elements in sequence"},
      {"digest", shown(read_digest_auth_variant(content_of(R"({"username":"u","password":""})"))),
       R"({"type":"digest","username":"u","password":""})"},
      {"aws secret only", shown(read_aws_sig_v4_auth_variant(content_of(R"({"secret_key":"s"})"))),
       R"({"type":"aws_sig_v4","access_key":"","secret_key":"s","session_token":"","region":"",)"
       R"("service":""})"},
      {"aws array", shown(read_aws_sig_v4_auth_variant(content_of(R"(["a"])"))),
       "invalid length 1, expected struct variant AuthConfig::AwsSigV4 with 5 elements"},
      {"ntlm", shown(read_ntlm_auth_variant(content_of(R"(["u","p"])"))),
       R"({"type":"ntlm","username":"u","password":"p","domain":"","workstation":""})"},
      {"ntlm domain null",
       shown(
           read_ntlm_auth_variant(content_of(R"({"username":"u","password":"p","domain":null})"))),
       "invalid type: null, expected a string"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.outcome, c.expected) << c.what;
}

// --- tags ----------------------------------------------------------------------------------

TEST(AuthTagMatchers, WordsGiveTheirIndexAndOthersFailWithTheFullList) {
  // The bare-word matchers compare the whole word with its case, so "Basic" and "apikey" fail.
  // Buffered content may hold a word, bytes or an index. The two integer failures differ: 10 is
  // accepted as an index and then found outside 0 to 9, giving "invalid value", while -1 cannot be
  // an index at all and gives "invalid type", as does 1.0 for a grant kind. Successes appear as
  // decimal text, so oauth2, the seventh word, is "6".
  const Case cases[] = {
      {"type text first", shown(auth_config_variant_from_str("inherit")), "0"},
      {"type text last", shown(auth_config_variant_from_str("ntlm")), "9"},
      {"type bytes", shown(auth_config_variant_from_bytes(bytes_of("aws_sig_v4"))), "8"},
      {"type capital", shown(auth_config_variant_from_str("Basic")), unknown("Basic", kTypes)},
      {"type no underscore", shown(auth_config_variant_from_str("apikey")),
       unknown("apikey", kTypes)},
      {"type upper case bytes", shown(auth_config_variant_from_bytes(bytes_of("API_KEY"))),
       unknown("API_KEY", kTypes)},
      {"type bad bytes", shown(auth_config_variant_from_bytes(bytes_of("ba\xff"))),
       unknown("ba\xEF\xBF\xBD", kTypes)},
      // A bare word is not JSON text: quotes are part of the word.
      {"type quoted", shown(auth_config_variant_from_str("\"raw\"")), unknown("\"raw\"", kTypes)},
      {"type content word", shown(auth_config_variant_from_content(content_of(R"("oauth2")"))),
       "6"},
      {"type content index", shown(auth_config_variant_from_content(content_of("9"))), "9"},
      {"type content past last", shown(auth_config_variant_from_content(content_of("10"))),
       "invalid value: integer `10`, expected variant index 0 <= i < 10"},
      {"type content negative", shown(auth_config_variant_from_content(content_of("-1"))),
       "invalid type: integer `-1`, expected variant identifier"},
      {"type content null", shown(auth_config_variant_from_content(content_of("null"))),
       "invalid type: null, expected variant identifier"},
      {"type content object",
       shown(auth_config_variant_from_content(content_of(R"({"basic":null})"))),
       "invalid type: map, expected variant identifier"},
      {"type content bytes",
       shown(auth_config_variant_from_content(engine::Content(engine::Bytes{'r', 'a', 'w'}))), "5"},
      {"kind text", shown(oauth_grant_variant_from_str("client_credentials")), "1"},
      {"kind bytes", shown(oauth_grant_variant_from_bytes(bytes_of("device"))), "4"},
      {"kind capital", shown(oauth_grant_variant_from_str("Code")), unknown("Code", kKinds)},
      {"kind unknown bytes", shown(oauth_grant_variant_from_bytes(bytes_of("implicit"))),
       unknown("implicit", kKinds)},
      {"kind content word", shown(oauth_grant_variant_from_content(content_of(R"("refresh")"))),
       "3"},
      {"kind content index", shown(oauth_grant_variant_from_content(content_of("2"))), "2"},
      {"kind content past last", shown(oauth_grant_variant_from_content(content_of("5"))),
       "invalid value: integer `5`, expected variant index 0 <= i < 5"},
      {"kind content float", shown(oauth_grant_variant_from_content(content_of("1.0"))),
       "invalid type: floating point `1.0`, expected variant identifier"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.outcome, c.expected) << c.what;
}

// --- grants --------------------------------------------------------------------------------

TEST(GrantReader, ReadsBufferedGrantsWithKindIndices) {
  // The kind may follow other members: in the index row username is read before kind 2 selects
  // password, and its value is still kept. In an array the kind is taken off before counting, so
  // ["device","a","b","c"] reports length 3 against the 2 members of device. An empty object has
  // no default kind here, although an oauth2 setting without a grant gets code.
  const Case cases[] = {
      {"word", shown(read_oauth_grant_from_content(content_of(R"({"kind":"device"})"))),
       R"({"kind":"device","device_endpoint":"","token_endpoint":""})"},
      {"index", shown(read_oauth_grant_from_content(content_of(R"({"username":"u","kind":2})"))),
       R"({"kind":"password","token_endpoint":"","username":"u","password":""})"},
      {"empty object", shown(read_oauth_grant_from_content(content_of("{}"))),
       "missing field `kind`"},
      {"repeated member",
       shown(read_oauth_grant_from_content(
           content_of(R"({"kind":"refresh","token_endpoint":"a","token_endpoint":"b"})"))),
       "duplicate field `token_endpoint`"},
      {"array", shown(read_oauth_grant_from_content(content_of(R"(["device","a","b","c"])"))),
       "invalid length 3, expected 2 elements in sequence"},
      {"null", shown(read_oauth_grant_from_content(content_of("null"))),
       "invalid type: null, expected internally tagged enum OAuthGrant"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.outcome, c.expected) << c.what;
}

// These matchers have no failure result. A name that is not a member gives the member count, one
// past the last position: 3 for code and password, 2 for refresh and device.
TEST(GrantFieldMatchers, GivePositionsInDeclarationOrderAndTheCountForOtherNames) {
  struct FieldCase {
    std::string_view what;
    std::size_t got;
    std::size_t expected;
  };
  // A position has meaning only within its own kind: token_endpoint is 1 for code and device but 0
  // for password and refresh. The tag name kind is not a member, so it gives the count like an
  // unknown name.
  const FieldCase cases[] = {
      {"code authorization", oauth_grant_code_field_from_bytes(bytes_of("authorization_endpoint")),
       0},
      {"code token", oauth_grant_code_field_from_bytes(bytes_of("token_endpoint")), 1},
      {"code redirect", oauth_grant_code_field_from_bytes(bytes_of("redirect_uri")), 2},
      {"code client id", oauth_grant_code_field_from_bytes(bytes_of("client_id")), 3},
      {"code bad bytes", oauth_grant_code_field_from_bytes(bytes_of("token_endpoint\xff")), 3},
      {"password token", oauth_grant_password_field_from_str("token_endpoint"), 0},
      {"password username", oauth_grant_password_field_from_str("username"), 1},
      {"password password", oauth_grant_password_field_from_str("password"), 2},
      {"password capital", oauth_grant_password_field_from_str("Password"), 3},
      {"refresh token", oauth_grant_refresh_field_from_str("token_endpoint"), 0},
      {"refresh refresh", oauth_grant_refresh_field_from_str("refresh_token"), 1},
      {"refresh other kind", oauth_grant_refresh_field_from_str("username"), 2},
      {"device device", oauth_grant_device_field_from_str("device_endpoint"), 0},
      {"device token", oauth_grant_device_field_from_str("token_endpoint"), 1},
      {"device empty", oauth_grant_device_field_from_str(""), 2},
      {"device kind", oauth_grant_device_field_from_str("kind"), 2},
  };
  for (const FieldCase& c : cases) EXPECT_EQ(c.got, c.expected) << c.what;
}

// --- API key placement ---------------------------------------------------------------------

TEST(PlacementMatchers, BareWordsAndBufferedValues) {
  // Buffered content may give a placement as a word, an index or an object with exactly one
  // member. That member's value must be null or an empty object, so {"header":{}} is read and
  // {"query":"x"} fails. An object with no member and one with two give the same message. Index 1
  // is query and 2 is out of range, while a boolean fits none of the accepted forms and is refused
  // by type.
  const Case cases[] = {
      {"bytes header", shown(api_key_placement_variant_from_bytes(bytes_of("header"))), "header"},
      {"bytes query", shown(api_key_placement_variant_from_bytes(bytes_of("query"))), "query"},
      {"bytes cookie", shown(api_key_placement_variant_from_bytes(bytes_of("cookie"))),
       unknown("cookie", kPlacements)},
      {"content word", shown(api_key_placement_variant_from_content(content_of(R"("query")"))),
       "query"},
      {"content object null",
       shown(api_key_placement_variant_from_content(content_of(R"({"query":null})"))), "query"},
      {"content object empty",
       shown(read_api_key_placement_from_content(content_of(R"({"header":{}})"))), "header"},
      {"content index", shown(read_api_key_placement_from_content(content_of("1"))), "query"},
      {"content past last", shown(read_api_key_placement_from_content(content_of("2"))),
       "invalid value: integer `2`, expected variant index 0 <= i < 2"},
      {"content no member", shown(read_api_key_placement_from_content(content_of("{}"))),
       "invalid value: map, expected map with a single key"},
      {"content two members",
       shown(read_api_key_placement_from_content(content_of(R"({"header":null,"query":null})"))),
       "invalid value: map, expected map with a single key"},
      {"content member value",
       shown(read_api_key_placement_from_content(content_of(R"({"query":"x"})"))),
       "invalid type: string \"x\", expected unit"},
      {"content unknown member",
       shown(read_api_key_placement_from_content(content_of(R"({"cookie":null})"))),
       unknown("cookie", kPlacements)},
      {"content boolean", shown(read_api_key_placement_from_content(content_of("false"))),
       "invalid type: boolean `false`, expected string or map"},
  };
  // The label matters most here, because rows with different inputs share the same expected
  // message.
  for (const Case& c : cases) EXPECT_EQ(c.outcome, c.expected) << c.what;
}

}  // namespace
}  // namespace api_app::json
