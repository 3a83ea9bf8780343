// Secret values leave a send only as "********": the scrub itself, errors, the forms a secret
// takes on the wire, and every record the redact stage and run results rewrite.

#include "api_engine/pipeline/redact.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "api_core/error.hpp"
#include "api_core/url.hpp"
#include "api_core/vars/store.hpp"
#include "api_engine/auth/percent_encode.hpp"
#include "api_engine/dump.hpp"
#include "api_engine/pipeline.hpp"
#include "api_engine/transport/tcp/capture.hpp"

namespace api_engine::pipeline {
namespace QUENLADE_FILE_ID {

namespace e = api_core::error;
namespace body = api_core::http::body;
namespace headers = api_core::http::headers;
namespace tl = api_core::http::timeline;
using api_core::http::message::Response;

// Copies by the view's length, so zero bytes survive only if the caller passes a sized string. A
// plain literal converts to a view that stops at its first zero byte, which is why binary inputs
// below are written as std::string("\0\x89", 2).
std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// Body is a variant, so comparing against this result checks that the Bytes alternative is held as
// well as the bytes themselves.
body::Body bytes_body(std::string_view text) { return body::Bytes{bytes_of(text)}; }

// Appends rows in the order given, so a test can address a header by its index in entries(). The
// names and values must be acceptable to the literal constructors; a value with a byte such as
// 0xff is built through from_bytes instead.
headers::Headers header_list(std::initializer_list<std::pair<std::string_view, std::string_view>> rows) {
  headers::Headers out;
  for (auto [name, value] : rows)
    out.append(headers::HeaderName::literal(name), headers::HeaderValue::literal_bytes(value));
  return out;
}

// --- scrub ------------------------------------------------------------------------------------

struct ScrubCase {
  // One row of the scrub table. The secrets are listed in the order a caller might hold them, not
  // sorted, because ordering by length is part of what scrub has to do itself.
  const char* what;
  std::string text;
  std::vector<std::string> secrets;
  std::string expected;
};

// The rows pin down the matching order. For "abcdef abc" with {"abc", "abcdef"}, replacing the
// shorter value first would give "********def ********" and expose the tail of the longer one. For
// "aaaaa" with "aa", matches at offsets 0 and 2 give two markers, and the single "a" at offset 4
// is left. With secrets of equal length the list decides: in "abc", {"ab", "bc"} takes "ab" and
// leaves "c", while the reversed list takes "bc" and leaves "a".
const ScrubCase kScrubCases[] = {
    {"no secrets leave the text as it is", "token abc", {}, "token abc"},
    {"a secret that does not occur changes nothing", "token abc", {"xyz"}, "token abc"},
    {"every occurrence goes", "abc-abc abc", {"abc"}, "********-******** ********"},
    {"a longer secret that starts with a shorter one goes whole first", "abcdef abc",
     {"abc", "abcdef"}, "******** ********"},
    {"a secret inside another leaves no fragment of the outer", "mypassword pass",
     {"pass", "mypassword"}, "******** ********"},
    {"occurrences are non-overlapping, left to right", "aaaaa", {"aa"}, "****************a"},
    {"equal lengths keep list order", "abc", {"ab", "bc"}, "********c"},
    {"equal lengths keep list order, reversed", "abc", {"bc", "ab"}, "a********"},
    {"regular-expression characters are plain text", "a.b*c axbbc (x|y)+$ xx",
     {"a.b*c", "(x|y)+$"}, "******** axbbc ******** xx"},
    {"backslashes and replacement markers are plain text", R"(p\1$&\ q)", {R"(\1$&\)"},
     "p******** q"},
    {"an empty value in the list is ignored", "xyz", {"", "x"}, "********yz"},
    {"multi-byte text is matched byte for byte", "pässwörd=pässwörd", {"pässwörd"},
     "********=********"},
    {"partially overlapping secrets: the first of equal length wins the overlap", "abcdef",
     {"abcd", "cdef"}, "********ef"},
};

TEST(Scrub, ReplacesEverySecretLongestFirst) {
  for (const auto& c : kScrubCases) {
    // The text and the secrets go in unchanged for each row, and the row's description is streamed
    // so that a failure names the rule that broke.
    EXPECT_EQ(scrub(c.text, c.secrets), c.expected) << c.what;
  }
}

// --- scrub_error ------------------------------------------------------------------------------

struct ErrorCase {
  const char* what;
  // Holds any kind of error, since Error is built from each of the concrete kinds in the table.
  // Comparing two of them therefore checks the kind along with the texts and numbers.
  e::Error error;
  e::Error expected;
};

TEST(ScrubError, RewritesEveryTextOfTheErrorAndKeepsItsKindAndNumbers) {
  // The values are chosen to interfere with one another: the first is a prefix of the second, so
  // the longer must be replaced first or "+more" would stay behind. The parentheses and the dot
  // would have a special meaning in a pattern. The one-letter "k" shows that a short secret is
  // replaced wherever it occurs, even as the parameter name in "?k=".
  const std::vector<std::string> secrets = {"s3(c)r.t", "s3(c)r.t+more", "k"};
  const ErrorCase cases[] = {
      {"both texts of a URL error", e::InvalidUrl{"https://x/?k=s3(c)r.t+more", "bad s3(c)r.t"},
       e::InvalidUrl{"https://x/?********=********", "bad ********"}},
      {"subject and reason", e::Invalid{"field s3(c)r.t", "is s3(c)r.t+more"},
       e::Invalid{"field ********", "is ********"}},
      {"header value", e::InvalidHeaderValue{"X-s3(c)r.t", "contains s3(c)r.t"},
       e::InvalidHeaderValue{"X-********", "contains ********"}},
      {"transport detail", e::Transport{"peer said s3(c)r.t+more!"},
       e::Transport{"peer said ********!"}},
      {"each searched scope", e::UndefinedVariable{"s3(c)r.t", {"a", "s3(c)r.t"}},
       e::UndefinedVariable{"********", {"a", "********"}}},
      {"the limit stays", e::VariableTooLarge{"s3(c)r.t", 42}, e::VariableTooLarge{"********", 42}},
      {"assertion texts", e::AssertionFailed{"Body s3(c)r.t", "got s3(c)r.t"},
       e::AssertionFailed{"Body ********", "got ********"}},
      {"a read's fixed word stays", e::Read{"body", "s3(c)r.t"}, e::Read{"body", "********"}},
      {"no texts: unchanged", e::PinMismatch{}, e::PinMismatch{}},
      {"numbers only: unchanged", e::ScriptTimeout{1000}, e::ScriptTimeout{1000}},
  };
  for (const auto& c : cases) {
    const e::Error scrubbed = scrub_error(c.error, secrets);
    EXPECT_EQ(scrubbed, c.expected) << c.what;
    // Besides the stored fields, the message built from them must not contain the secret either.
    // For the kinds without texts this holds trivially.
    EXPECT_EQ(scrubbed.message().find("s3(c)r.t"), std::string::npos) << c.what;
  }
}

TEST(ScrubError, WithoutSecretsReturnsTheErrorUnchanged) {
  // The text looks like it holds a secret from the test above, but with an empty list nothing may
  // be replaced.
  const e::Error error = e::Transport{"k k k"};
  EXPECT_EQ(scrub_error(error, {}), error);
}

// --- forms of a secret ------------------------------------------------------------------------

TEST(PercentEncode, KeepsUnreservedBytesAndEncodesEveryOtherInUpperCase) {
  struct Case {
    std::string in;
    std::string out;
  };
  // Encoding goes byte by byte, not character by character: "é" is the two UTF-8 bytes C3 A9 and
  // becomes "%C3%A9". The row with a zero byte passes its length, 2, because otherwise the string
  // would end before it began.
  const Case cases[] = {
      {"AZaz09-._~", "AZaz09-._~"},
      {"a b", "a%20b"},
      {"/?#[]@!$&'()*+,;=%", "%2F%3F%23%5B%5D%40%21%24%26%27%28%29%2A%2B%2C%3B%3D%25"},
      {"é", "%C3%A9"},
      {std::string("\0\xff", 2), "%00%FF"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(auth::percent_encode(c.in), c.out) << c.in;
}

// One secret can appear in several spellings, and scrub matches exact bytes, so each spelling has
// to be in the list. The expected lists also fix the order: a value, its fully encoded form, then
// the forms that URL components give it, with duplicates dropped across the whole list.
TEST(SecretForms, AddsThePercentEncodedFormOnceAndSkipsEmptyValues) {
  struct Case {
    const char* what;
    std::vector<std::string> secrets;
    std::vector<std::string> forms;
  };
  // For {"a b", "a%20b"} the first value yields "a%20b", so the second adds only its own encoding,
  // "a%2520b". For "it's\tme" the full encoding is "it%27s%09me"; a component that keeps the quote
  // gives "it's%09me"; and dropping the tab gives "it'sme" or, where the quote is encoded,
  // "it%27sme". An empty value must yield no form, as it has nothing to search for.
  const Case cases[] = {
      {"a value that encodes to itself appears once", {"abc"}, {"abc"}},
      {"value then its encoded form", {"a b", "x/y"}, {"a b", "a%20b", "x/y", "x%2Fy"}},
      {"an encoded form equal to a later value is not repeated", {"a b", "a%20b"},
       {"a b", "a%20b", "a%2520b"}},
      {"empty values give nothing", {"", "k"}, {"k"}},
      {"the URL writer keeps @ and encodes the space", {"p@ss word"},
       {"p@ss word", "p%40ss%20word", "p@ss%20word"}},
      {"each component's form, typed and with the tab the parser drops", {"it's\tme"},
       {"it's\tme", "it%27s%09me", "it's%09me", "it'sme", "it%27sme"}},
  };
  for (const auto& c : cases) EXPECT_EQ(secret_forms(c.secrets), c.forms) << c.what;
}

// Searching for a Basic password does not find it in the header, because user and password are
// joined and base64-encoded together. The joined form therefore has to be supplied as a value of
// its own. Credentials that give no such form return nullopt.
TEST(EncodedCredential, GivesTheWireFormOfBasicAndOfAQueryKeyOnly) {
  using Placement = api_core::model::auth::ApiKeyPlacement;
  struct Case {
    const char* what;
    auth::Auth auth;
    std::optional<std::string> expected;
  };
  // Basic encodes user, colon and password as one string: "u" with "p:w" becomes "u:p:w" and then
  // "dTpwOnc=". Two empty parts still leave the colon, hence "Og==". For a query key only the
  // value is returned, percent-encoded, without the parameter name.
  const Case cases[] = {
      {"basic", auth::Auth::Basic{"Aladdin", "open sesame"}, "QWxhZGRpbjpvcGVuIHNlc2FtZQ=="},
      {"basic, one padding byte", auth::Auth::Basic{"user", "pass"}, "dXNlcjpwYXNz"},
      {"basic, empty parts", auth::Auth::Basic{"", ""}, "Og=="},
      {"basic, colon in the password", auth::Auth::Basic{"u", "p:w"}, "dTpwOnc="},
      {"query key", auth::Auth::ApiKey{"k", "a b&c", Placement::query}, "a%20b%26c"},
      {"header key", auth::Auth::ApiKey{"k", "a b", Placement::header}, std::nullopt},
      {"bearer", auth::Auth::Bearer{"t"}, std::nullopt},
      {"none", auth::Auth::None{}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(encoded_credential(c.auth), c.expected) << c.what;
}

// --- headers, bodies, values ------------------------------------------------------------------

TEST(ScrubHeaders, RebuildsTheListInOrderWithLossyTextAndScrubbedValues) {
  headers::Headers in;
  in.append(headers::HeaderName::literal("A"), headers::HeaderValue::literal_bytes("Bearer tok"));
  // A lone 0xff is not valid UTF-8, so this value has no exact text form. It holds no secret, yet
  // it is still expected to come out changed.
  in.append(headers::HeaderName::literal("B"),
            *headers::HeaderValue::from_bytes({'x', 0xff, 'y'}));
  in.append(headers::HeaderName::literal("A"), headers::HeaderValue::literal_bytes("plain"));
  const std::vector<std::string> secrets = {"tok"};
  const headers::Headers out = scrub_headers(in, secrets);
  // The size is asserted first because the lines below index the entries. The two headers named
  // "A" must remain separate and in their places, not be merged or grouped.
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out.entries()[0].name.as_str(), "A");
  EXPECT_EQ(out.entries()[0].value.to_text(), "Bearer ********");
  // The invalid byte has become U+FFFD, whose UTF-8 form is EF BF BD. Header values are thus
  // rebuilt from their lossy text even when no secret was found in them, unlike bodies, which keep
  // their exact bytes.
  EXPECT_EQ(out.entries()[1].value.as_byte_str(), "x\xEF\xBF\xBDy");
  EXPECT_EQ(out.entries()[2].value.to_text(), "plain");
}

TEST(ScrubBody, RequestBodyChangesKindOnlyWhenASecretWasInIt) {
  const std::vector<std::string> secrets = {"pw"};
  struct Case {
    const char* what;
    body::Body in;
    body::Body expected;
  };
  // The file row uses a path that itself contains "pw": the path must stay intact, as it names
  // what is to be sent. The empty row matters because the response variant below turns the same
  // input into empty Bytes.
  const Case cases[] = {
      {"bytes without a secret keep their exact bytes", body::Bytes{{'a', 0xff, 'b'}},
       body::Bytes{{'a', 0xff, 'b'}}},
      {"bytes with a secret get the marker", bytes_body("x=pw"), bytes_body("x=********")},
      {"a file body stays a file body", body::File{"/tmp/pw"}, body::File{"/tmp/pw"}},
      {"an empty body stays empty", body::Empty{}, body::Empty{}},
  };
  for (const auto& c : cases) {
    // scrub_body edits in place, so each row works on a copy and the table stays const.
    body::Body b = c.in;
    scrub_body(b, secrets);
    EXPECT_EQ(b, c.expected) << c.what;
  }
}

TEST(ScrubBody, SpooledResponseKeepsItsFileAndLengthAndScrubsOnlyThePreview) {
  const std::vector<std::string> secrets = {"pw"};
  // The second member is the length of the spooled body, not of the preview, so it must not follow
  // the preview. Here the preview grows from 8 to 14 bytes while the length stays at 1,000,000.
  body::Body spooled = body::Spool{"/spool/body-1.bin", 1'000'000, bytes_of("start pw")};
  scrub_response_body(spooled, secrets);
  EXPECT_EQ(spooled, (body::Body{body::Spool{"/spool/body-1.bin", 1'000'000,
                                             bytes_of("start ********")}}));

  // Without a match the preview, path and length all come back as they were.
  body::Body clean = body::Spool{"/spool/body-2.bin", 10, bytes_of("start")};
  scrub_response_body(clean, secrets);
  EXPECT_EQ(clean, (body::Body{body::Spool{"/spool/body-2.bin", 10, bytes_of("start")}}));

  // A binary preview keeps the bytes around the secret, not their lossy text.
  body::Body binary = body::Spool{"/spool/body-3.bin", 10, {0xff, 'p', 'w', 0x00, 0x89}};
  scrub_response_body(binary, secrets);
  EXPECT_EQ(binary, (body::Body{body::Spool{"/spool/body-3.bin", 10,
                                            bytes_of("\xff" "********" +
                                                     std::string("\0\x89", 2))}}));
}

TEST(ScrubBody, HeldResponseBytesKeepEveryByteButTheSecrets) {
  const std::vector<std::string> secrets = {"pw"};
  // Surrounds the middle part with a zero byte and bytes that are not valid UTF-8. If scrubbing
  // went through text at any point, those bytes would change and the comparison would fail.
  const auto with = [](std::string_view middle) {
    return body::Body{body::Bytes{bytes_of(std::string("\x89PNG\0", 5) + std::string(middle) +
                                           std::string("\xff\xfe", 2))}};
  };
  struct Case {
    const char* what;
    body::Body in;
    body::Body expected;
  };
  const Case cases[] = {
      {"binary bytes without a secret are not touched", with("x"), with("x")},
      {"binary bytes with a secret lose only the secret", with("pw"), with("********")},
      {"text with a secret gets the marker", bytes_body("a pw b"), bytes_body("a ******** b")},
      {"an empty body becomes empty bytes", body::Empty{}, body::Bytes{}},
  };
  // Each row runs through both the response and the request function, which must agree on held
  // bytes.
  for (const auto& c : cases) {
    body::Body b = c.in;
    scrub_response_body(b, secrets);
    EXPECT_EQ(b, c.expected) << c.what;
    body::Body request = c.in;
    scrub_body(request, secrets);
    // The empty row is left out here because the two functions differ on it: the response one
    // yields empty Bytes, while the request one keeps Empty.
    if (std::holds_alternative<body::Bytes>(c.in)) {
      EXPECT_EQ(request, c.expected) << c.what;
    }
  }
}

TEST(ScrubValue, RewritesEveryStringAtAnyDepthAndKeepsKeys) {
  // The key "pw" equals the secret and must still survive, since only values are rewritten. The
  // nested "xpwx" shows that a match inside a longer string counts, and the number, boolean and
  // null must pass through with their types.
  nlohmann::json value = {{"pw", "pw here"},
                          {"list", {"pw", 1, true, nullptr, {{"deep", "xpwx"}}}}};
  scrub_value(value, std::vector<std::string>{"pw"});
  const nlohmann::json expected = {
      {"pw", "******** here"},
      {"list", {"********", 1, true, nullptr, {{"deep", "x********x"}}}}};
  EXPECT_EQ(value, expected);
}

// --- the redact stage -------------------------------------------------------------------------

// A context as a send leaves it before redaction, with `secret` and its percent-encoded form in
// every place the stage rewrites and in the places it must leave alone.
Context context_holding(const api_core::vars::store::SecretSource& source, std::string secret) {
  // Both spellings are planted, but only the raw one is registered below. The stage has to derive
  // the encoded one on its own.
  const std::string encoded = auth::percent_encode(secret);
  Context c(source);
  c.request.url = "https://api.test/items?key=" + encoded;
  c.request.description = "desc " + secret;
  c.request.path_variables = {{"id", secret}};
  c.request.headers = header_list({{"X-Key", secret}});
  c.request.body = bytes_body("key=" + encoded);
  Response r;
  r.status = 200;
  r.status_text = "OK " + secret;
  r.headers = header_list({{"Echo", "Basic " + secret}});
  r.body = bytes_body("{\"echo\":\"" + secret + "\",\"url\":\"?key=" + encoded + "\"}");
  r.wire = api_core::http::message::WireCapture{"GET /?key=" + encoded, std::nullopt};
  // The hop URL carries the raw spelling, while the request URL above carries the encoded one, so
  // between them both are covered for URLs.
  r.redirect_chain.push_back({302, "/b", "https://a/?" + secret, "GET", 1, {}});
  c.response = r;
  c.script_error = "failed with " + secret;
  c.console.push("log " + secret);
  c.protocol_value = nlohmann::json{{"k", secret}};
  // The secret sits in the label, in both compared values and in the message, so overlooking a
  // single text field shows up when the whole record is compared.
  c.results.push_back({"Body contains " + secret, false, secret, encoded, "message " + secret});
  // Must remain the last use of the parameter: it is moved from here, and every line above still
  // reads it.
  c.add_secret(std::move(secret));
  return c;
}

TEST(RedactStage, RemovesSecretsAndTheirEncodedFormsFromEverythingItRewrites) {
  api_core::vars::store::MemorySecretSource source;
  // The characters "@", space and "/" all change under percent-encoding, giving "p%40ss%20w%2Frd",
  // so neither spelling can be found by searching for the other.
  const std::string secret = "p@ss w/rd";
  Context c = context_holding(source, secret);
  // The stage works on the context in place. A failure stops the test here, before the response is
  // dereferenced.
  ASSERT_TRUE(Redact().after(c));

  const auto& r = *c.response;
  EXPECT_EQ(r.body, bytes_body("{\"echo\":\"********\",\"url\":\"?key=********\"}"));
  EXPECT_EQ(r.headers.entries()[0].value.to_text(), "Basic ********");
  EXPECT_EQ(r.wire->request_bytes, "GET /?key=********");
  EXPECT_EQ(c.request.url, "https://api.test/items?key=********");
  EXPECT_EQ(c.request.headers.entries()[0].value.to_text(), "********");
  EXPECT_EQ(c.request.body, bytes_body("key=********"));
  EXPECT_EQ(c.script_error, "failed with ********");
  EXPECT_EQ(c.console.lines(), std::vector<std::string>{"log ********"});
  EXPECT_EQ(*c.protocol_value, (nlohmann::json{{"k", "********"}}));
  const api_core::run::AssertionResult expected_result{"Body contains ********", false,
                                                       "********", "********", "message ********"};
  EXPECT_EQ(c.results[0], expected_result);

  // A redirect hop carries the query's secrets as the final URL does.
  EXPECT_EQ(r.redirect_chain[0].url, "https://a/?********");

  // Left alone: status text, description, path variables; the secrets list.
  EXPECT_EQ(r.status_text, "OK " + secret);
  EXPECT_EQ(c.request.description, "desc " + secret);
  EXPECT_EQ(c.request.path_variables[0].second, secret);
  // The list still holds just the raw value, so the derived forms are not written back into the
  // context.
  EXPECT_EQ(c.secrets, std::vector<std::string>{secret});
}

// A secret typed into a URL, and the URL as the writer gives it back in the hops and on the
// wire: each component encodes its own set, and the parser drops tabs and line breaks.
TEST(RedactStage, RemovesASecretInTheFormTheUrlWriterGaveItsComponent) {
  // Each row gives the secret as typed and as the URL writer spells it. The same template is
  // filled three times, with the typed, the written and the masked form.
  struct Case {
    const char* what;
    std::string secret;
    std::string written;
    std::string url;  // "{}" where the secret goes
  };
  const Case cases[] = {
      {"a query keeps @ and encodes the space", "p@ss word", "p@ss%20word",
       "https://a.test/?key={}"},
      {"a path keeps + / :", "a+b/c:d e", "a+b/c:d%20e", "https://a.test/files/{}"},
      {"a password encodes : and @ but keeps !", "us:er@x!", "us%3Aer%40x!",
       "https://u:{}@a.test/"},
      {"a fragment keeps ' and braces", "it's {x}", "it's%20{x}", "https://a.test/#{}"},
      {"a tab is dropped, non-ASCII encoded", "k\tey \u00e9", "key%20%C3%A9",
       "https://a.test/?k={}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The template is only known at run time, hence fmt::runtime. Braces within the inserted
    // secret, as in "it's {x}", are plain text to the formatter and are not expanded again.
    const std::string typed = fmt::format(fmt::runtime(c.url), c.secret);
    const std::string href = fmt::format(fmt::runtime(c.url), c.written);
    const std::string scrubbed = fmt::format(fmt::runtime(c.url), kSecretMarker);
    const auto parsed = api_core::url::Url::parse(typed);
    ASSERT_TRUE(parsed.has_value());
    // Ties the table to the real URL writer. If its encoding differed from the written column, the
    // checks below would run on a spelling that never occurs, so the test stops here.
    ASSERT_EQ(parsed->href(), href);

    api_core::vars::store::MemorySecretSource source;
    Context context(source);
    // The request keeps the typed spelling while the hop, the wire text and the body carry the
    // written one. All of them must end up with the same marker.
    context.request.url = typed;
    Response r;
    r.redirect_chain.push_back({301, href, href, "GET", 1, {}});
    r.wire = api_core::http::message::WireCapture{"GET " + href, "Location: " + href};
    r.body = bytes_body("you asked for " + href);
    context.response = r;
    context.add_secret(c.secret);
    ASSERT_TRUE(Redact().after(context));

    EXPECT_EQ(context.request.url, scrubbed);
    EXPECT_EQ(context.response->redirect_chain[0].url, scrubbed);
    EXPECT_EQ(context.response->redirect_chain[0].location, scrubbed);
    EXPECT_EQ(context.response->wire->request_bytes, "GET " + scrubbed);
    EXPECT_EQ(context.response->wire->response_bytes, "Location: " + scrubbed);
    EXPECT_EQ(context.response->body, bytes_body("you asked for " + scrubbed));
  }
}

// The capture renders tabs and bytes outside printable ASCII as escapes, where a secret holding
// them is no longer found: the bytes are scrubbed first, then rendered again.
TEST(RedactStage, ScrubsTheCapturedBytesBeforeRenderingThem) {
  struct Case {
    const char* what;
    std::string secret;
    std::string sent;      // holds the secret once
    std::string received;  // holds the secret once
    bool truncated;
  };
  // The literals are split after "\x01" because a hex escape takes in every hex digit that
  // follows: "\x01b" would be the single byte 0x1b. The last row also starts its received data
  // with a control byte outside the secret, which must still be rendered after scrubbing.
  const Case cases[] = {
      {"a tab in a header value", "to\tken", "X-Key: to\tken\r\n", "echo to\tken", false},
      {"non-ASCII bytes", "p\u00e4ss", "X-Key: p\u00e4ss\r\n", "{\"k\":\"p\u00e4ss\"}", false},
      {"a control byte, in a truncated direction", "a\x01" "b", "a\x01" "b\n",
       "\x01" "a\x01" "b", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    api_core::vars::store::MemorySecretSource source;
    Context context(source);
    const auto sent = bytes_of(c.sent);
    const auto received = bytes_of(c.received);
    Response r;
    // The rendered text still contains the secret in escaped form, as the stage finds it. A
    // correct result cannot come from searching this text for the raw value, only from the bytes
    // stored next to it.
    r.wire = api_core::http::message::WireCapture{dump::printable(sent, false),
                                                  dump::printable(received, c.truncated)};
    r.wire_bytes = api_core::http::message::WireBytes{sent, false, received, c.truncated};
    context.response = r;
    context.add_secret(c.secret);
    ASSERT_TRUE(Redact().after(context));

    // Builds the expected bytes in the same order the stage must follow: replace first, render
    // afterwards. It takes its text by value and relies on the secret being present, since replace
    // throws when find returns npos.
    const auto without = [&](std::string text) {
      text.replace(text.find(c.secret), c.secret.size(), kSecretMarker);
      return bytes_of(text);
    };
    EXPECT_EQ(context.response->wire->request_bytes, dump::printable(without(c.sent), false));
    EXPECT_EQ(context.response->wire->response_bytes,
              dump::printable(without(c.received), c.truncated));
    // The escaped spelling must be gone too. It is rendered with the truncation flag off, because
    // the flag would append a trailer to the search text and make this check pass without meaning.
    EXPECT_EQ(context.response->wire->request_bytes->find(dump::printable(bytes_of(c.secret), false)),
              std::string::npos);
    // The bytes have served their turn and are not kept.
    EXPECT_FALSE(context.response->wire_bytes.has_value());
  }
}

// A capture stops at its 64 KiB limit wherever that falls, also inside a secret: what made it in
// of that secret is masked as well, in the bytes the stage renders and in a rendered text alone
// (a stored response, a run result).
TEST(RedactStage, MasksASecretCutByTheCaptureLimit) {
  // This value is 18 bytes long and none of its characters needs an escape, so its rendered prefix
  // looks the same as its raw prefix.
  const std::string secret = "s3cr3t-t0ken-value";
  struct Case {
    const char* what;
    std::size_t shown;  // bytes of the secret inside the capture
    bool truncated;
    std::string expected_end;
  };
  // The rows cut the 18-byte secret after 1, 9, 17 and 18 bytes. In the fourth the whole secret
  // fits and only the line ends after it are cut. The last row has the same 9 bytes, "s3cr3t-t0",
  // at the end of a capture that was not truncated; there they are ordinary text and must stay, so
  // masking a partial match depends on the truncation flag.
  const Case cases[] = {
      {"one byte of the secret inside", 1, true, "Bearer ********"},
      {"half of it inside", 9, true, "Bearer ********"},
      {"all but its last byte inside", secret.size() - 1, true, "Bearer ********"},
      {"the whole secret inside", secret.size(), true, "Bearer ********"},
      {"no cut: a text that merely ends like a secret begins stays", 9, false,
       "Bearer " + secret.substr(0, 9)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string head = "GET / HTTP/1.1\r\nAuthorization: Bearer ";
    auto capture = transport::tcp::Capture::for_send(true);
    const std::size_t limit = capture.request.limit;
    // Sizes the filler so that exactly c.shown bytes of the secret lie before the limit. With a
    // limit of 65,536, a 38-byte head and 9 bytes shown, the filler is 65,489 bytes.
    const std::string padding(limit - head.size() - c.shown, 'x');
    const std::string sent = padding + head + secret + "\r\n\r\n";
    if (c.truncated) {
      capture.request.append(bytes_of(sent));
      ASSERT_TRUE(capture.request.truncated);
    } else {
      // This input fills the capture exactly to its limit. Being full is not being truncated; only
      // bytes beyond the limit set the flag.
      capture.request.append(bytes_of(padding + head + secret.substr(0, c.shown)));
      ASSERT_FALSE(capture.request.truncated);
    }
    const auto& kept = capture.request.bytes;
    const std::string rendered = dump::printable(kept, capture.request.truncated);
    // CR and LF are spelled as escapes in rendered text, so the expected string contains
    // backslashes here and not real line breaks.
    const std::string expected_head = dump::printable(bytes_of(padding), false) +
                                      "GET / HTTP/1.1\\r\\nAuthorization: " + c.expected_end;
    // The trailer follows the cut directly, so in rendered text a partial secret stands before
    // this trailer and not at the very end of the string.
    const std::string expected = expected_head + (c.truncated ? "\n... truncated" : "");
    const auto check = [&](const std::string& got) {
      EXPECT_EQ(got, expected);
      if (c.truncated) {
        // This also works for the one-byte row: neither the filler, the head, the marker nor the
        // trailer contains an "s", so finding one would mean the fragment survived.
        EXPECT_EQ(got.find(secret.substr(0, c.shown)), std::string::npos);
      }
    };

    {
      SCOPED_TRACE("from the captured bytes");
      api_core::vars::store::MemorySecretSource source;
      Context context(source);
      Response r;
      r.wire = api_core::http::message::WireCapture{rendered, std::nullopt};
      // Only the request direction is filled in; the received side is empty and not truncated,
      // matching the nullopt in the rendered capture.
      r.wire_bytes =
          api_core::http::message::WireBytes{kept, capture.request.truncated, {}, false};
      context.response = r;
      context.add_secret(secret);
      ASSERT_TRUE(Redact().after(context));
      check(*context.response->wire->request_bytes);
    }
    {
      SCOPED_TRACE("from the rendered text alone");
      // A run result is given no captured bytes here, so the cut has to be recognised from the
      // trailer in the rendered text. Both routes must give the same string.
      api_core::run::RunResult result;
      Response r;
      r.wire = api_core::http::message::WireCapture{rendered, std::nullopt};
      result.response = r;
      redact_result(result, std::vector<std::string>{secret});
      check(*result.response->wire->request_bytes);
    }
  }
}

TEST(RedactStage, ChangesNothingWithoutSecrets) {
  api_core::vars::store::MemorySecretSource source;
  Context c(source);
  c.request.url = "https://api.test/";
  c.response = Response{};
  c.response->body = body::Bytes{{'a', 0xff}};  // would turn lossy if rewritten
  c.response->headers = header_list({{"A", "b"}});
  // A full copy taken before the stage runs, so the comparison covers every compared field of the
  // response and not just the two set above.
  const auto before = *c.response;
  ASSERT_TRUE(Redact().after(c));
  EXPECT_EQ(*c.response, before);
}

// --- run results ------------------------------------------------------------------------------

TEST(RedactResult, RewritesEveryKeptTextWithBothFormsOfEachSecret) {
  // Only this raw value is passed to redact_result. The encoded spelling is planted in about half
  // of the fields, so the test fails if the function does not derive it.
  const std::string secret = "a b";
  const std::string encoded = "a%20b";
  api_core::run::RunResult result;
  result.name = "GET " + encoded;
  result.error = "failed: " + secret;
  api_core::http::message::Request request;
  request.url = "https://x/?q=" + encoded;
  // Description and path variables are rewritten here, whereas the redact stage leaves both alone
  // in its context.
  request.description = secret;
  request.path_variables = {{"id", secret}};
  request.headers = header_list({{"X", secret}});
  request.body = bytes_body(encoded);
  result.request = request;
  Response response;
  response.headers = header_list({{"Y", encoded}});
  response.body = bytes_body(secret);
  // The child phase is nested inside the hop, so its fact is reached only if the timeline is
  // walked recursively.
  tl::TimelinePhase child;
  child.kind = tl::PhaseKind::dns;
  child.facts.push_back({tl::FactKey::host, tl::FactValue::text("h " + secret)});
  tl::TimelinePhase phase;
  phase.kind = tl::PhaseKind::hop;
  phase.facts.push_back({tl::FactKey::url, tl::FactValue::text("u " + encoded)});
  // A numeric fact placed beside a text one: it must keep both its kind and its value.
  phase.facts.push_back({tl::FactKey::status, tl::FactValue::count(200)});
  phase.children.push_back(child);
  response.timing.timeline = tl::Timeline{};
  response.timing.timeline->phases.push_back(phase);
  response.redirect_chain.push_back({302, "/" + secret, "https://x/" + encoded, "GET", 0, {}});
  response.wire = api_core::http::message::WireCapture{secret, encoded};
  result.response = response;
  result.assertions.push_back({"n " + secret, false, secret, encoded, secret});
  // Console lines and the script's error are separate texts; the first holds the raw spelling and
  // the second the encoded one.
  result.scripts.push_back({{"line " + secret}, "err " + encoded, api_core::run::ScriptPhase::post_response, false, {}});
  result.protocol_value = nlohmann::json::array({secret});

  redact_result(result, std::vector<std::string>{secret});

  const std::string m = "********";
  EXPECT_EQ(result.name, "GET " + m);
  EXPECT_EQ(result.error, "failed: " + m);
  EXPECT_EQ(result.request->url, "https://x/?q=" + m);
  EXPECT_EQ(result.request->description, m);
  EXPECT_EQ(result.request->path_variables[0].second, m);
  EXPECT_EQ(result.request->headers.entries()[0].value.to_text(), m);
  EXPECT_EQ(result.request->body, bytes_body(m));
  EXPECT_EQ(result.response->headers.entries()[0].value.to_text(), m);
  EXPECT_EQ(result.response->body, bytes_body(m));
  // Facts are checked by position, so the rewrite has to keep the order of phases, facts and
  // children.
  const auto& got = result.response->timing.timeline->phases[0];
  EXPECT_EQ(got.facts[0].value, tl::FactValue::text("u " + m));
  EXPECT_EQ(got.facts[1].value, tl::FactValue::count(200));
  EXPECT_EQ(got.children[0].facts[0].value, tl::FactValue::text("h " + m));
  EXPECT_EQ(result.response->redirect_chain[0].url, "https://x/" + m);
  EXPECT_EQ(result.response->redirect_chain[0].location, "/" + m);
  EXPECT_EQ(result.response->wire->request_bytes, m);
  EXPECT_EQ(result.response->wire->response_bytes, m);
  const api_core::run::AssertionResult expected_assertion{"n " + m, false, m, m, m};
  EXPECT_EQ(result.assertions[0], expected_assertion);
  EXPECT_EQ(result.scripts[0].console[0], "line " + m);
  EXPECT_EQ(result.scripts[0].error, "err " + m);
  // The protocol value is an array here and an object in the stage's test, so strings are covered
  // under both container types.
  EXPECT_EQ(*result.protocol_value, nlohmann::json::array({m}));
}

TEST(RedactResult, WithoutSecretsLeavesTheResultUntouched) {
  api_core::run::RunResult result;
  result.name = "n";
  Response response;
  // A byte that is not valid UTF-8 would not survive a round trip through text, so equality shows
  // that an empty list leaves the body's bytes alone.
  response.body = body::Bytes{{0xff}};
  result.response = response;
  const auto before = result;
  redact_result(result, {});
  EXPECT_EQ(result, before);
}

}  // namespace
}  // namespace api_engine::pipeline
