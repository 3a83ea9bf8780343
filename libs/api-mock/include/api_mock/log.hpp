#pragma once
// The engine's record of answered requests, and the body of its 404 for a request no route
// accepted: what the server saw (credential header values redacted) and why the closest route
// refused it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "api_core/http/message.hpp"

namespace api_mock {
struct Answer;
}  // namespace api_mock

namespace api_mock::log {

struct Hit {
  std::string method;
  std::string url;
  std::optional<std::string> route;
  std::optional<std::string> reason;
  std::optional<std::string> state;
  std::uint64_t number = 0;
  std::optional<std::string> fault;  // the fault kind's label
  std::uint16_t status = 0;
  friend bool operator==(const Hit&, const Hit&) = default;
};

class MockLog {
 public:
  // Reaching this many hits drops the oldest half at once, so recording stays cheap.
  static constexpr std::size_t kFull = 2000;
  static constexpr std::size_t kKept = 1000;

  void record(std::uint64_t number, const api_core::http::message::Request& request,
              const Answer& answer);
  const std::vector<Hit>& hits() const { return hits_; }

 private:
  std::vector<Hit> hits_;
};

}  // namespace api_mock::log

namespace api_mock {

std::string not_found_body(const api_core::http::message::Request& request,
                           const std::optional<std::string>& reason);

}  // namespace api_mock
