#pragma once
// Mock servers as the page follows them: one event per request a mock answered, and the registry
// that owns their stream.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "api_app/event_stream.hpp"
#include "api_core/model/mock.hpp"
#include "api_core/time.hpp"
#include "api_core/uuid.hpp"

namespace api_app::commands::mocks {

// One request a mock answered, and how.
struct MockHit {
  std::uint64_t number = 0;  // counted from 1 per mock
  api_core::time::OffsetDateTime at;
  std::string method;
  std::string target;
  std::uint16_t status = 0;
  std::optional<std::uint32_t> route;  // the route that matched, when one did
  std::optional<std::string> example;
  std::optional<std::string> state;
  std::optional<std::string> reason;
  std::optional<api_core::model::mock::MockFaultKind> fault;
  std::uint64_t delay_ms = 0;
  friend bool operator==(const MockHit&, const MockHit&) = default;
};

struct MockEvent {
  api_core::uuid::Uuid mock_id;
  MockHit hit;
  friend bool operator==(const MockEvent&, const MockEvent&) = default;
};

// The mock servers of this process.
class Mocks : public EventStream<MockEvent, 1024> {};

}  // namespace api_app::commands::mocks
