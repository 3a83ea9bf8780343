// Digest authentication: the published worked examples, the challenge reader's tolerance and
// refusals, the choices of qop and user-name form, the nonce counts, and how `apply` and the
// exchange loop's `digest_retry` use them.

#include "api_engine/auth/digest.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api_core/vars/store.hpp"
#include "api_engine/pipeline/resolve.hpp"
#include "api_engine/transport.hpp"
#include "api_engine/transport/tcp/transport.hpp"

namespace api_engine::auth {
namespace QUENLADE_FILE_ID {

// Builds the challenge a server would have sent, without going through `DigestChallenge::parse`,
// so the tests of the answering side do not depend on the reader. The defaults give the commonest
// shape: qop "auth", no opaque, no userhash. Passing `std::nullopt` for qop means the server named
// none, which is a different case from an empty string.
DigestChallenge challenge(std::string realm, std::string nonce, DigestAlgorithm algorithm,
                          std::optional<std::string> qop = "auth",
                          std::optional<std::string> opaque = std::nullopt,
                          bool userhash = false) {
  DigestChallenge c;
  c.realm = std::move(realm);
  c.nonce = std::move(nonce);
  c.algorithm = algorithm;
  c.qop = std::move(qop);
  c.opaque = std::move(opaque);
  c.userhash = userhash;
  return c;
}

// Reads one parameter back out of a finished header. The name is matched together with the
// separator before it, so asking for "nonce" cannot land inside "cnonce", nor "nc" inside another
// name. A missing parameter comes back as the text "<absent>", which lets a test compare it like
// any other value.
std::string param(std::string_view header, std::string_view name) {
  const std::string key = std::string(name) + "=";
  std::size_t at = header.find(", " + key);
  // The first parameter follows the scheme word and a space, not a comma: in `Digest username="u",
  // realm="r"` the search for ", username=" fails and " username=" finds it.
  at = at == std::string_view::npos ? header.find(" " + key) : at;
  if (at == std::string_view::npos) return "<absent>";
  std::string_view rest = header.substr(header.find('=', at) + 1);
  // A quoted value ends at the next quote, so commas inside it survive. Backslash escapes are not
  // undone, so values read this way must hold no escaped quote.
  if (!rest.empty() && rest.front() == '"') {
    rest.remove_prefix(1);
    return std::string(rest.substr(0, rest.find('"')));
  }
  // An unquoted value runs to the next comma, or to the end of the header when it comes last,
  // since `substr` clamps a count of `npos`.
  return std::string(rest.substr(0, rest.find(',')));
}

TEST(DigestAuthorization, MatchesThePublishedWorkedExamples) {
  // One full set of inputs with the response it must give. Realm, nonce, algorithm and qop travel
  // inside `challenge`, while the client's own nonce and count are fixed by hand to make the hash
  // repeatable.
  struct Case {
    const char* what;
    std::string username, password, method, uri, body;
    DigestChallenge challenge;
    std::string cnonce;
    std::uint32_t nc;
    std::string expected_response;
  };
  const std::string n2617 = "dcd98b7102dd2f0e8b11d0f600bfb0c093";
  const std::string n7616 = "7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v";
  const std::string c7616 = "f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ";
  const std::string o7616 = "FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS";
  const std::string n392 = "5TsQWLVdgBdmrQ0XsxbDODV+57QdFR34I9HAbC/RVvkK";
  const std::string c392 = "NTg6RKcb9boFIAS3KrFK9BGeh+iDa/sm6jUMp2wds69v";
  // The password is "Circle Of Life" in some rows and "Circle of Life" in others. The difference
  // is part of the examples, and since the password is hashed, evening out the spelling would
  // change the expected responses.
  const Case cases[] = {
      // RFC 2617 section 3.5.
      {"rfc 2617 md5 auth", "Mufasa", "Circle Of Life", "GET", "/dir/index.html", "",
       challenge("testrealm@host.com", n2617, DigestAlgorithm::md5, "auth,auth-int",
                 "5ccc069c403ebaf9f0171e9517f40e41"),
       "0a4f113b", 1, "6629fae49393a05397450978507c4ef1"},
      // RFC 7616 section 3.9.1, both algorithms.
      {"rfc 7616 md5", "Mufasa", "Circle of Life", "GET", "/dir/index.html", "",
       challenge("http-auth@example.org", n7616, DigestAlgorithm::md5, "auth, auth-int", o7616),
       c7616, 1, "8ca523f5e9506fed4657c9700eebdbec"},
      {"rfc 7616 sha-256", "Mufasa", "Circle of Life", "GET", "/dir/index.html", "",
       challenge("http-auth@example.org", n7616, DigestAlgorithm::sha256, "auth, auth-int", o7616),
       c7616, 1, "753927fa0e85d155564e2e272a28d1802ca10daf4496794697cf8db5856cb6c1"},
      // RFC 7616 section 3.9.2's inputs. The numbers printed there do not follow from its own
      // inputs (a known erratum); these were computed with python3's hashlib ("sha512_256")
      // over the same inputs.
      {"rfc 7616 sha-512-256 userhash", "J\xC3\xA4s\xC3\xB8n Doe", "Secret, or not?", "GET",
       "/doe.json", "",
       challenge("api@example.org", n392, DigestAlgorithm::sha512_256, "auth",
                 "HRPCssKJSGjCrkzDg8OhwpzCiGPChXYjwrI2QmXDnsOS", true),
       c392, 1, "3798d4131c277846293534c3edc11bd8a5e4cdcbff78b05db9d95eeb1cec68a5"},
      // Computed with python3's hashlib: session HA1, auth-int over the body "body", nc 2.
      {"sha-256-sess auth-int", "Mufasa", "Circle Of Life", "POST", "/x", "body",
       challenge("testrealm@host.com", n2617, DigestAlgorithm::sha256_sess, "auth-int"),
       "0a4f113b", 2, "6cfe5ee3a43b0d08992366c7b3a7f22cbfea51bf245bf7f61033cd9438e54158"},
      // The RFC 2069 form without qop: H(HA1:nonce:HA2).
      {"md5 without qop", "Mufasa", "Circle Of Life", "GET", "/dir/index.html", "",
       challenge("testrealm@host.com", n2617, DigestAlgorithm::md5, std::nullopt), "0a4f113b", 1,
       "670fd8c2df070c60b045671b8b24ff02"},
  };
  for (const Case& c : cases) {
    // The body counts towards the response only under auth-int, so the one row with that qop is
    // also the one with a body.
    const std::vector<std::uint8_t> body(c.body.begin(), c.body.end());
    const std::string header = digest_authorization(DigestInputs{
        c.username, c.password, c.method, c.uri, body, c.challenge, c.cnonce, c.nc});
    // Only the response is compared here, because it already depends on the other inputs. The
    // layout of the header is checked as a whole in the next test.
    EXPECT_EQ(param(header, "response"), c.expected_response) << c.what << "\n" << header;
  }
}

// Compares the complete header text, so it fixes the quoting as well as the order: algorithm, nc
// and qop are written bare, the others in quotes, and nc is padded to eight digits.
TEST(DigestAuthorization, WritesTheParametersInTheirOrder) {
  const DigestChallenge c = challenge("testrealm@host.com", "dcd98b7102dd2f0e8b11d0f600bfb0c093",
                                      DigestAlgorithm::md5, "auth", "5ccc069c403ebaf9f0171e9517f40e41");
  EXPECT_EQ(digest_authorization(DigestInputs{"Mufasa", "Circle Of Life", "GET",
                                              "/dir/index.html", {}, c, "0a4f113b", 1}),
            "Digest username=\"Mufasa\", realm=\"testrealm@host.com\", uri=\"/dir/index.html\", "
            "algorithm=MD5, nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", nc=00000001, "
            "cnonce=\"0a4f113b\", qop=auth, response=\"6629fae49393a05397450978507c4ef1\", "
            "opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"");

  // userhash: the user name's hash (python3 hashlib sha512_256 of "Jäsøn Doe:api@example.org").
  const DigestChallenge hashed =
      challenge("api@example.org", "n", DigestAlgorithm::sha512_256, std::nullopt, std::nullopt,
                true);
  // This name has non-ASCII letters, which would otherwise call for the `username*` form. With
  // userhash set, the hash is plain hex and goes into the ordinary `username` parameter.
  const std::string header = digest_authorization(
      DigestInputs{"J\xC3\xA4s\xC3\xB8n Doe", "p", "GET", "/", {}, hashed, "c", 1});
  EXPECT_EQ(param(header, "username"),
            "793263caabb707a56211940d90411ea4a575adeccb7e360aeb624ed06ece9b0b");
  EXPECT_TRUE(header.ends_with(", userhash=true")) << header;
  EXPECT_EQ(param(header, "algorithm"), "SHA-512-256");
  // A 256-bit hash is 32 bytes, so 64 hex digits. Only the length is checked, as the response
  // value for this algorithm is covered by the worked examples.
  EXPECT_EQ(param(header, "response").size(), 64u);
}

// Two independent choices are tested in one table. For qop, auth is preferred to auth-int wherever
// it stands in the list, and the match is case-sensitive, so "Auth" counts as no known qop. For
// the name, commas and spaces stay in the quoted form, while a quote, a backslash or a non-ASCII
// byte switches to the percent-encoded `username*` form.
TEST(DigestAuthorization, ChoosesQopAndUserNameForm) {
  struct Case {
    std::optional<std::string> qop;
    std::string username;
    std::string expected_qop;
    std::string expected_username_part;
  };
  const Case cases[] = {
      {"auth-int, auth", "plain", "auth", "username=\"plain\""},
      {"auth,auth-int", "a, b c", "auth", "username=\"a, b c\""},
      {"auth-int", "x", "auth-int", "username=\"x\""},
      {"Auth", "x", "<absent>", "username=\"x\""},
      {std::nullopt, "J\xC3\xA4s\xC3\xB8n Doe", "<absent>",
       "username*=UTF-8''J%C3%A4s%C3%B8n%20Doe"},
      {"auth", "say \"hi\"", "auth", "username*=UTF-8''say%20%22hi%22"},
      {"auth", "back\\slash", "auth", "username*=UTF-8''back%5Cslash"},
  };
  for (const Case& c : cases) {
    const DigestChallenge ch = challenge("r", "n", DigestAlgorithm::md5, c.qop);
    const std::string header =
        digest_authorization(DigestInputs{c.username, "p", "GET", "/", {}, ch, "c", 1});
    EXPECT_EQ(param(header, "qop"), c.expected_qop) << header;
    // The count goes with qop: when no qop is chosen, nc must be left out too.
    EXPECT_EQ(param(header, "nc"), c.expected_qop == "<absent>" ? "<absent>" : "00000001");
    // Matching from the start of the header up to ", realm=" proves that the name is the first
    // parameter and that nothing follows its expected text, such as a second form of the name.
    EXPECT_TRUE(header.starts_with("Digest " + c.expected_username_part + ", realm=")) << header;
  }
}

// The "-sess" variants use the same hash function as their plain forms; they differ in how the
// first hash is built, not here. SHA-512/256 has its own starting values, so cutting a SHA-512
// result to 256 bits would not pass the last check.
TEST(DigestHash, UsesEachAlgorithmsHashFunction) {
  EXPECT_EQ(digest_hash(DigestAlgorithm::md5, std::string_view("")),
            "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(digest_hash(DigestAlgorithm::sha256_sess, std::string_view("")),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // FIPS 180-4 SHA-512/256 of "abc".
  EXPECT_EQ(digest_hash(DigestAlgorithm::sha512_256, std::string_view("abc")),
            "53048e2681941ef99b2e29b76b4c7dabe4c2d0c634fc6d46e0e2f13107e7af23");
}

// Surrounding spaces and letter case are ignored, but an unknown or empty name gives no algorithm.
// Falling back to MD5 when a challenge names none is therefore the challenge reader's job, not
// this function's.
TEST(DigestAlgorithmParse, AcceptsTheSixNamesInAnyCaseOnly) {
  EXPECT_EQ(parse_digest_algorithm(" sha-512-256-SESS "), DigestAlgorithm::sha512_256_sess);
  EXPECT_EQ(parse_digest_algorithm("md5"), DigestAlgorithm::md5);
  EXPECT_EQ(parse_digest_algorithm("SHA-1"), std::nullopt);
  EXPECT_EQ(parse_digest_algorithm(""), std::nullopt);
  // Relies on the enumerators running from 0 to 5 without gaps, in neighbouring pairs of equal
  // rank: 0 and 1 give 0, 2 and 3 give 1, 4 and 5 give 2. Adding or reordering an enumerator
  // changes what this loop checks.
  for (int i = 0; i < 6; ++i) {
    const auto a = static_cast<DigestAlgorithm>(i);
    EXPECT_EQ(parse_digest_algorithm(digest_algorithm_name(a)), a);
    EXPECT_EQ(digest_algorithm_rank(a), i / 2);
  }
}

// Expected values are whole challenges, so each accepted row also checks the defaults: MD5 when no
// algorithm is given, no qop, no opaque and userhash off.
TEST(DigestChallengeParse, ReadsParametersAndRefusesWhatCannotBeAnswered) {
  struct Case {
    const char* what;
    std::string value;
    std::optional<DigestChallenge> expected;
  };
  // The refused rows differ from an answerable challenge in one respect where they can. The
  // "Basic" and "Digestive" rows carry both a realm and a nonce, so only the scheme word can be
  // the cause. In the unterminated row the nonce stands before the open quote, because the quote
  // swallows the rest, comma included.
  const Case cases[] = {
      {"full", R"(Digest realm="r", qop="auth,auth-int", algorithm=SHA-256, nonce="n", opaque="o", userhash=TRUE)",
       challenge("r", "n", DigestAlgorithm::sha256, "auth,auth-int", "o", true)},
      {"scheme in any case, unquoted values, stray commas", "  dIgEsT ,,realm=r , nonce = n2 ,",
       challenge("r", "n2", DigestAlgorithm::md5, std::nullopt)},
      {"escapes inside quotes", R"(Digest realm="a\"b\\c", nonce="n")",
       challenge("a\"b\\c", "n", DigestAlgorithm::md5, std::nullopt)},
      {"first of a name wins, any case", R"(Digest REALM="first", realm="second", nonce="n")",
       challenge("first", "n", DigestAlgorithm::md5, std::nullopt)},
      {"space before a quote keeps the quotes", "Digest realm= \"r\", nonce=n",
       challenge("\"r\"", "n", DigestAlgorithm::md5, std::nullopt)},
      {"bare names are dropped", R"(Digest stale, realm="r", nonce="n", userhash=false)",
       challenge("r", "n", DigestAlgorithm::md5, std::nullopt)},
      {"unterminated quote runs to the end", "Digest nonce=n, realm=\"r, x",
       challenge("r, x", "n", DigestAlgorithm::md5, std::nullopt)},
      {"unknown algorithm", R"(Digest realm="r", nonce="n", algorithm=SHA-1)", std::nullopt},
      {"no nonce", R"(Digest realm="r")", std::nullopt},
      {"no realm", R"(Digest nonce="n")", std::nullopt},
      {"basic", R"(Basic realm="r", nonce="n")", std::nullopt},
      {"longer scheme word", R"(Digestive realm="r", nonce="n")", std::nullopt},
      {"scheme alone", "Digest", std::nullopt},
      {"scheme and spaces", "Digest   ", std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DigestChallenge::parse(c.value), c.expected) << c.what;
  }
}

TEST(DigestNonceCount, CountsPerNonceAndEmptiesTheTableWhenFull) {
  // The table lives as long as the process: each repeat of the test counts nonces of its own.
  static int round = 0;
  // The prefix keeps these nonces apart from those of earlier rounds and of other tests in the
  // same process, so the first count of each is 1.
  const std::string n = "round-" + std::to_string(++round) + "-";
  EXPECT_EQ(next_nonce_count(n + "a"), 1u);
  EXPECT_EQ(next_nonce_count(n + "a"), 2u);
  EXPECT_EQ(next_nonce_count(n + "b"), 1u);

  // Fill to 1025 entries: a known nonce still counts on; a new one empties the table first.
  for (int i = 0; nonce_count_entries() < 1025; ++i) next_nonce_count(n + "fill-" + std::to_string(i));
  // The fill loop stops on the table's size rather than on a fixed number of inserts, since other
  // tests may have left entries behind. One new nonce more would empty the table and lose the
  // count of "a" that the next check needs.
  EXPECT_EQ(nonce_count_entries(), 1025u);
  EXPECT_EQ(next_nonce_count(n + "a"), 3u);
  EXPECT_EQ(nonce_count_entries(), 1025u);
  EXPECT_EQ(next_nonce_count(n + "new"), 1u);
  // The table was emptied before the new nonce went in, so that nonce is the only entry.
  EXPECT_EQ(nonce_count_entries(), 1u);
  // "a" had reached 3, but its entry went with the rest, so it is counted as a new nonce and
  // starts again at 1.
  EXPECT_EQ(next_nonce_count(n + "a"), 1u);
}

// A bare request with no headers, credentials or body set. The URL must be one that parses, as the
// result is unwrapped without a check.
transport::Outbound outbound(std::string_view url, std::string method = "GET") {
  transport::Outbound out;
  out.url = api_core::url::Url::parse(url).value();
  out.method = std::move(method);
  return out;
}

TEST(DigestResponse, UsesTheRequestTargetAFreshClientNonceAndTheNextCount) {
  transport::Outbound out = outbound("http://h.example/p?q=1");
  // A nonce of each repeat's own, as the counts are kept for the process.
  static int round = 0;
  const DigestChallenge c =
      challenge("r", "response-nonce-" + std::to_string(++round), DigestAlgorithm::sha256);
  // The two calls must stay in this order and share one challenge: the nonce's count moves on with
  // each call, giving nc 1 and then 2.
  const std::string first = digest_response("u", "p", out, c).value();
  const std::string second = digest_response("u", "p", out, c).value();
  EXPECT_EQ(param(first, "uri"), "/p?q=1");
  EXPECT_EQ(param(first, "nc"), "00000001");
  EXPECT_EQ(param(second, "nc"), "00000002");
  // The client nonce is random, so it is read back from the header and fed to
  // `digest_authorization` below. That makes the whole first answer reproducible. Its 32 lowercase
  // hex digits stand for 16 bytes.
  const std::string cnonce = param(first, "cnonce");
  EXPECT_EQ(cnonce.size(), 32u);
  EXPECT_EQ(cnonce.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(cnonce, param(second, "cnonce"));
  // The same inputs computed again give the same answer.
  EXPECT_EQ(first, digest_authorization(DigestInputs{"u", "p", "GET", "/p?q=1", {}, c, cnonce, 1}));
}

// `apply` has two outcomes. Without a nonce there is nothing to answer yet, so it only leaves the
// credentials in the request's options, where `digest_retry` looks for them after a 401. With a
// nonce it also writes the header at once.
TEST(DigestApply, AnswersOnlyAChallengeWithANonce) {
  const api_engine::pipeline::Literal literal;
  const api_core::time::OffsetDateTime now{};

  transport::Outbound first = outbound("http://h.example/");
  ASSERT_TRUE(apply(Auth::Digest{"u", "p", DigestChallenge{}}, first, literal, now).has_value());
  EXPECT_TRUE(first.headers.empty());
  EXPECT_EQ(first.options.digest, (transport::DigestCredentials{"u", "p"}));

  transport::Outbound answered = outbound("http://h.example/a");
  // The old header is in lower case to show that names are matched without regard to case: one
  // header must remain, not two.
  answered.headers = {{"authorization", "old"}};
  const DigestChallenge c = challenge("r", "apply-nonce", DigestAlgorithm::md5);
  ASSERT_TRUE(apply(Auth::Digest{"u", "p", c}, answered, literal, now).has_value());
  ASSERT_EQ(answered.headers.size(), 1u);
  EXPECT_EQ(answered.headers[0].first, "Authorization");
  EXPECT_TRUE(answered.headers[0].second.starts_with("Digest username=\"u\", realm=\"r\", uri=\"/a\""));
  // The credentials are stored even when the header was written, so a later 401 with a new
  // challenge can still be answered.
  EXPECT_EQ(answered.options.digest, (transport::DigestCredentials{"u", "p"}));
}

// Builds a response that may repeat a header name, since `append` adds to what is there; a server
// offering several schemes sends several WWW-Authenticate lines. The status can be changed to show
// that it matters by itself.
api_core::http::message::Response unauthorized(std::vector<std::pair<std::string, std::string>> headers,
                                               std::uint16_t status = 401) {
  api_core::http::message::Response r;
  r.status = status;
  for (auto& [name, value] : headers) {
    r.headers.append(api_core::http::headers::HeaderName::literal(name),
                     api_core::http::headers::HeaderValue::literal_bytes(value));
  }
  return r;
}

TEST(DigestRetry, AnswersTheStrongestChallengeAndOnlyWhenItCan) {
  using transport::tcp::digest_retry;
  transport::Outbound out = outbound("http://h.example/r");
  out.headers = {{"Accept", "*/*"}, {"AUTHORIZATION", "stale"}};
  out.options.digest = transport::DigestCredentials{"u", "p"};

  const auto md5 = R"(Digest realm="r", nonce="retry-1", qop="auth")";
  const auto sha = R"(Digest realm="r", nonce="retry-2", qop="auth", algorithm=SHA-256)";
  const auto sha_later = R"(Digest realm="r", nonce="retry-3", algorithm=SHA-256-sess)";

  // Returns the nonce of the answer, which tells which challenge was chosen, as each one has its
  // own. The result has two layers: the outer one reports failure, the inner one is empty when
  // there is nothing to retry. `EXPECT_TRUE` is used because the `ASSERT_` macros return without a
  // value and cannot stand in a lambda that returns a string.
  auto chosen = [&](const api_core::http::message::Response& r) -> std::string {
    auto retried = digest_retry(out, r);
    EXPECT_TRUE(retried.has_value());
    if (!retried || !*retried) return "<nothing>";
    // Two headers must remain: Accept is kept, and the stale AUTHORIZATION is replaced rather than
    // joined by a second one.
    EXPECT_EQ((*retried)->headers.size(), 2u);
    EXPECT_EQ((*retried)->headers[1].first, "Authorization");
    return param((*retried)->headers[1].second, "nonce");
  };
  // The same two challenges are tried in both orders, so the choice of SHA-256 must come from its
  // rank and not from its place.
  EXPECT_EQ(chosen(unauthorized({{"WWW-Authenticate", md5}, {"www-authenticate", sha}})), "retry-2");
  EXPECT_EQ(chosen(unauthorized({{"WWW-Authenticate", sha}, {"WWW-Authenticate", md5}})), "retry-2");
  // Here the later challenge wins, although it offers no qop and the earlier one does: qop plays
  // no part in the choice.
  EXPECT_EQ(chosen(unauthorized({{"WWW-Authenticate", sha}, {"WWW-Authenticate", sha_later}})),
            "retry-3");
  // A scheme that cannot be read as Digest is passed over and does not end the search.
  EXPECT_EQ(chosen(unauthorized({{"WWW-Authenticate", "Basic realm=\"r\""},
                                 {"WWW-Authenticate", md5}})),
            "retry-1");
  EXPECT_EQ(chosen(unauthorized({{"WWW-Authenticate", "Basic realm=\"r\""}})), "<nothing>");
  EXPECT_EQ(chosen(unauthorized({})), "<nothing>");
  // The same MD5 challenge was answered just above, so only the 403 status stops the retry.
  EXPECT_EQ(chosen(unauthorized({{"WWW-Authenticate", md5}}, 403)), "<nothing>");

  transport::Outbound without = out;
  // Everything else is as in the answered cases, so the missing credentials alone lead to no
  // retry. That is an empty inner value, not an error.
  without.options.digest.reset();
  auto none = digest_retry(without, unauthorized({{"WWW-Authenticate", md5}}));
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());
}

TEST(WithAuthorization, ReplacesEveryAuthorizationAndRefusesControlCharacters) {
  using transport::tcp::with_authorization;
  transport::Outbound out = outbound("http://h.example/");
  out.headers = {{"authorization", "a"}, {"X", "1"}, {"Authorization", "b"}};
  auto set = with_authorization(out, "NTLM abc");
  ASSERT_TRUE(set.has_value());
  // The new value takes the place of the first match and later matches are dropped, so X moves
  // from second of three to second of two.
  EXPECT_EQ(set->headers,
            (std::vector<std::pair<std::string, std::string>>{{"Authorization", "NTLM abc"}, {"X", "1"}}));
  // The NUL case needs its explicit length: built from the literal alone, the string would stop at
  // "a" and hold no control character.
  for (const std::string& bad : {std::string("a\rb"), std::string("a\nb"), std::string("a\0b", 3)}) {
    auto refused = with_authorization(out, "secret-" + bad);
    ASSERT_FALSE(refused.has_value());
    // The value carries credentials, so the error message must not repeat it. The "secret-" prefix
    // is there to be searched for.
    EXPECT_EQ(refused.error().message().find("secret"), std::string::npos) << refused.error().message();
  }
}

}  // namespace
}  // namespace api_engine::auth
