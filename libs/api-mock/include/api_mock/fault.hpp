#pragma once
// Injected faults: a route misbehaves on a fixed cadence. `apply` changes what the response can
// express itself (status, body); the server carries out the rest (a truncated body goes out
// without its final chunk, a dropped connection closes without a byte).

#include <cstdint>
#include <string_view>

#include "api_core/http/response.hpp"
#include "api_core/model/mock.hpp"

namespace api_mock::fault {

// The kinds correspond one to one to the mock settings' fault kinds, so they are the same type.
using FaultKind = api_core::model::mock::MockFaultKind;

struct Fault {
  std::uint64_t every = 1;  // applies when the route's count is a multiple; 0 counts as 1
  FaultKind kind;
  friend bool operator==(const Fault&, const Fault&) = default;
};

inline constexpr std::string_view kMalformedBody =
    "<!doctype html><title>not the json you asked for</title>";

// "status", "malformed-body", "truncated-body", "dropped-connection".
std::string_view label(const FaultKind& kind);

api_core::http::message::Response apply(const FaultKind& kind,
                                        api_core::http::message::Response response);

}  // namespace api_mock::fault
