#pragma once
// An HTTP method: one token, held exactly as it was written. Case is never changed ("get" stays
// "get" and is not equal to "GET"), so what the user wrote is what the transport sends.
//
// `from_str` is the checked parse every reader of user input goes through; `from` trims and keeps
// the rest unchecked, for methods the system itself supplies.

#include <expected>
#include <string>
#include <string_view>

#include <fmt/core.h>

#include "api_core/error.hpp"

namespace api_core::json {
class Reader;
class Writer;
}  // namespace api_core::json

namespace api_core::http::method {

class Method {
 public:
  // GET.
  Method();

  // Trims Unicode white space; the rest must be a non-empty token of ASCII letters, digits and
  // "!#$%&'*+-.^_`|~". Fails with InvalidMethod holding the text as given.
  static std::expected<Method, error::Error> from_str(std::string_view text);
  // Trims Unicode white space and keeps the rest without checking it.
  static Method from(std::string_view text);

  static const Method& get();
  static const Method& post();
  static const Method& connect();

  std::string_view as_str() const { return text_; }

  friend bool operator==(const Method&, const Method&) = default;

 private:
  explicit Method(std::string text) : text_(std::move(text)) {}

  std::string text_;
};

// JSON: a string, read through from_str; a refused method fails the read with the error's text.
bool read_form(json::Reader& r, Method& out);
void write_form(json::Writer& w, const Method& v);

}  // namespace api_core::http::method

// Only "{}": a method is written exactly as held.
template <>
struct fmt::formatter<api_core::http::method::Method> {
  constexpr auto parse(fmt::format_parse_context& ctx) -> decltype(ctx.begin()) {
    return ctx.begin();
  }

  template <typename FormatContext>
  auto format(const api_core::http::method::Method& m, FormatContext& ctx) const
      -> decltype(ctx.out()) {
    auto out = ctx.out();
    for (const char c : m.as_str()) *out++ = c;
    return out;
  }
};
