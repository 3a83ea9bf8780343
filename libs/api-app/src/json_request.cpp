#include "api_app/json_request.hpp"

#include <nlohmann/json.hpp>

#include "api_core/json/document.hpp"

namespace api_app::json {
namespace {

namespace engine = api_core::json;
using engine::Content;
using engine::Error;
using StringPairs = std::vector<std::pair<std::string, std::string>>;

template <class T>
void member(engine::Writer& w, std::string_view name, const T& value) {
  w.key(name);
  engine::Default::write(w, value);
}

template <class T>
std::expected<void, Error> put(nlohmann::json& object, std::string_view name, const T& value) {
  auto v = engine::to_value(value);
  if (!v) return std::unexpected(std::move(v.error()));
  object[std::string(name)] = std::move(*v);
  return {};
}

}  // namespace

// --- requests ------------------------------------------------------------------------------

std::expected<Request, Error> read_request_from_value(const nlohmann::json& value) {
  return engine::from_value<Request>(value);
}

std::expected<Request, Error> read_request_from_content(const Content& content) {
  return engine::from_content<Request>(content);
}

std::expected<std::optional<Request>, Error> read_request_from_str(std::string_view text) {
  return engine::from_text<std::optional<Request>>(text);
}

std::expected<std::string, Error> write_request(const Request& request) {
  return engine::to_compact(request);
}

std::expected<nlohmann::json, Error> write_request_to_value(const Request& request) {
  return engine::to_value(request);
}

// --- bodies and part values ----------------------------------------------------------------

std::expected<Body, Error> read_body_from_content(const Content& content) {
  return engine::from_content<Body>(content);
}

std::expected<Body, Error> read_body_from_value(const nlohmann::json& value) {
  return engine::from_value<Body>(value);
}

std::expected<Body, Error> read_body_from_str(std::string_view text) {
  return engine::from_text<Body>(text);
}

std::expected<PartValue, Error> read_part_value_from_content(const Content& content) {
  return engine::from_content<PartValue>(content);
}

std::expected<PartValue, Error> read_part_value_from_value(const nlohmann::json& value) {
  return engine::from_value<PartValue>(value);
}

std::expected<PartValue, Error> read_part_value_from_str(std::string_view text) {
  return engine::from_text<PartValue>(text);
}

// --- header lists --------------------------------------------------------------------------

std::expected<Headers, Error> read_headers_from_content(const Content& content) {
  return engine::from_content<Headers>(content);
}

std::expected<Headers, Error> read_headers_from_value(const nlohmann::json& value) {
  return engine::from_value<Headers>(value);
}

std::expected<Headers, Error> read_headers_from_str(std::string_view text) {
  return engine::from_text<Headers>(text);
}

// --- switched-off rows ---------------------------------------------------------------------

std::expected<DisabledKind, Error> read_disabled_kind_from_content(const Content& content) {
  return engine::from_content<DisabledKind>(content);
}

std::expected<DisabledKind, Error> read_disabled_kind_from_value(const nlohmann::json& value) {
  return engine::from_value<DisabledKind>(value);
}

std::expected<DisabledKind, Error> read_disabled_kind_from_str(std::string_view text) {
  return engine::from_text<DisabledKind>(text);
}

std::expected<std::vector<Disabled>, Error> read_disabled_from_content(const Content& content) {
  return engine::from_content<std::vector<Disabled>>(content);
}

std::expected<std::vector<Disabled>, Error> read_disabled_from_value(const nlohmann::json& value) {
  return engine::from_value<std::vector<Disabled>>(value);
}

std::expected<std::vector<Disabled>, Error> read_disabled_list_from_str(std::string_view text) {
  return engine::from_text<std::vector<Disabled>>(text);
}

// --- path variables and byte lists ---------------------------------------------------------

std::expected<StringPairs, Error> read_string_pairs_from_value(const nlohmann::json& value) {
  return engine::from_value<StringPairs>(value);
}

std::expected<StringPairs, Error> read_string_pairs_from_str(std::string_view text) {
  return engine::from_text<StringPairs>(text);
}

std::expected<std::vector<std::uint8_t>, Error> read_bytes_from_str(std::string_view text) {
  return engine::from_text<std::vector<std::uint8_t>>(text);
}

// --- members of enclosing records ----------------------------------------------------------

void compact_headers_field(engine::Writer& w, const Headers& headers) {
  member(w, "headers", headers);
}

void pretty_headers_field(engine::Writer& w, const Headers& headers) {
  member(w, "headers", headers);
}

void compact_body_field(engine::Writer& w, const Body& body) {
  member(w, "body", body);
}

void pretty_body_field(engine::Writer& w, const Body& body) {
  member(w, "body", body);
}

void compact_disabled_entry(engine::Writer& w, const std::vector<Disabled>& rows) {
  member(w, "disabled", rows);
}

void value_headers_field(nlohmann::json& object, const Headers& headers) {
  // A header list always has a JSON form.
  (void)put(object, "headers", headers);
}

std::expected<void, Error> value_body_field(nlohmann::json& object, const Body& body) {
  return put(object, "body", body);
}

void value_disabled_entry(nlohmann::json& object, const std::vector<Disabled>& rows) {
  (void)put(object, "disabled", rows);
}

std::expected<void, Error> value_request_field(nlohmann::json& object, const Request& request) {
  return put(object, "request", request);
}

}  // namespace api_app::json
