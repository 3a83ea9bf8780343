#pragma once
// Buffered content: a copy of one JSON value that a reader makes while it looks for a union's tag
// or tries the variants of an untagged union. Unlike a value tree, a map keeps its members in
// input order and may repeat a name, so the variant read from it sees what the input held.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "api_core/json/error.hpp"

namespace api_core::json {

class Content;
using ContentSeq = std::vector<Content>;
using ContentMap = std::vector<std::pair<Content, Content>>;
using Bytes = std::vector<std::uint8_t>;

class Content {
 public:
  struct Unit {
    friend bool operator==(Unit, Unit) = default;
  };
  // A JSON value never holds bytes; the variant exists for records that are read from buffered
  // content made by other code.
  using Data = std::variant<Unit, bool, std::uint64_t, std::int64_t, double, std::string, Bytes,
                            ContentSeq, ContentMap>;

  Content() = default;
  Content(Data d) : data_(std::move(d)) {}  // NOLINT(google-explicit-constructor)

  const Data& data() const { return data_; }
  Data& data() { return data_; }

  bool is_unit() const { return std::holds_alternative<Unit>(data_); }
  const std::string* string() const { return std::get_if<std::string>(&data_); }
  const ContentSeq* seq() const { return std::get_if<ContentSeq>(&data_); }
  const ContentMap* map() const { return std::get_if<ContentMap>(&data_); }

  friend bool operator==(const Content&, const Content&);

 private:
  Data data_;
};

// Conversions between value trees and buffered content. A map's members come out of a value tree
// in name order. Turning content back into a value fails on a key that is not a string ("invalid
// type: {}, expected a string key") and on bytes ("expected any valid JSON value").
Content content_from_value(const nlohmann::json& value);
// How failures describe a content value.
Unexpected unexpected_of(const Content& content);
std::expected<nlohmann::json, Error> value_from_content(const Content& content);

}  // namespace api_core::json
