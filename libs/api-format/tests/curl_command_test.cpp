// curl command lines: the tokenizer against bash's own word splitting and against the escapes
// bash reads differently, the option table, bodies, header removal, credentials and errors.

#include "api_format/curl_command.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "api_core/base64.hpp"
#include "api_core/text.hpp"
#include "builders.hpp"
#include "echo_server.hpp"

namespace QUENLADE_FILE_ID {

namespace curl = api_format::curl;
namespace body = api_core::http::body;
namespace auth = api_core::model::auth;
using api_format::report::Outcome;
using api_format::report::UnsupportedFlag;
using format_test::headers;
using Words = std::vector<std::string>;

// Single quotes keep the shell from reading anything inside them, but they cannot hold a quote
// themselves. Each quote in `text` therefore closes the string, adds an escaped quote and opens it
// again: it's becomes 'it'\''s'.
std::string quoted_for_shell(std::string_view text) {
  std::string out = "'";
  for (const char c : text) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

// The words bash makes of `line`, each written out NUL-terminated by printf.
std::optional<Words> bash_words(const std::string& line) {
  // printf repeats its format for each argument, so every word comes out followed by a NUL, a byte
  // no shell word can hold. `line` is pasted unquoted into the inner command because bash has to
  // split it. With no words at all printf still writes one NUL, which would read as one empty
  // word, so blank lines belong in the hand-written table of the next test.
  const std::string command = "bash -c " + quoted_for_shell("printf '%s\\0' " + line) + " 2>/dev/null";
  // pclose is the deleter, so the pipe is closed on each way out. Its exit status is dropped: a
  // line bash refuses to parse shows up as missing words, not as nullopt.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) return std::nullopt;
  std::string output;
  char buffer[4096];
  // The output holds NULs, so it is appended by the count fread returned and not as a C string.
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0;) output.append(buffer, n);
  Words words;
  std::size_t start = 0;
  // A word ends at its NUL, which keeps empty words: '' arrives as a lone NUL and becomes "". Text
  // after the last NUL is ignored.
  for (std::size_t end; (end = output.find('\0', start)) != std::string::npos; start = end + 1)
    words.push_back(output.substr(start, end - start));
  return words;
}

// The expected words come from bash at run time, so a new line needs no hand-written answer. It
// must not depend on the environment, though: an unquoted $HOME or glob would be expanded by bash.
TEST(CurlTokenize, SplitsWordsAsBashDoes) {
  if (std::system("command -v bash >/dev/null 2>&1") != 0) GTEST_SKIP() << "bash is not installed";
  const char* const lines[] = {
      "curl https://x/a",
      "  curl   -X  POST\t'https://x/a b'  ",
      "a'b'\"c\"d",
      "'' \"\" x",
      "\"a \\\" b\" 'it'\\''s' \\$HOME",
      "\"back\\\\slash\" \"dollar\\$\"",
      "-H 'X-A: 1' -H \"X-B: two words\"",
      "curl \\\n  -d a=1 \\\n  https://x",
      "join\\\ned \"in\\\nside\"",
      "$'\\x41\\xe2\\x82\\xac' $'a\\'b' $'\\t\\a\\v' $'\\101\\0101'",
      "$'\\u00e9\\U0001F600' $'\\cA\\c[' $'\\q' $'\\?\\\"'",
      "'#' ';' '|' '&&' '<' '>' '`' '$(x)'",
      "'unicode: \xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80'",
      "a\\nb \"c\\td\" e\\rf \\q",
      "\"\\q \\$ \\` \\\" \\\\ \\n \\{{x}}\" \"C:\\\\dir\\file\"",
      "-d \"{\\\"a\\\":\\\"b\\\\\\\\c\\\"}\" \"line\\\nwrap\"",
  };
  for (const char* line : lines) {
    const auto expected = bash_words(line);
    // Stops the test here, because the next line dereferences the optional.
    ASSERT_TRUE(expected.has_value()) << line;
    EXPECT_EQ(curl::tokenize(line), *expected) << line;
  }
}

// Expected words are written by hand here, for input where bash's answer is not the one wanted or
// cannot be asked for: lone bytes, code points out of range, quotes left open, blank lines and
// Unicode spaces.
TEST(CurlTokenize, ReadsTheEscapesOfItsOwnSubset) {
  struct Case {
    std::string text;
    Words words;
  };
  // Bytes from \x and octal escapes stay bytes only where they form valid UTF-8: e2 82 ac is kept
  // as one character, while a lone ff becomes U+00FF, written C3 BF. Octal 777 is 511, cut to its
  // low eight bits, 255, so it gives that character too. A surrogate or a value above 10FFFF
  // leaves the backslash and letter and loses its digits. \c keeps the low five bits of the next
  // character, so a quote, 0x27, gives 0x07. An open quote runs to the end of the input.
  const Case cases[] = {
      {"$'\\xff'", {"\xC3\xBF"}},
      {"$'\\xe2\\x82'x", {"\xC3\xA2\xC2\x82x"}},
      {"$'\\xe2\\x82\\xac\\x41'", {"\xE2\x82\xAC" "A"}},
      {"$'\\xzz'", {"\\xzz"}},
      {"$'\\u'", {"\\u"}},
      {"$'\\ud800x'", {"\\ux"}},
      {"$'\\U00110000'", {"\\U"}},
      {"$'\\777'", {"\xC3\xBF"}},
      {"$'\\c", {"\\c"}},
      {"$'\\c''", {"\x07"}},
      {"x$y $ a$", {"x$y", "$", "a$"}},
      {"curl \\\r\n  -d", {"curl", "-d"}},
      {"$'unclosed", {"unclosed"}},
      {"'unclosed words", {"unclosed words"}},
      {"\"unclosed \\\"", {"unclosed \""}},
      {"\"unclosed \\", {"unclosed \\"}},
      {"a\\\rb", {"a\rb"}},
      {"trailing\\", {"trailing"}},
      {"a\xC2\xA0" "b\xE3\x80\x80" "c\xC2\x85" "d", {"a", "b", "c", "d"}},
      {"a\xE2\x80\x8B" "b", {"a\xE2\x80\x8B" "b"}},
      {"", {}},
      {" \t\n ", {}},
      {"\\\n", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(curl::tokenize(c.text), c.words) << c.text;
}

// Gives "" for a file or form body as well as for an empty one, so tests that expect those compare
// the Body itself.
std::string text_of(const body::Body& b) {
  const auto* bytes = std::get_if<body::Bytes>(&b);
  return bytes ? std::string(bytes->bytes.begin(), bytes->bytes.end()) : "";
}

// Uses EXPECT because gtest's ASSERT macros need a function returning void. After a failure the
// caller gets a default Parsed and carries on, so one bad command can cause several failures.
curl::Parsed must_parse(const std::string& command) {
  auto parsed = curl::parse(command);
  EXPECT_TRUE(parsed.has_value()) << command << ": " << (parsed ? "" : parsed.error());
  return parsed ? *std::move(parsed) : curl::Parsed{};
}

// Each row gives the whole outcome of one command, including its notes in the order they are
// reported. The loop also requires that no row yields a secret or an auth setting, so commands
// with credentials need a test of their own.
TEST(CurlParse, BuildsMethodUrlHeadersAndTextBody) {
  struct Case {
    std::string command;
    std::string method;
    std::string url;
    api_core::http::headers::Headers headers;
    std::string body;
    std::vector<UnsupportedFlag> notes;
  };
  const char* form = "application/x-www-form-urlencoded";
  // Short flags may be clustered, and the one that takes a value ends the cluster: -sSLo out reads
  // as -s, -S, -L and -o with the value out. When the first word is not curl or a path to it, it
  // counts as an argument, so curly becomes the URL and the real URL is reported as a second bare
  // word. A repeated --url, by contrast, replaces the earlier one without a note. Of the -d
  // values, the object and the array are sent as JSON, while a bare string or number keeps the
  // form type.
  const Case cases[] = {
      {"curl https://x/a", "GET", "https://x/a", {}, "", {}},
      {"/usr/bin/curl https://x/a", "GET", "https://x/a", {}, "", {}},
      {"curly https://x/a", "GET", "curly",
       {}, "", {{"https://x/a", "a second bare word, which curl would also reject", Outcome::Lost}}},
      {"curl --connect-timeout 5 --keepalive-time 9 https://x", "GET", "https://x", {}, "",
       {{"--connect-timeout", "not carried: the request's settings hold one time limit for the whole exchange, set with -m",
         Outcome::Lost},
        {"--keepalive-time", "this build does not model that flag", Outcome::Lost}}},
      {"curl -sS -XPOST --data=x https://x", "POST", "https://x", {}, "",
       {{"-s", "it controls what curl writes locally, not the request", Outcome::Skipped},
        {"-S", "it controls what curl writes locally, not the request", Outcome::Skipped},
        {"--data=x", "this build does not model that flag", Outcome::Lost}}},
      {"curl -sSLo out -H'X-A: 1' -vqZ https://x", "GET", "https://x", headers({{"X-A", "1"}}), "",
       {{"-s", "it controls what curl writes locally, not the request", Outcome::Skipped},
        {"-S", "it controls what curl writes locally, not the request", Outcome::Skipped},
        {"-o", "it controls what curl writes locally, not the request", Outcome::Skipped},
        {"-v", "it controls what curl writes locally, not the request", Outcome::Skipped},
        {"-q", "this build does not model that flag", Outcome::Lost},
        {"-Z", "this build does not model that flag", Outcome::Lost}}},
      {"curl -s% https://x", "GET", "https://x", {}, "",
       {{"-s", "it controls what curl writes locally, not the request", Outcome::Skipped},
        {"-%", "this build does not model that flag", Outcome::Lost}}},
      {"curl -b cookies.txt -d@- https://x", "GET", "https://x", {}, "",
       {{"-b", "not carried: cookies.txt names a cookie file, which was not read", Outcome::Lost},
        {"-d", "not carried: the data is read from standard input", Outcome::Lost}}},
      {"curl --json '{\"a\":1}' https://x", "POST", "https://x",
       headers({{"Content-Type", "application/json"}, {"Accept", "application/json"}}), "{\"a\":1}", {}},
      {"curl --data-raw @x https://x", "POST", "https://x", headers({{"Content-Type", form}}), "@x", {}},
      {"curl -d a=1 -d @f.txt https://x", "POST", "https://x", headers({{"Content-Type", form}}), "a=1",
       {{"-d", "not carried: f.txt was not read; add its content to the body", Outcome::Lost}}},
      {"curl -d a=1 -d b=2 https://x", "POST", "https://x", headers({{"Content-Type", form}}), "a=1&b=2", {}},
      {"curl -d '' https://x", "GET", "https://x", headers({{"Content-Type", form}}), "", {}},
      {"curl --data-raw '{\"a\":1}' https://x", "POST", "https://x",
       headers({{"Content-Type", "application/json"}}), "{\"a\":1}",
       {{"-d", "the data is JSON, so it is sent as application/json instead of curl's default form type",
         Outcome::Approximated}}},
      {"curl -d '[1,2]' https://x", "POST", "https://x", headers({{"Content-Type", "application/json"}}), "[1,2]",
       {{"-d", "the data is JSON, so it is sent as application/json instead of curl's default form type",
         Outcome::Approximated}}},
      {"curl -d '\"s\"' https://x", "POST", "https://x", headers({{"Content-Type", form}}), "\"s\"", {}},
      {"curl -d 1e999 https://x", "POST", "https://x", headers({{"Content-Type", form}}), "1e999", {}},
      {"curl -H 'content-type: text/plain' -d '{}' https://x", "POST", "https://x",
       headers({{"content-type", "text/plain"}}), "{}", {}},
      {"curl -G -d q=1 -d r=2 'https://x/?a=b'", "GET", "https://x/?a=b&q=1&r=2", {}, "", {}},
      {"curl -G -d q=1 https://x/", "GET", "https://x/?q=1", {}, "", {}},
      {"curl -G -X post -d q=1 https://x/", "POST", "https://x/?q=1", {}, "", {}},
      {"curl -I https://x", "HEAD", "https://x", {}, "", {}},
      {"curl -X 'GET /p' https://x", "GET", "https://x", {}, "",
       {{"method", "GET /P is not an HTTP method, so the request was imported as GET", Outcome::Approximated}}},
      {"curl -d x -H 'Content-Type;' https://x", "POST", "https://x", {}, "x", {}},
      {"curl -H 'X-A: 1' -H 'x-a: 2' -H 'X-A;' -H 'X-B: 3' -H 'X-B: 3;' https://x", "GET", "https://x",
       headers({{"X-B", "3"}}), "", {}},
      {"curl -H 'X-A:  spaced  ' -H 'X-B' -H ': v' -H 'Bad Name: v' https://x", "GET", "https://x",
       headers({{"X-A", "spaced"}}), "",
       {{"-H", "a header with no colon in it", Outcome::Lost}, {"-H", "a header with no colon in it", Outcome::Lost}}},
      {"curl -b 'a=1; b=2' -A agent/1 -e https://ref https://x", "GET", "https://x",
       headers({{"Cookie", "a=1; b=2"}, {"User-Agent", "agent/1"}, {"Referer", "https://ref"}}), "", {}},
      {"curl --data-urlencode 'na me=a b&c/é' --data-urlencode plain --data-urlencode =x https://x", "POST",
       "https://x", headers({{"Content-Type", form}}), "na+me=a+b%26c%2F%C3%A9&plain&x", {}},
      {"curl --data-urlencode name@file.txt https://x", "GET", "https://x", {}, "",
       {{"--data-urlencode name@file.txt", "file.txt was not read; add its content to the body",
         Outcome::Approximated}}},
      {"curl --data-binary 'a b' https://x", "POST", "https://x", headers({{"Content-Type", form}}), "a b",
       {{"--data-binary", "binary data is imported as text, so a body with NUL bytes may not survive",
         Outcome::Approximated}}},
      {"curl --url https://first --url https://second -o out -w '%{http_code}' --http2", "GET", "https://second",
       {}, "",
       {{"-o", "it controls what curl writes locally, not the request", Outcome::Skipped},
        {"-w", "it controls what curl writes locally, not the request", Outcome::Skipped},
        {"--http2", "no effect on the request that is sent", Outcome::Skipped}}},
  };
  for (const auto& c : cases) {
    // Adds the command to each failure message below, since the checks themselves do not say which
    // row they belong to.
    SCOPED_TRACE(c.command);
    const auto parsed = must_parse(c.command);
    EXPECT_EQ(parsed.request.method.as_str(), c.method);
    EXPECT_EQ(parsed.request.url, c.url);
    EXPECT_EQ(parsed.request.headers, c.headers);
    EXPECT_EQ(text_of(parsed.request.body), c.body);
    EXPECT_EQ(parsed.report, c.notes);
    EXPECT_TRUE(parsed.secrets.empty());
    EXPECT_EQ(parsed.auth, auth::AuthConfig{auth::Inherit{}});
  }
}

// A credential leaves its header or flag for the secrets list, and a {{name}} reference takes its
// place. Names are shared by equal values and numbered for different ones: X-Api-Key and apikey
// both hold k1 and share api_key, while k2 becomes api_key_2.
TEST(CurlParse, TakesCredentialsOutOfHeadersAndUser) {
  const auto parsed = must_parse(
      "curl -H 'X-Api-Key: k1' -H 'Authorization: Bearer t' -H 'authorization:  BASIC abc' "
      "-H 'apikey: k1' -H 'api-key: k2' -u alice:s3cret:x https://x");
  // Header order and spelling survive, and the two Authorization headers that differ only in case
  // both stay.
  EXPECT_EQ(parsed.request.headers, headers({{"X-Api-Key", "{{api_key}}"},
                                             {"Authorization", "{{auth_token}}"},
                                             {"authorization", "{{basic_auth}}"},
                                             {"apikey", "{{api_key}}"},
                                             {"api-key", "{{api_key_2}}"}}));
  // For a header the secret is the whole value with its scheme word, trimmed but otherwise as
  // typed, so "BASIC abc" keeps its capitals. A shared secret names the first header that brought
  // it. The --user value is split at its first colon only, which leaves s3cret:x as the password.
  const std::vector<curl::ImportedSecret> secrets = {
      {"api_key", "k1", "the X-Api-Key header"},
      {"auth_token", "Bearer t", "the Authorization header"},
      {"basic_auth", "BASIC abc", "the authorization header"},
      {"api_key_2", "k2", "the api-key header"},
      {"basic_auth_2", "s3cret:x", "the --user flag"},
  };
  EXPECT_EQ(parsed.secrets, secrets);
  // The password takes basic_auth_2 because the authorization header before it already holds
  // basic_auth. The user name is not a secret and stays readable.
  EXPECT_EQ(parsed.auth, (auth::AuthConfig{auth::Basic{"alice", "{{basic_auth_2}}"}}));
  EXPECT_TRUE(parsed.report.empty());
}

TEST(CurlParse, ALaterUserReplacesTheEarlierOneAndNeverAHeaderSecret) {
  // The first -u takes basic_auth for "one", so the header gets basic_auth_2. The second -u
  // removes the first one's secret, reuses the freed name and is added at the end, which is why
  // basic_auth comes last in the list.
  auto parsed = must_parse("curl -u a:one -H 'Authorization: Basic one' -u b:two https://x");
  const std::vector<curl::ImportedSecret> secrets = {
      {"basic_auth_2", "Basic one", "the Authorization header"},
      {"basic_auth", "two", "the --user flag"},
  };
  EXPECT_EQ(parsed.secrets, secrets);
  EXPECT_EQ(parsed.auth, (auth::AuthConfig{auth::Basic{"b", "{{basic_auth}}"}}));
  // The header's reference has to survive the replacement, or it would point at the password of
  // user b.
  EXPECT_EQ(parsed.request.headers, headers({{"Authorization", "{{basic_auth_2}}"}}));

  // A user with no password keeps no secret.
  parsed = must_parse("curl -u a:one -u bob https://x");
  EXPECT_TRUE(parsed.secrets.empty());
  EXPECT_EQ(parsed.auth, (auth::AuthConfig{auth::Basic{"bob", ""}}));
}

// In a form field, @ makes a file part and < asks for text read from a file, which is imported as
// empty. --form-string takes both signs literally, so @lit stays text. A field with no = keeps its
// name and an empty value.
TEST(CurlParse, FormFieldsAndBodyFilesNameTheLocalFiles) {
  auto parsed = must_parse(
      "curl -F a=1 -F 'f=@/tmp/x.png;type=image/png' -F 'g=@rel.txt' -F 'h=<in.txt' --form-string 'l=@lit' "
      "-F bare https://x");
  const body::Multipart form{{{"a", body::Text{"1"}},
                              {"f", body::File{"/tmp/x.png"}},
                              {"g", body::File{"rel.txt"}},
                              {"h", body::Text{""}},
                              {"l", body::Text{"@lit"}},
                              {"bare", body::Text{""}}}};
  // Compares the variant itself, because text_of would give "" for a form.
  EXPECT_EQ(parsed.request.body, body::Body{form});
  EXPECT_EQ(parsed.request.method.as_str(), "POST");
  // One field can cause two notes: f loses its ;type= option and also reads a local file. The
  // literal field l and the bare one cause none.
  const std::vector<UnsupportedFlag> notes = {
      {"-F f=@/tmp/x.png;type=image/png", "the options after the path were left out; the file's extension names its type",
       Outcome::Approximated},
      {"-F f=@/tmp/x.png;type=image/png", "a send reads the local file /tmp/x.png", Outcome::Approximated},
      {"-F g=@rel.txt", "a send reads the local file rel.txt", Outcome::Approximated},
      {"h=<in.txt", "a form field that reads its value from a file was imported as empty", Outcome::Approximated},
  };
  EXPECT_EQ(parsed.report, notes);

  // A file given with --data-binary is sent as application/octet-stream, whereas one given with -d
  // gets the form type, as a later test shows.
  parsed = must_parse("curl --data-binary @body.bin -d x https://x");
  EXPECT_EQ(parsed.request.body, body::Body{body::File{"body.bin"}});
  EXPECT_EQ(parsed.request.headers, headers({{"Content-Type", "application/octet-stream"}}));
  EXPECT_EQ(parsed.request.method.as_str(), "POST");
  const std::vector<UnsupportedFlag> file_note = {
      {"--data-binary", "a send reads the local file body.bin", Outcome::Approximated}};
  EXPECT_EQ(parsed.report, file_note);

  // -G puts the data in the query and reads no file.
  parsed = must_parse("curl -G -d q=1 --data-binary @body.bin -F f=@x https://x");
  EXPECT_EQ(parsed.request.body, body::Body{body::Empty{}});
  // The URL has no path, so the query is put straight after the host with no slash added.
  EXPECT_EQ(parsed.request.url, "https://x?q=1");
  EXPECT_TRUE(parsed.report.empty());
}

// Covers the fields Parsed itself holds for the transfer; the next test checks how the same
// options fill the request's settings.
TEST(CurlParse, ReturnsTheTransferOptions) {
  auto parsed = must_parse(
      "curl -x proxy:3128 --cert c.pem --key k.pem --cacert ca.pem --capath /etc/ca -L --max-redirs +5 "
      "--retry 3 -k --compressed https://x");
  EXPECT_EQ(parsed.proxy, "http://proxy:3128");
  EXPECT_EQ(parsed.client_certificate, "c.pem");
  EXPECT_EQ(parsed.client_key, "k.pem");
  // --cacert and --capath fill the same field, so the later one on the line is kept.
  EXPECT_EQ(parsed.ca, "/etc/ca");
  // With -L this field is 10 whatever --max-redirs says; the explicit limit is kept apart, in
  // max_redirects. The sign in +5 is accepted.
  EXPECT_EQ(parsed.follow_redirects, 10u);
  EXPECT_EQ(parsed.max_redirects, 5u);
  EXPECT_EQ(parsed.retry, 3u);
  EXPECT_TRUE(parsed.insecure);
  EXPECT_TRUE(parsed.compressed);

  // A value that cannot be read clears an earlier good one: -1 after 5 leaves no limit set instead
  // of 5. 4294967296 is 2 to the power of 32, one more than 32 unsigned bits can hold, and it is
  // reported as not being a number.
  parsed = must_parse("curl --proxy socks5://p:1 --max-redirs 5 --max-redirs -1 --retry 4294967296 https://x");
  EXPECT_EQ(parsed.proxy, "socks5://p:1");
  EXPECT_EQ(parsed.max_redirects, std::nullopt);
  EXPECT_EQ(parsed.retry, std::nullopt);
  const std::vector<UnsupportedFlag> notes = {
      {"--max-redirs", "the redirect limit was not a number", Outcome::Approximated},
      {"--retry", "the retry count was not a number", Outcome::Approximated},
  };
  EXPECT_EQ(parsed.report, notes);
}

TEST(CurlParse, TransferOptionsBecomeTheRequestSettings) {
  namespace settings = api_core::model::settings;
  auto parsed = must_parse("curl -kL --max-redirs 3 -x proxy:3128 --retry 2 --retry-delay 5 -m 2.5 https://x");
  // Begins from default settings and fills in just what the command names, so the comparison also
  // fails if the parser sets anything more.
  settings::RequestSettings expected;
  expected.follow_redirects = true;
  expected.max_redirects = 3;
  expected.tls_verify = false;
  expected.proxy = "http://proxy:3128";
  // --retry 2 becomes 3 here, one more than the number given, while Parsed::retry in the test
  // above keeps curl's own number. The 5 comes from --retry-delay.
  expected.retries = settings::RetrySettings{3, 5};
  // 2.5 seconds is stored as the whole number 3, and the note reports the change. The 7 in the
  // next command is whole already and causes no note.
  expected.timeout = 3;
  EXPECT_EQ(parsed.settings, expected);
  const std::vector<UnsupportedFlag> notes = {
      {"-m", "approximated: the time limit is kept in whole seconds, so it became 3", Outcome::Approximated}};
  EXPECT_EQ(parsed.report, notes);

  parsed = must_parse("curl -L -m 7 --cacert ca.pem -E c.pem --key k.pem https://x");
  EXPECT_EQ(parsed.settings.follow_redirects, true);
  // -L without --max-redirs uses 10 as the limit.
  EXPECT_EQ(parsed.settings.max_redirects, 10u);
  EXPECT_EQ(parsed.settings.timeout, 7u);
  // Only an explicit -k turns verification off. Naming a CA file leaves the setting unset, so it
  // is still inherited.
  EXPECT_EQ(parsed.settings.tls_verify, std::nullopt);
  EXPECT_EQ(parsed.client_certificate, "c.pem");
  const std::string reason =
      "not carried: the request's settings choose certificates from the certificate store by name, so add {} there";
  // The paths stay in Parsed, as the client_certificate check shows, yet the settings cannot hold
  // them, so each is reported as lost. A note carries the flag as it was typed: -E, not --cert.
  // fmt::runtime is needed because the pattern is a variable and cannot be checked at compile
  // time.
  const std::vector<UnsupportedFlag> certificate_notes = {
      {"--cacert", fmt::format(fmt::runtime(reason), "ca.pem"), Outcome::Lost},
      {"-E", fmt::format(fmt::runtime(reason), "c.pem"), Outcome::Lost},
      {"--key", fmt::format(fmt::runtime(reason), "k.pem"), Outcome::Lost},
  };
  EXPECT_EQ(parsed.report, certificate_notes);

  // Without options the settings set nothing, so the request inherits its folder's.
  EXPECT_TRUE(must_parse("curl https://x").settings.sets_nothing());
  // An unreadable time limit must leave the settings empty, not store a zero, and the report has
  // to mention it.
  parsed = must_parse("curl -m soon https://x");
  EXPECT_TRUE(parsed.settings.sets_nothing());
  EXPECT_EQ(parsed.report, (std::vector<UnsupportedFlag>{{"-m", "the time limit was not a number", Outcome::Approximated}}));
}

// A -d file becomes the body when it is the only data. After text, as in the earlier row `-d a=1
// -d @f.txt`, the text stays the body and the file is reported as lost.
TEST(CurlParse, FilesOfDataAndUploadsFollowCurl) {
  auto parsed = must_parse("curl -d @body.txt https://x");
  EXPECT_EQ(parsed.request.body, body::Body{body::File{"body.txt"}});
  EXPECT_EQ(parsed.request.method.as_str(), "POST");
  EXPECT_EQ(parsed.request.headers, headers({{"Content-Type", "application/x-www-form-urlencoded"}}));
  const std::vector<UnsupportedFlag> notes = {
      {"-d", "a send reads the local file body.txt", Outcome::Approximated},
      {"-d", "approximated: a send reads the file as it stands, where curl leaves out its line breaks",
       Outcome::Approximated},
  };
  EXPECT_EQ(parsed.report, notes);

  // An upload changes the method to PUT and, unlike the -d forms, adds no Content-Type.
  parsed = must_parse("curl -T up.bin https://x/u");
  EXPECT_EQ(parsed.request.body, body::Body{body::File{"up.bin"}});
  EXPECT_EQ(parsed.request.method.as_str(), "PUT");
  EXPECT_TRUE(parsed.request.headers.empty());

  parsed = must_parse("curl --json @doc.json https://x");
  EXPECT_EQ(parsed.request.body, body::Body{body::File{"doc.json"}});
  EXPECT_EQ(parsed.request.headers,
            headers({{"Content-Type", "application/json"}, {"Accept", "application/json"}}));

  parsed = must_parse("curl --oauth2-bearer s3cret https://x");
  EXPECT_EQ(parsed.auth, (auth::AuthConfig{auth::Bearer{"{{auth_token}}"}}));
  // The secret is the bare token, because auth::Bearer already states the scheme. A token taken
  // from an Authorization header is stored together with its scheme word.
  EXPECT_EQ(parsed.secrets, (std::vector<curl::ImportedSecret>{{"auth_token", "s3cret", "the --oauth2-bearer flag"}}));
}

// In a cmd line the caret escapes the next character, and only then is the quoting read:
// ^"^{^\^"a^\^":1^}^" loses its carets to give "{\"a\":1}" and ends up as {"a":1}. A caret before
// a line break joins the lines, while a caret and two breaks inside a value stand for one newline.
TEST(CurlTokenize, ReadsWindowsCmdLinesAsBrowsersCopyThem) {
  struct Case {
    std::string cmd;
    std::string bash;
  };
  // Each cmd line is paired with a bash line for the same words, so the test relies on the bash
  // reading that the other tokenizer tests check. Backslashes with no quote after them are kept:
  // back^\^\slash gives two.
  const Case cases[] = {
      {"curl ^\"https://x/a?b=1^&c=2^\" ^\n  -H ^\"accept: */*^\" ^\n  --compressed",
       "curl 'https://x/a?b=1&c=2' -H 'accept: */*' --compressed"},
      {"curl ^\"https://x^\" ^\r\n  --data-raw ^\"^{^\\^\"a^\\^\":^\\^\"b c^\\^\"^}^\"",
       "curl 'https://x' --data-raw '{\"a\":\"b c\"}'"},
      {"curl ^\"https://x^\" --data-raw ^\"100^%^ ^<^>^|^^ back^\\^\\slash^\"",
       "curl 'https://x' --data-raw '100% <>|^ back\\\\slash'"},
      {"curl ^\"https://x^\" --data-raw ^\"two^\n\nlines^\"", "curl 'https://x' --data-raw $'two\\nlines'"},
      {"curl \"https://x\" -H \"a: \\\"q\\\"\" ^\n -d \"\"", "curl https://x -H 'a: \"q\"' -d ''"},
      // One line, the options before the URL: only the quoted values tell it is cmd's.
      {"curl -X POST ^\"https://x/items^\" -H ^\"content-type: application/json^\" --data-raw "
       "^\"^{^\\^\"sku^\\^\":^\\^\"A-1^\\^\",^\\^\"n^\\^\":2^}^\"",
       "curl -X POST https://x/items -H 'content-type: application/json' --data-raw '{\"sku\":\"A-1\",\"n\":2}'"},
      {"curl -d ^\"^{^\\^\"a^\\^\":1^}^\" https://x", "curl -d '{\"a\":1}' https://x"},
  };
  for (const auto& c : cases) EXPECT_EQ(curl::tokenize(c.cmd), curl::tokenize(c.bash)) << c.cmd;

  // A shell line whose data holds ^" stays a shell line.
  EXPECT_EQ(curl::tokenize("curl https://x -d 'a^\"b' \"c^\\\"d\""), (Words{"curl", "https://x", "-d", "a^\"b", "c^\"d"}));
}

// A flag at the end of the line has no word left to take as its value, and that fails the parse
// even when a URL was given. An empty command fails with the missing URL error.
TEST(CurlParse, RefusesAMissingValueOrUrl) {
  struct Case {
    std::string command;
    std::string error;
  };
  const Case cases[] = {
      {"curl https://x -H", "-H was given no value"},
      {"curl -d a=1 https://x --data-urlencode", "--data-urlencode was given no value"},
      {"curl -X POST", "the command names no URL"},
      {"curl", "the command names no URL"},
      {"", "the command names no URL"},
  };
  for (const auto& c : cases) {
    const auto parsed = curl::parse(c.command);
    // Must stop the test on success, because error() may not be called on an expected that holds a
    // value.
    ASSERT_FALSE(parsed.has_value()) << c.command;
    EXPECT_EQ(parsed.error(), c.error);
  }
}

// The raw request's method, target, headers (lower-cased names, curl's own left out) and body.
struct Wire {
  std::string method, target, body;
  // A multiset leaves header order out of the comparison but still counts a header that is sent
  // twice.
  std::multiset<std::string> headers;
};

// `own` must hold lower-case names, because each name is lower-cased before the lookup. If the
// blank line is absent, the whole text is taken as the head and the body is empty.
Wire wire_of(const std::string& raw, const std::set<std::string>& own) {
  Wire w;
  const auto head_end = raw.find("\r\n\r\n");
  const std::string head = raw.substr(0, head_end);
  w.body = head_end == std::string::npos ? "" : raw.substr(head_end + 4);
  std::istringstream lines(head);
  std::string line;
  std::getline(lines, line);
  const auto space = line.find(' ');
  w.method = line.substr(0, space);
  // The target lies between the first and the last space of the request line. In "PUT /a?x=1
  // HTTP/1.1" these are at 3 and 10, which leaves six characters, /a?x=1.
  w.target = line.substr(space + 1, line.rfind(' ') - space - 1);
  while (std::getline(lines, line)) {
    // getline splits at the line feed and leaves the carriage return on the line.
    if (line.ends_with('\r')) line.pop_back();
    const auto colon = line.find(':');
    const auto name = api_core::text::ascii_lower(line.substr(0, colon));
    if (own.contains(name)) continue;
    // Trims the value just as the parser does, so 'x-a:  two ' compares as "x-a: two" on both
    // sides.
    w.headers.insert(name + ": " + std::string(api_core::text::trim_white_space(line.substr(colon + 1))));
  }
  return w;
}

// Runs each command with the real curl against a local echo server and compares the request
// received with the one the parser built from the same text.
TEST(CurlOracle, TheImportedRequestIsTheOneCurlSends) {
  if (std::system("command -v curl >/dev/null && command -v python3 >/dev/null && command -v bash >/dev/null") != 0)
    GTEST_SKIP() << "curl, python3 or bash is not installed";
  format_test::EchoServer server("curl-oracle");
  ASSERT_FALSE(server.port().empty());
  const std::string base = "http://127.0.0.1:" + server.port();
  // These are fmt patterns: {} or {0} is the server's address and {1} its directory, and literal
  // braces are doubled, so {{{{x}}}} reaches curl as {{x}}. One pattern cannot mix {} with
  // numbered fields.
  const char* const commands[] = {
      "curl {}/a",
      "curl -X PUT -d a=1 -d 'b=2 3' {}/a?x=1",
      "curl --data-binary 'x y' -H 'Content-Type: text/plain' {}/b",
      "curl --data-urlencode 'n=a b&c/\xC3\xA9' --data-urlencode plain {}/c",
      "curl -G -d q=1 -d r=2 '{}/d?e=f'",
      "curl -H 'X-A: 1' -H 'x-a:  two ' -d x {}/e",
      "curl -u 'alice:p w:x' -b 'a=1; b=2' -A agent/1 -e https://ref {}/f",
      "curl -H 'Authorization: Bearer t0k' -H 'X-Api-Key: k' -X DELETE {}/g",
      "curl -I {}/h",
      "curl -X PATCH --data-raw '' {}/i",
      "curl -sSL -X PUT -H \"X-Q: a\\b \\$ c\\\\d \\\"q\\\"\" -d \"v=\\n{{{{x}}}}\" {0}/j",
      "curl -sS -m 5 --connect-timeout 3 --retry 2 -H 'X-Z: 1' {0}/k",
      "curl -s --json '{{\"a\":1}}' {0}/l",
      "curl --data-urlencode =x%y --data-urlencode 'n=\"' {0}/m",
      "curl -sd @{1}/body.txt {0}/n",
      "curl -H 'Content-Type: text/plain' --data-binary $'a\\tb' {0}/o",
      "curl -u bob: -A \"my agent\" -XPOST {0}/p",
      "curl -T {1}/body.txt {0}/q",
      "curl -H'X-Attached:v' -dx=1 -ey {0}/r",
  };
  {
    // The block closes the file, and so flushes it, before curl reads it.
    std::ofstream file(server.dir() / "body.txt", std::ios::binary);
    // Holds no line break on purpose: curl drops line breaks from a -d file while the import sends
    // the file as it stands, so a trailing newline would make the bodies differ.
    file << "a=1&b=two";
  }
  for (const char* pattern : commands) {
    const std::string command = fmt::format(fmt::runtime(pattern), base, server.dir().string());
    SCOPED_TRACE(command);
    const auto parsed = must_parse(command);
    // The flags that hide curl's output are added only to the command that is run, so they never
    // reach the parsed report. A failed run ends the test, because there may be no request to
    // compare.
    ASSERT_EQ(std::system(("bash -c " + quoted_for_shell(command + " -s -o /dev/null")).c_str()), 0);
    // What curl adds of its own, unless the command names it; Expect is its upload handshake.
    std::set<std::string> own = {"host", "content-length", "expect"};
    // If the command itself sets the header, as -A or --json does, it stays out of `own` and has
    // to match.
    if (!parsed.request.headers.contains("User-Agent")) own.insert("user-agent");
    if (!parsed.request.headers.contains("Accept")) own.insert("accept");
    // Takes one request for each command run, which keeps the two in step.
    const auto sent = wire_of(server.next_request(), own);

    // What the imported request sends once its variables hold the secrets.
    std::multiset<std::string> headers;
    for (const auto& header : parsed.request.headers) {
      std::string value(header.value.as_byte_str());
      for (const auto& secret : parsed.secrets) {
        const auto reference = "{{" + secret.name + "}}";
        // A reference is replaced only when it is the entire value, which is the form the parser
        // gives to header secrets.
        if (value == reference) value = secret.value;
      }
      const auto name = api_core::text::ascii_lower(header.name.as_str());
      headers.insert(name + ": " + value);
    }
    // Credentials from -u are kept in auth and not among the headers, so the Authorization header
    // curl sends has to be built here. For `-u bob:` the password is empty, matches no reference,
    // and "bob:" is encoded.
    if (const auto* basic = std::get_if<auth::Basic>(&parsed.auth)) {
      std::string password = basic->password;
      for (const auto& secret : parsed.secrets)
        if (password == "{{" + secret.name + "}}") password = secret.value;
      headers.insert("authorization: Basic " + api_core::base64::encode(basic->username + ":" + password));
    }
    EXPECT_EQ(sent.method, parsed.request.method.as_str());
    // The parsed URL includes the query, so this also checks where -G puts its data.
    EXPECT_EQ(base + sent.target, parsed.request.url);
    EXPECT_EQ(sent.headers, headers);
    const auto* file = std::get_if<body::File>(&parsed.request.body);
    // An imported file body holds only a path, so the file is read to get the bytes curl should
    // have sent.
    EXPECT_EQ(sent.body, file ? format_test::read_file(file->path) : text_of(parsed.request.body));
  }
}

}  // namespace
