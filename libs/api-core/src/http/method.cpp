/*
 * Keeps an HTTP method as text and decides which text may become one. from_str trims and checks,
 * from only trims, and reading from JSON goes through from_str, so a malformed method makes the
 * read fail.
 */
#include "api_core/http/method.hpp"

#include <algorithm>

#include "api_core/json/forms.hpp"
#include "api_core/text.hpp"

namespace api_core::http::method {
namespace {

// Byte by byte, so every byte of a non-ASCII character is refused.
bool is_method_token(std::string_view text) {
  constexpr std::string_view kExtra = "!#$%&'*+-.^_`|~";
  return !text.empty() && std::all_of(text.begin(), text.end(), [&](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           kExtra.find(c) != std::string_view::npos;
  });
}

}  // namespace

Method::Method() : text_("GET") {}

std::expected<Method, error::Error> Method::from_str(std::string_view text) {
  const std::string_view trimmed = text::trim_white_space(text);
  // Blank text is refused here too, since it trims to nothing. The error carries the text as
  // given, before trimming.
  if (!is_method_token(trimmed)) return std::unexpected(error::InvalidMethod{std::string(text)});
  return Method(std::string(trimmed));
}

Method Method::from(std::string_view text) {
  // This cannot report an error: text that from_str would refuse, such as "MY METHOD", is kept.
  return Method(std::string(text::trim_white_space(text)));
}

const Method& Method::get() {
  static const Method m("GET");
  return m;
}

const Method& Method::post() {
  static const Method m("POST");
  return m;
}

const Method& Method::connect() {
  static const Method m("CONNECT");
  return m;
}

bool read_form(json::Reader& r, Method& out) {
  std::string text;
  if (!json::read_form(r, text)) return false;
  auto parsed = Method::from_str(text);
  if (!parsed) return r.fail_here(json::failure::custom(parsed.error().message()));
  // Assigned only after the check, so a failed read leaves the earlier method in place.
  out = std::move(*parsed);
  return true;
}

void write_form(json::Writer& w, const Method& v) {
  w.string(v.as_str());
}

}  // namespace api_core::http::method
