// Go net/http, Java HttpClient, C# HttpClient, Rust reqwest and Swift URLSession programs.

#include <algorithm>

#include <fmt/core.h>

#include "api_core/text.hpp"
#include "writers.hpp"

namespace api_format::snippet::detail {

std::string write_go(const View& view) {
  std::string out = "package main\n\nimport (\n\t\"fmt\"\n\t\"io\"\n\t\"net/http\"\n";
  // Go refuses to compile an unused import, so strings comes in only when a body needs
  // strings.NewReader; without a body the reader stays nil.
  if (view.body || view.bytes) out += "\t\"strings\"\n";
  out += ")\n\nfunc main() {\n";
  std::string reader = "nil";
  if (view.body) reader = fmt::format("strings.NewReader({})", quote_json(*view.body));
  // Go string literals may hold raw bytes through \x escapes of exactly two digits, so the bytes
  // FF 41 become "\xffA" and the A is not read as part of the escape.
  if (view.bytes) reader = fmt::format("strings.NewReader(\"{}\")", hex_escaped(*view.bytes));
  out += fmt::format("\trequest, err := http.NewRequest({}, {}, {})\n", quote_json(view.method), quote_json(view.url),
                     reader);
  out += "\tif err != nil {\n\t\tpanic(err)\n\t}\n";
  for (const auto& [name, value] : view.headers) {
    // Go's client sends request.Host and ignores a Host entry in request.Header, so this one
    // header needs its own assignment. The others use Add rather than Set, which keeps repeated
    // names.
    if (api_core::text::equals_ignoring_ascii_case(name, "host"))
      out += fmt::format("\trequest.Host = {}\n", quote_json(value));
    else
      out += fmt::format("\trequest.Header.Add({}, {})\n", quote_json(name), quote_json(value));
  }
  // The second := is legal although err exists already, because response is new in that scope.
  out += "\tresponse, err := http.DefaultClient.Do(request)\n\tif err != nil {\n\t\tpanic(err)\n\t}\n"
         "\tdefer response.Body.Close()\n\tdata, _ := io.ReadAll(response.Body)\n"
         "\tfmt.Println(response.StatusCode)\n\tfmt.Println(string(data))\n}\n";
  return out;
}

std::string write_java(const View& view) {
  std::string out =
      "import java.net.URI;\nimport java.net.http.HttpClient;\nimport java.net.http.HttpRequest;\n"
      "import java.net.http.HttpResponse;\n\npublic class Main {\n"
      "    public static void main(String[] args) throws Exception {\n"
      "        HttpRequest request = HttpRequest.newBuilder()\n";
  out += fmt::format("            .uri(URI.create({}))\n", quote_java(view.url));
  for (const auto& [name, value] : view.headers) {
    const auto lower = api_core::text::ascii_lower(name);
    // Java's HttpClient throws IllegalArgumentException for these restricted names, and it works
    // out the host and the content length by itself. The comparison is on the lower-cased name, so
    // "Host" is skipped too.
    if (lower == "host" || lower == "expect" || lower == "upgrade" || lower == "connection" || lower == "content-length")
      continue;
    out += fmt::format("            .header({}, {})\n", quote_java(name), quote_java(value));
  }
  // The builder's method call needs a publisher even when there is no body, so noBody() is the
  // starting value. View::of sets at most one of body and bytes, so at most one of the next two
  // branches replaces it.
  std::string publisher = "HttpRequest.BodyPublishers.noBody()";
  if (view.body) publisher = fmt::format("HttpRequest.BodyPublishers.ofString({})", quote_java(*view.body));
  if (view.bytes) {
    std::string list;
    // Java bytes are signed, so a literal above 0x7f does not compile without the cast. FF 00
    // becomes "(byte) 0xff, (byte) 0x00".
    for (const std::uint8_t b : *view.bytes) list += fmt::format("{}(byte) 0x{:02x}", list.empty() ? "" : ", ", b);
    publisher = fmt::format("HttpRequest.BodyPublishers.ofByteArray(new byte[] {{{}}})", list);
  }
  out += fmt::format("            .method({}, {})\n", quote_java(view.method), publisher);
  out += "            .build();\n"
         "        HttpResponse<String> response = HttpClient.newHttpClient().send(request, "
         "HttpResponse.BodyHandlers.ofString());\n"
         "        System.out.println(response.statusCode());\n        System.out.println(response.body());\n    }\n}\n";
  return out;
}

std::string write_csharp(const View& view) {
  std::string out = "using var client = new HttpClient();\n";
  out += fmt::format("var request = new HttpRequestMessage(new HttpMethod({}), {});\n", quote_json(view.method),
                     quote_json(view.url));
  // Holds pointers into view.headers, which stay valid because the view is const and outlives this
  // function.
  std::vector<const std::pair<std::string, std::string>*> content;
  for (const auto& header : view.headers) {
    // .NET keeps content headers on the HttpContent object and not on the request, so with a body
    // they wait here until request.Content has been assigned.
    if ((view.body || view.bytes) && api_core::text::ascii_lower(header.first).starts_with("content-")) {
      content.push_back(&header);
      continue;
    }
    out += fmt::format("request.Headers.TryAddWithoutValidation({}, {});\n", quote_json(header.first),
                       quote_json(header.second));
  }
  if (view.body || view.bytes) {
    if (view.body) out += fmt::format("request.Content = new StringContent({});\n", quote_json(*view.body));
    else out += fmt::format("request.Content = new ByteArrayContent(new byte[] {{ {} }});\n", byte_list(*view.bytes));
    // StringContent brings a Content-Type of its own. Clearing first stops it from standing beside
    // the stored one; with no stored content headers the default is left in place.
    if (!content.empty()) out += "request.Content.Headers.Clear();\n";
    for (const auto* header : content)
      out += fmt::format("request.Content.Headers.TryAddWithoutValidation({}, {});\n", quote_json(header->first),
                         quote_json(header->second));
  }
  out += "var response = await client.SendAsync(request);\nConsole.WriteLine((int)response.StatusCode);\n"
         "Console.WriteLine(await response.Content.ReadAsStringAsync());\n";
  return out;
}

std::string write_rust(const View& view) {
  std::string out =
      "// Cargo.toml: reqwest = { version = \"0.12\", features = [\"blocking\"] }\n"
      "fn main() -> Result<(), Box<dyn std::error::Error>> {\n    let response = reqwest::blocking::Client::new()\n";
  out += fmt::format("        .request(reqwest::Method::from_bytes({}.as_bytes())?, {})\n", quote_swift(view.method),
                     quote_swift(view.url));
  for (const auto& [name, value] : view.headers)
    out += fmt::format("        .header({}, {})\n", quote_swift(name), quote_swift(value));
  if (view.body) out += fmt::format("        .body({})\n", quote_swift(*view.body));
  // A Rust byte string is a reference to a fixed-size array; to_vec turns it into an owned Vec<u8>
  // that body accepts.
  if (view.bytes) out += fmt::format("        .body(b\"{}\".to_vec())\n", hex_escaped(*view.bytes));
  // This text is appended without fmt::format, so its braces are single. Moving it into a format
  // call would mean doubling them.
  out += "        .send()?;\n    println!(\"{}\", response.status().as_u16());\n"
         "    println!(\"{}\", response.text()?);\n    Ok(())\n}\n";
  return out;
}

std::string write_swift(const View& view) {
  // Outside Apple platforms URLSession lives in FoundationNetworking, a module that does not exist
  // on macOS, hence the conditional import.
  std::string out = "import Foundation\n#if canImport(FoundationNetworking)\nimport FoundationNetworking\n#endif\n\n";
  out += fmt::format("var request = URLRequest(url: URL(string: {})!)\n", quote_swift(view.url));
  out += fmt::format("request.httpMethod = {}\n", quote_swift(view.method));
  // addValue keeps earlier values of a repeated header, where setValue would replace them.
  for (const auto& [name, value] : view.headers)
    out += fmt::format("request.addValue({}, forHTTPHeaderField: {})\n", quote_swift(value), quote_swift(name));
  if (view.body) out += fmt::format("request.httpBody = {}.data(using: .utf8)\n", quote_swift(*view.body));
  if (view.bytes) out += fmt::format("request.httpBody = Data([{}])\n", byte_list(*view.bytes));
  // dataTask finishes on another thread. Without the semaphore the program would reach its end and
  // exit before the completion handler had printed anything.
  out += "\nlet done = DispatchSemaphore(value: 0)\n"
         "URLSession.shared.dataTask(with: request) { data, response, error in\n"
         "    if let response = response as? HTTPURLResponse { print(response.statusCode) }\n"
         "    if let data = data { print(String(decoding: data, as: UTF8.self)) }\n"
         "    if let error = error { print(error) }\n    done.signal()\n}.resume()\ndone.wait()\n";
  return out;
}

}  // namespace api_format::snippet::detail
