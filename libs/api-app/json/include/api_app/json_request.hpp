#pragma once
// The named JSON entry points for stored requests, header lists, bodies and switched-off rows.
// Each is a thin call into the forms declared beside the records (api_core/http): the members,
// defaults, omissions and failure texts live there once, so the readers of JSON text, value trees
// and buffered content and the three writers all agree.
//
// Readers over JSON text carry the place of a failure; readers of value trees and buffered
// content carry none. A spooled body read here is confined to the spool directory like every
// other (api_core/http/body.hpp).

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "api_core/http/body.hpp"
#include "api_core/http/headers.hpp"
#include "api_core/http/message.hpp"
#include "api_core/json/content.hpp"
#include "api_core/json/error.hpp"
#include "api_core/json/writer.hpp"

namespace api_app::json {

using api_core::http::body::Body;
using api_core::http::body::PartValue;
using api_core::http::headers::Headers;
using api_core::http::message::Disabled;
using api_core::http::message::DisabledKind;
using api_core::http::message::Request;

// --- requests ------------------------------------------------------------------------------

// Command arguments and history documents.
std::expected<Request, api_core::json::Error> read_request_from_value(const nlohmann::json& value);
// Inside request nodes, examples, run results and node patches.
std::expected<Request, api_core::json::Error> read_request_from_content(
    const api_core::json::Content& content);
// Stored run results; the text null gives none.
std::expected<std::optional<Request>, api_core::json::Error> read_request_from_str(
    std::string_view text);

// Compact text in declaration order; fails only on a spool path that is not UTF-8.
std::expected<std::string, api_core::json::Error> write_request(const Request& request);
// A value tree (members in name order); the same failure.
std::expected<nlohmann::json, api_core::json::Error> write_request_to_value(const Request& request);

// --- bodies and part values ----------------------------------------------------------------

std::expected<Body, api_core::json::Error> read_body_from_content(
    const api_core::json::Content& content);
std::expected<Body, api_core::json::Error> read_body_from_value(const nlohmann::json& value);
std::expected<Body, api_core::json::Error> read_body_from_str(std::string_view text);

std::expected<PartValue, api_core::json::Error> read_part_value_from_content(
    const api_core::json::Content& content);
std::expected<PartValue, api_core::json::Error> read_part_value_from_value(
    const nlohmann::json& value);
std::expected<PartValue, api_core::json::Error> read_part_value_from_str(std::string_view text);

// A variant given apart from its payload, as a reader holds it once it has taken the word: the
// word's position ("empty" 0 … "multipart" 4; "text" 0, "file" 1, "upload" 2), then the payload
// read as the one member of {word: payload} would be. No payload means the word stood alone,
// which only a variant without data allows; a variant without data takes null (buffered content
// also `{}`) as its payload.
std::expected<std::size_t, api_core::json::Error> body_variant_from_str(std::string_view word);
std::expected<std::size_t, api_core::json::Error> body_variant_from_bytes(
    std::span<const std::uint8_t> word);
std::expected<std::size_t, api_core::json::Error> part_value_variant_from_bytes(
    std::span<const std::uint8_t> word);
std::expected<Body, api_core::json::Error> read_body_variant_from_content(
    std::size_t variant, const std::optional<api_core::json::Content>& payload);
std::expected<Body, api_core::json::Error> read_body_variant_from_value(
    std::size_t variant, const nlohmann::json* payload);
std::expected<PartValue, api_core::json::Error> read_part_value_variant_from_content(
    std::size_t variant, const std::optional<api_core::json::Content>& payload);
std::expected<PartValue, api_core::json::Error> read_part_value_variant_from_value(
    std::size_t variant, const nlohmann::json* payload);

// --- header lists --------------------------------------------------------------------------

std::expected<Headers, api_core::json::Error> read_headers_from_content(
    const api_core::json::Content& content);
std::expected<Headers, api_core::json::Error> read_headers_from_value(const nlohmann::json& value);
std::expected<Headers, api_core::json::Error> read_headers_from_str(std::string_view text);

// --- switched-off rows ---------------------------------------------------------------------

std::expected<DisabledKind, api_core::json::Error> read_disabled_kind_from_content(
    const api_core::json::Content& content);
std::expected<DisabledKind, api_core::json::Error> read_disabled_kind_from_value(
    const nlohmann::json& value);
std::expected<DisabledKind, api_core::json::Error> read_disabled_kind_from_str(
    std::string_view text);

// A list of rows (an array; each row an object or a four-element array).
std::expected<std::vector<Disabled>, api_core::json::Error> read_disabled_from_content(
    const api_core::json::Content& content);
std::expected<std::vector<Disabled>, api_core::json::Error> read_disabled_from_value(
    const nlohmann::json& value);
std::expected<std::vector<Disabled>, api_core::json::Error> read_disabled_list_from_str(
    std::string_view text);

// --- path variables and byte lists ---------------------------------------------------------
// The buffered-content readers of both live in api_app/json.hpp.

std::expected<std::vector<std::pair<std::string, std::string>>, api_core::json::Error>
read_string_pairs_from_value(const nlohmann::json& value);
std::expected<std::vector<std::pair<std::string, std::string>>, api_core::json::Error>
read_string_pairs_from_str(std::string_view text);
std::expected<std::vector<std::uint8_t>, api_core::json::Error> read_bytes_from_str(
    std::string_view text);

// --- members of enclosing records ----------------------------------------------------------
// The compact and pretty writers add the member to the object `w` has open (the writer's style
// decides the layout) and leave any failure in the writer. The value writers add the member to
// `object`, replacing one of the same name.

void compact_headers_field(api_core::json::Writer& w, const Headers& headers);
void pretty_headers_field(api_core::json::Writer& w, const Headers& headers);
void compact_body_field(api_core::json::Writer& w, const Body& body);
void pretty_body_field(api_core::json::Writer& w, const Body& body);
// Callers write "disabled" only when there are rows.
void compact_disabled_entry(api_core::json::Writer& w, const std::vector<Disabled>& rows);

void value_headers_field(nlohmann::json& object, const Headers& headers);
std::expected<void, api_core::json::Error> value_body_field(nlohmann::json& object,
                                                            const Body& body);
void value_disabled_entry(nlohmann::json& object, const std::vector<Disabled>& rows);
std::expected<void, api_core::json::Error> value_request_field(nlohmann::json& object,
                                                               const Request& request);

}  // namespace api_app::json
