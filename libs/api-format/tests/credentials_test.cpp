// Masking of single credential values, URLs, proxy addresses and header lists, and the securing
// of imported credential headers.

#include "api_format/credentials.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "builders.hpp"

namespace QUENLADE_FILE_ID {

using namespace api_format::credentials;
using format_test::headers;

TEST(MaskSecret, KeepsEmptyValuesAndSingleReferencesAndRedactsTheRest) {
  struct Case {
    std::string value, masked;
  };
  const Case cases[] = {
      {"", ""},
      {"{{token}}", "{{token}}"},
      {"  {{token}}\t", "  {{token}}\t"},
      {"{{}}", "{{}}"},
      {"eyJhbGciOi", "[redacted]"},
      {"Bearer abc", "[redacted]"},
      // References beside text keep pointing at their variables; only literal words are masked.
      {"Bearer {{token}}", "Bearer {{token}}"},
      {"{{a}}{{b}}", "{{a}}{{b}}"},
      {"{{a}} and {{b}}", "{{a}} [redacted] {{b}}"},
      {"{{user}}:s3cret", "{{user}}:[redacted]"},
      {"session={{sid}}; theme=dark", "session={{sid}}; theme=[redacted]"},
      {"Digest username=\"{{u}}\", response=\"9f0c\"", "Digest username=\"{{u}}\", response=\"[redacted]\""},
      {"tok{{x}}", "[redacted]{{x}}"},
      {"{{a{{b}}", "[redacted]{{b}}"},
      {"{{a}", "[redacted]"},
      {"{{}", "[redacted]"},
      {"   ", "[redacted]"},
  };
  for (const auto& c : cases) EXPECT_EQ(mask_secret(c.value), c.masked) << c.value;
}

TEST(StripUserinfo, RemovesUserAndPasswordAndLeavesOtherTextByteForByte) {
  struct Case {
    std::string url, stripped;
  };
  const Case cases[] = {
      {"https://ann:pw@Example.com/a?b", "https://example.com/a?b"},
      {"https://ann@example.com", "https://example.com/"},
      {"https://:pw@example.com/x", "https://example.com/x"},
      {"https://@Example.com/x", "https://@Example.com/x"},
      {"HTTPS://Example.com/%7e", "HTTPS://Example.com/%7e"},
      {"{{base}}/users", "{{base}}/users"},
      {"not a url", "not a url"},
  };
  for (const auto& c : cases) {
    api_core::http::message::Request request;
    request.url = c.url;
    strip_userinfo(request);
    EXPECT_EQ(request.url, c.stripped) << c.url;
  }
}

// What a backup writes for a URL: stripped, then given back the user name and the mask where the
// password was, which the restore and the send recognise.
TEST(KeptUserinfo, KeepsTheUserNameAndMasksOnlyThePassword) {
  struct Case {
    std::string url;
    std::optional<std::string> kept;
    std::string written;
  };
  const Case cases[] = {
      {"mqtt://ada:s3cret@127.0.0.1:1883", "ada:[redacted]", "mqtt://ada:[redacted]@127.0.0.1:1883"},
      {"mqtt://ada@127.0.0.1:1883", "ada", "mqtt://ada@127.0.0.1:1883"},
      {"https://:pw@example.com/x", "[redacted]", "https://[redacted]@example.com/x"},
      {"mqtt://us%40er:p%3Aw@broker", "us%40er:[redacted]", "mqtt://us%40er:[redacted]@broker"},
      // A mask from an earlier backup stays as it is, so a backup of a restore names it again.
      {"mqtt://[redacted]@broker", "[redacted]", "mqtt://[redacted]@broker"},
      {"mqtt://ada:[redacted]@broker", "ada:[redacted]", "mqtt://ada:[redacted]@broker"},
      {"https://example.com/", std::nullopt, "https://example.com/"},
      {"{{base}}/users", std::nullopt, "{{base}}/users"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    api_core::http::message::Request request;
    request.url = c.url;
    const auto kept = kept_userinfo(request);
    EXPECT_EQ(kept, c.kept);
    strip_userinfo(request);
    if (kept) put_userinfo(request, *kept);
    EXPECT_EQ(request.url, c.written);
    EXPECT_EQ(url_password_masked(request), c.kept && c.kept->find(kRedacted) != std::string::npos);
  }
}

TEST(StripProxy, RedactsTheUserInformationBeforeTheLastAtOfTheAuthority) {
  struct Case {
    std::string address, stripped;
  };
  const Case cases[] = {
      {"http://ann:secret@proxy:8080", "http://[redacted]@proxy:8080"},
      {"http://ann:p@ss@proxy:8080/x", "http://[redacted]@proxy:8080/x"},
      {"http://proxy:8080/a@b", "http://proxy:8080/a@b"},
      {"ann:pw@proxy:8080", "ann:pw@proxy:8080"},
      {"socks5://proxy", "socks5://proxy"},
  };
  for (const auto& c : cases) EXPECT_EQ(strip_proxy(c.address), c.stripped) << c.address;
}

TEST(StripHeaders, MasksCredentialHeadersAndDropsThoseThatCannotBeHeaders) {
  const auto stripped = strip_headers(headers({
      {"Authorization", "{{auth}}"},
      {"Cookie", "session=1"},
      {"X-Api-Key", "{{a\nb}}"},
      {"Accept", "text/plain"},
      {"Proxy-Authorization", ""},
  }));
  EXPECT_EQ(stripped, headers({
                          {"Authorization", "{{auth}}"},
                          {"Cookie", "[redacted]"},
                          {"Accept", "text/plain"},
                          {"Proxy-Authorization", ""},
                      }));
}

TEST(MaskAuth, MasksOnlyTheSecretFieldsOfEachScheme) {
  namespace auth = api_core::model::auth;
  struct Case {
    auth::AuthConfig in, out;
  };
  const Case cases[] = {
      {auth::Basic{"ann", "pw"}, auth::Basic{"ann", "[redacted]"}},
      {auth::Basic{"ann", ""}, auth::Basic{"ann", ""}},
      {auth::Bearer{"tok"}, auth::Bearer{"[redacted]"}},
      {auth::Bearer{"{{tok}}"}, auth::Bearer{"{{tok}}"}},
      {auth::ApiKey{"X-Key", "v", auth::ApiKeyPlacement::query},
       auth::ApiKey{"X-Key", "[redacted]", auth::ApiKeyPlacement::query}},
      {auth::Raw{"Token x"}, auth::Raw{"[redacted]"}},
      {auth::Digest{"ann", "pw"}, auth::Digest{"ann", "[redacted]"}},
      {auth::Ntlm{"ann", "pw", "dom", "ws"}, auth::Ntlm{"ann", "[redacted]", "dom", "ws"}},
      {auth::AwsSigV4{"AK", "SK", "ST", "eu", "s3"},
       auth::AwsSigV4{"AK", "[redacted]", "[redacted]", "eu", "s3"}},
      {auth::OAuth2{auth::Password{"https://t", "ann", "pw"}, "cid", "cs", "scope", "tok"},
       auth::OAuth2{auth::Password{"https://t", "ann", "[redacted]"}, "cid", "[redacted]",
                    "scope", "[redacted]"}},
      {auth::OAuth2{auth::Refresh{"https://t", "rt"}, "cid", "", "", ""},
       auth::OAuth2{auth::Refresh{"https://t", "[redacted]"}, "cid", "", "", ""}},
      {auth::OAuth2{auth::Code{"https://a", "https://t", "https://r"}, "cid", "cs", "", ""},
       auth::OAuth2{auth::Code{"https://a", "https://t", "https://r"}, "cid", "[redacted]", "", ""}},
      {auth::Inherit{}, auth::Inherit{}},
      {auth::None{}, auth::None{}},
  };
  for (const auto& c : cases) {
    auto a = c.in;
    mask_auth(a);
    EXPECT_EQ(a, c.out) << c.in.word();
  }
}

TEST(SecureRequest, MovesLiteralCredentialsIntoSecretsSharingEqualValues) {
  auto first = format_test::node("one", "https://a.example");
  first.request.headers = headers({{"Authorization", "Bearer one"},
                                   {"X-Api-Key", "k1"},
                                   {"Cookie", "{{cookie}}"},
                                   {"Api-Key", "   "},
                                   {"Accept", "*/*"}});
  auto second = format_test::node("two", "https://b.example");
  second.request.headers = headers({{"authorization", "Bearer one"}, {"AUTHORIZATION", "Bearer two"}});
  api_core::model::tree::Example example;
  example.request.headers = headers({{"Authorization", "Bearer three"}});
  example.response.headers = headers({{"Set-Cookie", "{{fine}}"}, {"Server", "x"}});
  second.examples.push_back(example);

  std::vector<api_format::curl::ImportedSecret> secrets;
  secure_request(first, secrets);
  secure_request(second, secrets);

  EXPECT_EQ(first.request.headers, headers({{"Authorization", "{{authorization}}"},
                                            {"X-Api-Key", "{{x_api_key}}"},
                                            {"Cookie", "{{cookie}}"},
                                            {"Api-Key", "   "},
                                            {"Accept", "*/*"}}));
  EXPECT_EQ(second.request.headers,
            headers({{"authorization", "{{authorization}}"}, {"AUTHORIZATION", "{{authorization_2}}"}}));
  EXPECT_EQ(second.examples[0].request.headers, headers({{"Authorization", "{{authorization_3}}"}}));
  EXPECT_EQ(second.examples[0].response.headers,
            headers({{"Set-Cookie", "[redacted]"}, {"Server", "x"}}));
  const std::vector<api_format::curl::ImportedSecret> expected = {
      {"authorization", "Bearer one", "Authorization"},
      {"x_api_key", "k1", "X-Api-Key"},
      {"authorization_2", "Bearer two", "AUTHORIZATION"},
      {"authorization_3", "Bearer three", "Authorization"},
  };
  EXPECT_EQ(secrets, expected);
}

TEST(SecureFolder, SecuresSubfoldersBeforeTheFolderOwnRequests) {
  auto top = format_test::folder("top");
  auto own = format_test::node("own", "https://a.example");
  own.request.headers = headers({{"Authorization", "own"}});
  top.requests.push_back(own);
  auto sub = format_test::folder("sub");
  auto inner = format_test::node("inner", "https://a.example");
  inner.request.headers = headers({{"Authorization", "inner"}});
  sub.requests.push_back(inner);
  top.folders.push_back(sub);

  std::vector<api_format::curl::ImportedSecret> secrets;
  secure_folder(top, secrets);
  ASSERT_EQ(secrets.size(), 2u);
  EXPECT_EQ(secrets[0].value, "inner");
  EXPECT_EQ(secrets[0].name, "authorization");
  EXPECT_EQ(secrets[1].value, "own");
  EXPECT_EQ(secrets[1].name, "authorization_2");
}

}  // namespace
