// curl, HTTPie, wget and PowerShell commands.

#include <algorithm>

#include <fmt/core.h>

#include "writers.hpp"

namespace api_format::snippet::detail {

std::string shell_lines(const std::vector<std::string>& items) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += " \\\n  ";
    out += items[i];
  }
  out += '\n';
  return out;
}

namespace {

// A stored method is a token, and a token may hold shell syntax ("$(x)", "`x`", "|"); only a
// method of letters, digits and "-" goes in unquoted.
std::string shell_method(std::string_view method) {
  const bool plain = !method.empty() && std::ranges::all_of(method, [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
  });
  return plain ? std::string(method) : quote_shell(method);
}

// A shell argument cannot hold a NUL byte (the shell drops it, or ends the word there), so a text
// body with one goes out as bytes, byte-exact through printf, like a body that is no text.
View for_shell(const View& given) {
  View view = given;
  if (view.body && view.body->find('\0') != std::string::npos) {
    view.bytes = std::vector<std::uint8_t>(view.body->begin(), view.body->end());
    view.body.reset();
  }
  return view;
}

}  // namespace

std::string write_curl(const View& given) {
  const View view = for_shell(given);
  std::vector<std::string> items;
  items.push_back(fmt::format("{}curl --request {} {}", view.bytes ? printf_bytes(*view.bytes) + " | " : "",
                              shell_method(view.method), quote_shell(view.url)));
  for (const auto& [name, value] : view.headers)
    items.push_back(fmt::format("--header {}", quote_shell(fmt::format("{}: {}", name, value))));
  if (view.body) items.push_back(fmt::format("--data-raw {}", quote_shell(*view.body)));
  if (view.bytes) items.emplace_back("--data-binary @-");
  if (view.file) items.push_back(fmt::format("--data-binary {}", quote_shell("@" + *view.file)));
  for (const auto& part : view.parts) {
    if (part.is_file)
      items.push_back(fmt::format("--form {}", quote_shell(fmt::format("{}=@{}", part.name, part.value))));
    else
      items.push_back(fmt::format("--form-string {}", quote_shell(fmt::format("{}={}", part.name, part.value))));
  }
  return shell_lines(items);
}

std::string write_httpie(const View& given) {
  const View view = for_shell(given);
  std::vector<std::string> items;
  items.push_back(fmt::format("{}http {}{} {}", view.bytes ? printf_bytes(*view.bytes) + " | " : "",
                              view.parts.empty() ? "" : "--multipart ", shell_method(view.method), quote_shell(view.url)));
  for (const auto& [name, value] : view.headers) items.push_back(quote_shell(fmt::format("{}:{}", name, value)));
  if (view.body) items.push_back(fmt::format("--raw {}", quote_shell(*view.body)));
  if (view.file) items.push_back(quote_shell("@" + *view.file));
  for (const auto& part : view.parts)
    items.push_back(quote_shell(fmt::format("{}{}{}", part.name, part.is_file ? "@" : "=", part.value)));
  return shell_lines(items);
}

std::string write_wget(const View& given) {
  const View view = for_shell(given);
  std::vector<std::string> items;
  // wget sends a body of bytes only from a file, which it measures first; the printf writes it.
  std::string before;
  if (view.bytes) before = printf_bytes(*view.bytes) + " > body.bin\n";
  items.push_back(fmt::format("wget --quiet --output-document=- --method={}", shell_method(view.method)));
  for (const auto& [name, value] : view.headers)
    items.push_back(fmt::format("--header={}", quote_shell(fmt::format("{}: {}", name, value))));
  if (view.body) items.push_back(fmt::format("--body-data={}", quote_shell(*view.body)));
  if (view.bytes) items.emplace_back("--body-file=body.bin");
  if (view.file) items.push_back(fmt::format("--body-file={}", quote_shell(*view.file)));
  items.push_back(quote_shell(view.url));
  return before + shell_lines(items);
}

std::string write_powershell(const View& view) {
  std::string out = "$headers = @{\n";
  for (const auto& [name, value] : view.headers)
    out += fmt::format("    {} = {}\n", quote_powershell(name), quote_powershell(value));
  out += "}\n";
  out += fmt::format("$response = Invoke-WebRequest -Uri {} -Method {} -Headers $headers", quote_powershell(view.url),
                     quote_powershell(view.method));
  if (view.body) out += fmt::format(" -Body {}", quote_powershell(*view.body));
  if (view.bytes) out += fmt::format(" -Body ([byte[]]@({}))", byte_list(*view.bytes));
  if (view.file) out += fmt::format(" -InFile {}", quote_powershell(*view.file));
  out += "\n$response.StatusCode\n$response.Content\n";
  return out;
}

}  // namespace api_format::snippet::detail
