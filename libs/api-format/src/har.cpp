#include "api_format/har.hpp"

#include <algorithm>

#include <fmt/core.h>

#include "api_format/depth.hpp"
#include "api_format/push_header.hpp"
#include "document.hpp"

namespace api_format::har {
namespace {

namespace h = api_core::http::headers;
namespace tree = api_core::model::tree;
using detail::find;
using detail::find_string;
using nlohmann::json;
using report::Outcome;

const json kNull;

const json& member(const json& object, std::string_view name) {
  const auto* value = find(object, name);
  return value != nullptr ? *value : kNull;
}

h::Headers header_array(const json& value) {
  h::Headers out;
  if (!value.is_array()) return out;
  for (const auto& element : value) {
    if (!element.is_object()) continue;
    const auto* name = find_string(element, "name");
    const auto* text = find_string(element, "value");
    push_header(out, name != nullptr ? *name : "", text != nullptr ? *text : "");
  }
  return out;
}

api_core::http::body::Body text_body(const std::string* text) {
  if (text == nullptr) return api_core::http::body::Bytes{};
  return api_core::http::body::Bytes{std::vector<std::uint8_t>(text->begin(), text->end())};
}

void set_content_type(h::Headers& headers, const std::string& type) {
  auto value = h::HeaderValue::from_bytes(std::vector<std::uint8_t>(type.begin(), type.end()));
  if (value) headers.set(h::HeaderName::literal("Content-Type"), *std::move(value));
}

// A recorded status: a plain integer of at least 1, capped at 999.
std::optional<std::uint16_t> status_of(const json& response) {
  const auto& status = member(response, "status");
  if (status.is_number_unsigned()) {
    const auto value = status.get<std::uint64_t>();
    if (value >= 1) return static_cast<std::uint16_t>(std::min<std::uint64_t>(value, 999));
  }
  return std::nullopt;
}

tree::Example example_of(std::size_t index, const api_core::http::message::Request& request,
                         const json& response, report::Report& notes) {
  tree::Example example;
  example.id = api_core::uuid::Uuid::new_v4();
  example.name = fmt::format("entry {}", index);
  example.request = request;
  example.recorded_at = api_core::time::OffsetDateTime::now_utc();
  const auto status = status_of(response);
  if (!status) note(notes, "status", "an entry with no status was imported as 0", Outcome::Approximated);
  example.response.status = status.value_or(0);
  example.response.headers = header_array(member(response, "headers"));
  const auto& content = member(response, "content");
  const auto* type = find_string(content, "mimeType");
  if (type != nullptr && !type->empty() && !example.response.headers.contains("Content-Type"))
    set_content_type(example.response.headers, *type);
  if (const auto* text = find_string(response, "statusText")) example.response.status_text = *text;
  example.response.body = text_body(find_string(content, "text"));
  return example;
}

}  // namespace

std::expected<Result, std::string> import_with_report(std::string_view text) {
  auto document = detail::parse_document(text);
  if (!document) return std::unexpected(fmt::format("the file is not valid JSON: {}", document.error()));
  const auto* entries = find(member(*document, "log"), "entries");
  if (entries == nullptr || !entries->is_array())
    return std::unexpected(std::string("the document has no log.entries array"));
  Result out;
  out.collection.id = api_core::uuid::Uuid::new_v4();
  out.collection.name = "HAR import";
  out.collection.auth = api_core::model::auth::None{};
  tree::Folder folder;
  folder.id = api_core::uuid::Uuid::new_v4();
  folder.name = "HAR";
  for (std::size_t i = 0; i < entries->size(); ++i) {
    const auto& entry = (*entries)[i];
    const auto* recorded = find(entry, "request");
    if (recorded == nullptr) {
      note(out.report, fmt::format("entry {}", i), "the entry has no usable request", Outcome::Lost);
      continue;
    }
    tree::RequestNode node;
    node.id = api_core::uuid::Uuid::new_v4();
    node.order = static_cast<std::int64_t>(i) * 1024;
    node.auth = api_core::model::auth::Inherit{};
    auto& request = node.request;
    if (const auto* url = find_string(*recorded, "url")) request.url = *url;
    if (const auto* comment = find_string(*recorded, "comment")) node.name = *comment;
    else node.name = request.url.empty() ? fmt::format("Entry {}", i) : request.url;
    request.name = node.name;
    const auto* method = find_string(*recorded, "method");
    request.method = report::method_or_get(method != nullptr ? *method : "GET", out.report);
    request.headers = header_array(member(*recorded, "headers"));
    const auto& post = member(*recorded, "postData");
    if (!post.is_null()) {
      const auto* body_text = find_string(post, "text");
      request.body = body_text != nullptr ? text_body(body_text) : api_core::http::body::Bytes{};
      const auto* type = find_string(post, "mimeType");
      if (type != nullptr && !type->empty()) set_content_type(request.headers, *type);
    }
    if (const auto* response = find(entry, "response"))
      node.examples.push_back(example_of(i, request, *response, out.report));
    folder.requests.push_back(std::move(node));
  }
  out.collection.folders.push_back(std::move(folder));
  if (auto depth = check_depth(out.collection); !depth) return std::unexpected(std::move(depth.error()));
  return out;
}

}  // namespace api_format::har
