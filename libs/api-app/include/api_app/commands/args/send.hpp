/*
 * Carries one request to be sent, with its scripts, assertions and settings, and the id by which
 * the send can be cancelled. The caller supplies that id in the send itself, so a cancel can name
 * it without waiting for the send to answer.
 */
#pragma once
// The argument records of the send commands (see args/common.hpp).

#include "api_app/commands/args/common.hpp"
#include "api_core/model/assertion.hpp"

namespace api_app::commands {

namespace send {
// Here auth and protocol are optional, while the session area's OpenArgs holds both as plain
// members; code moved between the two must check for the empty case.
struct SendArgs {
  std::optional<Uuid> collection_id;
  std::optional<Uuid> request_id;
  Request request;
  std::optional<AuthConfig> auth;
  std::optional<TransportConfig> settings;
  std::optional<std::string> pre_request_script;
  std::optional<std::string> post_response_script;
  std::optional<ProtocolRequest> protocol;
  std::optional<std::vector<api_core::model::assertion::Assertion>> assertions;
  Uuid send_id;
};
struct CancelArgs {
  Uuid send_id;
};
bool read_form(api_core::json::Reader& r, SendArgs& out);
void write_form(api_core::json::Writer& w, const SendArgs& v);
const api_core::json::Members& members_of(const SendArgs*);
bool read_form(api_core::json::Reader& r, CancelArgs& out);
void write_form(api_core::json::Writer& w, const CancelArgs& v);
const api_core::json::Members& members_of(const CancelArgs*);
}  // namespace send

}  // namespace api_app::commands
