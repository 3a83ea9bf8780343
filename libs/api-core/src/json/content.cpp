/*
 * Converts between the library's JSON tree and a Content tree, in both directions. Going in cannot
 * be refused, since every JSON kind has a Content form. Going out can fail, because Content also
 * holds byte arrays and maps with keys of any kind, and the first such item ends the whole
 * conversion with its error. Both directions recurse once per nesting level, so the depth of the
 * input is bounded by the call stack.
 */
#include "api_core/json/content.hpp"

#include <cmath>

#include <nlohmann/json.hpp>

#include "api_core/json/error.hpp"

namespace api_core::json {

bool operator==(const Content& a, const Content& b) { return a.data_ == b.data_; }

Content content_from_value(const nlohmann::json& value) {
  using V = nlohmann::json::value_t;
  switch (value.type()) {
    case V::null:
    // A discarded value carries no data, so it becomes the unit, just as null does.
    case V::discarded:
      return Content();
    case V::boolean:
      return Content(value.get<bool>());
    case V::number_unsigned:
      return Content(value.get<std::uint64_t>());
    case V::number_integer: {
      const auto i = value.get<std::int64_t>();
      // Whole numbers from zero up are stored unsigned whichever tag the library gave them.
      // Without this, a 5 built from an int and a 5 parsed from text would land in different
      // alternatives and compare unequal.
      if (i >= 0) return Content(static_cast<std::uint64_t>(i));
      return Content(i);
    }
    case V::number_float:
      return Content(value.get<double>());
    case V::string:
      return Content(value.get<std::string>());
    case V::binary: {
      const auto& b = value.get_binary();
      return Content(Bytes(b.begin(), b.end()));
    }
    case V::array: {
      ContentSeq seq;
      seq.reserve(value.size());
      for (const auto& element : value) seq.push_back(content_from_value(element));
      return Content(std::move(seq));
    }
    case V::object: {
      ContentMap map;
      map.reserve(value.size());
      for (const auto& [name, member] : value.items()) {
        // Entries are appended without a search for duplicates, because a JSON object holds a name
        // only once.
        map.emplace_back(Content(std::string(name)), content_from_value(member));
      }
      return Content(std::move(map));
    }
  }
  return Content();
}

namespace {

// Call this only for a key that is not a string: a string has no branch here and would be reported
// as a map.
Unexpected describe_key(const Content& c) {
  const auto& d = c.data();
  if (std::holds_alternative<Content::Unit>(d)) return Unexpected::null();
  if (const auto* b = std::get_if<bool>(&d)) return Unexpected::of_bool(*b);
  if (const auto* u = std::get_if<std::uint64_t>(&d)) return Unexpected::of_unsigned(*u);
  if (const auto* i = std::get_if<std::int64_t>(&d)) return Unexpected::of_signed(*i);
  if (const auto* f = std::get_if<double>(&d)) return Unexpected::of_float(*f);
  if (std::holds_alternative<Bytes>(d)) return Unexpected::of(Unexpected::Kind::bytes);
  if (std::holds_alternative<ContentSeq>(d)) return Unexpected::of(Unexpected::Kind::sequence);
  return Unexpected::of(Unexpected::Kind::map);
}

}  // namespace

std::expected<nlohmann::json, Error> value_from_content(const Content& content) {
  struct Visitor {
    std::expected<nlohmann::json, Error> operator()(Content::Unit) const { return nullptr; }
    std::expected<nlohmann::json, Error> operator()(bool b) const { return b; }
    std::expected<nlohmann::json, Error> operator()(std::uint64_t u) const { return u; }
    std::expected<nlohmann::json, Error> operator()(std::int64_t i) const {
      if (i >= 0) return static_cast<std::uint64_t>(i);
      return i;
    }
    std::expected<nlohmann::json, Error> operator()(double f) const {
      // JSON has no text for NaN or the infinities, so they turn into null rather than an error.
      if (!std::isfinite(f)) return nullptr;
      return f;
    }
    std::expected<nlohmann::json, Error> operator()(const std::string& s) const { return s; }
    std::expected<nlohmann::json, Error> operator()(const Bytes&) const {
      return std::unexpected(failure::invalid_type(Unexpected::of(Unexpected::Kind::bytes),
                                                   "any valid JSON value"));
    }
    std::expected<nlohmann::json, Error> operator()(const ContentSeq& seq) const {
      nlohmann::json out = nlohmann::json::array();
      auto& array = out.get_ref<nlohmann::json::array_t&>();
      array.reserve(seq.size());
      for (const auto& element : seq) {
        auto v = value_from_content(element);
        if (!v) return v;
        array.push_back(std::move(*v));
      }
      return out;
    }
    std::expected<nlohmann::json, Error> operator()(const ContentMap& map) const {
      nlohmann::json out = nlohmann::json::object();
      auto& object = out.get_ref<nlohmann::json::object_t&>();
      for (const auto& [name, member] : map) {
        const auto* key = name.string();
        if (key == nullptr) {
          return std::unexpected(failure::invalid_type(describe_key(name), "a string key"));
        }
        auto v = value_from_content(member);
        if (!v) return v;
        // A ContentMap may repeat a key, and the last one wins: the pairs a=1, a=2 give an object
        // whose a is 2.
        object.insert_or_assign(*key, std::move(*v));
      }
      return out;
    }
  };
  return std::visit(Visitor{}, content.data());
}

}  // namespace api_core::json
