// AWS Signature Version 4: the canonical request, string to sign and Authorization header agree
// with python3-botocore's signers on a table of requests, and the adapter on outbound requests
// replaces earlier signature headers, signs the URL's authority as host and refuses a token with
// a line break. Also the encoding and decoding helpers.

#include "api_engine/sigv4.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api_core/text.hpp"
#include "api_engine/auth.hpp"
#include "api_engine/transport.hpp"

namespace api_engine::sigv4 {
namespace QUENLADE_FILE_ID {

// One request and what the signing must give for it. The three results belong to successive
// stages, each built on the one before, so the first that differs tells where to look: in the
// canonical form, in its hash and scope, or in the key and signature.
struct BotocoreCase {
  const char* what;
  const char* service;
  const char* method;
  // Read by the adapter test only; the signer test uses host, path and query below, which state
  // the same address already taken apart.
  const char* url;
  const char* host;
  // As written, dot segments included. The adapter test compares it with the parsed URL's path to
  // find the rows that it has to skip.
  const char* path;
  const char* query;
  // The request's own headers in the order they are added; host and the x-amz ones are left out.
  Pairs headers;
  const char* body;
  // None means the request is signed without a session token, and then no token header may appear.
  std::optional<std::string> token;
  const char* canonical_request;
  const char* string_to_sign;
  const char* authorization;
};

// Every row depends on this time: it is in the x-amz-date line, and its date is in the credential
// scope. Another time would invalidate the whole table. Parsed before any test runs; `value()`
// throws if the text is not a valid time.
const api_core::time::OffsetDateTime kTime =
    api_core::time::OffsetDateTime::parse_rfc3339("2015-08-30T12:36:00Z").value();
constexpr std::string_view kAccess = "AKIDEXAMPLE";
// Enters the signature only. With a wrong value here the canonical requests and strings to sign
// would still match, and just the Signature part of the Authorization values would differ.
constexpr std::string_view kSecret = "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY";

// Made by tests/data/sigv4_botocore_table.py run by /usr/bin/python3 with python3-botocore
// 1.29 (Debian 12): for each request,
// botocore.awsrequest.AWSRequest(method, url, data=body) with the headers added in order,
// signed at 2015-08-30T12:36:00Z (botocore.auth.datetime patched) with
// Credentials("AKIDEXAMPLE", "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", token), region
// "us-east-1", by botocore.auth.SigV4Auth, or for "s3" by S3SigV4Auth with
// request.context["payload_signing_enabled"] = True; the canonical request and string to sign
// are the values add_auth computed.
const BotocoreCase kBotocore[] = {
    {"plain get", "service", "GET", "https://example.amazonaws.com/",
     "example.amazonaws.com", "/", "", {}, "", std::nullopt,
     R"sig(GET
/

host:example.amazonaws.com
x-amz-date:20150830T123600Z

host;x-amz-date
e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855)sig",
     R"sig(AWS4-HMAC-SHA256
20150830T123600Z
20150830/us-east-1/service/aws4_request
bb579772317eb040ac9ed261061d46c1f17a8133879d6129b6e1c25292927e63)sig",
     "AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20150830/us-east-1/service/aws4_request, SignedHeaders=host;x-amz-date, Signature=5fa00fa31553b73ebf1942676e86291e8372ff2a2260956d9b8aae1d763fbf31"},
    {"query order", "service", "GET", "https://example.amazonaws.com/?b=2&a=1&a=0",
     "example.amazonaws.com", "/", "b=2&a=1&a=0", {}, "", std::nullopt,
     R"sig(GET
/
a=0&a=1&b=2
host:example.amazonaws.com
x-amz-date:20150830T123600Z

host;x-amz-date
e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855)sig",
     R"sig(AWS4-HMAC-SHA256
20150830T123600Z
20150830/us-east-1/service/aws4_request
25bfb86a45a8a8e7af1a87f5886f976f4c42c924fd66bd5c45be1870aac6ff41)sig",
     "AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20150830/us-east-1/service/aws4_request, SignedHeaders=host;x-amz-date, Signature=dd8989ad10d82ea70aa7459f287d94a3f9b1395e5652d0d4bfc536b8fb4279f7"},
    {"piece without equals", "service", "GET", "https://example.amazonaws.com/?flag&x=%2F",
     "example.amazonaws.com", "/", "flag&x=%2F", {}, "", std::nullopt,
     R"sig(GET
/
flag=&x=%2F
host:example.amazonaws.com
x-amz-date:20150830T123600Z

host;x-amz-date
e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855)sig",
     R"sig(AWS4-HMAC-SHA256
20150830T123600Z
20150830/us-east-1/service/aws4_request
2c781211848470dffcd8e6c2e506de777bb52e495131fad0960252fc076cdd4f)sig",
     "AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20150830/us-east-1/service/aws4_request, SignedHeaders=host;x-amz-date, Signature=34fd3627a876bab302ea5fce204602167d99a69d05265a402b91a6fc144b0c8e"},
    {"dot segments", "service", "GET", "https://example.amazonaws.com/a/./b/../c/",
     "example.amazonaws.com", "/a/./b/../c/", "", {}, "", std::nullopt,
     R"sig(GET
/a/c/

host:example.amazonaws.com
x-amz-date:20150830T123600Z

host;x-amz-date
e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855)sig",
     R"sig(AWS4-HMAC-SHA256
20150830T123600Z
20150830/us-east-1/service/aws4_request
c9de9d09ad12cd0029bab2cf8165a76f6ee34276176702069cc8df84a40df3ae)sig",
     "AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20150830/us-east-1/service/aws4_request, SignedHeaders=host;x-amz-date, Signature=03815191a982245f233767bed9d5022ca4cf6dc96e4c7598525bfdbc1932b50c"},
    {"repeated mixed-case headers", "service", "GET", "https://example.amazonaws.com/",
     "example.amazonaws.com", "/", "", {{"My-Header1", "a"}, {"my-header1", "  b  c  "}, {"X-Custom", " v "}}, "", std::nullopt,
     R"sig(GET
/

host:example.amazonaws.com
my-header1:a,b c
x-amz-date:20150830T123600Z
x-custom:v

host;my-header1;x-amz-date;x-custom
e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855)sig",
     R"sig(AWS4-HMAC-SHA256
20150830T123600Z
20150830/us-east-1/service/aws4_request
2332a3a09f396d5382f9fdf66704bd320d9ba28ddca06ec899e2ac8d2d0b829d)sig",
     "AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20150830/us-east-1/service/aws4_request, SignedHeaders=host;my-header1;x-amz-date;x-custom, Signature=8df17fddb9779822d70395cd5dff73fb5618c591943cfbd9466275e7650445f5"},
    {"post body and port", "iam", "POST", "https://iam.amazonaws.com:8443/path/to",
     "iam.amazonaws.com:8443", "/path/to", "", {{"Content-Type", "application/x-www-form-urlencoded"}}, "Action=ListUsers&Version=2010-05-08", std::nullopt,
     R"sig(POST
/path/to

content-type:application/x-www-form-urlencoded
host:iam.amazonaws.com:8443
x-amz-date:20150830T123600Z

content-type;host;x-amz-date
b6359072c78d70ebee1e81adcbab4f01bf2c23245fa365ef83fe8f1f955085e2)sig",
     R"sig(AWS4-HMAC-SHA256
20150830T123600Z
20150830/us-east-1/iam/aws4_request
e601dce340422ec178d7c3717759c3ab9f894f16e0688a3399c88655476cc89f)sig",
     "AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20150830/us-east-1/iam/aws4_request, SignedHeaders=content-type;host;x-amz-date, Signature=4c2b1be6fafc589faa0728c236caa1d4b0a8f868d6040a5313a6c31587fa8061"},
    {"session token", "service", "GET", "https://example.amazonaws.com/x",
     "example.amazonaws.com", "/x", "", {}, "", "AQoDYXdzEPT//////////wEXAMPLEtc764bNrC9SAPBSM22wDOk4x4HIZ8j4FZTwdQWLWsKWHGBuFqwAeMicRXmxfpSPfIeoIYRqTflfKD8YUuwthAx7mSEI/qkPpKPi/kMcGd",
     R"sig(GET
/x

host:example.amazonaws.com
x-amz-date:20150830T123600Z
x-amz-security-token:AQoDYXdzEPT//////////wEXAMPLEtc764bNrC9SAPBSM22wDOk4x4HIZ8j4FZTwdQWLWsKWHGBuFqwAeMicRXmxfpSPfIeoIYRqTflfKD8YUuwthAx7mSEI/qkPpKPi/kMcGd

host;x-amz-date;x-amz-security-token
e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855)sig",
     R"sig(AWS4-HMAC-SHA256
20150830T123600Z
20150830/us-east-1/service/aws4_request
e7c403ac0422d2b8e3780c934d8bbbafb667a2799368a6ea6410a27c56f6599f)sig",
     "AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20150830/us-east-1/service/aws4_request, SignedHeaders=host;x-amz-date;x-amz-security-token, Signature=16a2ea4279e28638c9105e1499b6daaa1b27f1b85e5f6b8efd5235c5a6eab8bd"},
    {"s3 get with dot segments kept", "s3", "GET", "https://bucket.s3.amazonaws.com/a/./b/../c/",
     "bucket.s3.amazonaws.com", "/a/./b/../c/", "", {}, "", std::nullopt,
     R"sig(GET
/a/./b/../c/

host:bucket.s3.amazonaws.com
x-amz-content-sha256:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855
x-amz-date:20150830T123600Z

host;x-amz-content-sha256;x-amz-date
e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855)sig",
     R"sig(AWS4-HMAC-SHA256
20150830T123600Z
20150830/us-east-1/s3/aws4_request
051e38445b109f6f2122a2f822133fe4861b10bf2c15c24d189786a03e3038f6)sig",
     "AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20150830/us-east-1/s3/aws4_request, SignedHeaders=host;x-amz-content-sha256;x-amz-date, Signature=ddb1e1c7a2e261a5ec4d44574608157f9153eccb4e764dfb28bc42d4452dd7c4"},
    {"s3 put with body", "s3", "PUT", "https://bucket.s3.amazonaws.com/key.txt?x-id=PutObject",
     "bucket.s3.amazonaws.com", "/key.txt", "x-id=PutObject", {{"Content-Type", "text/plain"}}, "hello world", std::nullopt,
     R"sig(PUT
/key.txt
x-id=PutObject
content-type:text/plain
host:bucket.s3.amazonaws.com
x-amz-content-sha256:b94d27b9934d3e08a52e52d7da7dabfac484efe37a5380ee9088f7ace2efcde9
x-amz-date:20150830T123600Z

content-type;host;x-amz-content-sha256;x-amz-date
b94d27b9934d3e08a52e52d7da7dabfac484efe37a5380ee9088f7ace2efcde9)sig",
     R"sig(AWS4-HMAC-SHA256
20150830T123600Z
20150830/us-east-1/s3/aws4_request
0620b9a4e4adfb3a176ac228b6a49bbed5b32b426b0f94aad263adc2bf788f3b)sig",
     "AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20150830/us-east-1/s3/aws4_request, SignedHeaders=content-type;host;x-amz-content-sha256;x-amz-date, Signature=cc62c2d95fb1bd53f2a95f9d7290e999ba680d0f954c951926de97bf9f4f4b25"},
    {"s3 empty body with token", "s3", "GET", "https://bucket.s3.amazonaws.com/?list-type=2&prefix=a",
     "bucket.s3.amazonaws.com", "/", "list-type=2&prefix=a", {}, "", "tok/en+1",
     R"sig(GET
/
list-type=2&prefix=a
host:bucket.s3.amazonaws.com
x-amz-content-sha256:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855
x-amz-date:20150830T123600Z
x-amz-security-token:tok/en+1

host;x-amz-content-sha256;x-amz-date;x-amz-security-token
e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855)sig",
     R"sig(AWS4-HMAC-SHA256
20150830T123600Z
20150830/us-east-1/s3/aws4_request
7bdf331ef59bfd6d3aaaaa692880fec2b14eb06b324df2500c70038397bea433)sig",
     "AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/20150830/us-east-1/s3/aws4_request, SignedHeaders=host;x-amz-content-sha256;x-amz-date;x-amz-security-token, Signature=baf20709dbb7b372c66e998efb60e812f9091a9d7fe875eab808769eb1d9e889"},
};

// Turns a row into the signer's input directly, without a URL parser in between, so that paths
// such as /a/./b/../c/ reach the signer unchanged. The date and token headers are not put in:
// adding them is the signer's work.
SigningInput input_of(const BotocoreCase& c) {
  SigningInput in;
  in.time = kTime;
  in.method = c.method;
  in.path = c.path;
  in.query = c.query;
  // Host is passed as an ordinary header and keeps its port: iam.amazonaws.com:8443 is signed in
  // just that form.
  in.headers.emplace_back("host", c.host);
  // The order has to be kept, because repeated names are joined in it: My-Header1 "a" and
  // my-header1 "  b  c  " become "a,b c", with outer spaces removed and inner runs reduced to one.
  in.headers.insert(in.headers.end(), c.headers.begin(), c.headers.end());
  // The length is taken up to the first NUL byte, so a row's body cannot contain one.
  in.body = {reinterpret_cast<const std::uint8_t*>(c.body), std::string_view(c.body).size()};
  in.access_key = kAccess;
  in.secret_key = kSecret;
  if (c.token) in.session_token = *c.token;
  in.region = "us-east-1";
  in.service = c.service;
  // Through a string_view, since == on two char pointers would compare addresses.
  const bool s3 = std::string_view(c.service) == "s3";
  // S3 signs the path as it stands, because an object key may itself contain dot segments. For the
  // other services /a/./b/../c/ is signed as /a/c/.
  in.normalize_path = !s3;
  // S3 also wants the body's hash as a signed x-amz-content-sha256 header; it is the same value
  // that ends the canonical request.
  in.content_sha256_header = s3;
  return in;
}

// Finds the first exact match, case included. Looking for "Authorization" therefore cannot return
// an older header spelled "authorization", and a missing header gives none, which differs from any
// expected text.
std::optional<std::string> header_of(const Pairs& headers, std::string_view name) {
  for (const auto& [n, v] : headers)
    if (n == name) return v;
  return std::nullopt;
}

// Calls the signer with the rows as they are, and is the only test here that covers all of them,
// the one with the normalized dot segments included.
TEST(SigV4Sign, AgreesWithBotocoreOnEveryRequestOfTheTable) {
  for (const BotocoreCase& c : kBotocore) {
    const Signed s = sign(input_of(c));
    EXPECT_EQ(s.canonical_request, c.canonical_request) << c.what;
    EXPECT_EQ(s.string_to_sign, c.string_to_sign) << c.what;
    EXPECT_EQ(header_of(s.headers, "Authorization"), c.authorization) << c.what;
    // Without `expires` the result is a set of headers, and the query stays empty; the query
    // signing test further down has it the other way round.
    EXPECT_TRUE(s.query.empty()) << c.what;
    EXPECT_EQ(header_of(s.headers, "X-Amz-Date"), "20150830T123600Z") << c.what;
    // Both sides are optional, so the rows without a token also check that no token header is
    // made.
    EXPECT_EQ(header_of(s.headers, "X-Amz-Security-Token"), c.token) << c.what;
  }
}

// Here the adapter must derive host, path and query from the URL by itself, and the S3 settings
// from the service name, and still arrive at the same Authorization value.
TEST(SigV4Sign, TheOutboundAdapterSignsWhatTheRequestCarries) {
  for (const BotocoreCase& c : kBotocore) {
    transport::Outbound out;
    out.url = api_core::url::Url::parse(c.url).value();
    // The URL parser removes dot segments itself; those rows are the signer's alone.
    if (out.url.path() != c.path) continue;
    out.method = c.method;
    // The rows list no host, so the signed one can come only from the URL, with port 8443 where
    // the row has it.
    out.headers = c.headers;
    // Replaced, not signed and not sent twice.
    out.headers.emplace_back("x-amz-date", "19990101T000000Z");
    // Written in lower case, so the adapter has to recognise earlier signature headers whatever
    // their case.
    out.headers.emplace_back("authorization", "Bearer old");
    const std::string body = c.body;
    out.body.assign(body.begin(), body.end());
    // Views the string inside the static table, which outlives the call.
    std::optional<std::string_view> token;
    if (c.token) token = *c.token;
    ASSERT_TRUE(auth::sign_sigv4(out, kAccess, kSecret, token, "us-east-1", c.service, kTime))
        << c.what;
    EXPECT_EQ(header_of(out.headers, "Authorization"), c.authorization) << c.what;
    // Counted without regard to case, because the old date header and the new one may be spelled
    // differently. Two would mean that the old one was kept, zero that none was written.
    int dates = 0;
    for (const auto& [name, value] : out.headers)
      dates += api_core::text::equals_ignoring_ascii_case(name, "x-amz-date") ? 1 : 0;
    EXPECT_EQ(dates, 1) << c.what;
  }
}

// Intermediaries may change or drop these two headers, and a signature that covered them would
// then no longer match at the server.
TEST(SigV4Sign, LeavesUserAgentAndExpectUnsignedAndRefusesATokenWithALineBreak) {
  transport::Outbound out;
  out.url = api_core::url::Url::parse("https://example.amazonaws.com/").value();
  out.method = "GET";
  out.headers = {{"User-Agent", "q/1"}, {"Expect", "100-continue"}};
  ASSERT_TRUE(auth::sign_sigv4(out, kAccess, kSecret, std::nullopt, "us-east-1", "service", kTime));
  // The same as the plain GET of the table: neither header is signed, both are still sent.
  EXPECT_EQ(header_of(out.headers, "Authorization"), kBotocore[0].authorization);
  EXPECT_EQ(header_of(out.headers, "User-Agent"), "q/1");
  EXPECT_EQ(header_of(out.headers, "Expect"), "100-continue");

  // Sent as it is, the line break would end the token's header and start another one, X-Evil, so
  // the adapter has to fail instead of signing.
  auto refused = auth::sign_sigv4(out, kAccess, kSecret, "tok\r\nX-Evil: 1", "us-east-1",
                                  "service", kTime);
  ASSERT_FALSE(refused.has_value());
  // The token must not be repeated in the message. The search also hits the word "token" in lower
  // case, so the error text has to do without that as well.
  EXPECT_EQ(refused.error().message().find("tok"), std::string::npos) << refused.error().message();
}

TEST(SigV4Sign, QuerySigningAddsTheParametersAndTheSignature) {
  // The plain GET has no query of its own, so all the parameters counted below were added by the
  // signer.
  SigningInput in = input_of(kBotocore[0]);
  // Setting an expiry selects query signing: the signature and its parameters come back as query
  // pairs, and no headers are returned.
  in.expires = 300;
  in.session_token = "a/b";
  // The token is then added behind the signature and is not covered by it, which is why it is
  // expected last, at index 6.
  in.token_after_signing = true;
  const Signed s = sign(in);
  EXPECT_TRUE(s.headers.empty());
  // Guards the indexed reads below.
  ASSERT_EQ(s.query.size(), 7u);
  EXPECT_EQ(s.query[0], (std::pair<std::string, std::string>{"X-Amz-Algorithm", "AWS4-HMAC-SHA256"}));
  // Values come back already percent-encoded, slashes included, ready to be put into a URL.
  // Encoding them again would turn %2F into %252F.
  EXPECT_EQ(s.query[1].second, "AKIDEXAMPLE%2F20150830%2Fus-east-1%2Fservice%2Faws4_request");
  EXPECT_EQ(s.query[3].second, "300");
  // The request has no other headers, and the date travels in the query here, so host is the only
  // one signed.
  EXPECT_EQ(s.query[4], (std::pair<std::string, std::string>{"X-Amz-SignedHeaders", "host"}));
  EXPECT_EQ(s.query[5].first, "X-Amz-Signature");
  EXPECT_EQ(s.query[5].second, s.signature);
  EXPECT_EQ(s.query[6], (std::pair<std::string, std::string>{"X-Amz-Security-Token", "a%2Fb"}));
  // Sorted by name, X-Amz-Security-Token would stand between these two parameters. Finding them
  // side by side, with the line ending right after, shows that the token was left out of what is
  // signed.
  EXPECT_NE(s.canonical_request.find("X-Amz-Expires=300&X-Amz-SignedHeaders=host\n"),
            std::string::npos)
      << s.canonical_request;
}

TEST(SigV4Helpers, EncodeDecodeQueryPairsAndTimestamp) {
  // The flag decides whether a slash is encoded: it stays in a path and becomes %2F in a query
  // value. A space is %20, never a plus sign, and the tilde is left alone.
  EXPECT_EQ(encode("a/b c~", false), "a/b%20c~");
  EXPECT_EQ(encode("a/b c~", true), "a%2Fb%20c~");
  // Hex digits in either case are decoded; %zz and the lone % at the end are not valid escapes and
  // stay as they are.
  EXPECT_EQ(percent_decode("%41%2f%zz%"), "A/%zz%");
  // The byte FF alone is not valid UTF-8 and comes out as the replacement character U+FFFD, which
  // is EF BF BD in UTF-8.
  EXPECT_EQ(percent_decode("%FF"), "\xEF\xBF\xBD");
  // The empty piece between the two ampersands is dropped, and a name without an equals sign gets
  // an empty value. Only the first equals sign separates, so the value "%2F=x" keeps the second,
  // encoded as %3D. The order is unchanged; sorting happens in the signing.
  EXPECT_EQ(query_pairs("b=2&&a&c=%2F=x"),
            (Pairs{{"b", "2"}, {"a", ""}, {"c", "%2F%3Dx"}}));
  EXPECT_EQ(timestamp(kTime), "20150830T123600Z");
  // The offset is applied before formatting: 14:36 at +02:00 is 12:36 UTC, the same moment as
  // `kTime`.
  EXPECT_EQ(timestamp(api_core::time::OffsetDateTime::parse_rfc3339("2015-08-30T14:36:00+02:00").value()),
            "20150830T123600Z");
  // RFC 4231 test case 2.
  const std::string_view key = "Jefe";
  // A published vector checks the HMAC apart from the signing. If this fails together with the
  // table's signatures, the fault is in the hash and not in the canonical form.
  EXPECT_EQ(hex(hmac_sha256({reinterpret_cast<const std::uint8_t*>(key.data()), key.size()},
                            "what do ya want for nothing?")),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
}

}  // namespace
}  // namespace api_engine::sigv4
