/*
 * Writes single JSON object members, a key followed by its value, to a Writer passed in by
 * reference. Plain text and integers go straight to the writer's own calls, while optional,
 * identifier and model types share one template that hands them to the default form in api_core.
 * The functions open and close no object, so the caller must have one open and decides which
 * members appear and in what order.
 */
#include "api_format/json.hpp"

#include "api_core/json/forms.hpp"

namespace api_format::json {

namespace {

// The key goes out before the value is looked at, so an absent optional or an empty vector still
// gets its member name.
template <class T>
void member(Writer& w, std::string_view name, const T& value) {
  w.key(name);
  api_core::json::Default::write(w, value);
}

}  // namespace

void write_text_member(Writer& w, std::string_view name, std::string_view value) {
  w.key(name);
  w.string(value);
}

void write_optional_text_member(Writer& w, std::string_view name,
                                const std::optional<std::string>& value) {
  member(w, name, value);
}

void write_uuid_member(Writer& w, std::string_view name, const api_core::uuid::Uuid& value) {
  member(w, name, value);
}

void write_unsigned_member(Writer& w, std::string_view name, std::uint64_t value) {
  w.key(name);
  w.u64(value);
}

void write_order_member(Writer& w, std::int64_t order) {
  w.key("order");
  w.i64(order);
}

void write_folders_member(Writer& w, const std::vector<api_core::model::tree::Folder>& folders) {
  member(w, "folders", folders);
}

void write_requests_member(Writer& w,
                           const std::vector<api_core::model::tree::RequestNode>& requests) {
  member(w, "requests", requests);
}

void write_variables_member(Writer& w, const api_core::model::tree::Variables& variables) {
  member(w, "variables", variables);
}

void write_auth_member(Writer& w, const api_core::model::auth::AuthConfig& auth) {
  member(w, "auth", auth);
}

void write_settings_member(Writer& w, const api_core::model::settings::TransportConfig& settings) {
  member(w, "settings", settings);
}

void write_disabled_member(Writer& w,
                           const std::vector<api_core::http::message::Disabled>& disabled) {
  member(w, "disabled", disabled);
}

}  // namespace api_format::json
