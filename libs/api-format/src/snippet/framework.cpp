/*
 * Turns a request into source code or a shell command for a chosen language. generate flattens the
 * request into a View, filling in inline variables on the way, and hands that view to one writer.
 * Substitution comes before quoting, so a variable's value is escaped together with the text
 * around it. The writers rely on the quoting helpers here for text literals and on the byte
 * helpers for bodies that are not valid UTF-8, since each target language has its own escape
 * rules.
 */
#include <fmt/core.h>

#include "../code_points.hpp"
#include "api_core/text.hpp"
#include "api_core/vars/parse.hpp"
#include "api_format/snippet.hpp"
#include "writers.hpp"

namespace api_format::snippet {

const std::vector<Target>& targets() {
  static const std::vector<Target> kTargets = {
      {Language::curl, "curl", "cURL"},
      {Language::httpie, "httpie", "HTTPie"},
      {Language::wget, "wget", "wget"},
      {Language::powershell, "powershell", "PowerShell"},
      {Language::python, "python", "Python requests"},
      {Language::fetch, "fetch", "JavaScript fetch"},
      {Language::axios, "axios", "Node axios"},
      {Language::go, "go", "Go net/http"},
      {Language::java, "java", "Java HttpClient"},
      {Language::csharp, "csharp", "C# HttpClient"},
      {Language::rust, "rust", "Rust reqwest"},
      {Language::ruby, "ruby", "Ruby net/http"},
      {Language::php, "php", "PHP cURL"},
      {Language::swift, "swift", "Swift URLSession"},
  };
  return kTargets;
}

// The match is exact, case included: "go" is found, "Go" gives nullopt.
std::optional<Language> language_of(std::string_view key) {
  for (const auto& t : targets())
    if (t.key == key) return t.language;
  return std::nullopt;
}

Inline Inline::from_variables(const std::vector<std::pair<std::string, api_core::vars::value::VariableValue>>& pairs) {
  Inline out;
  for (const auto& [name, value] : pairs)
    if (const auto* text = std::get_if<api_core::vars::value::Text>(&value)) out.values_.emplace(name, text->value);
  return out;
}

std::string Inline::apply(std::string_view text) const {
  if (values_.empty()) return std::string(text);
  std::string out;
  std::size_t copied = 0;
  // Relies on references arriving in ascending order without overlap. For an 11-byte text with a
  // known reference at 3 to 9 whose value is "7", the result is bytes 0 to 2, then "7", then bytes
  // 9 and 10. Inserted values are not scanned again.
  for (const auto& reference : api_core::vars::parse::find_references(text)) {
    const auto it = values_.find(reference.name);
    // copied does not move here, so an unknown reference is carried over verbatim with the next
    // piece of text.
    if (it == values_.end()) continue;
    out.append(text.substr(copied, reference.start - copied));
    out += it->second;
    copied = reference.end;
  }
  out.append(text.substr(copied));
  return out;
}

View View::of(const api_core::http::message::Request& request, const Inline& inline_values) {
  namespace body = api_core::http::body;
  View view;
  view.method = std::string(request.method.as_str());
  // Only ASCII letters change, whatever the locale: "patch" becomes "PATCH".
  for (auto& c : view.method)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  view.url = inline_values.apply(request.url);
  const auto* multipart = std::get_if<body::Multipart>(&request.body);
  for (const auto& header : request.headers) {
    // The sending tool picks its own multipart boundary, and a stored Content-Type would name a
    // different one, leaving the body unreadable to the server.
    if (multipart != nullptr && api_core::text::equals_ignoring_ascii_case(header.name.as_str(), "content-type"))
      continue;
    view.headers.emplace_back(std::string(header.name.as_str()),
                              inline_values.apply(api_core::text::decode_lossy(header.value.as_byte_str())));
  }
  if (multipart != nullptr) {
    for (const auto& part : multipart->parts) {
      ViewPart p{inline_values.apply(part.name), false, {}};
      if (const auto* t = std::get_if<body::Text>(&part.value)) {
        p.value = inline_values.apply(t->text);
      } else if (const auto* f = std::get_if<body::File>(&part.value)) {
        p.is_file = true;
        p.value = inline_values.apply(f->path);
      } else if (const auto* u = std::get_if<body::Upload>(&part.value)) {
        // An upload contributes only its file name, which stands where a path would and gets no
        // substitution.
        p.is_file = true;
        p.value = u->file_name;
      }
      view.parts.push_back(std::move(p));
    }
  } else if (const auto* f = std::get_if<body::File>(&request.body)) {
    view.file = inline_values.apply(f->path);
  } else if (const auto* raw = std::get_if<body::Bytes>(&request.body);
             raw != nullptr &&
             !api_core::text::is_valid_utf8(std::string_view(reinterpret_cast<const char*>(raw->bytes.data()), raw->bytes.size()))) {
    // Raw bytes are copied without substitution. Bytes that are valid UTF-8 fail the condition
    // above and go to the text branch, so they appear as a readable string.
    view.bytes = raw->bytes;
  } else {
    const auto text = request.body.to_text();
    // An empty body leaves view.body unset, so writers treat it as no body at all. At most one of
    // parts, file, bytes and body is filled per view.
    if (!text.empty()) view.body = inline_values.apply(text);
  }
  return view;
}

namespace detail {

// Builds a printf command that reproduces the bytes exactly. Percent signs are doubled because the
// text is printf's format, and escapes have three octal digits, so a digit that follows is not
// absorbed. The bytes 2D 25 FF become \055%%\377.
std::string printf_bytes(const std::vector<std::uint8_t>& bytes) {
  std::string format;
  for (const std::uint8_t b : bytes) {
    if (b == '%') format += "%%";
    // A format that began with "-" would read as an option.
    else if (b >= 0x20 && b < 0x7F && b != '\\' && b != '\'' && !(b == '-' && format.empty())) format += static_cast<char>(b);
    else format += fmt::format("\\{:03o}", b);
  }
  return "printf " + quote_shell(format);
}

// Escapes bytes for a double-quoted literal. The characters in also get a backslash as well, for
// languages where they start interpolation, such as "#" in Ruby and "$" in PHP.
std::string hex_escaped(const std::vector<std::uint8_t>& bytes, std::string_view also) {
  std::string out;
  for (const std::uint8_t b : bytes) {
    const char c = static_cast<char>(b);
    if (b < 0x20 || b >= 0x7F) {
      out += fmt::format("\\x{:02x}", b);
    } else {
      if (c == '"' || c == '\\' || also.find(c) != std::string_view::npos) out += '\\';
      out += c;
    }
  }
  return out;
}

std::string byte_list(const std::vector<std::uint8_t>& bytes, std::string_view prefix) {
  std::string out;
  for (const std::uint8_t b : bytes) {
    if (!out.empty()) out += ", ";
    // Without a prefix the byte 0F prints as 15; with the prefix "0x" it prints as 0x0f.
    out += prefix.empty() ? fmt::format("{}", b) : fmt::format("{}{:02x}", prefix, b);
  }
  return out;
}

}  // namespace detail

std::string generate(Language language, const api_core::http::message::Request& request,
                                    const Inline& inline_values) {
  const auto view = View::of(request, inline_values);
  switch (language) {
    case Language::curl: return detail::write_curl(view);
    case Language::httpie: return detail::write_httpie(view);
    case Language::wget: return detail::write_wget(view);
    case Language::powershell: return detail::write_powershell(view);
    case Language::python: return detail::write_python(view);
    case Language::fetch: return detail::write_fetch(view);
    case Language::axios: return detail::write_axios(view);
    case Language::ruby: return detail::write_ruby(view);
    case Language::php: return detail::write_php(view);
    case Language::go: return detail::write_go(view);
    case Language::java: return detail::write_java(view);
    case Language::csharp: return detail::write_csharp(view);
    case Language::rust: return detail::write_rust(view);
    case Language::swift: return detail::write_swift(view);
  }
  // Reached only for a value outside the cases above. The switch has no default, so compilers that
  // check enum switches can point out a language without a case.
  return detail::write_curl(view);
}

std::string quote_shell(std::string_view text) {
  std::string out = "'";
  for (const char c : text) {
    // Nothing can be escaped inside single quotes, so this closes the string, adds an escaped
    // quote and reopens it: it's becomes 'it'\''s'.
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  out += '\'';
  return out;
}

std::string quote_powershell(std::string_view text) {
  std::string out = "'";
  for (std::size_t i = 0; i < text.size();) {
    const auto cp = api_format::detail::code_point_at(text, i);
    const auto piece = text.substr(i, cp.length);
    out.append(piece);
    // PowerShell also accepts the curly quotes U+2018 to U+201B as single quotes, so they would
    // end the string unless doubled. Each is doubled as itself.
    if (cp.value == '\'' || (cp.value >= 0x2018 && cp.value <= 0x201B && cp.length == 3)) out.append(piece);
    i += cp.length;
  }
  out += '\'';
  return out;
}

std::string quote_json(std::string_view text) {
  std::string out = "\"";
  for (const char ch : text) {
    // Where char is signed, bytes from 0x80 up would be negative and pass the c < 0x20 test; the
    // cast lets UTF-8 through unchanged.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case 0x08: out += "\\b"; break;
      case 0x09: out += "\\t"; break;
      case 0x0A: out += "\\n"; break;
      case 0x0C: out += "\\f"; break;
      case 0x0D: out += "\\r"; break;
      default:
        if (c < 0x20) out += fmt::format("\\u{:04x}", c);
        else out += ch;
    }
  }
  out += '"';
  return out;
}

std::string quote_ruby(std::string_view text) {
  std::string out;
  for (const char c : quote_json(text)) {
    // In a double-quoted Ruby string "#{" starts interpolation. None of quote_json's own escapes
    // contains "#", so a backslash before each one is enough.
    if (c == '#') out += '\\';
    out += c;
  }
  return out;
}

std::string quote_php(std::string_view text) {
  std::string out = "'";
  for (const char c : text) {
    // Single-quoted PHP strings give meaning only to the backslash and the quote, so "$" and line
    // breaks can stay as they are.
    if (c == '\\') out += "\\\\";
    else if (c == '\'') out += "\\'";
    else out += c;
  }
  out += '\'';
  return out;
}

std::string quote_java(std::string_view text) {
  const std::string json = quote_json(text);
  std::string out;
  for (std::size_t i = 0; i < json.size();) {
    const auto cp = api_format::detail::code_point_at(json, i);
    if (cp.value < 0x80) {
      out += json[i];
    } else if (cp.value < 0x10000) {
      out += fmt::format("\\u{:04x}", static_cast<std::uint32_t>(cp.value));
    } else {
      const auto v = static_cast<std::uint32_t>(cp.value) - 0x10000;
      out += fmt::format("\\u{:04x}\\u{:04x}", 0xD800 + (v >> 10), 0xDC00 + (v & 0x3FF));
    }
    i += cp.length;
  }
  return out;
}

std::string quote_swift(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    const auto cp = api_format::detail::code_point_at(text, i);
    const auto c = cp.value;
    if (c == '\t') out += "\\t";
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '"') out += "\\\"";
    else if (c == '\\') out += "\\\\";
    else if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
    else out.append(text.substr(i, cp.length));
    i += cp.length;
  }
  out += '"';
  return out;
}

}  // namespace api_format::snippet
