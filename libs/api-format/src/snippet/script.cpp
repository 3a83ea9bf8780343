// Python requests, JavaScript fetch, Node axios, Ruby net/http and PHP cURL programs.

#include <fmt/core.h>

#include "writers.hpp"

namespace api_format::snippet::detail {
namespace {

// The headers and body options that fetch and axios share; `key` names the body member.
std::string js_options(const View& view, std::string_view key) {
  // Each member ends with a comma, which JavaScript allows after the last one, so callers can add
  // members or close the object straight afterwards.
  std::string out = "  headers: {\n";
  for (const auto& [name, value] : view.headers) out += fmt::format("    {}: {},\n", quote_json(name), quote_json(value));
  out += "  },\n";
  if (view.body) out += fmt::format("  {}: {},\n", key, quote_json(*view.body));
  if (view.bytes) {
    out += fmt::format("  {}: {},\n", key,
                       key == "body" ? fmt::format("new Uint8Array([{}])", byte_list(*view.bytes, ""))
                                     : fmt::format("Buffer.from([{}])", byte_list(*view.bytes, "")));
  }
  return out;
}

}  // namespace

std::string write_python(const View& view) {
  std::string out = "import requests\n\nresponse = requests.request(\n";
  out += fmt::format("    {},\n    {},\n    headers={{\n", quote_json(view.method), quote_json(view.url));
  for (const auto& [name, value] : view.headers) out += fmt::format("        {}: {},\n", quote_json(name), quote_json(value));
  out += "    },\n";
  // The text is encoded explicitly because Python's HTTP client encodes a str body as Latin-1,
  // which fails for characters outside that range.
  if (view.body) out += fmt::format("    data={}.encode(\"utf-8\"),\n", quote_json(*view.body));
  if (view.bytes) out += fmt::format("    data=b\"{}\",\n", hex_escaped(*view.bytes));
  if (view.file) out += fmt::format("    data=open({}, \"rb\"),\n", quote_json(*view.file));
  if (!view.parts.empty()) {
    out += "    files=[\n";
    for (const auto& part : view.parts)
      out += fmt::format("        ({}, {}),\n", quote_json(part.name),
                         part.is_file ? fmt::format("open({}, \"rb\")", quote_json(part.value))
                                      : fmt::format("(None, {})", quote_json(part.value)));
    out += "    ],\n";
  }
  out += ")\nprint(response.status_code)\nprint(response.text)\n";
  return out;
}

std::string write_fetch(const View& view) {
  // The doubled braces are literal ones for fmt::format. The program awaits at top level, so it
  // has to run as an ES module.
  std::string out = fmt::format("const response = await fetch({}, {{\n  method: {},\n", quote_json(view.url),
                                quote_json(view.method));
  out += js_options(view, "body");
  out += "});\nconsole.log(response.status);\nconsole.log(await response.text());\n";
  return out;
}

std::string write_axios(const View& view) {
  std::string out = fmt::format("const axios = require(\"axios\");\n\naxios({{\n  method: {},\n  url: {},\n",
                                quote_json(view.method), quote_json(view.url));
  out += js_options(view, "data");
  // The identity function replaces axios's default JSON parsing, so the program prints the body
  // text as received. It relies on js_options having ended with a comma.
  out += "  transformResponse: (data) => data,\n}).then((response) => {\n  console.log(response.status);\n"
         "  console.log(response.data);\n});\n";
  return out;
}

std::string write_ruby(const View& view) {
  std::string out = fmt::format("require \"net/http\"\nrequire \"uri\"\n\nuri = URI({})\n", quote_ruby(view.url));
  // The generic class takes the method as a string, so methods without a Net::HTTP class of their
  // own work too. The second argument declares whether the request has a body and must agree with
  // the assignments below.
  out += fmt::format("request = Net::HTTPGenericRequest.new({}, {}, true, uri.request_uri)\n", quote_ruby(view.method),
                     view.body || view.bytes ? "true" : "false");
  for (const auto& [name, value] : view.headers) out += fmt::format("request[{}] = {}\n", quote_ruby(name), quote_ruby(value));
  if (view.body) out += fmt::format("request.body = {}\n", quote_ruby(*view.body));
  // "#" is escaped to prevent interpolation, and .b marks the string as binary, since its bytes
  // are not valid UTF-8.
  if (view.bytes) out += fmt::format("request.body = \"{}\".b\n", hex_escaped(*view.bytes, "#"));
  // Net::HTTP does not derive TLS from the URL, so use_ssl is set from the scheme.
  out += "response = Net::HTTP.start(uri.hostname, uri.port, use_ssl: uri.scheme == \"https\") { |http| "
         "http.request(request) }\nputs response.code\nputs response.body\n";
  return out;
}

std::string write_php(const View& view) {
  std::string out = "<?php\n$curl = curl_init();\ncurl_setopt_array($curl, [\n";
  // Setting CURLOPT_POSTFIELDS alone would turn the request into a POST; CURLOPT_CUSTOMREQUEST
  // keeps the method as given.
  out += fmt::format("    CURLOPT_URL => {},\n    CURLOPT_CUSTOMREQUEST => {},\n    CURLOPT_HTTPHEADER => [\n",
                     quote_php(view.url), quote_php(view.method));
  for (const auto& [name, value] : view.headers) out += fmt::format("        {},\n", quote_php(name + ": " + value));
  out += "    ],\n";
  if (view.body) out += fmt::format("    CURLOPT_POSTFIELDS => {},\n", quote_php(*view.body));
  // PHP decodes \x escapes only in double quotes, where "$" would start a variable, so it is
  // escaped as well.
  if (view.bytes) out += fmt::format("    CURLOPT_POSTFIELDS => \"{}\",\n", hex_escaped(*view.bytes, "$"));
  // CURLOPT_RETURNTRANSFER makes curl_exec return the body instead of printing it, which lets the
  // status code come out first.
  out += "    CURLOPT_RETURNTRANSFER => true,\n]);\n$body = curl_exec($curl);\n"
         "echo curl_getinfo($curl, CURLINFO_RESPONSE_CODE), \"\\n\", $body, \"\\n\";\ncurl_close($curl);\n";
  return out;
}

}  // namespace api_format::snippet::detail
