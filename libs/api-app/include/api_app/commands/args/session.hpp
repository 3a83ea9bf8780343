/*
 * Input records for a session's life: opening one from a request, sending messages, changing
 * subscriptions and naming it by id. Only the opening record has no session id; each of the others
 * starts with one, so a session has to exist before they are of use.
 */
#pragma once
// The argument records of the session commands (see args/common.hpp).

#include "api_app/commands/args/common.hpp"
#include "api_core/protocol/records.hpp"
#include "api_core/protocol/transcript.hpp"

namespace api_app::commands {

namespace session {
struct OpenArgs {
  std::optional<Uuid> collection_id;
  std::optional<Uuid> request_id;
  Request request;
  AuthConfig auth;  // absent: inherit
  std::optional<TransportConfig> settings;
  ProtocolRequest protocol;
};
// The optional topic, qos and retain keep "not given" apart from a real value: an empty qos is not
// the same as qos 0, nor an empty retain the same as false.
struct SendMessageArgs {
  Uuid session_id;
  std::string body;
  api_core::protocol::Encoding encoding{};
  std::optional<std::string> topic;
  std::optional<std::uint8_t> qos;
  std::optional<bool> retain;
};
// Subscribing takes whole subscription records, whereas unsubscribing needs only the filter
// strings.
struct SubscribeArgs {
  Uuid session_id;
  std::vector<api_core::protocol::Saved> subscriptions;
};
struct UnsubscribeArgs {
  Uuid session_id;
  std::vector<std::string> filters;
};
// The member is session_id, not the plain id that other areas' IdArgs use.
struct IdArgs {
  Uuid session_id;
};
bool read_form(api_core::json::Reader& r, OpenArgs& out);
void write_form(api_core::json::Writer& w, const OpenArgs& v);
const api_core::json::Members& members_of(const OpenArgs*);
bool read_form(api_core::json::Reader& r, SendMessageArgs& out);
void write_form(api_core::json::Writer& w, const SendMessageArgs& v);
const api_core::json::Members& members_of(const SendMessageArgs*);
bool read_form(api_core::json::Reader& r, SubscribeArgs& out);
void write_form(api_core::json::Writer& w, const SubscribeArgs& v);
const api_core::json::Members& members_of(const SubscribeArgs*);
bool read_form(api_core::json::Reader& r, UnsubscribeArgs& out);
void write_form(api_core::json::Writer& w, const UnsubscribeArgs& v);
const api_core::json::Members& members_of(const UnsubscribeArgs*);
bool read_form(api_core::json::Reader& r, IdArgs& out);
void write_form(api_core::json::Writer& w, const IdArgs& v);
const api_core::json::Members& members_of(const IdArgs*);
}  // namespace session

}  // namespace api_app::commands
