#pragma once
// Small builders for the collections the format tests take apart and put together.

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "api_core/http/headers.hpp"
#include "api_core/model/tree.hpp"

namespace format_test {

inline api_core::http::headers::Headers headers(
    std::initializer_list<std::pair<std::string_view, std::string_view>> rows) {
  api_core::http::headers::Headers out;
  for (const auto& [name, value] : rows)
    out.append(api_core::http::headers::HeaderName::literal(name),
               api_core::http::headers::HeaderValue::literal_bytes(value));
  return out;
}

inline api_core::model::tree::RequestNode node(std::string name, std::string url) {
  api_core::model::tree::RequestNode n;
  n.id = api_core::uuid::Uuid::new_v4();
  n.name = name;
  n.request.name = std::move(name);
  n.request.url = std::move(url);
  return n;
}

inline api_core::model::tree::Folder folder(std::string name) {
  api_core::model::tree::Folder f;
  f.id = api_core::uuid::Uuid::new_v4();
  f.name = std::move(name);
  return f;
}

inline std::pair<std::string, api_core::vars::value::VariableValue> secret(std::string name,
                                                                           std::string key) {
  return {std::move(name), api_core::vars::value::Secret{std::move(key)}};
}

inline std::pair<std::string, api_core::vars::value::VariableValue> text(std::string name,
                                                                         std::string value) {
  return {std::move(name), api_core::vars::value::Text{std::move(value)}};
}

}  // namespace format_test
