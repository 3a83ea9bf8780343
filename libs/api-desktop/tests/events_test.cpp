/*
 * Checks how update events become JSON payloads, which event names are allowed, and how a
 * broadcast stream is forwarded to an emitter. The forwarding tests fill a stream, close it and
 * only then run the forwarder to its end, so the outcome does not depend on timing. A recording
 * emitter keeps what arrived for comparison.
 */
#include "api_desktop/events.hpp"

#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "api_app/update/event.hpp"
#include "api_runtime/runtime.hpp"

namespace QUENLADE_FILE_ID {

using api_app::update::UpdateEvent;
using api_desktop::events::forward_events;
using api_desktop::events::write_update_event;

// Stores each emitted event as its name, a space and the payload. Because emit is const, the mutex
// and the list are mutable; both methods take the lock, and seen returns a copy so that the caller
// holds no reference to the guarded list.
class Recorder final : public api_desktop::events::Emitter {
 public:
  void emit(std::string_view name, std::string payload) const override {
    std::lock_guard lock(mutex_);
    seen_.push_back(std::string(name) + " " + payload);
  }
  std::vector<std::string> seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  mutable std::mutex mutex_;
  mutable std::vector<std::string> seen_;
};

TEST(UpdateEventPayload, WritesBothMembersCompactlyWithNullForAnUnknownSize) {
  EXPECT_EQ(write_update_event(UpdateEvent{0, std::nullopt}), R"({"downloaded":0,"total":null})");
  // The largest 64-bit value must keep all its digits, which a detour through a double would
  // round.
  EXPECT_EQ(write_update_event(UpdateEvent{18446744073709551615ULL, 18446744073709551615ULL}),
            R"({"downloaded":18446744073709551615,"total":18446744073709551615})");
}

TEST(EventNames, TheSevenStreamNamesPassAndOddNamesDoNot) {
  // The eighth entry is not a stream name; it shows that '/', ':' and '_' are accepted too.
  for (const char* name : {"sync-event", "update-event", "session-event", "perf-event",
                           "run-event", "flow-event", "mock-event", "a/b:c_d"}) {
    EXPECT_TRUE(api_desktop::events::valid_event_name(name)) << name;
  }
  for (const char* name : {"", "with space", "quote'", "new\nline", "é"}) {
    EXPECT_FALSE(api_desktop::events::valid_event_name(name)) << name;
  }
}

// The stream is filled past its capacity before the forwarder reads: the overwritten events are
// skipped without notice, the rest arrive in order, and the closed stream ends the task.
TEST(ForwardEvents, SkipsWhatALagLostKeepsTheOrderAndEndsWithItsStream) {
  api_runtime::Runtime runtime(2);
  auto recorder = std::make_shared<Recorder>();
  // The optional lets the test destroy the sender at a chosen moment. With room for 3 events and 5
  // sent, 4 overwrites 1 and 5 overwrites 2, which leaves 3, 4 and 5.
  std::optional<api_runtime::Broadcast<UpdateEvent>> stream(std::in_place, 3);
  auto receiver = stream->subscribe();
  for (std::uint64_t i = 1; i <= 5; ++i) stream->send(UpdateEvent{i, std::nullopt});
  // Closing comes before block_on because the forwarder finishes only when its stream ends; with
  // the sender still alive, this thread would go on waiting for it.
  stream.reset();
  auto done = runtime.block_on(forward_events(recorder, std::move(receiver), "update-event",
                                              write_update_event));
  EXPECT_TRUE(done);
  EXPECT_EQ(recorder->seen(), (std::vector<std::string>{
                                  R"(update-event {"downloaded":3,"total":null})",
                                  R"(update-event {"downloaded":4,"total":null})",
                                  R"(update-event {"downloaded":5,"total":null})",
                              }));
}

TEST(ForwardEvents, DropsAnEventItCannotWriteOrNameAndGoesOn) {
  api_runtime::Runtime runtime(2);
  struct Case {
    std::string name;
    std::vector<std::string> seen;
  };
  // In the first case the writer rejects 1 and the forwarder must still deliver 2. In the second
  // the space makes the name invalid, so even the writable event 2 is dropped, yet the task still
  // ends normally.
  const std::vector<Case> cases = {
      {"update-event", {R"(update-event {"downloaded":2,"total":null})"}},
      {"bad name", {}},
  };
  for (const Case& c : cases) {
    auto recorder = std::make_shared<Recorder>();
    // A capacity of 8 holds both events, so a missing one cannot be put down to lag.
    std::optional<api_runtime::Broadcast<UpdateEvent>> stream(std::in_place, 8);
    auto receiver = stream->subscribe();
    stream->send(UpdateEvent{1, std::nullopt});
    stream->send(UpdateEvent{2, std::nullopt});
    stream.reset();
    // The writer refuses odd sizes, as a writer refuses an instant it cannot write.
    auto writer = [](const UpdateEvent& e) -> std::optional<std::string> {
      if (e.downloaded % 2 == 1) return std::nullopt;
      return write_update_event(e);
    };
    auto done = runtime.block_on(forward_events(recorder, std::move(receiver), c.name, writer));
    EXPECT_TRUE(done);
    EXPECT_EQ(recorder->seen(), c.seen) << c.name;
  }
}

}  // namespace
