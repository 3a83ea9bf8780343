#include "api_openapi/import.hpp"

#include <charconv>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "api_core/json/document.hpp"
#include "api_core/text.hpp"
#include "api_core/time.hpp"

namespace api_openapi::import {

using api_core::http::body::Body;
namespace body = api_core::http::body;
namespace headers = api_core::http::headers;
namespace tree = api_core::model::tree;
using model::MediaContent;
using model::Operation;
using nlohmann::json;

namespace {

constexpr std::string_view kDeprecated = "This operation is marked deprecated.";
constexpr std::string_view kGeneralFolder = "General";

bool holds_braces(std::string_view text) { return text.find("{{") != std::string_view::npos; }

std::string braces_note(std::string_view owner, std::string_view what) {
  return fmt::format("{}: its {} holds \"{{{{\", which a send reads as a variable reference", owner, what);
}

body::Bytes text_body(std::string_view text) {
  return body::Bytes{std::vector<std::uint8_t>(text.begin(), text.end())};
}

std::string generated(const json& root, const MediaContent& media) {
  if (!media.schema) return "{}";
  std::vector<std::string> references;
  std::size_t budget = kExampleBudget;
  return api_core::json::compact(example_of(root, *media.schema, references, budget));
}

bool is_binary_schema(const json* schema) {
  if (schema == nullptr || !schema->is_object()) return false;
  const auto type = schema->find("type");
  const auto format = schema->find("format");
  return type != schema->end() && *type == "string" && format != schema->end() && *format == "binary";
}

void set_content_type(headers::Headers& out, std::string_view type) {
  auto value = headers::HeaderValue::try_from(type);
  // A media type with NUL, CR or LF cannot be a header value; the body stays as chosen.
  if (value) out.set(headers::HeaderName::literal("Content-Type"), std::move(*value));
}

// The first pass of four that picks an entry decides the body.
void fill_body(const json& root, const model::RequestBody& rb, api_core::http::message::Request& request) {
  for (const auto& media : rb.content) {
    if (!media.content_type.starts_with("multipart/form-data") || !media.schema || !media.schema->is_object()) {
      continue;
    }
    const auto props = media.schema->find("properties");
    if (props == media.schema->end() || !props->is_object()) continue;
    body::Multipart form;
    for (const auto& [name, value] : props->items()) {
      if (is_binary_schema(&value)) {
        form.parts.push_back({name, body::File{""}});
        continue;
      }
      std::string text;
      if (value.is_object()) {
        if (const auto ex = value.find("example"); ex != value.end()) {
          text = ex->is_string() ? ex->get<std::string>() : api_core::json::compact(*ex);
        }
      }
      form.parts.push_back({name, body::Text{std::move(text)}});
    }
    request.body = std::move(form);
    return;
  }
  for (const auto& media : rb.content) {
    if (media.content_type != "application/octet-stream" && !is_binary_schema(media.schema.get())) continue;
    request.body = body::File{""};
    set_content_type(request.headers, media.content_type);
    return;
  }
  for (const auto& media : rb.content) {
    if (!media.example) continue;
    request.body = text_body(*media.example);
    return;
  }
  for (const auto& media : rb.content) {
    if (media.content_type.find("json") == std::string::npos && media.content_type.find("form") == std::string::npos) {
      continue;
    }
    request.body = text_body(generated(root, media));
    set_content_type(request.headers, media.content_type);
    return;
  }
}

std::uint16_t status_of(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text.front() == '+' || text.front() == '-') return 200;
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size() || value > 65535) return 200;
  return static_cast<std::uint16_t>(value);
}

std::optional<std::string> response_text(const json& root, const model::OperationResponse& response) {
  for (const auto& media : response.content) {
    if (media.example) return media.example;
  }
  for (const auto& media : response.content) {
    if (media.content_type.find("json") == std::string::npos) continue;
    if (!media.schema) return std::nullopt;
    return generated(root, media);
  }
  return std::nullopt;
}

std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return out;
}

tree::RequestNode node_for(const json& root, const Operation& op, const std::string& base,
                           std::size_t position, std::vector<std::string>& notes) {
  tree::RequestNode node;
  node.id = api_core::uuid::Uuid::new_v4();
  if (op.summary) {
    node.name = *op.summary;
  } else if (op.operation_id) {
    node.name = *op.operation_id;
  } else {
    node.name = upper(op.method) + " " + op.path;
  }
  node.order = static_cast<std::int64_t>(position) * 1024;
  auto& request = node.request;
  request.url = "{{" + base + "}}" + (op.path.starts_with('/') ? "" : "/") + op.path;
  request.method = api_core::http::method::Method::from(upper(api_core::text::trim_white_space(op.method)));
  for (const auto& p : op.parameters) {
    if (p.location != model::ParameterLocation::Header) continue;
    auto name = headers::HeaderName::try_from(p.name);
    if (!name) {
      notes.push_back(fmt::format("{}: the parameter {} is not a valid header name and was left out", node.name,
                                  api_core::text::quoted(p.name)));
      continue;
    }
    request.headers.append(std::move(*name), headers::HeaderValue::literal_bytes("{{" + p.name + "}}"));
  }
  if (op.request_body) fill_body(root, *op.request_body, request);
  if (op.deprecated) request.description = std::string(kDeprecated);

  if (holds_braces(op.path)) notes.push_back(braces_note(node.name, "path"));
  for (const auto& h : request.headers) {
    // The header parameters' own references are made here on purpose; a media type is not.
    if (headers::names_match(h.name.as_str(), "Content-Type") && holds_braces(h.value.as_byte_str())) {
      notes.push_back(braces_note(node.name, "Content-Type header"));
    }
  }
  if (holds_braces(request.body.to_text())) notes.push_back(braces_note(node.name, "body"));
  if (const auto* form = std::get_if<body::Multipart>(&request.body)) {
    for (const auto& part : form->parts) {
      const auto* text = std::get_if<body::Text>(&part.value);
      if (text != nullptr && holds_braces(text->text)) notes.push_back(braces_note(node.name, "form part " + part.name));
    }
  }

  for (const auto& response : op.responses) {
    auto text = response_text(root, response);
    if (!text) continue;
    if (holds_braces(*text)) notes.push_back(braces_note(node.name, response.status + " example"));
    tree::Example example;
    example.id = api_core::uuid::Uuid::new_v4();
    example.name = response.status;
    example.request = request;
    example.response.status = status_of(response.status);
    example.response.status_text = response.description.value_or("");
    example.response.body = text_body(*text);
    example.recorded_at = api_core::time::OffsetDateTime::now_utc();
    example.generated = true;
    node.examples.push_back(std::move(example));
  }
  return node;
}

}  // namespace

Imported to_collection(const model::Document& document) {
  Imported out;
  auto& collection = out.collection;
  collection.id = api_core::uuid::Uuid::new_v4();
  collection.name = document.title;
  collection.description = document.description;
  collection.auth = api_core::model::auth::AuthConfig{api_core::model::auth::None{}};
  const auto variable = [](std::string name, std::string value) {
    return std::pair{std::move(name), api_core::vars::value::VariableValue{api_core::vars::value::Text{std::move(value)}}};
  };
  if (document.servers.size() <= 1) {
    collection.variables.push_back(variable("baseUrl", document.servers.empty() ? "" : document.servers[0].url));
  } else {
    for (std::size_t i = 0; i < document.servers.size(); ++i) {
      collection.variables.push_back(variable(fmt::format("baseUrl{}", i + 1), document.servers[i].url));
    }
  }
  const std::string base = collection.variables.front().first;
  for (const auto& server : document.servers) {
    if (holds_braces(server.url)) {
      out.notes.push_back(fmt::format("the server {} holds \"{{{{\", which a send reads as a variable reference",
                                      api_core::text::quoted(server.url)));
    }
  }
  const json& root = document.root();
  for (const auto& op : document.operations) {
    std::vector<std::string> tags = op.tags;
    if (tags.empty()) tags.emplace_back(kGeneralFolder);
    for (const auto& tag : tags) {
      auto folder = std::find_if(collection.folders.begin(), collection.folders.end(),
                                 [&](const tree::Folder& f) { return f.name == tag; });
      if (folder == collection.folders.end()) {
        tree::Folder fresh;
        fresh.id = api_core::uuid::Uuid::new_v4();
        fresh.name = tag;
        collection.folders.push_back(std::move(fresh));
        folder = collection.folders.end() - 1;
      }
      folder->requests.push_back(node_for(root, op, base, folder->requests.size(), out.notes));
    }
  }
  if (!document.warnings.empty()) {
    out.notes.push_back(fmt::format("{} references could not be resolved", document.warnings.size()));
  }
  return out;
}

}  // namespace api_openapi::import
