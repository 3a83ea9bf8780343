// Snippets: variable inlining, the request view, every quoting writer, and the shell targets as
// exact texts; the curl and wget snippets of hostile values are also run against a loopback
// server to show that they send exactly the request.

#include "api_format/snippet.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "api_core/text.hpp"
#include "builders.hpp"
#include "echo_server.hpp"

namespace QUENLADE_FILE_ID {

namespace snippet = api_format::snippet;
namespace body = api_core::http::body;
namespace msg = api_core::http::message;
using format_test::headers;
using snippet::Language;

// Text travels as plain bytes with no mark that it is text, so the view has to tell from the
// content whether a body can be written as a string.
body::Body text_body(std::string_view t) { return body::Bytes{std::vector<std::uint8_t>(t.begin(), t.end())}; }

// Method::from is used without a result to check, so tests can pass odd methods such as "M$(id)".
// The defaults give a request with no headers and an Empty body.
msg::Request request(std::string_view method, std::string url, api_core::http::headers::Headers h = {},
                     body::Body b = body::Empty{}) {
  msg::Request r;
  r.method = api_core::http::method::Method::from(method);
  r.url = std::move(url);
  r.headers = std::move(h);
  r.body = std::move(b);
  return r;
}

// An Inline maps names to values and replaces only the references it holds; with no values the
// text comes back unchanged.
TEST(SnippetInline, ReplacesHeldReferencesOnly) {
  snippet::Inline none;
  EXPECT_EQ(none.apply("x{{a}}y"), "x{{a}}y");
  snippet::Inline one;
  one.set("a", "1");
  one.set("c", "{{b}}");
  struct Case {
    std::string text, expected;
  };
  // Replacement is a single pass over exact names. "{{c}}" becomes "{{b}}" and is not looked at
  // again; "{{ a }}" with blanks is no match; in "{{{a}}}" the inner pair is the reference, which
  // leaves "{1}".
  const Case cases[] = {
      {"x{{a}}y{{b}}", "x1y{{b}}"}, {"{{ a }}", "{{ a }}"}, {"{{c}}", "{{b}}"}, {"{{a}}{{a}}", "11"},
      {"{{{a}}}", "{1}"},       {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(one.apply(c.text), c.expected) << c.text;

  namespace value = api_core::vars::value;
  // Only plain text variables are taken over. The secret and the reference stay as placeholders,
  // so the secret's value "k" does not end up in a snippet that people copy around.
  const auto from = snippet::Inline::from_variables(
      {{"t", value::Text{"v"}}, {"s", value::Secret{"k"}}, {"r", value::Reference{value::SecretReference{}}}});
  EXPECT_EQ(from.apply("{{t}}{{s}}{{r}}"), "v{{s}}{{r}}");
}

TEST(SnippetView, BuildsTheInlinedViewOfEachBodyKind) {
  snippet::Inline values;
  values.set("h", "host");
  // The header name is in upper case on purpose: the multipart Content-Type must be recognised
  // whatever its case. It is left out of the view because the sending tool has to write its own
  // boundary.
  auto multipart = request("post", "https://{{h}}/u", headers({{"CONTENT-TYPE", "multipart/form-data"}, {"X", "{{h}}"}}),
                           body::Multipart{{{"{{h}}", body::Text{"{{h}}"}},
                                            {"f", body::File{"/tmp/{{h}}"}},
                                            {"u", body::Upload{"{{h}}.bin", {1, 2}}}}});
  auto view = snippet::View::of(multipart, values);
  EXPECT_EQ(view.method, "POST");
  EXPECT_EQ(view.url, "https://host/u");
  EXPECT_EQ(view.headers, (std::vector<std::pair<std::string, std::string>>{{"X", "host"}}));
  // Each part is its name, whether it is a file, and its text or path. A file's path is inlined,
  // but an upload's file name is kept as written, so "{{h}}.bin" stays. The upload's two bytes do
  // not show up here.
  EXPECT_EQ(view.parts, (std::vector<snippet::ViewPart>{{"host", false, "host"}, {"f", true, "/tmp/host"}, {"u", true, "{{h}}.bin"}}));
  EXPECT_FALSE(view.body || view.file);

  // An empty byte body counts as no body, while a Content-Type that is not multipart stays. The
  // header byte FF is not valid UTF-8, so it turns into the replacement character, EF BF BD.
  view = snippet::View::of(request("gét", "u", headers({{"Content-Type", "text/plain"}, {"B", "\xff"}}), text_body("")), values);
  // Only ASCII letters are raised, so the é stays in lower case.
  EXPECT_EQ(view.method, "GéT");
  EXPECT_EQ(view.headers, (std::vector<std::pair<std::string, std::string>>{{"Content-Type", "text/plain"}, {"B", "\xEF\xBF\xBD"}}));
  EXPECT_FALSE(view.body.has_value());

  // A file body is carried as its inlined path and not read, so body stays unset.
  view = snippet::View::of(request("PUT", "u", {}, body::File{"{{h}}.txt"}), values);
  EXPECT_EQ(view.file, "host.txt");
  EXPECT_FALSE(view.body.has_value());
  // The view takes the bytes held in memory, "ab"; the path does not exist and is not needed.
  view = snippet::View::of(request("PUT", "u", {}, body::Spool{"/nowhere", 100, {'a', 'b'}}), values);
  EXPECT_EQ(view.body, "ab");
}

TEST(SnippetQuoting, EveryWriterQuotesForItsLanguage) {
  using Writer = std::string (*)(std::string_view);
  struct Case {
    // The writers share one signature, so a plain function pointer can select the one under test.
    Writer writer;
    std::string text, expected;
  };
  const Case cases[] = {
      {snippet::quote_shell, "it's", "'it'\\''s'"},
      {snippet::quote_shell, "", "''"},
      {snippet::quote_shell, "$x `y` \\", "'$x `y` \\'"},
      {snippet::quote_powershell, "it's", "'it''s'"},
      {snippet::quote_powershell, "a\u2019b\u2018c\u201Ad\u201Be\u201Cf", "'a\u2019\u2019b\u2018\u2018c\u201A\u201Ad\u201B\u201Be\u201Cf'"},
      {snippet::quote_json, "a\"\\\b\t\n\f\r\x01\x1f\x7f\xC3\xA9", "\"a\\\"\\\\\\b\\t\\n\\f\\r\\u0001\\u001f\x7f\xC3\xA9\""},
      {snippet::quote_ruby, "#{x}", "\"\\#{x}\""},
      {snippet::quote_php, "\\'", "'\\\\\\''"},
      {snippet::quote_php, "$x\n", "'$x\n'"},
      {snippet::quote_java, "\xC3\xA9", "\"\\u00e9\""},
      {snippet::quote_java, "\xF0\x9F\x98\x80", "\"\\ud83d\\ude00\""},
      {snippet::quote_swift, "\x7f\xC2\x85\xC3\xA9\t\"\\\x01", "\"\\u{7f}\\u{85}\xC3\xA9\\t\\\"\\\\\\u{1}\""},
  };
  // Ruby needs the # escaped or it would interpolate. PHP's single quotes need only the backslash
  // and the quote escaped. Java output is ASCII in UTF-16 units, so U+1F600 becomes the pair d83d
  // and de00. Swift escapes control characters, U+0085 among them, and keeps é.
  for (const auto& c : cases) EXPECT_EQ(c.writer(c.text), c.expected) << c.text;
}

// Texts are compared whole, down to the line continuations and the final newline, so a change in
// layout shows here as well as a change in meaning.
TEST(SnippetShell, WritesEachShellTargetExactly) {
  const auto get = request("get", "https://x/a?b=1");
  // The reference in the URL stays as it is, since generate gets no values here. The quote in the
  // header and those in the body exercise the quoting of each target.
  const auto post = request("post", "https://x/{{p}}", headers({{"Accept", "*/*"}, {"X-Q", "it's"}}), text_body("{\"a\":1}"));
  const auto file = request("PUT", "https://x/f", {}, body::File{"/tmp/b b.bin"});
  // No expected text below has this Content-Type: each tool must announce the boundary that it
  // picks itself.
  const auto form = request("POST", "https://x/m", headers({{"content-type", "multipart/form-data"}}),
                            body::Multipart{{{"t", body::Text{"v"}}, {"f", body::File{"/tmp/a.png"}}}});
  // A method is user text like the rest. Unquoted, $(id) would be run by the shell, so a method
  // with such characters is quoted while plain ones such as GET stay bare.
  const auto odd = request("M$(id)", "https://x/");
  struct Case {
    // Points at the locals above, which live to the end of the test.
    const msg::Request* request;
    Language language;
    std::string expected;
  };
  // For curl, --data-raw and --form-string are chosen over --data and --form because the latter
  // read a leading @ as a file name; the file rows use exactly that. The wget and PowerShell texts
  // for the form hold the request without its parts. With wget the URL comes last, after the
  // options.
  const Case cases[] = {
      {&get, Language::curl, "curl --request GET 'https://x/a?b=1'\n"},
      {&post, Language::curl,
       "curl --request POST 'https://x/{{p}}' \\\n  --header 'Accept: */*' \\\n  --header 'X-Q: it'\\''s' \\\n"
       "  --data-raw '{\"a\":1}'\n"},
      {&file, Language::curl, "curl --request PUT 'https://x/f' \\\n  --data-binary '@/tmp/b b.bin'\n"},
      {&form, Language::curl, "curl --request POST 'https://x/m' \\\n  --form-string 't=v' \\\n  --form 'f=@/tmp/a.png'\n"},
      {&odd, Language::curl, "curl --request 'M$(ID)' 'https://x/'\n"},
      {&get, Language::httpie, "http GET 'https://x/a?b=1'\n"},
      {&post, Language::httpie, "http POST 'https://x/{{p}}' \\\n  'Accept:*/*' \\\n  'X-Q:it'\\''s' \\\n  --raw '{\"a\":1}'\n"},
      {&file, Language::httpie, "http PUT 'https://x/f' \\\n  '@/tmp/b b.bin'\n"},
      {&form, Language::httpie, "http --multipart POST 'https://x/m' \\\n  't=v' \\\n  'f@/tmp/a.png'\n"},
      {&odd, Language::httpie, "http 'M$(ID)' 'https://x/'\n"},
      {&get, Language::wget, "wget --quiet --output-document=- --method=GET \\\n  'https://x/a?b=1'\n"},
      {&post, Language::wget,
       "wget --quiet --output-document=- --method=POST \\\n  --header='Accept: */*' \\\n  --header='X-Q: it'\\''s' \\\n"
       "  --body-data='{\"a\":1}' \\\n  'https://x/{{p}}'\n"},
      {&file, Language::wget, "wget --quiet --output-document=- --method=PUT \\\n  --body-file='/tmp/b b.bin' \\\n  'https://x/f'\n"},
      {&form, Language::wget, "wget --quiet --output-document=- --method=POST \\\n  'https://x/m'\n"},
      {&odd, Language::wget, "wget --quiet --output-document=- --method='M$(ID)' \\\n  'https://x/'\n"},
      {&get, Language::powershell,
       "$headers = @{\n}\n$response = Invoke-WebRequest -Uri 'https://x/a?b=1' -Method 'GET' -Headers $headers\n"
       "$response.StatusCode\n$response.Content\n"},
      {&post, Language::powershell,
       "$headers = @{\n    'Accept' = '*/*'\n    'X-Q' = 'it''s'\n}\n"
       "$response = Invoke-WebRequest -Uri 'https://x/{{p}}' -Method 'POST' -Headers $headers -Body '{\"a\":1}'\n"
       "$response.StatusCode\n$response.Content\n"},
      {&file, Language::powershell,
       "$headers = @{\n}\n$response = Invoke-WebRequest -Uri 'https://x/f' -Method 'PUT' -Headers $headers -InFile '/tmp/b b.bin'\n"
       "$response.StatusCode\n$response.Content\n"},
      {&form, Language::powershell,
       "$headers = @{\n}\n$response = Invoke-WebRequest -Uri 'https://x/m' -Method 'POST' -Headers $headers\n"
       "$response.StatusCode\n$response.Content\n"},
  };
  for (const auto& c : cases) {
    const auto text = snippet::generate(c.language, *c.request, {});
    // The message gives the language's number and the URL, which together point to the failing
    // row.
    EXPECT_EQ(text, c.expected) << static_cast<int>(c.language) << " " << c.request->url;
  }
  // Fourteen is the sum of the exact-text tests: four shell targets here, five script targets and
  // five compiled ones. A new language changes this number and needs rows of its own.
  EXPECT_EQ(snippet::targets().size(), 14u);
  EXPECT_EQ(snippet::language_of("powershell"), Language::powershell);
  // Keys are matched by exact case, so "Curl" is unknown.
  EXPECT_EQ(snippet::language_of("Curl"), std::nullopt);
}

TEST(SnippetScript, WritesEachScriptTargetExactly) {
  const auto get = request("get", "https://x/a");
  // The header value mixes both kinds of quote, a Ruby interpolation and a final backslash, which
  // would escape the closing quote if it were left single.
  const auto post = request("post", "https://x/#{p}", headers({{"X-Q", "it's \"q\" #{x} \\"}}), text_body("{\"a\":1}"));
  const auto form = request("POST", "https://x/m", headers({{"Content-Type", "multipart/form-data"}}),
                            body::Multipart{{{"t", body::Text{"v"}}, {"f", body::File{"/tmp/a.png"}}}});
  const auto file = request("PUT", "https://x/f", {}, body::File{"/tmp/b.bin"});
  struct Case {
    const msg::Request* request;
    Language language;
    std::string expected;
  };
  // Details that carry meaning: Python encodes the body as UTF-8 itself, and (None, "v") makes
  // requests send a form field without a file name. The axios transformResponse returns its input,
  // so JSON replies print as received. Ruby's first flag says whether the request has a body,
  // hence true for POST and false for GET. Ruby also escapes the # in the URL; the other targets
  // leave it.
  const Case cases[] = {
      {&get, Language::python,
       "import requests\n\nresponse = requests.request(\n    \"GET\",\n    \"https://x/a\",\n    headers={\n    },\n)\n"
       "print(response.status_code)\nprint(response.text)\n"},
      {&post, Language::python,
       "import requests\n\nresponse = requests.request(\n    \"POST\",\n    \"https://x/#{p}\",\n    headers={\n"
       "        \"X-Q\": \"it's \\\"q\\\" #{x} \\\\\",\n    },\n    data=\"{\\\"a\\\":1}\".encode(\"utf-8\"),\n)\n"
       "print(response.status_code)\nprint(response.text)\n"},
      {&form, Language::python,
       "import requests\n\nresponse = requests.request(\n    \"POST\",\n    \"https://x/m\",\n    headers={\n    },\n"
       "    files=[\n        (\"t\", (None, \"v\")),\n        (\"f\", open(\"/tmp/a.png\", \"rb\")),\n    ],\n)\n"
       "print(response.status_code)\nprint(response.text)\n"},
      {&file, Language::python,
       "import requests\n\nresponse = requests.request(\n    \"PUT\",\n    \"https://x/f\",\n    headers={\n    },\n"
       "    data=open(\"/tmp/b.bin\", \"rb\"),\n)\nprint(response.status_code)\nprint(response.text)\n"},
      {&post, Language::fetch,
       "const response = await fetch(\"https://x/#{p}\", {\n  method: \"POST\",\n  headers: {\n"
       "    \"X-Q\": \"it's \\\"q\\\" #{x} \\\\\",\n  },\n  body: \"{\\\"a\\\":1}\",\n});\n"
       "console.log(response.status);\nconsole.log(await response.text());\n"},
      {&form, Language::fetch,
       "const response = await fetch(\"https://x/m\", {\n  method: \"POST\",\n  headers: {\n  },\n});\n"
       "console.log(response.status);\nconsole.log(await response.text());\n"},
      {&post, Language::axios,
       "const axios = require(\"axios\");\n\naxios({\n  method: \"POST\",\n  url: \"https://x/#{p}\",\n  headers: {\n"
       "    \"X-Q\": \"it's \\\"q\\\" #{x} \\\\\",\n  },\n  data: \"{\\\"a\\\":1}\",\n  transformResponse: (data) => data,\n"
       "}).then((response) => {\n  console.log(response.status);\n  console.log(response.data);\n});\n"},
      {&post, Language::ruby,
       "require \"net/http\"\nrequire \"uri\"\n\nuri = URI(\"https://x/\\#{p}\")\n"
       "request = Net::HTTPGenericRequest.new(\"POST\", true, true, uri.request_uri)\n"
       "request[\"X-Q\"] = \"it's \\\"q\\\" \\#{x} \\\\\"\nrequest.body = \"{\\\"a\\\":1}\"\n"
       "response = Net::HTTP.start(uri.hostname, uri.port, use_ssl: uri.scheme == \"https\") { |http| http.request(request) }\n"
       "puts response.code\nputs response.body\n"},
      {&get, Language::ruby,
       "require \"net/http\"\nrequire \"uri\"\n\nuri = URI(\"https://x/a\")\n"
       "request = Net::HTTPGenericRequest.new(\"GET\", false, true, uri.request_uri)\n"
       "response = Net::HTTP.start(uri.hostname, uri.port, use_ssl: uri.scheme == \"https\") { |http| http.request(request) }\n"
       "puts response.code\nputs response.body\n"},
      {&post, Language::php,
       "<?php\n$curl = curl_init();\ncurl_setopt_array($curl, [\n    CURLOPT_URL => 'https://x/#{p}',\n"
       "    CURLOPT_CUSTOMREQUEST => 'POST',\n    CURLOPT_HTTPHEADER => [\n        'X-Q: it\\'s \"q\" #{x} \\\\',\n    ],\n"
       "    CURLOPT_POSTFIELDS => '{\"a\":1}',\n    CURLOPT_RETURNTRANSFER => true,\n]);\n$body = curl_exec($curl);\n"
       "echo curl_getinfo($curl, CURLINFO_RESPONSE_CODE), \"\\n\", $body, \"\\n\";\ncurl_close($curl);\n"},
  };
  for (const auto& c : cases) {
    const auto text = snippet::generate(c.language, *c.request, {});
    EXPECT_EQ(text, c.expected) << static_cast<int>(c.language) << " " << c.request->url;
  }
}

TEST(SnippetCompiled, WritesEachCompiledTargetExactly) {
  // Each header probes a rule. Go's client ignores a Host entry in the header map, so it is set on
  // request.Host. Java's client refuses Host, so the line is missing there. "Content" only
  // resembles a content header and must stay with the ordinary ones in C#.
  const auto get = request("get", "https://x/a", headers({{"HOST", "h"}, {"Accept", "\xC3\xA9"}, {"Content", "c"}}));
  const auto post = request("post", "https://x/b",
                            headers({{"Content-Type", "text/plain"}, {"Connection", "close"}, {"X", "a\x7f\"\\"}}),
                            text_body("b\xF0\x9F\x98\x80"));
  struct Case {
    const msg::Request* request;
    Language language;
    std::string expected;
  };
  // The heads and tails are the parts of a program that do not depend on the request, kept apart
  // so that each row shows what the request contributes.
  const std::string go_tail =
      "\tresponse, err := http.DefaultClient.Do(request)\n\tif err != nil {\n\t\tpanic(err)\n\t}\n"
      "\tdefer response.Body.Close()\n\tdata, _ := io.ReadAll(response.Body)\n"
      "\tfmt.Println(response.StatusCode)\n\tfmt.Println(string(data))\n}\n";
  const std::string java_head =
      "import java.net.URI;\nimport java.net.http.HttpClient;\nimport java.net.http.HttpRequest;\n"
      "import java.net.http.HttpResponse;\n\npublic class Main {\n    public static void main(String[] args) throws Exception {\n"
      "        HttpRequest request = HttpRequest.newBuilder()\n";
  const std::string java_tail =
      "            .build();\n        HttpResponse<String> response = HttpClient.newHttpClient().send(request, "
      "HttpResponse.BodyHandlers.ofString());\n        System.out.println(response.statusCode());\n"
      "        System.out.println(response.body());\n    }\n}\n";
  const std::string csharp_tail =
      "var response = await client.SendAsync(request);\nConsole.WriteLine((int)response.StatusCode);\n"
      "Console.WriteLine(await response.Content.ReadAsStringAsync());\n";
  const std::string rust_head =
      "// Cargo.toml: reqwest = { version = \"0.12\", features = [\"blocking\"] }\n"
      "fn main() -> Result<(), Box<dyn std::error::Error>> {\n    let response = reqwest::blocking::Client::new()\n";
  const std::string rust_tail =
      "        .send()?;\n    println!(\"{}\", response.status().as_u16());\n    println!(\"{}\", response.text()?);\n"
      "    Ok(())\n}\n";
  const std::string swift_head = "import Foundation\n#if canImport(FoundationNetworking)\nimport FoundationNetworking\n#endif\n\n";
  const std::string swift_tail =
      "\nlet done = DispatchSemaphore(value: 0)\nURLSession.shared.dataTask(with: request) { data, response, error in\n"
      "    if let response = response as? HTTPURLResponse { print(response.statusCode) }\n"
      "    if let data = data { print(String(decoding: data, as: UTF8.self)) }\n    if let error = error { print(error) }\n"
      "    done.signal()\n}.resume()\ndone.wait()\n";
  // Go imports strings only when there is a body to read, because an unused import does not
  // compile. In C#, Content-Type belongs to the content's headers; they are cleared first because
  // StringContent sets a default type that would otherwise be sent beside the request's own.
  const Case cases[] = {
      {&get, Language::go,
       "package main\n\nimport (\n\t\"fmt\"\n\t\"io\"\n\t\"net/http\"\n)\n\nfunc main() {\n"
       "\trequest, err := http.NewRequest(\"GET\", \"https://x/a\", nil)\n\tif err != nil {\n\t\tpanic(err)\n\t}\n"
       "\trequest.Host = \"h\"\n\trequest.Header.Add(\"Accept\", \"\xC3\xA9\")\n\trequest.Header.Add(\"Content\", \"c\")\n" + go_tail},
      {&post, Language::go,
       "package main\n\nimport (\n\t\"fmt\"\n\t\"io\"\n\t\"net/http\"\n\t\"strings\"\n)\n\nfunc main() {\n"
       "\trequest, err := http.NewRequest(\"POST\", \"https://x/b\", strings.NewReader(\"b\xF0\x9F\x98\x80\"))\n"
       "\tif err != nil {\n\t\tpanic(err)\n\t}\n\trequest.Header.Add(\"Content-Type\", \"text/plain\")\n"
       "\trequest.Header.Add(\"Connection\", \"close\")\n\trequest.Header.Add(\"X\", \"a\x7f\\\"\\\\\")\n" + go_tail},
      {&get, Language::java,
       java_head + "            .uri(URI.create(\"https://x/a\"))\n            .header(\"Accept\", \"\\u00e9\")\n"
                   "            .header(\"Content\", \"c\")\n            .method(\"GET\", HttpRequest.BodyPublishers.noBody())\n" + java_tail},
      {&post, Language::java,
       java_head + "            .uri(URI.create(\"https://x/b\"))\n            .header(\"Content-Type\", \"text/plain\")\n"
                   "            .header(\"X\", \"a\x7f\\\"\\\\\")\n"
                   "            .method(\"POST\", HttpRequest.BodyPublishers.ofString(\"b\\ud83d\\ude00\"))\n" + java_tail},
      {&get, Language::csharp,
       "using var client = new HttpClient();\nvar request = new HttpRequestMessage(new HttpMethod(\"GET\"), \"https://x/a\");\n"
       "request.Headers.TryAddWithoutValidation(\"HOST\", \"h\");\nrequest.Headers.TryAddWithoutValidation(\"Accept\", \"\xC3\xA9\");\n"
       "request.Headers.TryAddWithoutValidation(\"Content\", \"c\");\n" + csharp_tail},
      {&post, Language::csharp,
       "using var client = new HttpClient();\nvar request = new HttpRequestMessage(new HttpMethod(\"POST\"), \"https://x/b\");\n"
       "request.Headers.TryAddWithoutValidation(\"Connection\", \"close\");\n"
       "request.Headers.TryAddWithoutValidation(\"X\", \"a\x7f\\\"\\\\\");\n"
       "request.Content = new StringContent(\"b\xF0\x9F\x98\x80\");\nrequest.Content.Headers.Clear();\n"
       "request.Content.Headers.TryAddWithoutValidation(\"Content-Type\", \"text/plain\");\n" + csharp_tail},
      {&post, Language::rust,
       rust_head + "        .request(reqwest::Method::from_bytes(\"POST\".as_bytes())?, \"https://x/b\")\n"
                   "        .header(\"Content-Type\", \"text/plain\")\n        .header(\"Connection\", \"close\")\n"
                   "        .header(\"X\", \"a\\u{7f}\\\"\\\\\")\n        .body(\"b\xF0\x9F\x98\x80\")\n" + rust_tail},
      {&get, Language::swift,
       swift_head + "var request = URLRequest(url: URL(string: \"https://x/a\")!)\nrequest.httpMethod = \"GET\"\n"
                    "request.addValue(\"h\", forHTTPHeaderField: \"HOST\")\n"
                    "request.addValue(\"\xC3\xA9\", forHTTPHeaderField: \"Accept\")\n"
                    "request.addValue(\"c\", forHTTPHeaderField: \"Content\")\n" + swift_tail},
      {&post, Language::swift,
       swift_head + "var request = URLRequest(url: URL(string: \"https://x/b\")!)\nrequest.httpMethod = \"POST\"\n"
                    "request.addValue(\"text/plain\", forHTTPHeaderField: \"Content-Type\")\n"
                    "request.addValue(\"close\", forHTTPHeaderField: \"Connection\")\n"
                    "request.addValue(\"a\\u{7f}\\\"\\\\\", forHTTPHeaderField: \"X\")\n"
                    "request.httpBody = \"b\xF0\x9F\x98\x80\".data(using: .utf8)\n" + swift_tail},
  };
  for (const auto& c : cases)
    EXPECT_EQ(snippet::generate(c.language, *c.request, {}), c.expected) << static_cast<int>(c.language) << " " << c.request->url;
}

TEST(SnippetGrpcurl, WritesTheCommandAndItsNotes) {
  using Grpc = api_core::protocol::ProtocolRequest::Grpc;
  // Builds a gRPC request with a fixed service and method, then lets the row change it, so each
  // row states only what differs from the plain call.
  auto grpc = [](auto change) {
    Grpc g;
    g.service = "pkg.Svc";
    g.method = "Get";
    change(g);
    return api_core::protocol::ProtocolRequest{g};
  };
  snippet::Inline values;
  // Lets the rows show where references are inlined: "{{dir}}" becomes "protos", while "{{host}}"
  // has no value and stays.
  values.set("dir", "protos");
  struct Case {
    std::string url;
    api_core::protocol::ProtocolRequest protocol;
    std::string text;
    std::vector<std::string> notes;
  };
  const std::string path_note = "grpcurl dials the host and port alone, so the command leaves out the url's path and query.";
  // The scheme, in any case, decides the port and -plaintext: https gives 443, http gives 80 with
  // -plaintext. A lone "/" is no path worth a note, and a blank message adds no -d. "{{host}}"
  // gets no port, since its value is not known here. Deadlines turn from milliseconds into
  // seconds: 250 becomes 0.25 and 30000 becomes 30. Colons inside the brackets of "[::1]" are not
  // taken for a port.
  const Case cases[] = {
      {"https://api.test", grpc([](Grpc&) {}), "grpcurl \\\n  'api.test:443' \\\n  'pkg.Svc/Get'\n", {}},
      {"HTTP://api.test/", grpc([](Grpc& g) { g.message = "  "; }),
       "grpcurl \\\n  -plaintext \\\n  'api.test:80' \\\n  'pkg.Svc/Get'\n", {}},
      {"http://{{host}}/x?y", grpc([](Grpc& g) { g.deadline_ms = 250; }),
       "grpcurl \\\n  -plaintext \\\n  -max-time 0.25 \\\n  '{{host}}' \\\n  'pkg.Svc/Get'\n", {path_note}},
      {"https://[::1]:50051", grpc([](Grpc& g) { g.deadline_ms = 30000; g.web = true; g.compression = api_core::protocol::GrpcCompression::gzip; }),
       "grpcurl \\\n  -max-time 30 \\\n  '[::1]:50051' \\\n  'pkg.Svc/Get'\n",
       {"grpcurl speaks gRPC over HTTP/2, so the command does not reach a gRPC-Web endpoint.",
        "grpcurl cannot ask for gzip, so the command's replies come uncompressed."}},
      {"https://[::1]", grpc([](Grpc& g) {
         // The given include paths come first and "." is added after them; the last row, without
         // include paths, gets no -import-path at all. The order of the files is kept.
         g.proto_files = {"{{dir}}/a.proto", "{{dir}}/b.proto", "c.proto"};
         g.include_paths = {"inc", "protos"};
         g.metadata = {{"x-id", "{{dir}}"}};
         // Holds a single quote inside JSON, so the -d argument must go through the shell quoting.
         g.message = "{\"it\": \"it's\"}";
       }),
       "grpcurl \\\n  -import-path 'inc' \\\n  -import-path 'protos' \\\n  -import-path '.' \\\n  -proto 'protos/a.proto' \\\n"
       "  -proto 'protos/b.proto' \\\n  -proto 'c.proto' \\\n  -H 'x-id: protos' \\\n  -d '{\"it\": \"it'\\''s\"}' \\\n"
       "  '[::1]:443' \\\n  'pkg.Svc/Get'\n",
       {}},
      {"grpc.test:9000", grpc([](Grpc& g) {
         // A descriptor set takes precedence: only.proto does not appear in the command. The set
         // lives in the request and not on disk, so a note asks for it to be saved under the
         // inlined name, protos.pb. Without a scheme the given port is used and -plaintext is not
         // added.
         g.proto_files = {"only.proto"};
         g.descriptor_set = api_core::protocol::GrpcDescriptorSet{"{{dir}}.pb", "AA=="};
       }),
       "grpcurl \\\n  -protoset 'protos.pb' \\\n  'grpc.test:9000' \\\n  'pkg.Svc/Get'\n",
       {"The request keeps its descriptor set inside it; save the file as protos.pb where the command runs."}},
      {"https://h", grpc([](Grpc& g) { g.proto_files = {"only.proto"}; }),
       "grpcurl \\\n  -proto 'only.proto' \\\n  'h:443' \\\n  'pkg.Svc/Get'\n", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const auto command = snippet::grpcurl(request("POST", c.url), c.protocol, values);
    // Stops here if nothing came back, since the next lines read through the optional.
    ASSERT_TRUE(command.has_value());
    EXPECT_EQ(command->text, c.text);
    EXPECT_EQ(command->notes, c.notes);
  }
  // Any other protocol gives no command rather than a wrong one; here it is GraphQL.
  EXPECT_FALSE(snippet::grpcurl(request("GET", "u"), api_core::protocol::ProtocolRequest{api_core::protocol::ProtocolRequest::GraphQl{}}, values));
}

// A GraphQL request becomes an ordinary HTTP request first, which lets every snippet target write
// it without knowing about GraphQL.
TEST(SnippetGraphql, TurnsTheDocumentIntoAJsonPost) {
  using GraphQl = api_core::protocol::ProtocolRequest::GraphQl;
  GraphQl g;
  g.query = "query Q { a(x: \"1\") }";
  g.operation_name = "Q";
  // The outer blanks are trimmed, but the rest goes into the body as written: the result holds
  // {"x": 1} with its inner blank, so the JSON is not parsed and printed again.
  g.variables = "  {\"x\": 1}  ";
  auto post = snippet::graphql_request(request("GET", "https://g/graphql"), api_core::protocol::ProtocolRequest{g});
  ASSERT_TRUE(post.has_value());
  // POST replaces the method of the request passed in, which was GET.
  EXPECT_EQ(post->method.as_str(), "POST");
  EXPECT_EQ(post->body, text_body("{\"query\":\"query Q { a(x: \\\"1\\\") }\",\"operationName\":\"Q\",\"variables\":{\"x\": 1}}"));
  EXPECT_EQ(post->headers, headers({{"content-type", "application/json"},
                                    {"accept", "application/graphql-response+json, application/json"}}));
  // An empty operation name and blank variables drop their keys from the JSON altogether instead
  // of sending empty values.
  g.operation_name = "";
  g.variables = " ";
  post = snippet::graphql_request(request("GET", "u", headers({{"Accept", "x/y"}})), api_core::protocol::ProtocolRequest{g});
  ASSERT_TRUE(post.has_value());
  EXPECT_EQ(post->body, text_body("{\"query\":\"query Q { a(x: \\\"1\\\") }\"}"));
  // The request's own Accept is found in any case and kept, so no second one is added; the missing
  // content-type goes after the existing headers.
  EXPECT_EQ(post->headers, headers({{"Accept", "x/y"}, {"content-type", "application/json"}}));
  EXPECT_FALSE(snippet::graphql_request(request("GET", "u"), api_core::protocol::ProtocolRequest{api_core::protocol::ProtocolRequest::Grpc{}}));
}

TEST(SnippetOracle, HostileValuesReachTheServerUnchanged) {
  // A missing tool skips the test, as that says nothing about the snippets.
  if (std::system("command -v bash >/dev/null && command -v curl >/dev/null && command -v wget >/dev/null && "
                  "command -v python3 >/dev/null") != 0)
    GTEST_SKIP() << "bash, curl, wget or python3 is not installed";
  format_test::EchoServer server("snippet-echo");
  // An empty port means that there is no server to talk to, so going on would only give misleading
  // failures.
  ASSERT_FALSE(server.port().empty());
  const std::string port = server.port();
  const auto dir = server.dir();
  // Packs what the shells and languages treat specially into one value: quotes, expansions,
  // backticks, interpolation and a backslash, along with DEL and characters of three and four
  // UTF-8 bytes.
  const std::string hostile = "it's $HOME `id` $(id) #{x} \xE2\x80\x99 \x7f \xF0\x9F\x98\x80 \\ \"q\"";
  // The script libraries refuse header values beyond Latin-1 (and fetch refuses DEL), so their
  // headers carry the ASCII part only.
  const std::string ascii = "it's $HOME `id` $(id) #{x} \\ \"q\"";
  // The run command is executed in the server's directory, where the snippet is written as
  // snippet.sh whatever its language.
  struct Case {
    Language language;
    std::string method;
    bool graphql = false;
    std::string header;
    std::string run;
    std::string query;
  };
  // Node, Java and the requests module are optional: a missing one removes its rows and leaves the
  // others running.
  const bool node = std::system("command -v node >/dev/null") == 0;
  const bool requests = std::system("python3 -c 'import requests' >/dev/null 2>&1") == 0;
  // The second row shows that a method with shell characters reaches the server as text and is not
  // run.
  std::vector<Case> cases = {{Language::curl, "POST", false, hostile, "bash snippet.sh", "a=$x&b='`"},
                             {Language::curl, "M$(ID)", false, hostile, "bash snippet.sh", "a=$x&b='`"},
                             {Language::wget, "PUT", false, hostile, "bash snippet.sh", "a=$x&b='"},
                             {Language::curl, "GET", true, hostile, "bash snippet.sh", "a=$x"},
                             {Language::wget, "GET", true, hostile, "bash snippet.sh", "a=$x"}};
  if (requests) {
    // DEL is within Latin-1, so Python can still carry it in a header, though not the wider
    // characters.
    cases.push_back({Language::python, "PATCH", false, ascii + "\x7f", "python3 snippet.sh", "a=$x&b='"});
    cases.push_back({Language::python, "GET", true, ascii, "python3 snippet.sh", "a=$x"});
  }
  if (node) {
    // This query uses ~ where others have a quote: fetch's URL parser would send the quote as %27,
    // and the check of the request line would fail. The copy to .mjs makes Node treat the file as
    // a module, which the top-level await needs.
    cases.push_back({Language::fetch, "POST", false, ascii, "cp snippet.sh snippet.mjs && node snippet.mjs", "a=$x&b=~"});
    cases.push_back({Language::fetch, "GET", true, ascii, "cp snippet.sh snippet.mjs && node snippet.mjs", "a=$x"});
  }
  // Java can compile and run a single source file directly, so no build step is needed.
  if (std::system("command -v java >/dev/null") == 0)
    cases.push_back({Language::java, "PATCH", false, ascii, "cp snippet.sh Main.java && java Main.java", "a=$x&b='"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.run + " " + c.method);
    // The request has its own Content-Type, which graphql_request keeps. That is why the
    // text/plain check below holds for the GraphQL rows as well.
    auto r = request(c.method, "http://127.0.0.1:" + port + "/p?" + c.query,
                     headers({{"Content-Type", "text/plain"}, {"X-Hostile", c.header}}), text_body(hostile));
    if (c.graphql) {
      api_core::protocol::ProtocolRequest::GraphQl g;
      g.query = hostile;
      r = *snippet::graphql_request(r, api_core::protocol::ProtocolRequest{g});
    }
    // A GraphQL row sends the value inside JSON, so the expected body is the quoted form there and
    // the plain value elsewhere.
    const std::string sent_body = c.graphql ? "{\"query\":" + snippet::quote_json(hostile) + "}" : hostile;
    const auto text = snippet::generate(c.language, r, {});
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before the command below reads it.
    std::ofstream(dir / "snippet.sh") << text;
    EXPECT_EQ(std::system(fmt::format("cd '{}' && {} >/dev/null 2>&1", dir.string(), c.run).c_str()), 0) << text;
    // Each round sends one request and takes one, so the answers stay in step with the rows.
    const std::string raw = server.next_request();
    // Read from r and not from c.method, because for a GraphQL row the method has become POST.
    const std::string method(r.method.as_str());
    EXPECT_TRUE(raw.starts_with(method + " /p?" + c.query + " HTTP/1.1\r\n")) << raw;
    // Clients may change the case of header names, so both sides are lowered. Only ASCII letters
    // are touched, which leaves the other bytes of the value to be compared exactly.
    const auto lower = api_core::text::ascii_lower(raw);
    EXPECT_NE(lower.find(api_core::text::ascii_lower("\r\nX-Hostile: " + c.header + "\r\n")), std::string::npos) << raw;
    EXPECT_NE(lower.find("\r\ncontent-type: text/plain\r\n"), std::string::npos) << raw;
    // The body must follow the blank line directly and end the request, so an extra newline added
    // by a tool would show.
    EXPECT_TRUE(raw.ends_with("\r\n\r\n" + sent_body)) << raw;
  }
}

// Every byte value once, NUL first, so that a lost or replaced byte shows.
body::Body all_bytes() {
  std::vector<std::uint8_t> bytes;
  // The counter is an int because an 8-bit one would wrap from 255 to 0 and the loop would not
  // end.
  for (int b = 0; b < 256; ++b) bytes.push_back(static_cast<std::uint8_t>(b));
  bytes.push_back('-');
  // The percent sign starts a conversion in printf, so a snippet that writes the bytes that way
  // must treat it specially. With the dash this makes 258 bytes.
  bytes.push_back('%');
  return body::Bytes{std::move(bytes)};
}

TEST(Snippet, BodyThatIsNoTextIsWrittenAsBytesInEveryTarget) {
  const auto r = request("POST", "https://x/up", headers({{"Content-Type", "application/octet-stream"}}), all_bytes());
  // Goes through the list of targets itself, so a language added there is covered without a change
  // here.
  for (const auto& target : snippet::targets()) {
    SCOPED_TRACE(target.key);
    const std::string text = snippet::generate(target.language, r, {});
    // A replacement character would mean that the bytes had been decoded as text and some of them
    // lost.
    EXPECT_EQ(text.find("\xEF\xBF\xBD"), std::string::npos) << "no replacement characters";
    // Works whether char is signed or not: bytes from 80 hex up are either negative, and so below
    // 20 hex, or above the limit of 7F hex.
    EXPECT_TRUE(std::ranges::all_of(text, [](char c) { return (c >= 0x20 && c < 0x7F) || c == '\n' || c == '\t'; }))
        << "the bytes are written as escapes, never raw: " << text;
  }
  const auto view = snippet::View::of(r, {});
  // Bytes that are not UTF-8 go into the view's bytes field and leave body unset, which is how a
  // writer can tell the two kinds apart. The size proves that nothing was dropped or cut at the
  // leading NUL.
  EXPECT_FALSE(view.body.has_value());
  ASSERT_TRUE(view.bytes.has_value());
  EXPECT_EQ(view.bytes->size(), 258u);
  // Valid UTF-8 stays text.
  EXPECT_TRUE(snippet::View::of(request("POST", "u", {}, text_body("caf\xC3\xA9")), {}).body.has_value());
}

// The Python program of a request without headers or body keeps its empty headers block, and
// Python runs it as written.
TEST(SnippetOracle, APythonSnippetWithoutHeadersRunsWithItsEmptyHeadersBlock) {
  // The probe names the same interpreter by full path as the run below; another python3 on the
  // path might lack requests.
  if (std::system("/usr/bin/python3 -c 'import requests' >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "python3 with requests is not installed";
  format_test::EchoServer server("snippet-plain");
  ASSERT_FALSE(server.port().empty());
  const auto dir = server.dir();
  const auto text = snippet::generate(Language::python, request("GET", "http://127.0.0.1:" + server.port() + "/plain"), {});
  // Checks the empty block in the text itself, so the run below is known to exercise that form.
  EXPECT_NE(text.find("    headers={\n    },\n)\n"), std::string::npos) << text;
  std::ofstream(dir / "snippet.py") << text;
  EXPECT_EQ(std::system(fmt::format("cd '{}' && /usr/bin/python3 snippet.py >/dev/null 2>&1", dir.string()).c_str()), 0) << text;
  EXPECT_TRUE(server.next_request().starts_with("GET /plain HTTP/1.1\r\n"));
}

// The full path of all 256 byte values: escaped into a script, turned back by the tool, and
// compared as received.
TEST(SnippetOracle, BinaryBodyReachesTheServerByteForByte) {
  if (std::system("command -v bash >/dev/null && command -v curl >/dev/null && command -v wget >/dev/null") != 0)
    GTEST_SKIP() << "bash, curl or wget is not installed";
  format_test::EchoServer server("snippet-bytes");
  ASSERT_FALSE(server.port().empty());
  const auto dir = server.dir();
  struct Case {
    Language language;
    std::string run;
  };
  std::vector<Case> cases = {{Language::curl, "bash snippet.sh"}, {Language::wget, "bash snippet.sh"}};
  if (std::system("/usr/bin/python3 -c 'import requests' >/dev/null 2>&1") == 0)
    cases.push_back({Language::python, "/usr/bin/python3 snippet.sh"});
  if (std::system("command -v node >/dev/null") == 0)
    cases.push_back({Language::fetch, "cp snippet.sh snippet.mjs && node snippet.mjs"});
  // Must outlive the loop: the reference below points into it and each request is built from it.
  const body::Body sent = all_bytes();
  const auto& bytes = std::get<body::Bytes>(sent).bytes;
  // Built from iterators, so the leading NUL does not end the string.
  const std::string expected(bytes.begin(), bytes.end());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.run);
    const auto r = request("PUT", "http://127.0.0.1:" + server.port() + "/bin",
                           headers({{"Content-Type", "application/octet-stream"}}), sent);
    const auto text = snippet::generate(c.language, r, {});
    // Every row overwrites the same file, which works because each snippet has finished before the
    // next one is written.
    std::ofstream(dir / "snippet.sh") << text;
    EXPECT_EQ(std::system(fmt::format("cd '{}' && {} >/dev/null 2>&1", dir.string(), c.run).c_str()), 0) << text;
    const std::string raw = server.next_request();
    EXPECT_TRUE(raw.starts_with("PUT /bin HTTP/1.1\r\n")) << raw;
    // The first blank line ends the headers. The body starts four bytes after it and is compared
    // to its end, so missing, changed and extra bytes all fail.
    const auto at = raw.find("\r\n\r\n");
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(raw.substr(at + 4), expected) << text;
  }
}

}  // namespace
