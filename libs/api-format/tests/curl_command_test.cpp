// curl command lines: the tokenizer against bash's own word splitting and against the escapes
// bash reads differently, the option table, bodies, header removal, credentials and errors.

#include "api_format/curl_command.hpp"

#include <gtest/gtest.h>

#include <cstdio>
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
  const std::string command = "bash -c " + quoted_for_shell("printf '%s\\0' " + line) + " 2>/dev/null";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) return std::nullopt;
  std::string output;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0;) output.append(buffer, n);
  Words words;
  std::size_t start = 0;
  for (std::size_t end; (end = output.find('\0', start)) != std::string::npos; start = end + 1)
    words.push_back(output.substr(start, end - start));
  return words;
}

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
  };
  for (const char* line : lines) {
    const auto expected = bash_words(line);
    ASSERT_TRUE(expected.has_value()) << line;
    EXPECT_EQ(curl::tokenize(line), *expected) << line;
  }
}

TEST(CurlTokenize, ReadsTheEscapesOfItsOwnSubset) {
  struct Case {
    std::string text;
    Words words;
  };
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
      {"a\\nb \"c\\td\" e\\rf", {"a\nb", "c\td", "e\rf"}},
      {"\"\\q\" \\q", {"q", "q"}},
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

std::string text_of(const body::Body& b) {
  const auto* bytes = std::get_if<body::Bytes>(&b);
  return bytes ? std::string(bytes->bytes.begin(), bytes->bytes.end()) : "";
}

curl::Parsed must_parse(const std::string& command) {
  auto parsed = curl::parse(command);
  EXPECT_TRUE(parsed.has_value()) << command << ": " << (parsed ? "" : parsed.error());
  return parsed ? *std::move(parsed) : curl::Parsed{};
}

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
  const Case cases[] = {
      {"curl https://x/a", "GET", "https://x/a", {}, "", {}},
      {"/usr/bin/curl https://x/a", "GET", "https://x/a", {}, "", {}},
      {"curly https://x/a", "GET", "curly",
       {}, "", {{"https://x/a", "a second bare word, which curl would also reject", Outcome::Lost}}},
      {"curl --connect-timeout 5 https://x", "GET", "5", {}, "",
       {{"--connect-timeout", "this build does not model that flag", Outcome::Lost},
        {"https://x", "a second bare word, which curl would also reject", Outcome::Lost}}},
      {"curl -sS -XPOST --data=x https://x", "GET", "https://x", {}, "",
       {{"-sS", "this build does not model that flag", Outcome::Lost},
        {"-XPOST", "this build does not model that flag", Outcome::Lost},
        {"--data=x", "this build does not model that flag", Outcome::Lost}}},
      {"curl -d a=1 -d b=2 https://x", "POST", "https://x", headers({{"Content-Type", form}}), "a=1&b=2", {}},
      {"curl -d '' https://x", "GET", "https://x", headers({{"Content-Type", form}}), "", {}},
      {"curl -d @file https://x", "POST", "https://x", headers({{"Content-Type", form}}), "@file", {}},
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
       "https://x", headers({{"Content-Type", form}}), "na+me=a+b%26c%2F%C3%A9&plain&=x", {}},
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

TEST(CurlParse, TakesCredentialsOutOfHeadersAndUser) {
  const auto parsed = must_parse(
      "curl -H 'X-Api-Key: k1' -H 'Authorization: Bearer t' -H 'authorization:  BASIC abc' "
      "-H 'apikey: k1' -H 'api-key: k2' -u alice:s3cret:x https://x");
  EXPECT_EQ(parsed.request.headers, headers({{"X-Api-Key", "{{api_key}}"},
                                             {"Authorization", "{{auth_token}}"},
                                             {"authorization", "{{basic_auth}}"},
                                             {"apikey", "{{api_key}}"},
                                             {"api-key", "{{api_key_2}}"}}));
  const std::vector<curl::ImportedSecret> secrets = {
      {"api_key", "k1", "the X-Api-Key header"},
      {"auth_token", "Bearer t", "the Authorization header"},
      {"basic_auth", "BASIC abc", "the authorization header"},
      {"api_key_2", "k2", "the api-key header"},
      {"basic_auth_2", "s3cret:x", "the --user flag"},
  };
  EXPECT_EQ(parsed.secrets, secrets);
  EXPECT_EQ(parsed.auth, (auth::AuthConfig{auth::Basic{"alice", "{{basic_auth_2}}"}}));
  EXPECT_TRUE(parsed.report.empty());
}

TEST(CurlParse, ALaterUserReplacesTheEarlierOneAndNeverAHeaderSecret) {
  auto parsed = must_parse("curl -u a:one -H 'Authorization: Basic one' -u b:two https://x");
  const std::vector<curl::ImportedSecret> secrets = {
      {"basic_auth_2", "Basic one", "the Authorization header"},
      {"basic_auth", "two", "the --user flag"},
  };
  EXPECT_EQ(parsed.secrets, secrets);
  EXPECT_EQ(parsed.auth, (auth::AuthConfig{auth::Basic{"b", "{{basic_auth}}"}}));
  EXPECT_EQ(parsed.request.headers, headers({{"Authorization", "{{basic_auth_2}}"}}));

  // A user with no password keeps no secret.
  parsed = must_parse("curl -u a:one -u bob https://x");
  EXPECT_TRUE(parsed.secrets.empty());
  EXPECT_EQ(parsed.auth, (auth::AuthConfig{auth::Basic{"bob", ""}}));
}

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
  EXPECT_EQ(parsed.request.body, body::Body{form});
  EXPECT_EQ(parsed.request.method.as_str(), "POST");
  const std::vector<UnsupportedFlag> notes = {
      {"-F f=@/tmp/x.png;type=image/png", "the options after the path were left out; the file's extension names its type",
       Outcome::Approximated},
      {"-F f=@/tmp/x.png;type=image/png", "a send reads the local file /tmp/x.png", Outcome::Approximated},
      {"-F g=@rel.txt", "a send reads the local file rel.txt", Outcome::Approximated},
      {"h=<in.txt", "a form field that reads its value from a file was imported as empty", Outcome::Approximated},
  };
  EXPECT_EQ(parsed.report, notes);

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
  EXPECT_EQ(parsed.request.url, "https://x?q=1");
  EXPECT_TRUE(parsed.report.empty());
}

TEST(CurlParse, ReturnsTheTransferOptions) {
  auto parsed = must_parse(
      "curl -x proxy:3128 --cert c.pem --key k.pem --cacert ca.pem --capath /etc/ca -L --max-redirs +5 "
      "--retry 3 -k --compressed https://x");
  EXPECT_EQ(parsed.proxy, "http://proxy:3128");
  EXPECT_EQ(parsed.client_certificate, "c.pem");
  EXPECT_EQ(parsed.client_key, "k.pem");
  EXPECT_EQ(parsed.ca, "/etc/ca");
  EXPECT_EQ(parsed.follow_redirects, 10u);
  EXPECT_EQ(parsed.max_redirects, 5u);
  EXPECT_EQ(parsed.retry, 3u);
  EXPECT_TRUE(parsed.insecure);
  EXPECT_TRUE(parsed.compressed);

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
    ASSERT_FALSE(parsed.has_value()) << c.command;
    EXPECT_EQ(parsed.error(), c.error);
  }
}

// The raw request's method, target, headers (lower-cased names, curl's own left out) and body.
struct Wire {
  std::string method, target, body;
  std::multiset<std::string> headers;
};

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
  w.target = line.substr(space + 1, line.rfind(' ') - space - 1);
  while (std::getline(lines, line)) {
    if (line.ends_with('\r')) line.pop_back();
    const auto colon = line.find(':');
    const auto name = api_core::text::ascii_lower(line.substr(0, colon));
    if (own.contains(name)) continue;
    w.headers.insert(name + ": " + std::string(api_core::text::trim_white_space(line.substr(colon + 1))));
  }
  return w;
}

TEST(CurlOracle, TheImportedRequestIsTheOneCurlSends) {
  if (std::system("command -v curl >/dev/null && command -v python3 >/dev/null && command -v bash >/dev/null") != 0)
    GTEST_SKIP() << "curl, python3 or bash is not installed";
  format_test::EchoServer server("curl-oracle");
  ASSERT_FALSE(server.port().empty());
  const std::string base = "http://127.0.0.1:" + server.port();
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
  };
  for (const char* pattern : commands) {
    const std::string command = fmt::format(fmt::runtime(pattern), base);
    SCOPED_TRACE(command);
    const auto parsed = must_parse(command);
    ASSERT_EQ(std::system(fmt::format("{} -s -o /dev/null", command).c_str()), 0);
    std::set<std::string> own = {"host", "accept", "content-length"};
    if (!parsed.request.headers.contains("User-Agent")) own.insert("user-agent");
    const auto sent = wire_of(server.next_request(), own);

    // What the imported request sends once its variables hold the secrets.
    std::multiset<std::string> headers;
    for (const auto& header : parsed.request.headers) {
      std::string value(header.value.as_byte_str());
      for (const auto& secret : parsed.secrets) {
        const auto reference = "{{" + secret.name + "}}";
        if (value == reference) value = secret.value;
      }
      const auto name = api_core::text::ascii_lower(header.name.as_str());
      headers.insert(name + ": " + value);
    }
    if (const auto* basic = std::get_if<auth::Basic>(&parsed.auth)) {
      std::string password = basic->password;
      for (const auto& secret : parsed.secrets)
        if (password == "{{" + secret.name + "}}") password = secret.value;
      headers.insert("authorization: Basic " + api_core::base64::encode(basic->username + ":" + password));
    }
    EXPECT_EQ(sent.method, parsed.request.method.as_str());
    EXPECT_EQ(base + sent.target, parsed.request.url);
    EXPECT_EQ(sent.headers, headers);
    EXPECT_EQ(sent.body, text_of(parsed.request.body));
  }
}

}  // namespace
