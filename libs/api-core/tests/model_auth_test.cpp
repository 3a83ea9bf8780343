// Authentication settings and OAuth 2 grants: their words, the agreement of their declarations
// with the names table, and their JSON form through each reader kind (JSON text with places, a
// value tree parsed from the same text, buffered content parsed from it) and each writer style.

#include "api_core/model/auth.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "api_core/json/document.hpp"
#include "api_core/json/names.hpp"
#include "json_reading.hpp"

namespace QUENLADE_FILE_ID {

using namespace test_support;

namespace json = api_core::json;
namespace names = api_core::json::names;
using namespace api_core::model::auth;

// One input through the three readers. `text` is the text reader's outcome, its place included;
// `value` and `content` default to the text outcome without its place, and to the value
// outcome.
struct ReadCase {
  const char* input;
  // Holds either the JSON the parsed value shows as, or the error message. A case that should
  // succeed and one that should fail use the same field, so a reader that wrongly accepts its
  // input shows up as a plain string mismatch.
  std::string text;
  // Null means "same as the text reader". A pointer is used so that leaving the field out stays
  // distinct from expecting an empty string.
  const char* value = nullptr;
  // Null falls back to the value outcome, not to the text one, so a case that overrides `value`
  // alone changes what is expected of both remaining readers. The repeated-member cases therefore
  // spell this field out, although it equals the text message without its place.
  const char* content = nullptr;
};

// Runs one case as `T`, which picks the union being read: AuthConfig or OAuthGrant. The three
// expectations do not stop at the first failure, so one run shows which reader kinds disagree.
template <class T>
void check(const ReadCase& c) {
  // Failures inside this helper carry the same source line for every case in a table; the traced
  // input tells them apart.
  SCOPED_TRACE(c.input);
  const std::string value = c.value ? c.value : without_place(c.text);
  const std::string content = c.content ? c.content : value;
  EXPECT_EQ(via_text<T>(c.input), c.text);
  EXPECT_EQ(via_value<T>(c.input), value);
  EXPECT_EQ(via_content<T>(c.input), content);
}

// The tail of the message for an unknown `type` word. Its order follows type_words(), so adding or
// moving a variant means changing this text along with the word list test.
constexpr const char* kTypes =
    "expected one of `inherit`, `none`, `basic`, `bearer`, `api_key`, `raw`, `oauth2`, `digest`, "
    "`aws_sig_v4`, `ntlm`";
// The same tail for an unknown `kind` word, in the order of kind_words().
constexpr const char* kKinds =
    "expected one of `code`, `client_credentials`, `password`, `refresh`, `device`";

std::string unknown(std::string_view word, std::string_view expected) {
  return "unknown variant `" + std::string(word) + "`, " + std::string(expected);
}

// What a bare `oauth2` tag reads as: each member is filled in, and the absent grant becomes a
// `code` grant with empty endpoints. Shared by the object form `{"type":"oauth2"}` and the array
// form `["oauth2"]`, which must agree.
constexpr const char* kEmptyOAuth2 =
    R"({"type":"oauth2","grant":{"kind":"code","authorization_endpoint":"","token_endpoint":"",)"
    R"("redirect_uri":""},"client_id":"","client_secret":"","scope":"","token":""})";

// --- words and declarations ----------------------------------------------------------------

TEST(AuthWords, TagsAndPlacementsInDeclarationOrder) {
  // The order is part of the contract, not just the set of words: buffered content may give a tag
  // as an index into this list, so swapping two entries would make stored index 3 read as
  // something other than `bearer`.
  const std::vector<std::string_view> types(type_words().begin(), type_words().end());
  EXPECT_EQ(types,
            (std::vector<std::string_view>{"inherit", "none", "basic", "bearer", "api_key", "raw",
                                           "oauth2", "digest", "aws_sig_v4", "ntlm"}));
  const std::vector<std::string_view> kinds(kind_words().begin(), kind_words().end());
  EXPECT_EQ(kinds, (std::vector<std::string_view>{"code", "client_credentials", "password",
                                                  "refresh", "device"}));
  // Positions count here too: a placement written as `1` reads as `query`.
  const std::vector<std::string_view> placements(placement_words().begin(),
                                                 placement_words().end());
  EXPECT_EQ(placements, (std::vector<std::string_view>{"header", "query"}));
  EXPECT_EQ(word(ApiKeyPlacement::header), "header");
  EXPECT_EQ(word(ApiKeyPlacement::query), "query");

  struct Case {
    AuthConfig auth;
    std::string_view word;
  };
  // Default-constructed alternatives are enough, because the word depends on which alternative is
  // held and not on its members.
  const Case cases[] = {
      {Inherit{}, "inherit"},     {None{}, "none"}, {Basic{}, "basic"},   {Bearer{}, "bearer"},
      {ApiKey{}, "api_key"},      {Raw{}, "raw"},   {OAuth2{}, "oauth2"}, {Digest{}, "digest"},
      {AwsSigV4{}, "aws_sig_v4"}, {Ntlm{}, "ntlm"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.auth.word(), c.word);
  // The kinds are wrapped in OAuthGrant because the word is asked of the union, which looks up the
  // alternative it holds.
  EXPECT_EQ(OAuthGrant(Code{}).word(), "code");
  EXPECT_EQ(OAuthGrant(ClientCredentials{}).word(), "client_credentials");
  EXPECT_EQ(OAuthGrant(Password{}).word(), "password");
  EXPECT_EQ(OAuthGrant(Refresh{}).word(), "refresh");
  EXPECT_EQ(OAuthGrant(Device{}).word(), "device");
}

TEST(AuthDefaults, InheritAndAnEmptyCodeGrant) {
  // A default setting defers to `inherit` rather than `none`. Code that default-constructs an
  // AuthConfig relies on this difference, since the two are separate variants with separate words.
  EXPECT_TRUE(std::holds_alternative<Inherit>(AuthConfig{}));
  EXPECT_EQ(OAuthGrant{}, OAuthGrant(Code{}));
  // This default is also what reading yields when an `oauth2` setting has no `grant` member.
  EXPECT_EQ(OAuth2{}.grant, OAuthGrant(Code{}));
  // The default applies to a value built in code. Reading does not fall back on it: an `api_key`
  // object without `placement` fails with a missing field error.
  EXPECT_EQ(ApiKey{}.placement, ApiKeyPlacement::header);
}

TEST(AuthMembers, EachVariantNamesItsMembersInDeclarationOrder) {
  using List = std::vector<std::string_view>;
  // Spans have no equality operator, so the names are copied into vectors, which compare element
  // by element and print on failure.
  auto list = [](std::span<const std::string_view> s) { return List(s.begin(), s.end()); };
  // The row number is the variant's position in type_words(), so rows must stay in that order. The
  // first two rows are empty because `inherit` and `none` have no members. The tag itself is not
  // listed among a variant's members.
  const List auth[] = {
      {},
      {},
      {"username", "password"},
      {"token"},
      {"name", "value", "placement"},
      {"value"},
      {"grant", "client_id", "client_secret", "scope", "token"},
      {"username", "password"},
      {"access_key", "secret_key", "session_token", "region", "service"},
      {"username", "password", "domain", "workstation"},
  };
  for (std::size_t i = 0; i < std::size(auth); ++i) {
    // Streams the word for the row, as the index alone would not say which variant failed.
    EXPECT_EQ(list(auth_member_names(i)), auth[i]) << type_words()[i];
  }
  // Ten variants take indexes 0 to 9, so 10 is the first one out of range. It must give an empty
  // span rather than read past the table.
  EXPECT_TRUE(auth_member_names(10).empty());
  // Rows follow kind_words(). Member order matters beyond display: it decides which array position
  // fills which member, so `["refresh","t","r"]` puts `t` in `token_endpoint`.
  const List grants[] = {
      {"authorization_endpoint", "token_endpoint", "redirect_uri"},
      {"token_endpoint"},
      {"token_endpoint", "username", "password"},
      {"token_endpoint", "refresh_token"},
      {"device_endpoint", "token_endpoint"},
  };
  for (std::size_t i = 0; i < std::size(grants); ++i) {
    EXPECT_EQ(list(grant_member_names(i)), grants[i]) << kind_words()[i];
  }
  // Five kinds take indexes 0 to 4; the first index past them gives an empty span, as for the
  // settings.
  EXPECT_TRUE(grant_member_names(5).empty());
}

// The names table promises each variant's length text; the declarations must give the same
// count, and a variant without a count must read from its tag alone.
TEST(AuthMembers, AgreeWithTheNamesTable) {
  // Describes one union so that a single loop can compare both with the names table. It joins
  // three views of a variant: its declared name, its word in JSON, and its position, which the
  // member lookup takes.
  struct Union {
    std::string_view name;
    std::string_view tag;
    std::map<std::string_view, std::string_view> words;  // variant name -> word, with members
    // Either auth_member_names or grant_member_names; both take a position in the matching word
    // list.
    std::span<const std::string_view> (*members)(std::size_t);
    // The complete word list, memberless variants included. Positions must be taken from here,
    // because the map above leaves those variants out and is sorted by name.
    std::span<const std::string_view> all_words;
  };
  // `Inherit` and `None` are absent on purpose: the table is expected to list just the variants
  // with members, and the size comparison below fails if it holds more or fewer.
  const Union unions[] = {
      {"AuthConfig",
       "type",
       {{"Basic", "basic"},
        {"Bearer", "bearer"},
        {"ApiKey", "api_key"},
        {"Raw", "raw"},
        {"OAuth2", "oauth2"},
        {"Digest", "digest"},
        {"AwsSigV4", "aws_sig_v4"},
        {"Ntlm", "ntlm"}},
       auth_member_names,
       type_words()},
      {"OAuthGrant",
       "kind",
       {{"Code", "code"},
        {"ClientCredentials", "client_credentials"},
        {"Password", "password"},
        {"Refresh", "refresh"},
        {"Device", "device"}},
       grant_member_names,
       kind_words()},
  };
  for (const Union& u : unions) {
    SCOPED_TRACE(u.name);
    const names::UnionName* table = names::find_union(u.name);
    // Fatal, because the pointer is dereferenced straight after. The same goes for the two lookups
    // inside the loop, whose iterators are used at once.
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->form, names::Form::internally_tagged);
    EXPECT_EQ(table->tag, u.tag);
    // The size check finds a variant that is expected but absent from the table; the lookup in the
    // loop finds one that is in the table but not expected. Neither check covers both directions
    // alone.
    EXPECT_EQ(table->variants.size(), u.words.size());
    for (const names::VariantName& v : table->variants) {
      SCOPED_TRACE(v.name);
      const auto found = u.words.find(v.name);
      ASSERT_NE(found, u.words.end());
      // Turns the word into the index the member lookup needs. For `ApiKey` the word is `api_key`,
      // found at position 4, and auth_member_names(4) gives three names.
      const auto at = std::find(u.all_words.begin(), u.all_words.end(), found->second);
      ASSERT_NE(at, u.all_words.end());
      const std::size_t members =
          u.members(static_cast<std::size_t>(at - u.all_words.begin())).size();
      // An array with the tag and no members, such as `["basic"]`. It is the shortest input that
      // picks the variant, so it succeeds exactly when each member can be defaulted.
      const std::string tag_alone = "[\"" + std::string(found->second) + "\"]";
      // Content is used because its errors carry no place, and value() is fine here as the text is
      // built from known words and is valid JSON.
      const auto c = json::parse_content(tag_alone).value();
      // No recorded count means the table holds no length message for the variant, so the reader
      // must never need one: each member has to have a default. `OAuth2` is such a variant.
      if (v.counts.list().empty()) {
        // The type to read is a template argument, so it has to be chosen by a branch rather than
        // taken from the table row.
        if (u.name == "AuthConfig") {
          EXPECT_TRUE(json::from_content<AuthConfig>(c).has_value());
        } else {
          EXPECT_TRUE(json::from_content<OAuthGrant>(c).has_value());
        }
        continue;
      }
      ASSERT_EQ(v.counts.list().size(), 1u);
      // The count in the table includes defaulted members: `AwsSigV4` counts 5, although an array
      // may stop after its second member.
      EXPECT_EQ(members, v.counts.list()[0]);
      // The read type is AuthConfig, so this branch serves the counted variants of that union.
      const auto read = json::from_content<AuthConfig>(c);
      ASSERT_FALSE(read.has_value());
      // Looks for the text inside the message instead of comparing whole messages, because the
      // leading length differs by variant: `["basic"]` reports length 0, while `["aws_sig_v4"]`
      // reports length 1, its first member being defaulted.
      EXPECT_NE(read.error().text().find(names::variant_length_text(u.name, v.name, members)),
                std::string::npos)
          << read.error().text();
    }
  }
}

// --- reading authentication settings -------------------------------------------------------

TEST(AuthRead, EachVariantFromItsObjectFormWithDefaultsFilledIn) {
  // Expected outcomes list every member of the variant in declaration order, including those the
  // input left out, so a wrong default shows up even where the input says nothing about the
  // member. An empty string that was given, as in the `digest` case, counts as present.
  const ReadCase cases[] = {
      {R"({"type":"inherit"})", R"({"type":"inherit"})"},
      {R"({"type":"none"})", R"({"type":"none"})"},
      {R"({"type":"basic","username":"u","password":"p"})",
       R"({"type":"basic","username":"u","password":"p"})"},
      {R"({"type":"bearer","token":"{{token}}"})", R"({"type":"bearer","token":"{{token}}"})"},
      {R"({"type":"api_key","name":"X-Key","value":"k","placement":"query"})",
       R"({"type":"api_key","name":"X-Key","value":"k","placement":"query"})"},
      {R"({"type":"raw","value":"Custom abc"})", R"({"type":"raw","value":"Custom abc"})"},
      {R"({"type":"oauth2"})", kEmptyOAuth2},
      {R"({"type":"digest","username":"u","password":""})",
       R"({"type":"digest","username":"u","password":""})"},
      // Only the secret key is required.
      {R"({"type":"aws_sig_v4","secret_key":"s"})",
       R"({"type":"aws_sig_v4","access_key":"","secret_key":"s","session_token":"",)"
       R"("region":"","service":""})"},
      {R"({"type":"ntlm","username":"u","password":"p"})",
       R"({"type":"ntlm","username":"u","password":"p","domain":"","workstation":""})"},
      {R"({"type":"ntlm","username":"u","password":"p","domain":"D","workstation":"W"})",
       R"({"type":"ntlm","username":"u","password":"p","domain":"D","workstation":"W"})"},
      // References stay as written; nothing checks content.
      {R"({"type":"oauth2","token":"{{ oauth:6f1c1b4e-0000-4000-8000-000000000000 }}"})",
       R"({"type":"oauth2","grant":{"kind":"code","authorization_endpoint":"","token_endpoint":"",)"
       R"("redirect_uri":""},"client_id":"","client_secret":"","scope":"",)"
       R"("token":"{{ oauth:6f1c1b4e-0000-4000-8000-000000000000 }}"})"},
  };
  for (const ReadCase& c : cases) check<AuthConfig>(c);
}

TEST(AuthRead, TagAnywhereAndOtherMembersSkipped) {
  // With the tag last, the members before it must be held until the variant is known; only then
  // can they be matched or dropped. A dropped member is not checked for its kind, so `username`
  // may hold a nested object when the variant is `inherit`.
  const ReadCase cases[] = {
      {R"({"username":"u","password":"","type":"digest"})",
       R"({"type":"digest","username":"u","password":""})"},
      {R"({"type":"none","username":"u"})", R"({"type":"none"})"},
      {R"({"username":{"deep":[1,2,null]},"type":"inherit","x":null})", R"({"type":"inherit"})"},
      // Members of other variants and of the enclosing record are dropped.
      {R"({"type":"bearer","token":"t","username":"u","extra":42})",
       R"({"type":"bearer","token":"t"})"},
      // A skipped member may repeat.
      {R"({"type":"raw","x":1,"value":"v","x":2})", R"({"type":"raw","value":"v"})"},
      // Names are exact.
      {R"({"type":"bearer","Token":"t","token":"u"})", R"({"type":"bearer","token":"u"})"},
  };
  for (const ReadCase& c : cases) check<AuthConfig>(c);
}

TEST(AuthRead, MissingRequiredMembersNameTheFirstInDeclarationOrder) {
  // A missing member is known only once the object ends, so the place is the closing brace:
  // `{"type":"basic","username":"u"}` is 31 characters long and fails at column 31. Order in the
  // input has no influence: with only `placement` given, `api_key` names `name`, its first missing
  // member.
  const ReadCase cases[] = {
      {R"({"type":"basic","username":"u"})", "missing field `password` at line 1 column 31"},
      {R"({"type":"basic"})", "missing field `username` at line 1 column 16"},
      {R"({"type":"bearer"})", "missing field `token` at line 1 column 17"},
      {R"({"type":"api_key","name":"n","value":"v"})",
       "missing field `placement` at line 1 column 41"},
      {R"({"type":"api_key","placement":"header"})", "missing field `name` at line 1 column 39"},
      {R"({"type":"raw"})", "missing field `value` at line 1 column 14"},
      {R"({"type":"digest","password":"p"})", "missing field `username` at line 1 column 32"},
      {R"({"type":"aws_sig_v4","access_key":"a"})",
       "missing field `secret_key` at line 1 column 38"},
      {R"({"type":"ntlm","username":"u","domain":"d"})",
       "missing field `password` at line 1 column 43"},
      {R"({"username":"u","password":"p"})", "missing field `type` at line 1 column 31"},
      {"{}", "missing field `type` at line 1 column 2"},
  };
  for (const ReadCase& c : cases) check<AuthConfig>(c);
}

TEST(AuthRead, TextMembersRefuseNullAndOtherKinds) {
  // Null does not stand for "absent", even for members that have a default, such as `domain` and
  // `client_id`. The place is again the end of the whole object and not the bad value, since
  // members beside the tag are buffered and converted after the object has been read: the null in
  // the first case ends at column 29, the error is at 30.
  const ReadCase cases[] = {
      {R"({"type":"bearer","token":null})",
       "invalid type: null, expected a string at line 1 column 30"},
      {R"({"type":"ntlm","username":"u","password":"p","domain":null})",
       "invalid type: null, expected a string at line 1 column 59"},
      {R"({"type":"oauth2","client_id":null})",
       "invalid type: null, expected a string at line 1 column 34"},
      {R"({"type":"basic","username":1,"password":"p"})",
       "invalid type: integer `1`, expected a string at line 1 column 44"},
      {R"({"type":"raw","value":true})",
       "invalid type: boolean `true`, expected a string at line 1 column 27"},
      {R"({"type":"raw","value":["v"]})",
       "invalid type: sequence, expected a string at line 1 column 28"},
      {R"({"type":"raw","value":{"v":1}})",
       "invalid type: map, expected a string at line 1 column 30"},
      {R"({"type":"aws_sig_v4","secret_key":"s","region":1.5})",
       "invalid type: floating point `1.5`, expected a string at line 1 column 51"},
  };
  for (const ReadCase& c : cases) check<AuthConfig>(c);
}

TEST(AuthRead, UnknownAndMistypedTagsByReaderKind) {
  // Words match exactly, case and underscores included, so `Basic` and `apikey` are as unknown as
  // `custom`.
  const std::string basic = unknown("Basic", kTypes);
  const std::string apikey = unknown("apikey", kTypes);
  const std::string custom = unknown("custom", kTypes);
  const std::string empty = unknown("", kTypes);
  // The tag is read directly, so its errors point at the tag's value: in `{"type":"apikey"}` the
  // word's closing quote is column 16. Index 3 gives `bearer` from buffered content, as the fourth
  // word in the list. Index 10 fails there with a range message of its own, while `-1` and `2.0`
  // are refused as the wrong kind by each reader.
  const ReadCase cases[] = {
      {R"({"type":"Basic","username":"u","password":"p"})", (basic + " at line 1 column 15")},
      {R"({"type":"apikey"})", (apikey + " at line 1 column 16")},
      {R"({"type":"custom"})", (custom + " at line 1 column 16")},
      {R"({"type":""})", (empty + " at line 1 column 10")},
      {R"({"type":true})",
       "invalid type: boolean `true`, expected variant identifier at line 1 column 12"},
      {R"({"type":null})", "invalid type: null, expected variant identifier at line 1 column 12"},
      // Only buffered content takes a tag's index.
      {R"({"type":3,"token":"t"})",
       "invalid type: integer `3`, expected variant identifier at line 1 column 9", nullptr,
       R"({"type":"bearer","token":"t"})"},
      {R"({"type":0})", "invalid type: integer `0`, expected variant identifier at line 1 column 9",
       nullptr, R"({"type":"inherit"})"},
      {R"({"type":10})",
       "invalid type: integer `10`, expected variant identifier at line 1 column 10", nullptr,
       "invalid value: integer `10`, expected variant index 0 <= i < 10"},
      {R"({"type":-1})",
       "invalid type: integer `-1`, expected variant identifier at line 1 column 10"},
      {R"({"type":2.0})",
       "invalid type: floating point `2.0`, expected variant identifier at line 1 column 11"},
  };
  for (const ReadCase& c : cases) check<AuthConfig>(c);
}

// The two places show when each repeat is noticed. A second `type` fails at its own key, column
// 22, before its value is read. A second `username` lies in the buffer until the variant is read,
// so it fails at the closing brace, column 61.
TEST(AuthRead, RepeatedMembersFailWhereTheReaderSeesBoth) {
  // A value tree keeps only the later occurrence; text and buffered content see both.
  const ReadCase cases[] = {
      {R"({"type":"basic","type":"bearer","token":"t"})",
       "duplicate field `type` at line 1 column 22", R"({"type":"bearer","token":"t"})",
       "duplicate field `type`"},
      {R"({"type":"basic","username":"a","password":"p","username":"b"})",
       "duplicate field `username` at line 1 column 61",
       R"({"type":"basic","username":"b","password":"p"})", "duplicate field `username`"},
  };
  for (const ReadCase& c : cases) check<AuthConfig>(c);
}

TEST(AuthRead, OtherJsonValuesAreRefusedAsTheUnion) {
  // A setting is read from an object or an array. A bare word is refused even for variants without
  // members, unlike a placement, which is normally written as a bare word. The place is the last
  // character of the value, so `"basic"` with its quotes ends at column 7.
  const ReadCase cases[] = {
      {"null", "invalid type: null, expected internally tagged enum AuthConfig at line 1 column 4"},
      {R"("basic")",
       "invalid type: string \"basic\", expected internally tagged enum AuthConfig at line 1 "
       "column 7"},
      {"5",
       "invalid type: integer `5`, expected internally tagged enum AuthConfig at line 1 "
       "column 1"},
      {"true",
       "invalid type: boolean `true`, expected internally tagged enum AuthConfig at line "
       "1 column 4"},
  };
  for (const ReadCase& c : cases) check<AuthConfig>(c);
}

TEST(AuthRead, PlacementWordsAndTheirObjectForms) {
  const char* header = R"({"type":"api_key","name":"n","value":"v","placement":"header"})";
  const char* query = R"({"type":"api_key","name":"n","value":"v","placement":"query"})";
  // Column 62 is the closing brace of the whole object: the word ends at column 61, but placement
  // is a buffered member and takes its place from the end.
  const std::string cookie =
      "unknown variant `cookie`, expected `header` or `query` at line 1 column 62";
  // A placement is a word, an index, or an object with exactly one key naming the word. That key's
  // value must be empty, either null or `{}`; `{"query":1}` is refused. Zero keys and two keys
  // give the same message. No case overrides `value` or `content`, as the three readers must agree
  // here.
  const ReadCase cases[] = {
      {R"({"type":"api_key","name":"n","value":"v","placement":"header"})", header},
      {R"({"type":"api_key","name":"n","value":"v","placement":{"query":null}})", query},
      // The members beside a tag are buffered, so `{}` and an index serve from every reader.
      {R"({"type":"api_key","name":"n","value":"v","placement":{"query":{}}})", query},
      {R"({"type":"api_key","name":"n","value":"v","placement":1})", query},
      {R"({"type":"api_key","name":"n","value":"v","placement":"cookie"})", cookie},
      {R"({"type":"api_key","name":"n","value":"v","placement":"Header"})",
       "unknown variant `Header`, expected `header` or `query` at line 1 column 62"},
      {R"({"type":"api_key","name":"n","value":"v","placement":{}})",
       "invalid value: map, expected map with a single key at line 1 column 56"},
      {R"({"type":"api_key","name":"n","value":"v","placement":{"header":null,"query":null}})",
       "invalid value: map, expected map with a single key at line 1 column 82"},
      {R"({"type":"api_key","name":"n","value":"v","placement":{"query":1}})",
       "invalid type: integer `1`, expected unit at line 1 column 65"},
      {R"({"type":"api_key","name":"n","value":"v","placement":2})",
       "invalid value: integer `2`, expected variant index 0 <= i < 2 at line 1 column 55"},
      {R"({"type":"api_key","name":"n","value":"v","placement":true})",
       "invalid type: boolean `true`, expected string or map at line 1 column 58"},
      {R"({"type":"api_key","name":"n","value":"v","placement":null})",
       "invalid type: null, expected string or map at line 1 column 58"},
  };
  for (const ReadCase& c : cases) check<AuthConfig>(c);
}

TEST(AuthRead, GrantInsideAnOAuth2Setting) {
  // Column 45 is the outer closing brace. The same grant read on its own fails at the word itself,
  // column 18, because there its tag is read directly.
  const std::string implicit = unknown("implicit", kKinds) + " at line 1 column 45";
  // The grant may be left out, but a grant that is present must be complete enough to name its
  // kind: null and `{}` both fail instead of giving the default `code` grant. The array form works
  // at this depth too. Index 2 selects `password`, the third kind.
  const ReadCase cases[] = {
      {R"({"type":"oauth2","grant":{"kind":"device"},"client_id":"c"})",
       R"({"type":"oauth2","grant":{"kind":"device","device_endpoint":"","token_endpoint":""},)"
       R"("client_id":"c","client_secret":"","scope":"","token":""})"},
      // Inside an authentication setting the grant is buffered, so its kind's index serves.
      {R"({"type":"oauth2","grant":{"kind":2,"username":"u"}})",
       R"({"type":"oauth2","grant":{"kind":"password","token_endpoint":"","username":"u",)"
       R"("password":""},"client_id":"","client_secret":"","scope":"","token":""})"},
      {R"({"type":"oauth2","grant":["refresh","https://t","r"]})",
       R"({"type":"oauth2","grant":{"kind":"refresh","token_endpoint":"https://t",)"
       R"("refresh_token":"r"},"client_id":"","client_secret":"","scope":"","token":""})"},
      {R"({"type":"oauth2","grant":null})",
       "invalid type: null, expected internally tagged enum OAuthGrant at line 1 column 30"},
      {R"({"type":"oauth2","grant":{}})", "missing field `kind` at line 1 column 28"},
      {R"({"type":"oauth2","grant":{"kind":"implicit"}})", implicit},
      {R"({"type":"oauth2","grant":{"kind":5}})",
       "invalid value: integer `5`, expected variant index 0 <= i < 5 at line 1 column 36"},
      {R"({"type":"oauth2","grant":{"kind":-1}})",
       "invalid type: integer `-1`, expected variant identifier at line 1 column 37"},
  };
  for (const ReadCase& c : cases) check<AuthConfig>(c);
}

TEST(AuthRead, ArrayFormEndsEarlyOnlyBeforeDefaultedMembers) {
  // The array holds the tag, then members by position. Reported lengths leave the tag out, so
  // `["basic","u"]` has length 1. When the array ends early, defaults fill in until a member
  // without one is reached, and its position is the length reported. Surplus elements are an error
  // here, whereas surplus members of an object are skipped.
  const ReadCase cases[] = {
      {R"(["basic","u","p"])", R"({"type":"basic","username":"u","password":"p"})"},
      {R"(["basic","u"])",
       "invalid length 1, expected struct variant AuthConfig::Basic with 2 elements at line 1 "
       "column 13"},
      {R"(["basic"])",
       "invalid length 0, expected struct variant AuthConfig::Basic with 2 elements at line 1 "
       "column 9"},
      {R"(["bearer"])",
       "invalid length 0, expected struct variant AuthConfig::Bearer with 1 element at line 1 "
       "column 10"},
      {R"(["api_key","n","v"])",
       "invalid length 2, expected struct variant AuthConfig::ApiKey with 3 elements at line 1 "
       "column 19"},
      {R"(["api_key","n","v","query"])",
       R"({"type":"api_key","name":"n","value":"v","placement":"query"})"},
      {R"(["raw"])",
       "invalid length 0, expected struct variant AuthConfig::Raw with 1 element at line 1 "
       "column 7"},
      {R"(["digest","u"])",
       "invalid length 1, expected struct variant AuthConfig::Digest with 2 elements at line 1 "
       "column 14"},
      // Position 0 has a default, position 1 has none.
      {R"(["aws_sig_v4"])",
       "invalid length 1, expected struct variant AuthConfig::AwsSigV4 with 5 elements at line 1 "
       "column 14"},
      {R"(["aws_sig_v4","a"])",
       "invalid length 1, expected struct variant AuthConfig::AwsSigV4 with 5 elements at line 1 "
       "column 18"},
      {R"(["aws_sig_v4","a","s"])",
       R"({"type":"aws_sig_v4","access_key":"a","secret_key":"s","session_token":"",)"
       R"("region":"","service":""})"},
      {R"(["ntlm","u","p"])",
       R"({"type":"ntlm","username":"u","password":"p","domain":"","workstation":""})"},
      {R"(["ntlm","u"])",
       "invalid length 1, expected struct variant AuthConfig::Ntlm with 4 elements at line 1 "
       "column 12"},
      {R"(["oauth2"])", kEmptyOAuth2},
      {R"(["oauth2",{"kind":"client_credentials","token_endpoint":"t"},"c"])",
       R"({"type":"oauth2","grant":{"kind":"client_credentials","token_endpoint":"t"},)"
       R"("client_id":"c","client_secret":"","scope":"","token":""})"},
      {R"(["none"])", R"({"type":"none"})"},
      {R"(["inherit"])", R"({"type":"inherit"})"},
      // Elements past the last member.
      {R"(["none","x"])", "invalid length 1, expected 0 elements in sequence at line 1 column 12"},
      {R"(["bearer","t","x"])",
       "invalid length 2, expected 1 element in sequence at line 1 column 18"},
      {R"(["basic","u","p","x"])",
       "invalid length 3, expected 2 elements in sequence at line 1 column 21"},
      {"[]", "missing field `type` at line 1 column 2"},
      {R"(["Basic","u","p"])", (unknown("Basic", kTypes) + " at line 1 column 8")},
      {R"([3,"t"])", "invalid type: integer `3`, expected variant identifier at line 1 column 2",
       nullptr, R"({"type":"bearer","token":"t"})"},
      {R"(["bearer",null])", "invalid type: null, expected a string at line 1 column 15"},
  };
  for (const ReadCase& c : cases) check<AuthConfig>(c);
}

// A member named by its position can only come from buffered content that other code built.
TEST(AuthRead, BufferedMembersMayBeNamedByPosition) {
  using json::Content;
  // Positions count members without the tag, so 0 is `username` and 1 is `password` for `basic`.
  // They are given in reverse to show that the key decides, not the order. Position 7 is past the
  // last member and is skipped like an unknown name.
  const Content input(json::ContentMap{
      {Content(std::string("type")), Content(std::string("basic"))},
      {Content(std::uint64_t{1}), Content(std::string("p"))},
      {Content(std::uint64_t{0}), Content(std::string("u"))},
      {Content(std::uint64_t{7}), Content(std::string("skipped"))},
  });
  // Calls the content reader directly, since these keys are numbers and no JSON text could produce
  // them through the shared case helper.
  EXPECT_EQ(shown(json::from_content<AuthConfig>(input)),
            R"({"type":"basic","username":"u","password":"p"})");
}

// --- reading grants on their own -----------------------------------------------------------

TEST(GrantRead, ObjectFormFillsEveryMemberAndSkipsOthers) {
  // Column 14 is the closing quote of the word in `{"kind":"Code"}`: a grant read on its own
  // reports a bad tag where it stands.
  const std::string code_capital = unknown("Code", kKinds) + " at line 1 column 14";
  const std::string implicit = unknown("implicit", kKinds) + " at line 1 column 18";
  // Every grant member has a default, so `kind` is the one member whose absence fails. A setting
  // differs: `password` as a grant kind may lack its password, while a `basic` setting may not.
  // Defaults cover absence only, so a null `username` is still refused.
  const ReadCase cases[] = {
      {R"({"kind":"device"})", R"({"kind":"device","device_endpoint":"","token_endpoint":""})"},
      {R"({"kind":"code","client_id":"x"})",
       R"({"kind":"code","authorization_endpoint":"","token_endpoint":"","redirect_uri":""})"},
      {R"({"token_endpoint":"t","kind":"client_credentials","username":"u"})",
       R"({"kind":"client_credentials","token_endpoint":"t"})"},
      {R"({"kind":"password","username":"u"})",
       R"({"kind":"password","token_endpoint":"","username":"u","password":""})"},
      {R"({"kind":"refresh","refresh_token":"r","x":1,"x":2})",
       R"({"kind":"refresh","token_endpoint":"","refresh_token":"r"})"},
      {R"({"kind":"Code"})", code_capital},
      {R"({"kind":"implicit"})", implicit},
      {R"({"token_endpoint":"t"})", "missing field `kind` at line 1 column 22"},
      {R"({"kind":"password","username":null})",
       "invalid type: null, expected a string at line 1 column 35"},
      {R"({"kind":"device","device_endpoint":5})",
       "invalid type: integer `5`, expected a string at line 1 column 37"},
      {"null", "invalid type: null, expected internally tagged enum OAuthGrant at line 1 column 4"},
      {R"("code")",
       "invalid type: string \"code\", expected internally tagged enum OAuthGrant at line 1 "
       "column 6"},
  };
  for (const ReadCase& c : cases) check<OAuthGrant>(c);
}

TEST(GrantRead, KindIndexOnlyFromBufferedContent) {
  // Here the grant is the outermost value, so text and value tree read `kind` directly and refuse
  // a number. Nested in a setting the same index works from every reader, because the grant has
  // been buffered by then. Content maps 2 to `password` and 4 to `device`; 5 is one past the last
  // kind and gets the range message.
  const ReadCase cases[] = {
      {R"({"kind":2})", "invalid type: integer `2`, expected variant identifier at line 1 column 9",
       nullptr, R"({"kind":"password","token_endpoint":"","username":"","password":""})"},
      {R"({"kind":4})", "invalid type: integer `4`, expected variant identifier at line 1 column 9",
       nullptr, R"({"kind":"device","device_endpoint":"","token_endpoint":""})"},
      {R"({"kind":5})", "invalid type: integer `5`, expected variant identifier at line 1 column 9",
       nullptr, "invalid value: integer `5`, expected variant index 0 <= i < 5"},
      {R"({"kind":-1})",
       "invalid type: integer `-1`, expected variant identifier at line 1 column 10"},
      {R"({"kind":true})",
       "invalid type: boolean `true`, expected variant identifier at line 1 column 12"},
  };
  for (const ReadCase& c : cases) check<OAuthGrant>(c);
}

TEST(GrantRead, RepeatedMembersFailWhereTheReaderSeesBoth) {
  // As with settings, a repeated tag fails at its second key, column 21, and a repeated member at
  // the closing brace, column 60. The value tree has already dropped the earlier `token_endpoint`,
  // so that reader succeeds with `b`.
  const ReadCase cases[] = {
      {R"({"kind":"refresh","token_endpoint":"a","token_endpoint":"b"})",
       "duplicate field `token_endpoint` at line 1 column 60",
       R"({"kind":"refresh","token_endpoint":"b","refresh_token":""})",
       "duplicate field `token_endpoint`"},
      {R"({"kind":"code","kind":"device"})", "duplicate field `kind` at line 1 column 21",
       R"({"kind":"device","device_endpoint":"","token_endpoint":""})", "duplicate field `kind`"},
  };
  for (const ReadCase& c : cases) check<OAuthGrant>(c);
}

TEST(GrantRead, ArrayFormMayEndAnywhereButNotRunOver) {
  // No grant member is required, so no length is too short once the kind is given: `["code","a"]`
  // fills `authorization_endpoint` and leaves the other two empty. Too many elements still fail,
  // with the count of members given against the count declared: 3 against 2 for `device`. An empty
  // array lacks even the kind.
  const ReadCase cases[] = {
      {R"(["refresh"])", R"({"kind":"refresh","token_endpoint":"","refresh_token":""})"},
      {R"(["code","a"])",
       R"({"kind":"code","authorization_endpoint":"a","token_endpoint":"","redirect_uri":""})"},
      {R"(["password","t","u","p"])",
       R"({"kind":"password","token_endpoint":"t","username":"u","password":"p"})"},
      {R"(["device","a","b","c"])",
       "invalid length 3, expected 2 elements in sequence at line 1 column 22"},
      {R"(["client_credentials","a","b"])",
       "invalid length 2, expected 1 element in sequence at line 1 column 30"},
      {"[]", "missing field `kind` at line 1 column 2"},
      {R"([1,"t"])", "invalid type: integer `1`, expected variant identifier at line 1 column 2",
       nullptr, R"({"kind":"client_credentials","token_endpoint":"t"})"},
  };
  for (const ReadCase& c : cases) check<OAuthGrant>(c);
}

// --- writing -------------------------------------------------------------------------------

TEST(AuthWrite, EveryVariantWithEveryMemberInDeclarationOrder) {
  // One setting with its two written forms, which hold the same members and can differ in order
  // alone.
  struct Case {
    AuthConfig auth;
    const char* compact;
    const char* value;  // a value tree keeps its members in name order
  };
  // Members are initialized by position, so reordering the fields of a struct would silently shift
  // these values. Several members are left empty to prove that the writer does not omit them:
  // `Basic{"u", ""}` still writes `"password":""`.
  const Case cases[] = {
      {Inherit{}, R"({"type":"inherit"})", R"({"type":"inherit"})"},
      {None{}, R"({"type":"none"})", R"({"type":"none"})"},
      {Basic{"u", ""}, R"({"type":"basic","username":"u","password":""})",
       R"({"password":"","type":"basic","username":"u"})"},
      {Bearer{"t"}, R"({"type":"bearer","token":"t"})", R"({"token":"t","type":"bearer"})"},
      {ApiKey{"X-Key", "k", ApiKeyPlacement::query},
       R"({"type":"api_key","name":"X-Key","value":"k","placement":"query"})",
       R"({"name":"X-Key","placement":"query","type":"api_key","value":"k"})"},
      {Raw{"Custom \"x\""}, R"({"type":"raw","value":"Custom \"x\""})",
       R"({"type":"raw","value":"Custom \"x\""})"},
      {OAuth2{OAuthGrant(ClientCredentials{"https://t"}), "id", "secret", "read", "tok"},
       R"({"type":"oauth2","grant":{"kind":"client_credentials","token_endpoint":"https://t"},)"
       R"("client_id":"id","client_secret":"secret","scope":"read","token":"tok"})",
       R"({"client_id":"id","client_secret":"secret","grant":{"kind":"client_credentials",)"
       R"("token_endpoint":"https://t"},"scope":"read","token":"tok","type":"oauth2"})"},
      {Digest{"u", "p"}, R"({"type":"digest","username":"u","password":"p"})",
       R"({"password":"p","type":"digest","username":"u"})"},
      {AwsSigV4{"a", "s", "", "eu-west-1", "s3"},
       R"({"type":"aws_sig_v4","access_key":"a","secret_key":"s","session_token":"",)"
       R"("region":"eu-west-1","service":"s3"})",
       R"({"access_key":"a","region":"eu-west-1","secret_key":"s","service":"s3",)"
       R"("session_token":"","type":"aws_sig_v4"})"},
      {Ntlm{"u", "p", "", ""},
       R"({"type":"ntlm","username":"u","password":"p","domain":"","workstation":""})",
       R"({"domain":"","password":"p","type":"ntlm","username":"u","workstation":""})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.compact);
    EXPECT_EQ(json::to_compact(c.auth).value(), c.compact);
    // Goes through the tree first and then prints it, so this checks the tree writer. In name
    // order the tag may land anywhere: for `Basic` it falls between `password` and `username`.
    EXPECT_EQ(json::compact(json::to_value(c.auth).value()), c.value);
    // Every reader takes back what was written.
    EXPECT_EQ(json::from_text<AuthConfig>(c.compact), c.auth);
    // Reading back from a sorted tree works only because the reader accepts a tag that is not the
    // first member. A failed read holds an error and compares unequal to the setting, so no
    // separate success check is needed.
    EXPECT_EQ(json::from_value<AuthConfig>(json::to_value(c.auth).value()), c.auth);
    EXPECT_EQ(json::from_content<AuthConfig>(json::parse_content(c.compact).value()), c.auth);
  }
}

TEST(GrantWrite, EveryKindWithEveryMemberInDeclarationOrder) {
  // The same layout as for settings: the grant, its compact text in declaration order, and its
  // tree text in name order.
  struct Case {
    OAuthGrant grant;
    const char* compact;
    const char* value;
  };
  // `ClientCredentials` has equal texts in both columns, since `kind` sorts before
  // `token_endpoint`. `Code` shows the difference: its tag moves behind `authorization_endpoint`,
  // and `redirect_uri` moves ahead of `token_endpoint`.
  const Case cases[] = {
      {Code{"https://a", "https://t", "http://127.0.0.1/cb"},
       R"({"kind":"code","authorization_endpoint":"https://a","token_endpoint":"https://t",)"
       R"("redirect_uri":"http://127.0.0.1/cb"})",
       R"({"authorization_endpoint":"https://a","kind":"code",)"
       R"("redirect_uri":"http://127.0.0.1/cb","token_endpoint":"https://t"})"},
      {ClientCredentials{""}, R"({"kind":"client_credentials","token_endpoint":""})",
       R"({"kind":"client_credentials","token_endpoint":""})"},
      {Password{"t", "u", "p"},
       R"({"kind":"password","token_endpoint":"t","username":"u","password":"p"})",
       R"({"kind":"password","password":"p","token_endpoint":"t","username":"u"})"},
      {Refresh{"t", "r"}, R"({"kind":"refresh","token_endpoint":"t","refresh_token":"r"})",
       R"({"kind":"refresh","refresh_token":"r","token_endpoint":"t"})"},
      {Device{"d", "t"}, R"({"kind":"device","device_endpoint":"d","token_endpoint":"t"})",
       R"({"device_endpoint":"d","kind":"device","token_endpoint":"t"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.compact);
    // Grants are written here as outermost values, apart from any setting, so a fault in the grant
    // writer is not hidden behind the `oauth2` members around it.
    EXPECT_EQ(json::to_compact(c.grant).value(), c.compact);
    EXPECT_EQ(json::compact(json::to_value(c.grant).value()), c.value);
    EXPECT_EQ(json::from_text<OAuthGrant>(c.compact), c.grant);
    // The tree is written afresh from the grant rather than parsed from the expected text, so
    // writer and reader are checked against each other.
    EXPECT_EQ(json::from_value<OAuthGrant>(json::to_value(c.grant).value()), c.grant);
  }
}

TEST(AuthWrite, PrettyTextNestsTheGrant) {
  // The `device` grant is used because it has two members, enough to show the deeper indent and
  // the comma between nested lines. The empty strings check that pretty text keeps empty members,
  // as compact text does.
  const AuthConfig auth = OAuth2{OAuthGrant(Device{"https://d", "https://t"}), "id", "", "", ""};
  EXPECT_EQ(json::to_pretty(auth).value(),
            "{\n"
            "  \"type\": \"oauth2\",\n"
            "  \"grant\": {\n"
            "    \"kind\": \"device\",\n"
            "    \"device_endpoint\": \"https://d\",\n"
            "    \"token_endpoint\": \"https://t\"\n"
            "  },\n"
            "  \"client_id\": \"id\",\n"
            "  \"client_secret\": \"\",\n"
            "  \"scope\": \"\",\n"
            "  \"token\": \"\"\n"
            "}");
  // An object with a single member is still spread over three lines; there is no short form for
  // small objects.
  EXPECT_EQ(json::to_pretty(AuthConfig{}).value(), "{\n  \"type\": \"inherit\"\n}");
  // Line breaks and indents must not affect the outcome of reading, so the pretty text gives back
  // an equal setting, nested grant included.
  EXPECT_EQ(json::from_text<AuthConfig>(json::to_pretty(auth).value()), auth);
}

}  // namespace
