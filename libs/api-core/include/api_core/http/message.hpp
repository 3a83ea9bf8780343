#pragma once
// The stored HTTP request of request nodes, examples, history entries and run results, and the
// rows the user switched off beside it.
//
// A request is kept as the user wrote it: the URL may hold `{{name}}` references and `:name`
// path segments, which the send pipeline fills in later.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api_core/http/body.hpp"
#include "api_core/http/headers.hpp"
#include "api_core/http/method.hpp"

namespace api_core::json {
class Reader;
class Writer;
}  // namespace api_core::json

namespace api_core::http::message {

// The list a switched-off row belongs to.
enum class DisabledKind : std::uint8_t { query, header, form, file, variable };

// "query", "header", "form", "file", "variable".
std::string_view to_string(DisabledKind kind);

// A row that is switched off: kept beside the active rows, not one of them.
struct Disabled {
  DisabledKind kind = DisabledKind::query;
  std::string name;
  std::string value;
  // The row's position in its list, counting enabled and disabled rows before it.
  std::uint32_t index = 0;
  friend bool operator==(const Disabled&, const Disabled&) = default;
};

struct Request {
  std::string name;
  std::string url;
  method::Method method;
  headers::Headers headers;
  body::Body body;
  std::optional<std::string> description;
  std::vector<Disabled> disabled;
  // Values for the `:name` segments of the URL path, in order.
  std::vector<std::pair<std::string, std::string>> path_variables;

  // The URL with each `:name` path segment replaced by the first path variable of that name.
  // Only the path is touched (not the text before its first "/", nor anything from the first "?"
  // or "#" on); values go in as they are, neither encoded nor scanned again.
  std::string url_with_path_variables() const;

  friend bool operator==(const Request&, const Request&) = default;
};

// JSON: a word ("header", or {"header": null}).
bool read_form(json::Reader& r, DisabledKind& out);
void write_form(json::Writer& w, DisabledKind v);
// {"kind", "name", "value", "index"}, all required.
bool read_form(json::Reader& r, Disabled& out);
void write_form(json::Writer& w, const Disabled& v);
// name, url and method required; headers, body, disabled and path_variables default to empty and
// description to none. Written in that order, description as null when none, disabled and
// path_variables left out when empty.
bool read_form(json::Reader& r, Request& out);
void write_form(json::Writer& w, const Request& v);

}  // namespace api_core::http::message
