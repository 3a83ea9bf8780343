#include "api_format/postman_v1.hpp"

#include <algorithm>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "api_format/push_header.hpp"
#include "document.hpp"

namespace api_format::postman_v1 {

namespace tree = api_core::model::tree;
namespace body = api_core::http::body;
using detail::find;
using detail::find_array;
using detail::find_string;
using detail::string_or_empty;
using nlohmann::json;
using report::Outcome;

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
  } else if (value->is_object()) {
    for (const auto& [name, v] : value->items())
      push_header(out, name,
                  v.is_string() ? v.get<std::string>()
                                : v.dump(-1, ' ', false, json::error_handler_t::replace));
  }
  return out;
}

namespace {

body::Body text_body(std::string_view text) {
  return body::Bytes{std::vector<std::uint8_t>(text.begin(), text.end())};
}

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
  const auto* mode = find_string(entry, "dataMode");
  if (mode != nullptr && *mode == "raw") {
    r.body = text_body(string_or_empty(entry, "rawModeData"));
  } else if (mode == nullptr || *mode == "params") {
    const json* data = find_array(entry, "data");
    if (data != nullptr && !data->empty()) {
      std::string text;
      bool first = true;
      for (const auto& e : *data) {
        const auto* key = find_string(e, "key");
        if (key == nullptr) continue;
        if (!first) text += '&';
        first = false;
        text += *key + "=" + string_or_empty(e, "value");
      }
      r.body = text_body(text);
    }
  } else if (*mode == "binary") {
    report::note(report, "dataMode binary",
                 "a binary body references a local file this build cannot carry", Outcome::Lost);
  } else {
    report::note(report, *mode, "an unknown v1 body mode", Outcome::Lost);
  }
  return r;
}

tree::Example example_of(const json& entry, const api_core::http::message::Request& request,
                         report::Report& report) {
  tree::Example e;
  e.id = api_core::uuid::Uuid::new_v4();
  e.recorded_at = api_core::time::OffsetDateTime::now_utc();
  const auto* name = find_string(entry, "name");
  e.name = name != nullptr ? *name : "Example";
  e.request = request;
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

}  // namespace

Imported import_v1(const json& document) {
  Imported out;
  auto& c = out.collection;
  c.id = api_core::uuid::Uuid::new_v4();
  const auto* name = find_string(document, "name");
  c.name = name != nullptr ? *name : "Imported collection";
  if (const auto* d = find_string(document, "description")) c.description = *d;
  c.auth = api_core::model::auth::None{};

  std::vector<std::string> folder_ids;
  if (const json* folders = find_array(document, "folders")) {
    for (const auto& entry : *folders) {
      tree::Folder f;
      f.id = api_core::uuid::Uuid::new_v4();
      const auto* folder_name = find_string(entry, "name");
      f.name = folder_name != nullptr ? *folder_name : "Folder";
      if (const auto* d = find_string(entry, "description")) f.description = *d;
      c.folders.push_back(std::move(f));
      folder_ids.push_back(string_or_empty(entry, "id"));
    }
  }
  if (const json* requests = find_array(document, "requests")) {
    for (const auto& entry : *requests) {
      tree::RequestNode node;
      node.id = api_core::uuid::Uuid::new_v4();
      const auto* request_name = find_string(entry, "name");
      node.name = request_name != nullptr ? *request_name : "Request";
      node.request = convert(entry, node.name, out.report);
      if (const json* responses = find_array(entry, "responses"))
        for (const auto& r : *responses) node.examples.push_back(example_of(r, node.request, out.report));
      auto* container = &c.requests;
      const std::string folder = string_or_empty(entry, "folder");
      if (!folder.empty()) {
        const auto it = std::ranges::find(folder_ids, folder);
        if (it != folder_ids.end()) container = &c.folders[static_cast<std::size_t>(it - folder_ids.begin())].requests;
      }
      node.order = static_cast<std::int64_t>(container->size()) * 1024;
      container->push_back(std::move(node));
    }
  }
  if (c.requests.empty() && c.folders.empty())
    report::note(out.report, "requests", "the document declared no requests", Outcome::Lost);
  return out;
}

}  // namespace api_format::postman_v1
