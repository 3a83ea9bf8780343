// The outlets shared by several protocols, without a connection behind them.

#include <gtest/gtest.h>

#include "../command/command_fixture.hpp"
#include "api_app/connectors.hpp"

namespace QUENLADE_FILE_ID {

namespace connectors = api_app::connectors;
namespace protocol = api_core::protocol;

// Blocks until the operation finishes and unwraps the runtime's own result. An error of the outlet
// is part of `T` and is returned for the test to compare; for `void` there is only the check that
// the run completed.
template <class T>
T run(api_runtime::Future<T> op) {
  auto result = command_test::runtime().block_on(std::move(op));
  EXPECT_TRUE(result);
  if constexpr (!std::is_void_v<T>) return std::move(*result);
}

TEST(StopOutlet, RefusesMessagesAndFiresItsStopSignalOnce) {
  auto [stop_sender, stop_receiver] = api_runtime::oneshot<std::monostate>();
  connectors::Stop outlet(std::string(connectors::kEventStreamRefusal), std::move(stop_sender));
  auto sent = run(outlet.send(protocol::Payload::text("hi")));
  EXPECT_EQ(sent, std::unexpected(std::string("an event stream takes no messages")));
  auto published = run(outlet.publish("t", protocol::Payload::text("hi"), 1, false));
  EXPECT_EQ(published, std::unexpected(std::string("an event stream takes no messages")));
  // Closing twice must be harmless, and the receiver below finds exactly one signal.
  run(outlet.close());
  run(outlet.close());
  EXPECT_TRUE(stop_receiver.try_receive().has_value());
  EXPECT_FALSE(stop_receiver.try_receive().has_value());
}

TEST(RawOutlet, AfterItsTaskEndedSendsFailAndCloseCompletes) {
  auto [commands, receiver] = api_runtime::unbounded_channel<connectors::RawCommand>();
  connectors::RawOutlet outlet(std::move(commands));
  {
    // Moving the receiver into this scope destroys it at the closing brace, which stands in for
    // the task having ended.
    auto gone = std::move(receiver);
  }
  auto sent = run(outlet.send(protocol::Payload::binary({1, 2})));
  EXPECT_EQ(sent, std::unexpected(std::string("the connection has closed")));
  run(outlet.close());
  // Subscribing gets its own text and not the closed one, although the connection is gone here
  // too.
  auto subscribed = run(outlet.subscribe({}));
  EXPECT_EQ(subscribed, std::unexpected(std::string("this protocol cannot subscribe while connected")));
}

TEST(RawOutlet, ATaskThatDropsTheReplyAnswersTheClosedText) {
  auto [commands, receiver] = api_runtime::unbounded_channel<connectors::RawCommand>();
  connectors::RawOutlet outlet(std::move(commands));
  auto drop_one = [](api_runtime::Receiver<connectors::RawCommand> r) -> api_runtime::Future<void> {
    auto receiving = r.receive();
    (void)co_await std::move(receiving);  // the command and its reply sender go unanswered
  };
  // The task has to be started before the send, because `run` blocks this thread and something
  // else must take the command. Dropping the reply sender then wakes the caller with an error
  // instead of leaving it waiting.
  auto task = command_test::runtime().spawn(drop_one(std::move(receiver)));
  auto sent = run(outlet.send(protocol::Payload::text("x")));
  EXPECT_EQ(sent, std::unexpected(std::string("the connection has closed")));
  (void)task.wait_blocking();
}

}  // namespace QUENLADE_FILE_ID
