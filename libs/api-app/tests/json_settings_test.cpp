// The named transport-settings entry points: what each takes (a word, bytes, a value tree,
// buffered content), what null gives, where an index stands in for a word, and the members the
// writers add to an enclosing record.

#include "api_app/json_settings.hpp"

#include <gtest/gtest.h>

#include <string>

#include "api_core/json/document.hpp"

namespace api_app::json {
namespace QUENLADE_FILE_ID {

using api_core::json::ContentMap;
using api_core::json::TextWriter;

// Flattens a read result into one string, so that a table can mix successes and failures: the
// error message, a matched position as decimal digits, or the value as compact JSON. An empty
// optional comes out as "null", which is how the tables tell an absent value from an error.
template <class T>
std::string outcome(const Result<T>& r) {
  if (!r) return r.error().message();
  if constexpr (std::is_same_v<T, std::size_t>) {
    return std::to_string(*r);
  } else {
    return *api_core::json::to_compact(*r);
  }
}

// One table row. The outcome is computed while the table is being built, so the readers have
// already run when expect_cases compares. The label is a view and must point at text that outlives
// the row, such as a literal.
struct Case {
  std::string_view what;
  std::string outcome;
  std::string expected;
};

void expect_cases(std::span<const Case> cases) {
  // EXPECT_EQ lets the loop go on after a mismatch, and the label names the row that failed.
  for (const Case& c : cases) EXPECT_EQ(c.outcome, c.expected) << c.what;
}

// Views the characters as unsigned bytes without copying, so the text must outlive the span.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}
// The result is dereferenced unchecked, so the text given here must be well-formed JSON. The same
// holds for the helper below.
nlohmann::json parsed(std::string_view text) {
  return *api_core::json::parse_value(text);
}
// Gives the same text as Content instead of a value tree. Running one text through both shows
// where the readers differ: `{"type":1}` is refused as a value but read as custom from content.
Content buffered(std::string_view text) {
  return *api_core::json::parse_content(text);
}

// Sets each of the twelve members, because an unset one is left out of the output and would go
// untested. The false values matter too: they must be written, not mistaken for unset.
RequestSettings full() {
  RequestSettings s;
  s.timeout = 10;
  s.follow_redirects = false;
  s.max_redirects = 5;
  s.tls_verify = false;
  s.client_certificate = CertificateRef{"client"};
  s.ca = CertificateRef{"root"};
  s.pins = {"aa"};
  s.proxy = "system";
  s.http_version = HttpVersion::http2;
  s.retries = RetrySettings{3, 2};
  s.cookies = false;
  s.encode_url = true;
  return s;
}

// Text form: the tag comes first, then the members in the order in which the field matchers number
// them.
constexpr const char* kFullCompact =
    R"({"type":"custom","timeout":10,"follow_redirects":false,"max_redirects":5,)"
    R"("tls_verify":false,"client_certificate":{"name":"client"},"ca":{"name":"root"},)"
    R"("pins":["aa"],"proxy":"system","http_version":"http2",)"
    R"("retries":{"attempts":3,"backoff_seconds":2},"cookies":false,"encode_url":true})";
// The same settings from a value tree, whose keys are sorted, so "ca" leads and the tag ends up
// last.
constexpr const char* kFullByName =
    R"({"ca":{"name":"root"},"client_certificate":{"name":"client"},"cookies":false,)"
    R"("encode_url":true,"follow_redirects":false,"http_version":"http2","max_redirects":5,)"
    R"("pins":["aa"],"proxy":"system","retries":{"attempts":3,"backoff_seconds":2},)"
    R"("timeout":10,"tls_verify":false,"type":"custom"})";

TEST(TransportConfigEntryPoints, ValueReaderGivesNoneForNullAndContentReaderTakesIndexes) {
  // Null as a value gives an empty optional, while null as content is an error. A tag index counts
  // the variants from 0, so content holding 1 is custom with no members set. Reading http3 yields
  // the automatic version, which is written back as "auto" and not as the word that was read. Pins
  // may be left out, but a null in their place is refused.
  const Case cases[] = {
      {"value null", outcome(read_transport_config_from_value(nullptr)), "null"},
      {"value inherit", outcome(read_transport_config_from_value(parsed(R"({"type":"inherit"})"))),
       R"({"type":"inherit"})"},
      {"value full", outcome(read_transport_config_from_value(parsed(kFullCompact))), kFullCompact},
      {"content full", outcome(read_transport_config_from_content(buffered(kFullCompact))),
       kFullCompact},
      {"value http3",
       outcome(
           read_transport_config_from_value(parsed(R"({"type":"custom","http_version":"http3"})"))),
       R"({"type":"custom","http_version":"auto"})"},
      {"value tag index", outcome(read_transport_config_from_value(parsed(R"({"type":1})"))),
       "invalid type: integer `1`, expected variant identifier"},
      {"content tag index", outcome(read_transport_config_from_content(buffered(R"({"type":1})"))),
       R"({"type":"custom"})"},
      // A level that is present must say what it is.
      {"content null", outcome(read_transport_config_from_content(Content())),
       "invalid type: null, expected internally tagged enum TransportConfig"},
      {"value pins null",
       outcome(read_transport_config_from_value(parsed(R"({"type":"custom","pins":null})"))),
       "invalid type: null, expected a sequence"},
  };
  expect_cases(cases);
}

TEST(TransportConfigEntryPoints, WritersGiveTheTagFirstInTextAndNameOrderInValues) {
  EXPECT_EQ(write_transport_config(TransportConfig{}), R"({"type":"inherit"})");
  // Default settings leave just the tag: unset members are omitted, not written as null.
  EXPECT_EQ(write_transport_config(TransportConfig{RequestSettings{}}), R"({"type":"custom"})");
  EXPECT_EQ(write_transport_config(TransportConfig{full()}), kFullCompact);
  EXPECT_EQ(api_core::json::compact(write_transport_config_to_value(TransportConfig{full()})),
            kFullByName);
  EXPECT_EQ(api_core::json::compact(write_transport_config_to_value(TransportConfig{})),
            R"({"type":"inherit"})");
}

TEST(TransportConfigEntryPoints, TagMatchersGiveTheVariantPosition) {
  // The position is that of the word in the list inherit, custom. Matching is exact, so "Custom"
  // is unknown. The byte 0xff is not valid UTF-8 and appears in the message as the replacement
  // character, bytes EF BF BD. Content may carry the position itself, and 2 is the first index
  // past the end.
  const Case cases[] = {
      {"bytes inherit", outcome(transport_config_variant_from_bytes(bytes_of("inherit"))), "0"},
      {"bytes custom", outcome(transport_config_variant_from_bytes(bytes_of("custom"))), "1"},
      {"bytes unknown", outcome(transport_config_variant_from_bytes(bytes_of("Custom"))),
       "unknown variant `Custom`, expected `inherit` or `custom`"},
      {"bytes not UTF-8", outcome(transport_config_variant_from_bytes(bytes_of("c\xff"))),
       "unknown variant `c\xEF\xBF\xBD`, expected `inherit` or `custom`"},
      {"content word",
       outcome(transport_config_variant_from_content(Content(std::string("custom")))), "1"},
      {"content index", outcome(transport_config_variant_from_content(Content(std::uint64_t{0}))),
       "0"},
      {"content index too large",
       outcome(transport_config_variant_from_content(Content(std::uint64_t{2}))),
       "invalid value: integer `2`, expected variant index 0 <= i < 2"},
      {"content boolean", outcome(transport_config_variant_from_content(Content(true))),
       "invalid type: boolean `true`, expected variant identifier"},
  };
  expect_cases(cases);
}

TEST(RequestSettingsEntryPoints, PlainSettingsRoundTripWithoutATag) {
  const nlohmann::json value = write_request_settings_to_value(full());
  // The tag belongs to the TransportConfig level, so plain settings must not carry it.
  EXPECT_FALSE(value.contains("type"));
  EXPECT_EQ(read_request_settings_from_value(value).value(), full());
  EXPECT_EQ(read_request_settings_from_content(api_core::json::content_from_value(value)).value(),
            full());
  EXPECT_EQ(api_core::json::compact(write_request_settings_to_value(RequestSettings{})), "{}");

  // A version may be given as an object with the word as its key. The value reader then wants null
  // inside and rejects `{}`, while the content reader accepts it. A list fills the members by
  // position: `[0,true]` sets timeout to 0 and follow_redirects to true, and the rest stay unset.
  // The 0 is kept as a real value.
  const Case cases[] = {
      {"value version object with {}",
       outcome(read_request_settings_from_value(parsed(R"({"http_version":{"http2":{}}})"))),
       "invalid type: map, expected unit"},
      {"content version object with {}",
       outcome(read_request_settings_from_content(buffered(R"({"http_version":{"http2":{}}})"))),
       R"({"http_version":"http2"})"},
      {"value pins null", outcome(read_request_settings_from_value(parsed(R"({"pins":null})"))),
       "invalid type: null, expected a sequence"},
      {"value shorter list", outcome(read_request_settings_from_value(parsed(R"([0,true])"))),
       R"({"timeout":0,"follow_redirects":true})"},
  };
  expect_cases(cases);
}

TEST(RequestSettingsEntryPoints, MemberMatchersNumberTheMembersInDeclarationOrder) {
  // The place of each name in this array is the number expected for it, so reordering the list
  // changes what is tested. It has to follow the order of the members, since lists are read by
  // position as well.
  const std::string_view names[] = {"timeout",
                                    "follow_redirects",
                                    "max_redirects",
                                    "tls_verify",
                                    "client_certificate",
                                    "ca",
                                    "pins",
                                    "proxy",
                                    "http_version",
                                    "retries",
                                    "cookies",
                                    "encode_url"};
  for (std::size_t i = 0; i < std::size(names); ++i) {
    EXPECT_EQ(request_settings_field_from_str(names[i]), i) << names[i];
    EXPECT_EQ(request_settings_field_from_bytes(bytes_of(names[i])), i) << names[i];
  }
  // Unknown names are not errors here; they map to the ignored marker. Case and trailing spaces
  // count, and "type" is unknown because the tag is not a member of the plain settings.
  for (std::string_view unknown : {"type", "Timeout", "", "timeout "}) {
    EXPECT_EQ(request_settings_field_from_str(unknown), kRequestSettingsFieldIgnored) << unknown;
    EXPECT_EQ(request_settings_field_from_bytes(bytes_of(unknown)), kRequestSettingsFieldIgnored);
  }
  // The twelve members take 0 to 11, so the marker is the next number. Adding a member moves it.
  EXPECT_EQ(kRequestSettingsFieldIgnored, 12u);

  EXPECT_EQ(retry_settings_field_from_bytes(bytes_of("attempts")), 0u);
  EXPECT_EQ(retry_settings_field_from_bytes(bytes_of("backoff_seconds")), 1u);
  // A mere prefix of a member name does not match; it gives the marker, 2, one past the two retry
  // members.
  EXPECT_EQ(retry_settings_field_from_bytes(bytes_of("backoff")), kRetrySettingsFieldIgnored);
  EXPECT_EQ(kRetrySettingsFieldIgnored, 2u);
}

TEST(HttpVersionEntryPoints, Http3IsAutoAndAnIndexCountsVersions) {
  // Four words name three versions, because http3 is another word for auto. Indexes count versions
  // and not words: 1 is http1, although http1 stands third in the list of words, and 3 is already
  // out of range. A bare number is accepted from content but refused from a value, where a word or
  // an object is expected. The optional reader turns null into an empty result.
  const Case cases[] = {
      {"str auto", outcome(http_version_variant_from_str("auto")), R"("auto")"},
      {"str http3", outcome(http_version_variant_from_str("http3")), R"("auto")"},
      {"str http1", outcome(http_version_variant_from_str("http1")), R"("http1")"},
      {"str upper case", outcome(http_version_variant_from_str("HTTP2")),
       "unknown variant `HTTP2`, expected one of `auto`, `http3`, `http1`, `http2`"},
      {"bytes http2", outcome(http_version_variant_from_bytes(bytes_of("http2"))), R"("http2")"},
      {"bytes not UTF-8", outcome(http_version_variant_from_bytes(bytes_of("h\xff"))),
       "unknown variant `h\xEF\xBF\xBD`, expected one of `auto`, `http3`, `http1`, `http2`"},
      {"value word", outcome(http_version_variant_from_value("http3")), R"("auto")"},
      {"value object null", outcome(http_version_variant_from_value(parsed(R"({"http1":null})"))),
       R"("http1")"},
      {"value object {}", outcome(http_version_variant_from_value(parsed(R"({"http1":{}})"))),
       "invalid type: map, expected unit"},
      {"value index", outcome(http_version_variant_from_value(2)),
       "invalid type: integer `2`, expected string or map"},
      {"content object {}", outcome(http_version_variant_from_content(buffered(R"({"http1":{}})"))),
       R"("http1")"},
      {"content index 1", outcome(http_version_variant_from_content(Content(std::uint64_t{1}))),
       R"("http1")"},
      {"content index 3", outcome(http_version_variant_from_content(Content(std::uint64_t{3}))),
       "invalid value: integer `3`, expected variant index 0 <= i < 3"},
      {"read content", outcome(read_http_version_from_content(buffered(R"("http3")"))),
       R"("auto")"},
      {"optional null", outcome(read_optional_http_version_from_value(nullptr)), "null"},
      {"optional word", outcome(read_optional_http_version_from_value("http2")), R"("http2")"},
  };
  expect_cases(cases);
}

TEST(RetryAndCertificateEntryPoints, NullGivesNoneAndMissingMembersTakeTheirDefaults) {
  // A missing retry member takes the default 1, so `{"attempts":3}` keeps a backoff of 1 and the
  // list `[4]` sets just the attempts. An explicit null is not the same as missing and fails. A
  // certificate has no default for its name: `{}` and `[]` both fail, each with its own message,
  // while the extra member "x" is skipped.
  const Case cases[] = {
      {"retries null", outcome(read_retry_settings_from_value(nullptr)), "null"},
      {"retries empty", outcome(read_retry_settings_from_value(parsed("{}"))),
       R"({"attempts":1,"backoff_seconds":1})"},
      {"retries attempts only",
       outcome(read_retry_settings_from_value(parsed(R"({"attempts":3})"))),
       R"({"attempts":3,"backoff_seconds":1})"},
      {"retries member null",
       outcome(read_retry_settings_from_value(parsed(R"({"backoff_seconds":null})"))),
       "invalid type: null, expected u64"},
      {"retries content list", outcome(read_retries_from_content(buffered("[4]"))),
       R"({"attempts":4,"backoff_seconds":1})"},
      {"retries content null", outcome(read_retries_from_content(Content())),
       "invalid type: null, expected struct RetrySettings"},
      {"certificate null", outcome(read_certificate_ref_from_value(nullptr)), "null"},
      {"certificate", outcome(read_certificate_ref_from_value(parsed(R"({"name":"c","x":1})"))),
       R"({"name":"c"})"},
      {"certificate without name", outcome(read_certificate_ref_from_value(parsed("{}"))),
       "missing field `name`"},
      {"certificate content list", outcome(read_certificate_ref_from_content(buffered("[]"))),
       "invalid length 0, expected struct CertificateRef with 1 element"},
  };
  expect_cases(cases);
}

TEST(SettingsMemberWriters, AddTheirMemberToTheEnclosingObject) {
  std::string text;
  {
    // The writer appends to the string it was given, so the members below land in one object in
    // call order.
    TextWriter w(text, false);
    w.begin_object();
    compact_settings_entry(w, TransportConfig{});
    // An empty optional is written as null, not left out. The text writer does not look for
    // repeated names, which is why "settings" can appear three times in the expected text.
    compact_settings_field(w, std::nullopt);
    compact_settings_field(w, TransportConfig{RequestSettings{}});
    compact_http_version_field(w, HttpVersion::automatic);
    compact_retries_field(w, RetrySettings{});
    // The member name is an argument, so one writer serves both "ca" and "client_certificate".
    compact_field_of_certificate_ref(w, "ca", CertificateRef{"root"});
    w.end_object();
  }
  EXPECT_EQ(text, R"({"settings":{"type":"inherit"},"settings":null,"settings":{"type":"custom"},)"
                  R"("http_version":"auto","retries":{"attempts":1,"backoff_seconds":1},)"
                  R"("ca":{"name":"root"}})");

  // The object starts with an old "settings" to show that the value writers replace a member of
  // the same name, where the text writers add another. The unrelated "name" must survive.
  nlohmann::json object = parsed(R"({"settings":"old","name":"n"})");
  value_settings_entry(object, TransportConfig{full()});
  EXPECT_EQ(api_core::json::compact(object["settings"]), kFullByName);
  // Overwrites the full settings stored just above, so the final object holds the inherit form.
  value_settings_field(object, TransportConfig{});
  value_http_version_field(object, HttpVersion::http1);
  // Zero attempts is written as given and is not raised to the default of 1.
  value_retries_field(object, RetrySettings{0, 7});
  value_field_of_certificate_ref(object, "client_certificate", CertificateRef{"c"});
  EXPECT_EQ(api_core::json::compact(object),
            R"({"client_certificate":{"name":"c"},"http_version":"http1","name":"n",)"
            R"("retries":{"attempts":0,"backoff_seconds":7},"settings":{"type":"inherit"}})");
}

}  // namespace
}  // namespace api_app::json
