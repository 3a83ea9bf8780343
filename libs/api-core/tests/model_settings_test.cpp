// Request settings: what an unset level holds, how levels are laid, when two settings are equal,
// and their JSON form through the text, value and content readers.

#include "api_core/model/settings.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "api_core/json/document.hpp"

namespace api_core::model::settings {
namespace QUENLADE_FILE_ID {

// Every member set, so that a member left out of a written form is a fault.
RequestSettings full() {
  // The three false flags matter as much as the other values: false is a set value, so a check
  // that confuses "false" with "unset" shows up through this record. The two retry members differ
  // from each other and from their default of 1, so a swapped or defaulted member is visible too.
  RequestSettings s;
  s.timeout = 10;
  s.follow_redirects = false;
  s.max_redirects = 5;
  s.tls_verify = false;
  s.client_certificate = CertificateRef{"client"};
  s.ca = CertificateRef{"root"};
  s.pins = {"aa", "bb"};
  s.proxy = "http://proxy:8080";
  s.http_version = HttpVersion::http2;
  s.retries = RetrySettings{3, 2};
  s.cookies = false;
  s.encode_url = true;
  return s;
}

// Every member set, each to another value than in full().
RequestSettings other() {
  // Tests that copy one member between the two records expect the result to change, so a value
  // given here must never match the one in full(). The flags are flipped, and both retry members
  // differ (5 and 9 against 3 and 2), which would expose a record mixed from two levels.
  RequestSettings s;
  s.timeout = 60;
  s.follow_redirects = true;
  s.max_redirects = 3;
  s.tls_verify = true;
  s.client_certificate = CertificateRef{"other-client"};
  s.ca = CertificateRef{"other-root"};
  s.pins = {"cc"};
  s.proxy = "none";
  s.http_version = HttpVersion::http1;
  s.retries = RetrySettings{5, 9};
  s.cookies = true;
  s.encode_url = false;
  return s;
}

// The exact text written for full(), used as expected output and as reader input. Member order
// counts: it is the order the writer uses and also the order of positions in the array form. The
// tag must stay first, because the test of the plain settings cuts it off the front to get its own
// expected text.
constexpr std::string_view kFullCompact =
    R"({"type":"custom","timeout":10,"follow_redirects":false,"max_redirects":5,)"
    R"("tls_verify":false,"client_certificate":{"name":"client"},"ca":{"name":"root"},)"
    R"("pins":["aa","bb"],"proxy":"http://proxy:8080","http_version":"http2",)"
    R"("retries":{"attempts":3,"backoff_seconds":2},"cookies":false,"encode_url":true})";

// One member of a record copied from another; copying from the all-unset record clears it.
struct MemberCase {
  // Used only to label a failure, so that a loop over the table tells which row broke.
  std::string_view member;
  // A plain function pointer is enough because the lambdas in the table capture nothing. It
  // assigns the whole member, set or unset, and leaves the rest of `to` alone.
  void (*copy)(RequestSettings& to, const RequestSettings& from);
};
// The loops over single members see only what is listed here. When RequestSettings gains a member,
// add a row and give the member different values in full() and other(); the rebuilt_from_members
// checks then fail if the row is forgotten, provided equality compares the new member.
const MemberCase kMembers[] = {
    {"timeout", [](RequestSettings& t, const RequestSettings& f) { t.timeout = f.timeout; }},
    {"follow_redirects",
     [](RequestSettings& t, const RequestSettings& f) { t.follow_redirects = f.follow_redirects; }},
    {"max_redirects",
     [](RequestSettings& t, const RequestSettings& f) { t.max_redirects = f.max_redirects; }},
    {"tls_verify",
     [](RequestSettings& t, const RequestSettings& f) { t.tls_verify = f.tls_verify; }},
    {"client_certificate",
     [](RequestSettings& t, const RequestSettings& f) {
       t.client_certificate = f.client_certificate;
     }},
    {"ca", [](RequestSettings& t, const RequestSettings& f) { t.ca = f.ca; }},
    {"pins", [](RequestSettings& t, const RequestSettings& f) { t.pins = f.pins; }},
    {"proxy", [](RequestSettings& t, const RequestSettings& f) { t.proxy = f.proxy; }},
    {"http_version",
     [](RequestSettings& t, const RequestSettings& f) { t.http_version = f.http_version; }},
    {"retries", [](RequestSettings& t, const RequestSettings& f) { t.retries = f.retries; }},
    {"cookies", [](RequestSettings& t, const RequestSettings& f) { t.cookies = f.cookies; }},
    {"encode_url",
     [](RequestSettings& t, const RequestSettings& f) { t.encode_url = f.encode_url; }},
};

// A fresh value that gets each member of `from` through the table alone.
RequestSettings rebuilt_from_members(const RequestSettings& from) {
  // Starting from an unset record is what makes a missing row visible: a member the table does not
  // copy stays unset here and differs from a source that has it set.
  RequestSettings out;
  for (const MemberCase& m : kMembers) m.copy(out, from);
  return out;
}

// The EXPECT_FALSE lines ask whether a member holds a value, not what the value is. A flag that
// started out holding false would fail here.
TEST(RequestSettingsModel, EveryMemberStartsUnsetAndRetriesStartAtOne) {
  const RequestSettings unset;
  EXPECT_FALSE(unset.timeout);
  EXPECT_FALSE(unset.follow_redirects);
  EXPECT_FALSE(unset.max_redirects);
  EXPECT_FALSE(unset.tls_verify);
  EXPECT_FALSE(unset.client_certificate);
  EXPECT_FALSE(unset.ca);
  // The pin list has no separate unset state: empty is unset. A nearer level therefore cannot use
  // an empty list to drop the pins of a farther one.
  EXPECT_TRUE(unset.pins.empty());
  EXPECT_FALSE(unset.proxy);
  EXPECT_FALSE(unset.http_version);
  EXPECT_FALSE(unset.retries);
  EXPECT_FALSE(unset.cookies);
  EXPECT_FALSE(unset.encode_url);
  EXPECT_TRUE(unset.sets_nothing());
  // The outer parentheses keep the macro from splitting its arguments at the comma inside the
  // braces. The same is done wherever a braced value with a comma is compared.
  EXPECT_EQ(RetrySettings{}, (RetrySettings{1, 1}));

  const TransportConfig level;
  EXPECT_TRUE(std::holds_alternative<TransportConfig::Inherit>(level));
  EXPECT_EQ(level.word(), "inherit");
  // An inherit level still answers own(), with settings that set nothing. Code can thus overlay
  // own() of a chain of levels without first asking which kind each one is.
  EXPECT_TRUE(level.own().sets_nothing());
  EXPECT_EQ(TransportConfig(full()).word(), "custom");
  EXPECT_EQ(TransportConfig(full()).own(), full());
}

TEST(RequestSettingsModel, AnyOneMemberSetIsSomething) {
  for (const MemberCase& m : kMembers) {
    RequestSettings one;
    // Exactly one member is set in each round. For follow_redirects, tls_verify and cookies the
    // copied value is false, so this also shows that sets_nothing() looks at presence and not at
    // truth.
    m.copy(one, full());
    EXPECT_FALSE(one.sets_nothing()) << m.member;
  }
}

// --- overlay ---------------------------------------------------------------------------------

TEST(RequestSettingsOverlay, EachMemberComesFromTheNearerLevelWhenSetThereElseFromTheBase) {
  // The two records differ in every member, so a value taken from the wrong level cannot pass
  // unnoticed.
  const RequestSettings near = full();
  const RequestSettings base = other();
  for (const MemberCase& m : kMembers) {
    // Only this member is set nearer, so the expected result is the base with that one member
    // replaced. For timeout: 10 laid over a base of 60 gives 10, while the other members stay
    // those of other().
    RequestSettings self;
    m.copy(self, near);
    RequestSettings overridden = base;
    m.copy(overridden, near);
    EXPECT_EQ(self.overlay(base), overridden) << m.member << " set only on the nearer level";

    // The reverse case: copying from an unset record clears this one member, and only it may come
    // from the base. For timeout the result is full() with 60 in place of 10.
    RequestSettings gap = near;
    m.copy(gap, RequestSettings{});
    RequestSettings inherited = near;
    m.copy(inherited, base);
    EXPECT_EQ(gap.overlay(base), inherited) << m.member << " unset on the nearer level";

    // With nothing beneath, the gap must remain. overlay() fills in no default of its own, not
    // even 1 and 1 for retries.
    RequestSettings neither = gap.overlay(RequestSettings{});
    EXPECT_EQ(neither, gap) << m.member << " unset on both levels stays unset";
  }
  // The two ends of the rule: a level with every member set hides the base completely, and a level
  // with none set returns it unchanged.
  EXPECT_EQ(near.overlay(base), near);
  EXPECT_EQ(RequestSettings{}.overlay(base), base);
  EXPECT_TRUE(RequestSettings{}.overlay(RequestSettings{}).sets_nothing());
}

TEST(RequestSettingsOverlay, ListsAndRetriesAreTakenWholeFromOneLevel) {
  RequestSettings base;
  base.pins = {"a", "b"};
  base.retries = RetrySettings{5, 9};
  base.follow_redirects = true;
  base.max_redirects = 3;
  base.timeout = 60;
  base.proxy = "none";

  // Lists are replaced, not joined: {"c"} over {"a", "b"} gives {"c"}. Only an empty list lets the
  // farther one through.
  RequestSettings one_pin;
  one_pin.pins = {"c"};
  EXPECT_EQ(one_pin.overlay(base).pins, (std::vector<std::string>{"c"}));
  EXPECT_EQ(RequestSettings{}.overlay(base).pins, (std::vector<std::string>{"a", "b"}));

  // A nearer retry record that still has its default backoff keeps it: the two members never
  // come from different levels.
  RequestSettings retries;
  // Laid over {5, 9} this must give {3, 1}. Merging inside the record could not tell a backoff of
  // 1 that was chosen from one that was left at its default, and might give {3, 9}.
  retries.retries = RetrySettings{3, 1};
  EXPECT_EQ(retries.overlay(base).retries, (RetrySettings{3, 1}));

  // Members are laid independently even when they belong together in meaning. Turning redirects
  // off here does not clear the limit of 3 that comes from the base.
  RequestSettings no_follow;
  no_follow.follow_redirects = false;
  const RequestSettings laid = no_follow.overlay(base);
  EXPECT_EQ(laid.follow_redirects, false);
  EXPECT_EQ(laid.max_redirects, 3u);

  RequestSettings quick;
  quick.timeout = 5;
  EXPECT_EQ(quick.overlay(base).timeout, 5u);
  EXPECT_EQ(quick.overlay(base).proxy, "none");
}

TEST(RequestSettingsOverlay, NoneStopsAFartherProxyWhereUnsetLetsItThrough) {
  RequestSettings collection;
  collection.proxy = "http://corp:3128";
  RequestSettings direct;
  direct.proxy = "none";
  EXPECT_EQ(direct.overlay(collection).proxy, "none");
  EXPECT_EQ(RequestSettings{}.overlay(collection).proxy, "http://corp:3128");
}

TEST(TransportConfigLaying, InheritLevelsPassTheResultThroughAndTheNearestSetterWins) {
  // Each level sets something different, and only timeout is set twice (60 on the collection, 5 on
  // the folder). The final values therefore tell which level each one came from.
  RequestSettings collection_own;
  collection_own.timeout = 60;
  collection_own.proxy = "system";
  collection_own.pins = {"p"};
  RequestSettings folder_own;
  folder_own.timeout = 5;
  RequestSettings request_own;
  request_own.tls_verify = false;

  const TransportConfig collection(collection_own);
  const TransportConfig outer_folder;  // inherit
  const TransportConfig folder(folder_own);
  const TransportConfig request(request_own);

  // Laid from the top down and from the request up, the result is the same.
  const RequestSettings down =
      request.lay_over(folder.lay_over(outer_folder.lay_over(collection.lay_over({}))));
  // Works from the nearest level outwards. It agrees with the order above because overlay() picks
  // the nearest set value for each member however the steps are grouped, and because own() of the
  // inherit level sets nothing.
  const RequestSettings up =
      request.own().overlay(folder.own()).overlay(outer_folder.own()).overlay(collection.own());
  EXPECT_EQ(down, up);
  // The folder's 5 beats the collection's 60. Proxy and pins come through the inherit level and
  // the folder untouched, tls_verify comes from the request, and retries stay unset because no
  // level sets them.
  EXPECT_EQ(down.timeout, 5u);
  EXPECT_EQ(down.proxy, "system");
  EXPECT_EQ(down.pins, (std::vector<std::string>{"p"}));
  EXPECT_EQ(down.tls_verify, false);
  EXPECT_FALSE(down.retries);

  // An inherit level and a custom level that sets nothing both hand back what lies beneath. They
  // differ in equality and in written form, not in their effect on laying.
  EXPECT_EQ(TransportConfig().lay_over(full()), full());
  EXPECT_EQ(TransportConfig(RequestSettings{}).lay_over(full()), full());
}

TEST(TransportConfigLaying, LaidSettingsThatSetNothingBecomeAnInheritLevel) {
  // of() chooses the kind from the content, so empty settings become inherit. The constructor does
  // not: TransportConfig(RequestSettings{}) stays custom. Use of() for a laid result that should
  // not be written as an empty custom level.
  EXPECT_EQ(TransportConfig::of(RequestSettings{}), TransportConfig(Inherit{}));
  EXPECT_EQ(TransportConfig::of(full()), TransportConfig(full()));
  // Pins are the member whose unset state is an empty list, so a record holding pins alone checks
  // that they too count as something set.
  RequestSettings pins_only;
  pins_only.pins = {"x"};
  EXPECT_EQ(TransportConfig::of(pins_only), TransportConfig(pins_only));
}

// --- equality --------------------------------------------------------------------------------

TEST(RequestSettingsEquality, EveryMemberCountsAndUnsetDiffersFromAnyValue) {
  for (const MemberCase& m : kMembers) {
    // Each round changes one member and then clears it, so equality has to notice that member by
    // itself. This holds only while full() and other() differ in every member.
    RequestSettings changed = full();
    m.copy(changed, other());
    EXPECT_NE(changed, full()) << m.member << " changed";
    RequestSettings cleared = full();
    m.copy(cleared, RequestSettings{});
    EXPECT_NE(cleared, full()) << m.member << " unset";
  }
  // Equal member by member is equal, and the table above names every member: settings rebuilt
  // from it alone equal the original.
  EXPECT_EQ(rebuilt_from_members(full()), full());
  EXPECT_EQ(rebuilt_from_members(other()), other());

  struct Case {
    std::string_view what;
    RequestSettings a;
    RequestSettings b;
  };
  // Each pair differs in a single respect, so it is clear which rule fails: list order, letter
  // case of a name, the second retry member, or presence alone.
  RequestSettings ab, ba, cert_x, cert_big_x, retries_a, retries_b, off, unset;
  ab.pins = {"a", "b"};
  ba.pins = {"b", "a"};
  cert_x.client_certificate = CertificateRef{"x"};
  cert_big_x.client_certificate = CertificateRef{"X"};
  retries_a.retries = RetrySettings{3, 1};
  retries_b.retries = RetrySettings{3, 2};
  off.follow_redirects = false;
  const Case differ[] = {
      {"pins in another order", ab, ba},
      {"certificate names differing in case", cert_x, cert_big_x},
      {"retries differing in backoff only", retries_a, retries_b},
      {"false against unset", off, unset},
  };
  for (const Case& c : differ) EXPECT_NE(c.a, c.b) << c.what;
}

TEST(TransportConfigEquality, InheritNeverEqualsCustomEvenWhenBothLayTheSame) {
  const TransportConfig inherit;
  const TransportConfig empty_custom{RequestSettings{}};
  // Equality includes the kind of level, although the next check shows both giving the same
  // result. Replacing one by the other is therefore a change to the stored setting, even if the
  // laid settings stay the same.
  EXPECT_NE(inherit, empty_custom);
  EXPECT_EQ(inherit.lay_over(full()), empty_custom.lay_over(full()));
  EXPECT_EQ(inherit, TransportConfig(Inherit{}));
  EXPECT_EQ(empty_custom, TransportConfig(RequestSettings{}));
  EXPECT_EQ(TransportConfig(full()), TransportConfig(rebuilt_from_members(full())));
  EXPECT_NE(TransportConfig(full()), TransportConfig(other()));
}

// --- JSON: writing ---------------------------------------------------------------------------

TEST(TransportConfigJson, WritesOnlyTheSetMembersAfterTheTag) {
  // Zero and false must be written, or they would read back as unset and let a farther level
  // through. Assigning an empty pin list leaves it as it started, so no "pins" member is expected.
  RequestSettings zeros;
  zeros.timeout = 0;
  zeros.max_redirects = 0;
  zeros.follow_redirects = false;
  zeros.pins = {};
  RequestSettings proxy_only;
  proxy_only.proxy = "system";
  RequestSettings retries_default;
  // The type has to be named: the member is now set and holds the defaults 1 and 1. A bare {}
  // assigned to an optional would empty it, and nothing would be written.
  retries_default.retries = RetrySettings{};
  RequestSettings automatic;
  // Choosing automatic explicitly is not the same as leaving the version unset: it writes "auto",
  // and when laid it hides a farther level's choice.
  automatic.http_version = HttpVersion::automatic;

  struct Case {
    std::string_view what;
    TransportConfig config;
    std::string_view compact;
  };
  const Case cases[] = {
      {"inherit", TransportConfig{}, R"({"type":"inherit"})"},
      {"custom setting nothing", TransportConfig{RequestSettings{}}, R"({"type":"custom"})"},
      {"every member", TransportConfig{full()}, kFullCompact},
      {"zero and false are set values, empty pins are not", TransportConfig{zeros},
       R"({"type":"custom","timeout":0,"follow_redirects":false,"max_redirects":0})"},
      {"proxy only", TransportConfig{proxy_only}, R"({"type":"custom","proxy":"system"})"},
      {"default retries keep both members", TransportConfig{retries_default},
       R"({"type":"custom","retries":{"attempts":1,"backoff_seconds":1}})"},
      {"auto", TransportConfig{automatic}, R"({"type":"custom","http_version":"auto"})"},
  };
  for (const Case& c : cases) {
    // Direct writing is compared as exact text, so the order of members counts here. The tree
    // below is compared by content, with the same expected text parsed, since a tree does not keep
    // the writing order.
    EXPECT_EQ(json::to_compact(c.config).value(), c.compact) << c.what;
    // A value tree holds the same members, printed in name order.
    const nlohmann::json value = json::to_value(c.config).value();
    EXPECT_TRUE(json::strict_equal(value, json::parse_value(c.compact).value())) << c.what;
  }
  // Shows the sorted order in full: "ca" comes first and the tag last, where direct writing puts
  // the tag first. A reader must therefore not rely on meeting the tag before the members.
  EXPECT_EQ(json::compact(json::to_value(TransportConfig{full()}).value()),
            R"({"ca":{"name":"root"},"client_certificate":{"name":"client"},"cookies":false,)"
            R"("encode_url":true,"follow_redirects":false,"http_version":"http2",)"
            R"("max_redirects":5,"pins":["aa","bb"],"proxy":"http://proxy:8080",)"
            R"("retries":{"attempts":3,"backoff_seconds":2},"timeout":10,"tls_verify":false,)"
            R"("type":"custom"})");
}

TEST(RequestSettingsJson, PlainSettingsAreTheCustomMembersWithoutATag) {
  // Without a tag, settings that set nothing come out as an empty object rather than as an inherit
  // or custom marker.
  EXPECT_EQ(json::to_compact(RequestSettings{}).value(), "{}");
  std::string expected(kFullCompact);
  // Swaps the opening brace, the tag and its comma for a bare brace. Taking the length from the
  // literal avoids a hand-counted number, but the literal must match the start of kFullCompact
  // exactly.
  expected.replace(0, std::string_view(R"({"type":"custom",)").size(), "{");
  EXPECT_EQ(json::to_compact(full()).value(), expected);
  EXPECT_EQ(word(HttpVersion::automatic), "auto");
  EXPECT_EQ(word(HttpVersion::http1), "http1");
  EXPECT_EQ(word(HttpVersion::http2), "http2");
}

// --- JSON: reading ---------------------------------------------------------------------------

// What a reader made of the input, written back compactly, or its failure without a place.
template <class T>
std::string outcome(const std::expected<T, json::Error>& r) {
  // text() leaves out line and column, which only the text reader can give. That lets one expected
  // string serve for all three readers; message() is the form that carries the place.
  if (!r) return r.error().text();
  return json::to_compact(*r).value();
}

template <class T>
std::string via_text(std::string_view text) {
  // Reads straight from the characters, so malformed input comes back as an ordinary error that
  // outcome() turns into text.
  return outcome(json::from_text<T>(text));
}
template <class T>
std::string via_value(std::string_view text) {
  // The parse into a tree comes first, and value() throws if it fails, so inputs must be
  // well-formed JSON. Repeated members are already reduced to the last one before the typed reader
  // runs.
  return outcome(json::from_value<T>(json::parse_value(text).value()));
}
template <class T>
std::string via_content(std::string_view text) {
  // Goes through the buffered form, which keeps repeated members and accepts a number as the index
  // of a variant. Here too the input must parse, or value() throws.
  return outcome(json::from_content<T>(json::parse_content(text).value()));
}

struct ReadCase {
  std::string_view input;
  std::string_view expected;  // the same through all three readers
};

// Use this only for inputs on which the three readers agree. Where they differ, the tests further
// down keep one expected string for each reader. The input is added to each failure since many
// rows share these lines.
void expect_all_readers(std::span<const ReadCase> cases) {
  for (const ReadCase& c : cases) {
    EXPECT_EQ(via_text<TransportConfig>(c.input), c.expected) << "text " << c.input;
    EXPECT_EQ(via_value<TransportConfig>(c.input), c.expected) << "value " << c.input;
    EXPECT_EQ(via_content<TransportConfig>(c.input), c.expected) << "content " << c.input;
  }
}

TEST(TransportConfigJson, ReadsTheTagAnywhereAndSkipsWhatItDoesNotKnow) {
  // Expected text is the result written back, so an unknown member vanishes and the tag moves to
  // the front. Under inherit the other members are not even checked: "pins":null is accepted
  // there, while under custom the same null is an error.
  const ReadCase cases[] = {
      {R"({"type":"custom"})", R"({"type":"custom"})"},
      {R"({"timeout":7,"type":"custom","unknown":[1]})", R"({"type":"custom","timeout":7})"},
      {R"({"type":"inherit","timeout":5})", R"({"type":"inherit"})"},
      {R"({"type":"inherit","pins":null})", R"({"type":"inherit"})"},
      {std::string_view(kFullCompact.data(), kFullCompact.size()), kFullCompact},
      {R"({"timeout":5})", "missing field `type`"},
      {R"({})", "missing field `type`"},
      {R"({"type":"default"})", "unknown variant `default`, expected `inherit` or `custom`"},
      {R"({"type":"Custom"})", "unknown variant `Custom`, expected `inherit` or `custom`"},
      {R"({"type":null})", "invalid type: null, expected variant identifier"},
      {R"({"type":true})", "invalid type: boolean `true`, expected variant identifier"},
      {R"("custom")",
       "invalid type: string \"custom\", expected internally tagged enum "
       "TransportConfig"},
      {R"(null)", "invalid type: null, expected internally tagged enum TransportConfig"},
  };
  expect_all_readers(cases);
}

TEST(TransportConfigJson, ReadsEachMembersNullAbsentAndBadValues) {
  // "Invalid type" marks the wrong kind of JSON value, "invalid value" a right kind that does not
  // fit. The limits are tried at the edge: 4294967295 is the largest u32 and is accepted, one more
  // is refused; 18446744073709551615 is the largest u64. Nested records also accept an array by
  // position, so "retries":[3] gives 3 attempts and the default backoff of 1.
  const ReadCase cases[] = {
      // null leaves a member unset, except the pin list.
      {R"({"type":"custom","timeout":null,"follow_redirects":null,"max_redirects":null,)"
       R"("tls_verify":null,"client_certificate":null,"ca":null,"proxy":null,)"
       R"("http_version":null,"retries":null,"cookies":null,"encode_url":null})",
       R"({"type":"custom"})"},
      {R"({"type":"custom","pins":null})", "invalid type: null, expected a sequence"},
      {R"({"type":"custom","pins":[]})", R"({"type":"custom"})"},
      {R"({"type":"custom","pins":"aa"})", "invalid type: string \"aa\", expected a sequence"},
      {R"({"type":"custom","pins":[1]})", "invalid type: integer `1`, expected a string"},
      // Numbers in range only, whole only.
      {R"({"type":"custom","timeout":18446744073709551615})",
       R"({"type":"custom","timeout":18446744073709551615})"},
      {R"({"type":"custom","timeout":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"type":"custom","timeout":1.5})", "invalid type: floating point `1.5`, expected u64"},
      {R"({"type":"custom","timeout":"30"})", "invalid type: string \"30\", expected u64"},
      {R"({"type":"custom","max_redirects":4294967295})",
       R"({"type":"custom","max_redirects":4294967295})"},
      {R"({"type":"custom","max_redirects":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"type":"custom","max_redirects":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"type":"custom","tls_verify":"false"})",
       "invalid type: string \"false\", expected a boolean"},
      {R"({"type":"custom","proxy":5})", "invalid type: integer `5`, expected a string"},
      // HTTP versions: "http3" is auto and is written back as auto; matching is exact.
      {R"({"type":"custom","http_version":"http3"})", R"({"type":"custom","http_version":"auto"})"},
      {R"({"type":"custom","http_version":"auto"})", R"({"type":"custom","http_version":"auto"})"},
      {R"({"type":"custom","http_version":"http1"})",
       R"({"type":"custom","http_version":"http1"})"},
      {R"({"type":"custom","http_version":{"http2":null}})",
       R"({"type":"custom","http_version":"http2"})"},
      // Beside a tag the members are buffered, so `{}` stands for null whatever the reader.
      {R"({"type":"custom","http_version":{"http2":{}}})",
       R"({"type":"custom","http_version":"http2"})"},
      {R"({"type":"custom","http_version":"HTTP2"})",
       "unknown variant `HTTP2`, expected one of `auto`, `http3`, `http1`, `http2`"},
      {R"({"type":"custom","http_version":"http/2"})",
       "unknown variant `http/2`, expected one of `auto`, `http3`, `http1`, `http2`"},
      {R"({"type":"custom","http_version":{"http2":5}})",
       "invalid type: integer `5`, expected unit"},
      {R"({"type":"custom","http_version":{}})",
       "invalid value: map, expected map with a single key"},
      {R"({"type":"custom","http_version":true})",
       "invalid type: boolean `true`, expected string or map"},
      // Retries: missing members take 1, null is refused.
      {R"({"type":"custom","retries":{}})",
       R"({"type":"custom","retries":{"attempts":1,"backoff_seconds":1}})"},
      {R"({"type":"custom","retries":{"attempts":0}})",
       R"({"type":"custom","retries":{"attempts":0,"backoff_seconds":1}})"},
      {R"({"type":"custom","retries":{"attempts":3,"jitter":true}})",
       R"({"type":"custom","retries":{"attempts":3,"backoff_seconds":1}})"},
      {R"({"type":"custom","retries":[3]})",
       R"({"type":"custom","retries":{"attempts":3,"backoff_seconds":1}})"},
      {R"({"type":"custom","retries":[]})",
       R"({"type":"custom","retries":{"attempts":1,"backoff_seconds":1}})"},
      {R"({"type":"custom","retries":[1,2,3]})",
       "invalid length 3, expected 2 elements in sequence"},
      {R"({"type":"custom","retries":{"attempts":null}})", "invalid type: null, expected u32"},
      {R"({"type":"custom","retries":{"backoff_seconds":-2}})",
       "invalid value: integer `-2`, expected u64"},
      {R"({"type":"custom","retries":3})",
       "invalid type: integer `3`, expected struct RetrySettings"},
      // Certificate references: the name is required, other members are dropped.
      {R"({"type":"custom","client_certificate":{}})", "missing field `name`"},
      {R"({"type":"custom","ca":[]})",
       "invalid length 0, expected struct CertificateRef with 1 element"},
      {R"({"type":"custom","ca":["root"]})", R"({"type":"custom","ca":{"name":"root"}})"},
      {R"({"type":"custom","client_certificate":{"name":"c","path":"/x"}})",
       R"({"type":"custom","client_certificate":{"name":"c"}})"},
      {R"({"type":"custom","client_certificate":"c"})",
       "invalid type: string \"c\", expected struct CertificateRef"},
  };
  expect_all_readers(cases);
}

TEST(TransportConfigJson, ReadsTheArrayFormTagFirstAndMayEndAfterAnyMember) {
  // Positions follow the member order of kFullCompact, so six nulls after the tag lead to pins,
  // the seventh member. A null there is refused as in the object form, and the filler has to be
  // []. Lengths in the errors leave out the tag: ["inherit",5] reports 1, and the row ending in
  // "extra" reports 13 against the 12 members.
  const ReadCase cases[] = {
      {R"(["inherit"])", R"({"type":"inherit"})"},
      // A variant without members takes no further element, unlike the object form.
      {R"(["inherit",5])", "invalid length 1, expected 0 elements in sequence"},
      {R"(["custom"])", R"({"type":"custom"})"},
      {R"(["custom",30,false])", R"({"type":"custom","timeout":30,"follow_redirects":false})"},
      {R"(["custom",null,null,null,null,null,null,["p"]])", R"({"type":"custom","pins":["p"]})"},
      {R"(["custom",10,false,5,false,["client"],{"name":"root"},["aa","bb"],)"
       R"("http://proxy:8080","http2",[3,2],false,true])",
       kFullCompact},
      {R"(["custom",1,null,null,null,null,null,[],null,null,null,null,null,"extra"])",
       "invalid length 13, expected 12 elements in sequence"},
      {R"(["custom",null,null,null,null,null,null,null])",
       "invalid type: null, expected a sequence"},
      {R"([])", "missing field `type`"},
      {R"(["other"])", "unknown variant `other`, expected `inherit` or `custom`"},
  };
  expect_all_readers(cases);
}

TEST(TransportConfigJson, ReadersDifferOnRepeatedMembersAndTagIndexes) {
  // One expected string for each reader, since the same input may be accepted by one and refused
  // by another.
  struct Case {
    std::string_view input;
    std::string_view text;
    std::string_view value;
    std::string_view content;
  };
  // With the tag given as inherit and then custom, the value reader sees just the second and
  // returns custom, while the other two refuse the repeat. The rule also holds inside a nested
  // record, as the row with two "attempts" shows. Tag indexes count from 0: 0 is inherit, 1 is
  // custom, 2 is out of range, and the array form follows the same count.
  const Case cases[] = {
      // A parsed value keeps the later member; text and buffered content see both.
      {R"({"type":"custom","timeout":1,"timeout":2})", "duplicate field `timeout`",
       R"({"type":"custom","timeout":2})", "duplicate field `timeout`"},
      {R"({"type":"inherit","type":"custom"})", "duplicate field `type`", R"({"type":"custom"})",
       "duplicate field `type`"},
      {R"({"type":"custom","retries":{"attempts":1,"attempts":2}})", "duplicate field `attempts`",
       R"({"type":"custom","retries":{"attempts":2,"backoff_seconds":1}})",
       "duplicate field `attempts`"},
      // Only buffered content names a variant by its index.
      {R"({"type":1,"timeout":3})", "invalid type: integer `1`, expected variant identifier",
       "invalid type: integer `1`, expected variant identifier",
       R"({"type":"custom","timeout":3})"},
      {R"({"type":0})", "invalid type: integer `0`, expected variant identifier",
       "invalid type: integer `0`, expected variant identifier", R"({"type":"inherit"})"},
      {R"({"type":2})", "invalid type: integer `2`, expected variant identifier",
       "invalid type: integer `2`, expected variant identifier",
       "invalid value: integer `2`, expected variant index 0 <= i < 2"},
      {R"([1,30])", "invalid type: integer `1`, expected variant identifier",
       "invalid type: integer `1`, expected variant identifier",
       R"({"type":"custom","timeout":30})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(via_text<TransportConfig>(c.input), c.text) << c.input;
    EXPECT_EQ(via_value<TransportConfig>(c.input), c.value) << c.input;
    EXPECT_EQ(via_content<TransportConfig>(c.input), c.content) << c.input;
  }
}

TEST(TransportConfigJson, TextFailuresCarryTheirPlace) {
  struct Case {
    std::string_view input;
    std::string_view message;
  };
  // The place is where reading stopped, not always where the bad value stands. A missing tag is
  // known only at the closing brace, column 13. The null for pins is also reported at the closing
  // brace, because members beside a tag are buffered and read afterwards. An unknown tag is
  // reported at once, at the closing quote of "nope", column 14.
  const Case cases[] = {
      {R"({"timeout":5})", "missing field `type` at line 1 column 13"},
      {"{\"type\":\"custom\",\n \"pins\":null}",
       "invalid type: null, expected a sequence at line 2 column 13"},
      {R"({"type":"nope"})",
       "unknown variant `nope`, expected `inherit` or `custom` at line 1 column 14"},
      {R"({"type":"custom"} x)", "trailing characters at line 1 column 19"},
  };
  for (const Case& c : cases) {
    const auto read = json::from_text<TransportConfig>(c.input);
    // ASSERT rather than EXPECT, because error() may not be called on a result that holds a value.
    // A failure here ends the test, and the remaining rows do not run.
    ASSERT_FALSE(read) << c.input;
    EXPECT_EQ(read.error().message(), c.message) << c.input;
  }
}

// The plain settings are read straight from the reader, not from buffered members.
TEST(RequestSettingsJson, PlainSettingsTakeAVersionObjectWithNullOnlyFromAValue) {
  struct Case {
    std::string_view input;
    std::string_view text;
    std::string_view value;
    std::string_view content;
  };
  // With no tag there is no buffering, so {"http1":{}} passes only through the content reader;
  // beside a tag all three accept it. "type" is just an unknown member here and is dropped, and
  // the array form starts directly with the members, so [5] sets timeout.
  const Case cases[] = {
      {R"({})", "{}", "{}", "{}"},
      {R"({"http_version":{"http1":null}})", R"({"http_version":"http1"})",
       R"({"http_version":"http1"})", R"({"http_version":"http1"})"},
      {R"({"http_version":{"http1":{}}})", "invalid type: map, expected unit",
       "invalid type: map, expected unit", R"({"http_version":"http1"})"},
      {R"({"http_version":2})", "expected value",
       "invalid type: integer `2`, expected string or map", R"({"http_version":"http2"})"},
      // An index counts versions, not words: 1 is HTTP/1.1, not the second name of auto.
      {R"({"http_version":1})", "expected value",
       "invalid type: integer `1`, expected string or map", R"({"http_version":"http1"})"},
      {R"({"http_version":3})", "expected value",
       "invalid type: integer `3`, expected string or map",
       "invalid value: integer `3`, expected variant index 0 <= i < 3"},
      {R"({"type":"custom","proxy":"system"})", R"({"proxy":"system"})", R"({"proxy":"system"})",
       R"({"proxy":"system"})"},
      {R"([5])", R"({"timeout":5})", R"({"timeout":5})", R"({"timeout":5})"},
      {R"("x")", "invalid type: string \"x\", expected struct RequestSettings",
       "invalid type: string \"x\", expected struct RequestSettings",
       "invalid type: string \"x\", expected struct RequestSettings"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(via_text<RequestSettings>(c.input), c.text) << c.input;
    EXPECT_EQ(via_value<RequestSettings>(c.input), c.value) << c.input;
    EXPECT_EQ(via_content<RequestSettings>(c.input), c.content) << c.input;
  }
}

TEST(TransportConfigJson, WhatIsWrittenReadsBackEqual) {
  RequestSettings automatic;
  automatic.http_version = HttpVersion::automatic;
  // The inherit level and the empty custom level are both listed because they are unequal: a
  // reader or writer that merged them would fail here. full() and other() between them carry both
  // values of each flag, and the last entry covers the version that neither of them uses.
  const TransportConfig configs[] = {TransportConfig{}, TransportConfig{RequestSettings{}},
                                     TransportConfig{full()}, TransportConfig{other()},
                                     TransportConfig{automatic}};
  for (const TransportConfig& config : configs) {
    const std::string text = json::to_compact(config).value();
    // Compares the objects and not their text, so a member lost in writing is noticed even if the
    // shorter text would read and write back unchanged. The second check makes the same round trip
    // through a value tree, where the members are no longer in writing order.
    EXPECT_EQ(json::from_text<TransportConfig>(text).value(), config) << text;
    EXPECT_EQ(json::from_value<TransportConfig>(json::to_value(config).value()).value(), config)
        << text;
  }
}

}  // namespace
}  // namespace api_core::model::settings
