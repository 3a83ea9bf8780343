#pragma once
// The history document of one send: the request as it was sent, the request as the user wrote
// it, the recorded HTTP response and, for a message exchange, its transcript. Documents stored
// by older versions hold a response in an older form; `Exchange::read` brings it up first.

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "api_core/http/message.hpp"
#include "api_core/json/error.hpp"
#include "api_core/model/auth.hpp"
#include "api_core/model/settings.hpp"
#include "api_core/protocol/request.hpp"
#include "api_core/protocol/transcript.hpp"
#include "api_core/uuid.hpp"

namespace api_core::model::exchange {

// The request before variables were resolved, with where it was sent from.
struct AuthoredRequest {
  std::optional<uuid::Uuid> collection_id;
  std::optional<uuid::Uuid> request_id;
  http::message::Request request;
  auth::AuthConfig auth;
  std::optional<settings::TransportConfig> settings;
  std::optional<std::string> pre_request_script;
  std::optional<std::string> post_response_script;
  std::optional<protocol::ProtocolRequest> protocol;  // none for HTTP
  friend bool operator==(const AuthoredRequest&, const AuthoredRequest&) = default;
};

struct Exchange {
  http::message::Request request;  // as it was sent
  std::optional<AuthoredRequest> authored;
  std::optional<http::message::Response> response;
  std::optional<protocol::Transcript> transcript;

  // Reads a stored document, first bringing its "response" member to the current form.
  static std::expected<Exchange, json::Error> read(nlohmann::json document);

  friend bool operator==(const Exchange&, const Exchange&) = default;
};

// The member names of an authored request, in declaration order.
std::span<const std::string_view> authored_member_names();

bool read_form(json::Reader& r, AuthoredRequest& out);
void write_form(json::Writer& w, const AuthoredRequest& v);
bool read_form(json::Reader& r, Exchange& out);
void write_form(json::Writer& w, const Exchange& v);

}  // namespace api_core::model::exchange
