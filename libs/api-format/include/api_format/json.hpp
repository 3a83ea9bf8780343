#pragma once
// Members of the collection's JSON form, one at a time, for documents that choose which members
// they write and in which order (the native collection file). Each writes "name": value through
// the record's own declared form, so there is one writer of every value.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api_core/json/writer.hpp"
#include "api_core/model/tree.hpp"

namespace api_format::json {

using api_core::json::Writer;

void write_text_member(Writer& w, std::string_view name, std::string_view value);
// null when absent.
void write_optional_text_member(Writer& w, std::string_view name,
                                const std::optional<std::string>& value);
void write_uuid_member(Writer& w, std::string_view name, const api_core::uuid::Uuid& value);
void write_unsigned_member(Writer& w, std::string_view name, std::uint64_t value);
void write_order_member(Writer& w, std::int64_t order);
void write_folders_member(Writer& w, const std::vector<api_core::model::tree::Folder>& folders);
void write_requests_member(Writer& w,
                           const std::vector<api_core::model::tree::RequestNode>& requests);
void write_variables_member(Writer& w, const api_core::model::tree::Variables& variables);
void write_auth_member(Writer& w, const api_core::model::auth::AuthConfig& auth);
void write_settings_member(Writer& w, const api_core::model::settings::TransportConfig& settings);
void write_disabled_member(Writer& w,
                           const std::vector<api_core::http::message::Disabled>& disabled);

}  // namespace api_format::json
