#pragma once
// What the library's tests share: fixtures by name and a document read as every caller reads it.

#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "api_openapi/parse.hpp"

namespace api_openapi::testing {

inline std::string fixture(const std::string& name) {
  std::ifstream in(std::string(QUENLADE_OPENAPI_TEST_DATA) + "/" + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline model::Document read(std::string_view text) {
  auto value = parse::parse_text(text);
  EXPECT_TRUE(value.has_value()) << (value ? "" : value.error().message());
  if (!value) return {};
  auto doc = parse::parse_value(std::move(*value));
  EXPECT_TRUE(doc.has_value()) << (doc ? "" : doc.error().message());
  if (!doc) return {};
  return std::move(*doc);
}

}  // namespace api_openapi::testing
