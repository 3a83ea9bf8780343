/*
 * Turns a parsed version 1 document, where folders and requests lie in two flat lists, into a
 * collection tree. Folders are read first, so that a request can then be placed by the folder id
 * it names. Each request gets its URL, headers, body and switched-off rows, then its auth and
 * scripts, and last its saved responses, which copy the finished request. The report and the list
 * of secrets are passed by reference through these steps and gather notes and credentials as they
 * go. An unsupported body mode or auth helper adds a note and the import goes on.
 */
#include "api_format/postman_v1.hpp"

#include <algorithm>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "api_core/text.hpp"
#include "api_format/postman.hpp"
#include "api_format/push_header.hpp"
#include "document.hpp"

namespace api_format::postman_v1 {

namespace tree = api_core::model::tree;
namespace body = api_core::http::body;
namespace msg = api_core::http::message;
namespace auth = api_core::model::auth;
using detail::find;
using detail::find_array;
using detail::find_string;
using detail::string_or_empty;
using nlohmann::json;
using report::Outcome;

// Splits header text into rows and keeps the switched-off ones, marked as such, so callers must
// check `disabled`. "A: 1\r\n//B: 2" gives A with "1" enabled and B with "2" disabled. Blank lines
// give no row.
std::vector<HeaderLine> header_lines(std::string_view text) {
  std::vector<HeaderLine> out;
  std::size_t start = 0;
  while (start < text.size()) {
    // With no newline left, find returns npos and min turns it into the text's size; start then
    // becomes size + 1, which ends the loop.
    const std::size_t end = std::min(text.find('\n', start), text.size());
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    HeaderLine h;
    std::string_view rest = api_core::text::trim_white_space(line);
    if (rest.empty()) continue;
    if (rest.starts_with("//")) {
      h.disabled = true;
      rest = api_core::text::trim_white_space(rest.substr(2));
    }
    // The first colon splits the line, so "Host: a:80" keeps "a:80" as its value. Without a colon,
    // npos makes the whole line the name.
    const auto colon = rest.find(':');
    h.name = std::string(api_core::text::trim_white_space(rest.substr(0, colon)));
    if (colon != std::string_view::npos) {
      std::string_view v = rest.substr(colon + 1);
      while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
      h.value = std::string(v);
    }
    out.push_back(std::move(h));
  }
  return out;
}

// Accepts the three shapes headers come in: an array of entries, a text of lines, or an object of
// name to value. A null pointer or any other JSON type gives no headers. Serves both requests and
// saved responses.
api_core::http::headers::Headers read_headers(const json* value, report::Report& report) {
  api_core::http::headers::Headers out;
  if (value == nullptr) return out;
  if (value->is_array()) {
    for (const auto& entry : *value) {
      const std::string* name = find_string(entry, "key");
      if (name == nullptr) name = find_string(entry, "name");
      if (name == nullptr) {
        report::note(report, "header", "a v1 header entry with no name", Outcome::Skipped);
        continue;
      }
      push_header(out, *name, string_or_empty(entry, "value"));
    }
  } else if (value->is_string()) {
    // "Name: value" lines; a line a user switched off starts with "//" and is left out here.
    for (const auto& line : header_lines(value->get_ref<const std::string&>()))
      if (!line.disabled) push_header(out, line.name, line.value);
  } else if (value->is_object()) {
    // A value that isn't a string is written as compact JSON, so 5 becomes "5" and true becomes
    // "true". The replace handler keeps dump from throwing on invalid UTF-8.
    for (const auto& [name, v] : value->items())
      push_header(out, name,
                  v.is_string() ? v.get<std::string>()
                                : v.dump(-1, ' ', false, json::error_handler_t::replace));
  }
  return out;
}

namespace {

// Two spellings count: "enabled" set to false, or "disabled" set to true. An "enabled" that isn't
// a boolean is ignored, so it doesn't switch the row off by itself.
bool switched_off(const json& entry) {
  const json* enabled = find(entry, "enabled");
  return (enabled != nullptr && enabled->is_boolean() && !enabled->get<bool>()) ||
         detail::is_true(entry, "disabled");
}

// The entry's "value" stands in when file_source finds nothing.
std::string v1_file_source(const json& entry) {
  const std::string src = postman::file_source(entry);
  return src.empty() ? string_or_empty(entry, "value") : src;
}

body::Body text_body(std::string_view text) {
  return body::Bytes{std::vector<std::uint8_t>(text.begin(), text.end())};
}

// Prefers a plain string, then the object's "raw", and rebuilds from the parts last: host ["a",
// "b"] and path ["v1", "x"] give "a.b/v1/x". No scheme or query is added to a rebuilt URL, and
// without a host the result is empty.
std::string url_of(const json& entry) {
  const json* url = find(entry, "url");
  if (url == nullptr) return {};
  if (url->is_string()) return url->get<std::string>();
  if (!url->is_object()) return {};
  if (const auto* raw = find_string(*url, "raw")) return *raw;
  const std::string host = detail::joined_parts(find_array(*url, "host"), '.');
  if (host.empty()) return {};
  return host + "/" + detail::joined_parts(find_array(*url, "path"), '/');
}

api_core::http::message::Request convert(const json& entry, const std::string& name,
                                         report::Report& report) {
  api_core::http::message::Request r;
  r.name = name;
  const auto* method = find_string(entry, "method");
  r.method = report::method_or_get(method != nullptr ? *method : std::string("GET"), report);
  r.url = url_of(entry);
  r.headers = read_headers(find(entry, "headers"), report);
  if (const auto* d = find_string(entry, "description")) r.description = *d;
  // Lines a user switched off come back as disabled rows, indexed among the kept headers.
  if (const auto* text = find_string(entry, "headers")) {
    // The index counts kept and disabled rows together. For "A: 1", "//B: 2", "C: 3", A moves it
    // to 1, B is stored with 1 and C ends it at 3. A kept line whose name or value fails try_from
    // takes no position. This pass runs for the text form of the headers.
    std::uint32_t index = 0;
    for (const auto& line : header_lines(*text)) {
      if (line.disabled) {
        r.disabled.push_back({msg::DisabledKind::header, line.name, line.value, index++});
      } else if (api_core::http::headers::HeaderName::try_from(api_core::text::trim_white_space(line.name)) &&
                 api_core::http::headers::HeaderValue::try_from(line.value)) {
        ++index;
      }
    }
  }
  if (const auto* d = find_string(entry, "description")) r.description = *d;
  const auto* mode = find_string(entry, "dataMode");
  if (mode != nullptr && *mode == "raw") {
    r.body = text_body(string_or_empty(entry, "rawModeData"));
  } else if (mode == nullptr || *mode == "params") {
    // Version 1's params are form-data fields, text or file.
    const json* data = find_array(entry, "data");
    // Missing or empty data leaves the request's default body, while data whose rows are all
    // switched off still gives a multipart body with no parts.
    if (data != nullptr && !data->empty()) {
      body::Multipart multipart;
      std::uint32_t index = 0;
      for (const auto& e : *data) {
        const auto* key = find_string(e, "key");
        if (key == nullptr) continue;
        const auto* type = find_string(e, "type");
        const bool file = type != nullptr && *type == "file";
        const std::string value = file ? v1_file_source(e) : string_or_empty(e, "value");
        if (switched_off(e)) {
          // The position is shared by sent and switched-off fields, so the middle one of three is
          // stored with 1. Entries without a string key were skipped above and don't shift it.
          r.disabled.push_back({file ? msg::DisabledKind::file : msg::DisabledKind::form, *key, value, index++});
          continue;
        }
        ++index;
        if (file)
          multipart.parts.push_back({*key, body::File{value}});
        else
          multipart.parts.push_back({*key, body::Text{value}});
      }
      r.body = std::move(multipart);
    }
  } else if (*mode == "urlencoded") {
    const json* data = find_array(entry, "data");
    std::string text;
    std::uint32_t index = 0;
    bool first = true;
    if (data != nullptr) {
      for (const auto& e : *data) {
        const auto* key = find_string(e, "key");
        if (key == nullptr) continue;
        const std::string value = string_or_empty(e, "value");
        if (switched_off(e)) {
          r.disabled.push_back({msg::DisabledKind::form, *key, value, index++});
          continue;
        }
        ++index;
        // The separator depends on the pairs sent so far, not on the row's position: a=1, a
        // switched-off b and c=3 give "a=1&c=3".
        if (!first) text += '&';
        first = false;
        text += postman::form_component(*key) + "=" + postman::form_component(value);
      }
    }
    r.body = text_body(text);
    // Must come after r.headers is filled from the entry, since that assignment would replace
    // whatever is added here. It runs even when no pair was written.
    postman::add_form_type(r.headers);
  } else if (*mode == "binary") {
    report::note(report, "dataMode binary",
                 "a binary body references a local file this build cannot carry", Outcome::Lost);
  } else {
    report::note(report, *mode, "an unknown v1 body mode", Outcome::Lost);
  }
  return r;
}

// Builds one saved response. The request is a copy of the converted one, and recorded_at is the
// time of the import, not one taken from the document.
tree::Example example_of(const json& entry, const api_core::http::message::Request& request,
                         report::Report& report) {
  tree::Example e;
  e.id = api_core::uuid::Uuid::new_v4();
  e.recorded_at = api_core::time::OffsetDateTime::now_utc();
  const auto* name = find_string(entry, "name");
  e.name = name != nullptr ? *name : "Example";
  e.request = request;
  // The fallback status, kept when "code" is missing, zero, negative or not an integer.
  e.response.status = 200;
  if (const json* code = find(entry, "code"); code != nullptr && code->is_number_unsigned()) {
    const auto value = code->get<std::uint64_t>();
    if (value == 0)
      report::note(report, "responses", "a saved response with no code was imported as 200",
                   Outcome::Approximated);
    else
      e.response.status = static_cast<std::uint16_t>(std::min<std::uint64_t>(value, 999));
  }
  e.response.status_text = string_or_empty(entry, "status");
  e.response.headers = read_headers(find(entry, "header"), report);
  e.response.body = text_body(string_or_empty(entry, "body"));
  return e;
}

// The auth a request asks for: a block of the later form, or one of the helpers of the older one.
// A helper this build cannot model sends nothing, never the parent's credentials.
auth::AuthConfig v1_auth(const json& entry, std::vector<curl::ImportedSecret>& secrets,
                         report::Report& report) {
  // An "auth" object wins over "currentHelper". The whole entry is passed on, with Inherit as the
  // fallback argument.
  if (const json* block = find(entry, "auth"); block != nullptr && block->is_object())
    return postman::read_auth(entry, auth::Inherit{}, secrets, report);
  const auto* helper = find_string(entry, "currentHelper");
  if (helper == nullptr || helper->empty() || *helper == "normal") return auth::Inherit{};
  // Declared here so that `attributes` can refer to either object without a copy and stay valid
  // for the lambdas below, which capture it by reference.
  const json empty = json::object();
  const json* found = find(entry, "helperAttributes");
  const json& attributes = found != nullptr && found->is_object() ? *found : empty;
  auto text = [&](std::string_view key) { return string_or_empty(attributes, key); };
  // Credentials go through secret_reference together with the shared list, whereas user names,
  // regions and the like are taken as plain text.
  auto secret = [&](std::string_view key, std::string_view base) {
    return postman::secret_reference(text(key), base, fmt::format("the {} helper", *helper), secrets);
  };
  if (*helper == "basicAuth") return auth::Basic{text("username"), secret("password", "basic_password")};
  if (*helper == "bearerAuth") return auth::Bearer{secret("token", "auth_token")};
  if (*helper == "digestAuth") return auth::Digest{text("username"), secret("password", "digest_password")};
  if (*helper == "ntlmAuth")
    return auth::Ntlm{text("username"), secret("password", "ntlm_password"), text("domain"), text("workstation")};
  if (*helper == "awsSigV4")
    return auth::AwsSigV4{text("accessKey"), secret("secretKey", "aws_secret_key"),
                          secret("sessionToken", "aws_session_token"), text("region"), text("service")};
  report::note(report, *helper, "an auth type this build does not model", Outcome::Lost);
  return auth::None{};
}

}  // namespace

Imported import_v1(const json& document) {
  Imported out;
  auto& c = out.collection;
  c.id = api_core::uuid::Uuid::new_v4();
  const auto* name = find_string(document, "name");
  c.name = name != nullptr ? *name : "Imported collection";
  if (const auto* d = find_string(document, "description")) c.description = *d;
  c.auth = api_core::model::auth::None{};

  // Runs parallel to c.folders: the id at position i belongs to the folder at position i. Both
  // lists must grow together.
  std::vector<std::string> folder_ids;
  if (const json* folders = find_array(document, "folders")) {
    for (const auto& entry : *folders) {
      tree::Folder f;
      f.id = api_core::uuid::Uuid::new_v4();
      const auto* folder_name = find_string(entry, "name");
      f.name = folder_name != nullptr ? *folder_name : "Folder";
      if (const auto* d = find_string(entry, "description")) f.description = *d;
      c.folders.push_back(std::move(f));
      // A folder without an id still adds an empty string, otherwise later ids would point at the
      // wrong folder.
      folder_ids.push_back(string_or_empty(entry, "id"));
    }
  }
  if (const json* requests = find_array(document, "requests")) {
    for (const auto& entry : *requests) {
      tree::RequestNode node;
      node.id = api_core::uuid::Uuid::new_v4();
      const auto* request_name = find_string(entry, "name");
      node.name = request_name != nullptr ? *request_name : "Request";
      // Must precede the responses below, because each example copies node.request.
      node.request = convert(entry, node.name, out.report);
      node.auth = v1_auth(entry, out.secrets, out.report);
      // A script of nothing but white space is dropped; any other is stored untrimmed.
      if (const auto* script = find_string(entry, "preRequestScript");
          script != nullptr && !api_core::text::trim_white_space(*script).empty())
        node.pre_request_script = *script;
      if (const auto* script = find_string(entry, "tests");
          script != nullptr && !api_core::text::trim_white_space(*script).empty())
        node.post_response_script = *script;
      if (const json* responses = find_array(entry, "responses"))
        for (const auto& r : *responses) node.examples.push_back(example_of(r, node.request, out.report));
      // Starts at the top level, which is where a request with no folder or an unknown folder id
      // stays. The pointer remains valid because c.folders no longer grows in this loop.
      auto* container = &c.requests;
      const std::string folder = string_or_empty(entry, "folder");
      // Without this check, a request that names no folder would match a folder stored with an
      // empty id.
      if (!folder.empty()) {
        const auto it = std::ranges::find(folder_ids, folder);
        // With ids "f1" and "f2", a request naming "f2" gets offset 1 and goes to c.folders[1]. If
        // two folders share an id, the first one takes the request.
        if (it != folder_ids.end()) container = &c.folders[static_cast<std::size_t>(it - folder_ids.begin())].requests;
      }
      // Order is counted per container, in steps of 1024: 0, 1024, 2048. The size is read before
      // the node is added, so the first request gets 0.
      node.order = static_cast<std::int64_t>(container->size()) * 1024;
      container->push_back(std::move(node));
    }
  }
  // A document with folders but no requests adds no note here.
  if (c.requests.empty() && c.folders.empty())
    report::note(out.report, "requests", "the document declared no requests", Outcome::Lost);
  return out;
}

}  // namespace api_format::postman_v1
