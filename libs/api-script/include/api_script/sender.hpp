#pragma once
// How scripts send requests of their own: one blocking operation, implemented by the send
// pipeline's script-send worker. Called from the thread running the script; implementations
// accept calls from several threads.

#include <expected>
#include <string>

#include "api_core/http/message.hpp"
#include "api_core/http/response.hpp"

namespace api_script::sender {

class SendRequest {
 public:
  virtual ~SendRequest() = default;
  // The response, or the text of why there is none.
  virtual std::expected<api_core::http::message::Response, std::string> send(
      const api_core::http::message::Request& request) = 0;
};

}  // namespace api_script::sender
