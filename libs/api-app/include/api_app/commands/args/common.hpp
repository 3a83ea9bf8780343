#pragma once
// What every command area's argument records share. The records live one header per area
// (api_app/commands/args/<area>.hpp), each in the declared member order that its array form and
// its failure texts follow. Each has a JSON form declared once on the record descriptors
// (read_form/write_form, found by argument-dependent lookup; members_of gives a record's member
// table, from which the command table finds a member's place in the array form). Records of
// different commands may share a name (IdArgs, CreateArgs, ...) and still differ: each area's
// namespace holds its own. Members: a plain type is required; std::optional may be null or
// absent; the defaults written here are those of members that may be left out.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "api_app/commands/collections.hpp"
#include "api_core/http/message.hpp"
#include "api_core/model/auth.hpp"
#include "api_core/model/document_key.hpp"
#include "api_core/model/settings.hpp"
#include "api_core/protocol/request.hpp"
#include "api_core/uuid.hpp"

namespace api_core::json {
class Members;
class Reader;
class Writer;
}  // namespace api_core::json

namespace api_app::commands {

using api_core::uuid::Uuid;
using DocumentKind = api_core::model::document::DocumentKind;
using MergeChoice = api_core::model::document::Choice;
using Request = api_core::http::message::Request;
using AuthConfig = api_core::model::auth::AuthConfig;
using TransportConfig = api_core::model::settings::TransportConfig;
using ProtocolRequest = api_core::protocol::ProtocolRequest;
using ProtocolKind = collections::ProtocolKind;

}  // namespace api_app::commands
