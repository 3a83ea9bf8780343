#pragma once
// The named JSON entry points for transport settings: the level record `TransportConfig`, its
// `RequestSettings`, and their retries, certificate references and HTTP version. Each is a thin
// call into the forms declared with the records (api_core/model/settings.hpp), where the members,
// omissions, defaults and failure texts live once.
//
// Readers of value trees and buffered content carry no place in their failures. The members
// beside a "type" tag are read as buffered content whatever the outer reader, so the
// `TransportConfig` readers agree with each other; a plain `RequestSettings` read from a value
// tree (the application's request defaults) takes an HTTP version as a one-member object only
// with null beside the word, where buffered content also takes `{}`.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "api_app/json.hpp"
#include "api_core/model/settings.hpp"

namespace api_app::json {

using api_core::model::settings::CertificateRef;
using api_core::model::settings::HttpVersion;
using api_core::model::settings::RequestSettings;
using api_core::model::settings::RetrySettings;
using api_core::model::settings::TransportConfig;

// --- transport settings of a level ---------------------------------------------------------

// Command arguments and authored requests of history entries: null gives none, which is no
// settings at all rather than an inherit level.
Result<std::optional<TransportConfig>> read_transport_config_from_value(
    const nlohmann::json& value);
// Request nodes inside flow steps and node patches; the tag may also be its index there.
Result<TransportConfig> read_transport_config_from_content(const Content& content);

// "type" first, then the set members in declaration order.
std::string write_transport_config(const TransportConfig& config);
// The same members as a value tree (so in name order once printed).
nlohmann::json write_transport_config_to_value(const TransportConfig& config);

// The variant of a tag word (0 inherit, 1 custom). The bytes are matched as text, bad UTF-8
// quoted with U+FFFD; buffered content may also give the index.
Result<std::size_t> transport_config_variant_from_bytes(std::span<const std::uint8_t> word);
Result<std::size_t> transport_config_variant_from_content(const Content& content);

// --- request settings without a tag (the application's request defaults) ------------------

Result<RequestSettings> read_request_settings_from_value(const nlohmann::json& value);
Result<RequestSettings> read_request_settings_from_content(const Content& content);
nlohmann::json write_request_settings_to_value(const RequestSettings& settings);

// The place of a member: timeout 0 … encode_url 11; any other name gives
// kRequestSettingsFieldIgnored and is skipped. Never fails.
inline constexpr std::size_t kRequestSettingsFieldIgnored =
    api_core::model::settings::kRequestSettingsMemberIgnored;
std::size_t request_settings_field_from_str(std::string_view name);
std::size_t request_settings_field_from_bytes(std::span<const std::uint8_t> name);

// --- HTTP version --------------------------------------------------------------------------
// The *_from_str and *_from_bytes matchers take the word itself; the others read a JSON value
// holding it (a string, or a one-member object whose value is null; buffered content also takes
// `{}` there and an index 0 to 2).

Result<HttpVersion> http_version_variant_from_str(std::string_view word);
Result<HttpVersion> http_version_variant_from_bytes(std::span<const std::uint8_t> word);
Result<HttpVersion> http_version_variant_from_value(const nlohmann::json& value);
Result<HttpVersion> http_version_variant_from_content(const Content& content);
Result<HttpVersion> read_http_version_from_content(const Content& content);
// null gives none.
Result<std::optional<HttpVersion>> read_optional_http_version_from_value(
    const nlohmann::json& value);

// --- retries -------------------------------------------------------------------------------

// null gives none; a missing member takes 1.
Result<std::optional<RetrySettings>> read_retry_settings_from_value(const nlohmann::json& value);
Result<RetrySettings> read_retries_from_content(const Content& content);
// attempts 0, backoff_seconds 1; any other name gives kRetrySettingsFieldIgnored.
inline constexpr std::size_t kRetrySettingsFieldIgnored =
    api_core::model::settings::kRetrySettingsMemberIgnored;
std::size_t retry_settings_field_from_bytes(std::span<const std::uint8_t> name);

// --- certificate references ----------------------------------------------------------------

// null gives none.
Result<std::optional<CertificateRef>> read_certificate_ref_from_value(const nlohmann::json& value);
Result<CertificateRef> read_certificate_ref_from_content(const Content& content);

// --- members of enclosing records ----------------------------------------------------------
// The value writers add the member to `object`, replacing one of the same name; the compact
// writers add it to the object `w` has open.

// "settings" of collections, folders and request nodes.
void compact_settings_entry(Writer& w, const TransportConfig& config);
void value_settings_entry(nlohmann::json& object, const TransportConfig& config);
// The same member under the name the request node's member writers use.
void value_settings_field(nlohmann::json& object, const TransportConfig& config);
// The authored request of a history row: null when it has no settings.
void compact_settings_field(Writer& w, const std::optional<TransportConfig>& config);

// "http_version" and "retries" of a settings object; callers write them only when set.
void value_http_version_field(nlohmann::json& object, HttpVersion version);
void compact_http_version_field(Writer& w, HttpVersion version);
void value_retries_field(nlohmann::json& object, const RetrySettings& retries);
void compact_retries_field(Writer& w, const RetrySettings& retries);
// A certificate reference under `name` ("client_certificate" or "ca").
void value_field_of_certificate_ref(nlohmann::json& object, std::string_view name,
                                    const CertificateRef& ref);
void compact_field_of_certificate_ref(Writer& w, std::string_view name, const CertificateRef& ref);

}  // namespace api_app::json
