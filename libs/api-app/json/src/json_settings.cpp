/*
 * Converts transport settings, request settings, HTTP versions, retries and certificate references
 * to and from JSON. Reading goes through the engine, which reports failures in a Result; writing
 * goes through one local helper for JSON values and one for streaming writers, neither of which
 * reports any. Another group maps a bare word or member name to a variant or an index. For words
 * given as bytes, invalid UTF-8 is decoded lossily first, while member names go to the index
 * lookup as they are.
 */
#include "api_app/json_settings.hpp"

#include <string>
#include <utility>

#include "api_core/json/document.hpp"
#include "api_core/text.hpp"
#include "bytes_text.hpp"

namespace api_app::json {
namespace {

namespace engine = api_core::json;
namespace settings = api_core::model::settings;

// Runs the engine's default writing against a ValueWriter, which collects a JSON value instead of
// text. take() comes last because it hands over the collected result.
template <class T>
nlohmann::json value_of(const T& value) {
  engine::ValueWriter w;
  engine::Default::write(w, value);
  return w.take();
}

// Replaces a member that already has this name. The object must be a JSON object or null, since
// nlohmann throws when other kinds are indexed by key.
template <class T>
void settings_put(nlohmann::json& object, std::string_view name, const T& value) {
  object[std::string(name)] = value_of(value);
}

// Writes one member into an object the caller has already opened, key first and value second.
template <class T>
void settings_member(Writer& w, std::string_view name, const T& value) {
  w.key(name);
  engine::Default::write(w, value);
}

}  // namespace

// --- transport settings of a level ---------------------------------------------------------

Result<std::optional<TransportConfig>> read_transport_config_from_value(
    const nlohmann::json& value) {
  return engine::from_value<std::optional<TransportConfig>>(value);
}

Result<TransportConfig> read_transport_config_from_content(const Content& content) {
  return engine::from_content<TransportConfig>(content);
}

std::string write_transport_config(const TransportConfig& config) {
  std::string out;
  // The writer puts its text into out, so out has to be declared first and outlive the write.
  engine::TextWriter w(out, false);
  engine::Default::write(w, config);
  return out;
}

nlohmann::json write_transport_config_to_value(const TransportConfig& config) {
  return value_of(config);
}

// Decodes the bytes and wraps them as a string Content, so that a word given as bytes and one
// given as Content share a single check.
Result<std::size_t> transport_config_variant_from_bytes(std::span<const std::uint8_t> word) {
  return transport_config_variant_from_content(
      Content(api_core::text::decode_lossy(as_text(word))));
}

// The tag alone, read as the object it stands in, so that its failures are the union's own.
Result<std::size_t> transport_config_variant_from_content(const Content& content) {
  // For the word "a" this builds {"type": "a"}, the smallest object that carries a tag.
  const Content tagged(engine::ContentMap{{Content(std::string("type")), content}});
  // A whole config is read from the tag alone, so a known word yields an index just when its
  // variant can be read with no other members. A variant that gains a required member would fail
  // here.
  auto config = engine::from_content<TransportConfig>(tagged);
  if (!config) return std::unexpected(std::move(config.error()));
  // The result is the position among the alternatives of TransportConfig, so reordering them
  // changes the numbers callers receive.
  return config->index();
}

// --- request settings without a tag --------------------------------------------------------

Result<RequestSettings> read_request_settings_from_value(const nlohmann::json& value) {
  return engine::from_value<RequestSettings>(value);
}

Result<RequestSettings> read_request_settings_from_content(const Content& content) {
  return engine::from_content<RequestSettings>(content);
}

nlohmann::json write_request_settings_to_value(const RequestSettings& settings) {
  return value_of(settings);
}

// Returns a plain index with no error channel; how an unknown name shows up is decided by
// request_settings_member_index.
std::size_t request_settings_field_from_str(std::string_view name) {
  return settings::request_settings_member_index(name);
}

// The name is looked up as raw text, without the lossy decoding used for words, since no message
// quoting it is built here.
std::size_t request_settings_field_from_bytes(std::span<const std::uint8_t> name) {
  return settings::request_settings_member_index(as_text(name));
}

// --- HTTP version --------------------------------------------------------------------------

Result<HttpVersion> http_version_variant_from_str(std::string_view word) {
  return engine::from_content<HttpVersion>(Content(std::string(word)));
}

// Decoding comes first, so a bad byte reaches the match, and any error that quotes the word, as
// U+FFFD.
Result<HttpVersion> http_version_variant_from_bytes(std::span<const std::uint8_t> word) {
  return http_version_variant_from_str(api_core::text::decode_lossy(as_text(word)));
}

Result<HttpVersion> http_version_variant_from_value(const nlohmann::json& value) {
  return engine::from_value<HttpVersion>(value);
}

Result<HttpVersion> http_version_variant_from_content(const Content& content) {
  return engine::from_content<HttpVersion>(content);
}

Result<HttpVersion> read_http_version_from_content(const Content& content) {
  return engine::from_content<HttpVersion>(content);
}

Result<std::optional<HttpVersion>> read_optional_http_version_from_value(
    const nlohmann::json& value) {
  return engine::from_value<std::optional<HttpVersion>>(value);
}

// --- retries -------------------------------------------------------------------------------

Result<std::optional<RetrySettings>> read_retry_settings_from_value(const nlohmann::json& value) {
  return engine::from_value<std::optional<RetrySettings>>(value);
}

Result<RetrySettings> read_retries_from_content(const Content& content) {
  return engine::from_content<RetrySettings>(content);
}

std::size_t retry_settings_field_from_bytes(std::span<const std::uint8_t> name) {
  return settings::retry_settings_member_index(as_text(name));
}

// --- certificate references ----------------------------------------------------------------

Result<std::optional<CertificateRef>> read_certificate_ref_from_value(const nlohmann::json& value) {
  return engine::from_value<std::optional<CertificateRef>>(value);
}

Result<CertificateRef> read_certificate_ref_from_content(const Content& content) {
  return engine::from_content<CertificateRef>(content);
}

// --- members of enclosing records ----------------------------------------------------------

void compact_settings_entry(Writer& w, const TransportConfig& config) {
  settings_member(w, "settings", config);
}

void value_settings_entry(nlohmann::json& object, const TransportConfig& config) {
  settings_put(object, "settings", config);
}

// Gives the same "settings" member as value_settings_entry, so using both on one object just
// overwrites the first.
void value_settings_field(nlohmann::json& object, const TransportConfig& config) {
  value_settings_entry(object, config);
}

// The key is sent even when the optional is empty, and the engine then decides what to write for
// it. To leave the member out, skip the call.
void compact_settings_field(Writer& w, const std::optional<TransportConfig>& config) {
  settings_member(w, "settings", config);
}

void value_http_version_field(nlohmann::json& object, HttpVersion version) {
  settings_put(object, "http_version", version);
}

void compact_http_version_field(Writer& w, HttpVersion version) {
  settings_member(w, "http_version", version);
}

void value_retries_field(nlohmann::json& object, const RetrySettings& retries) {
  settings_put(object, "retries", retries);
}

void compact_retries_field(Writer& w, const RetrySettings& retries) {
  settings_member(w, "retries", retries);
}

// The caller chooses the member name, so one record can hold several references. Two calls with
// the same name keep the last one.
void value_field_of_certificate_ref(nlohmann::json& object, std::string_view name,
                                    const CertificateRef& ref) {
  settings_put(object, name, ref);
}

// Nothing here checks for a name used before; with a streaming writer the caller has to keep names
// distinct.
void compact_field_of_certificate_ref(Writer& w, std::string_view name, const CertificateRef& ref) {
  settings_member(w, name, ref);
}

}  // namespace api_app::json
