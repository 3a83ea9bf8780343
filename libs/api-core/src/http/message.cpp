/*
 * Turns requests and their disabled entries into JSON and back, and fills path variables into a
 * request's URL. Each JSON shape is a static table built on first use, and the read_form and
 * write_form overloads at the end just hand their reader or writer to it, so a member added to a
 * table is both read and written. The URL part stands apart: it builds a new string and leaves the
 * request unchanged.
 */
#include "api_core/http/message.hpp"

#include <algorithm>

#include "api_core/json/forms.hpp"
#include "api_core/json/record.hpp"
#include "api_core/json/unions.hpp"

namespace api_core::http::message {
namespace {

const json::Words<DisabledKind>& disabled_kind_words() {
  // The list names no enumerators, so a word belongs to a value by its position: keep it in step
  // with DisabledKind.
  static const json::Words<DisabledKind> words{"query", "header", "form", "file", "variable"};
  return words;
}

const json::Record<Disabled>& disabled_form() {
  static const json::Record<Disabled> form(json::names::record::Disabled, {
                                                           json::field<&Disabled::kind>("kind"),
                                                           json::field<&Disabled::name>("name"),
                                                           json::field<&Disabled::value>("value"),
                                                           json::field<&Disabled::index>("index"),
                                                       });
  return form;
}

const json::Record<Request>& request_form() {
  // Members marked defaulted may be missing on read. Headers and body are still written when
  // empty, unlike the two members marked skip_if_empty.
  static const json::Record<Request> form(
      json::names::record::Request,
      {
          json::field<&Request::name>("name"),
          json::field<&Request::url>("url"),
          json::field<&Request::method>("method"),
          json::field<&Request::headers>("headers", json::defaulted),
          json::field<&Request::body>("body", json::defaulted),
          json::field<&Request::description>("description"),
          json::field<&Request::disabled>("disabled", json::defaulted | json::skip_if_empty),
          json::field<&Request::path_variables>("path_variables",
                                                json::defaulted | json::skip_if_empty),
      });
  return form;
}

}  // namespace

std::string_view to_string(DisabledKind kind) {
  return disabled_kind_words().word(kind);
}

std::string Request::url_with_path_variables() const {
  if (path_variables.empty()) return url;
  const std::string_view whole = url;
  // Without a query or fragment find_first_of gives npos, which min turns into the full length, so
  // tail is empty.
  const std::size_t split = std::min(whole.find_first_of("?#"), whole.size());
  const std::string_view path = whole.substr(0, split);
  const std::string_view tail = whole.substr(split);

  std::size_t at = path.find('/');
  if (at == std::string_view::npos) return url;
  // Text before the first "/" (a scheme, a `{{base}}`, even a ":name") is never a segment.
  std::string out(path.substr(0, at));
  while (at < path.size()) {
    out += '/';
    const std::size_t start = at + 1;
    const std::size_t end = std::min(path.find('/', start), path.size());
    const std::string_view segment = path.substr(start, end - start);
    const std::string* value = nullptr;
    if (!segment.empty() && segment.front() == ':') {
      const std::string_view name = segment.substr(1);
      // If a name occurs twice in path_variables, the first entry wins.
      const auto found = std::find_if(path_variables.begin(), path_variables.end(),
                                      [&](const auto& pv) { return pv.first == name; });
      if (found != path_variables.end()) value = &found->second;
    }
    // An unknown variable stays in the URL with its colon. A value is copied as it stands and not
    // scanned again, so a value of ":b" is not replaced in turn.
    out += value ? std::string_view(*value) : segment;
    at = end;
  }
  out += tail;
  return out;
}

bool read_form(json::Reader& r, DisabledKind& out) {
  return disabled_kind_words().read(r, out);
}
void write_form(json::Writer& w, DisabledKind v) {
  disabled_kind_words().write(w, v);
}
bool read_form(json::Reader& r, Disabled& out) {
  return disabled_form().read(r, out);
}
void write_form(json::Writer& w, const Disabled& v) {
  disabled_form().write(w, v);
}
bool read_form(json::Reader& r, Request& out) {
  return request_form().read(r, out);
}
void write_form(json::Writer& w, const Request& v) {
  request_form().write(w, v);
}

}  // namespace api_core::http::message
