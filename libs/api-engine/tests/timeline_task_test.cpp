// The recorder as sends use it: installed for one task, followed across suspensions, invisible
// to other tasks, and left consistent when the task is aborted mid-phase.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "api_engine/timeline.hpp"
#include "api_runtime/channel.hpp"
#include "api_runtime/runtime.hpp"
#include "api_runtime/sync.hpp"

namespace rt = api_runtime;
namespace tl = api_engine::timeline;
using api_core::http::timeline::PhaseKind;

namespace QUENLADE_FILE_ID {

// The nesting is flattened and the times are dropped, so a recording made on the real clock can
// still be compared exactly. A hop with two children comes out as three entries, the hop first.
std::vector<std::pair<PhaseKind, bool>> kinds_and_failures(const tl::Timeline& t) {
  // Depth-first, parents before children, skipping gap phases.
  std::vector<std::pair<PhaseKind, bool>> out;
  // The lambda receives itself as `self` because it cannot name `walk` inside its own initializer;
  // `-> void` is spelled out because a deduced return type would not be known yet at the recursive
  // call.
  auto walk = [&](auto& self, const tl::TimelinePhase& p) -> void {
    if (p.kind != PhaseKind::other) out.emplace_back(p.kind, p.failed);
    for (const auto& c : p.children) self(self, c);
  };
  for (const auto& p : t.phases) walk(walk, p);
  return out;
}


TEST(TimelineInTasks, PhasesOfASendFollowItsTaskAndStayOutOfOthers) {
  rt::Runtime runtime(4);
  auto recorder = std::make_shared<tl::Recorder>();
  // Spawned without a binding, and it reads `CURRENT` after resuming, so a recorder leaking over
  // from the send would make the result false.
  auto other = runtime.spawn([]() -> rt::Future<bool> {
    auto span = tl::begin(PhaseKind::dns);  // no recorder here: inert
    co_await rt::yield();
    span.end();
    co_return tl::CURRENT.get() == nullptr;
  }());
  auto send = runtime.block_on(
      []() -> rt::Future<void> {
        auto outer = tl::begin(PhaseKind::hop);
        for (int i = 0; i < 3; ++i) {
          auto inner = tl::begin(PhaseKind::attempt);
          co_await rt::yield();
          co_await rt::sleep_for(std::chrono::microseconds(50));
          inner.end();
        }
        outer.end();
      }(),
      tl::CURRENT.bind(recorder));
  ASSERT_TRUE(send);
  auto isolated = other.wait_blocking();
  ASSERT_TRUE(isolated);
  EXPECT_TRUE(*isolated);
  // A lone hop gives way to its children; three attempts stay.
  const auto seen = kinds_and_failures(recorder->timeline());
  const std::vector<std::pair<PhaseKind, bool>> expected = {
      {PhaseKind::attempt, false}, {PhaseKind::attempt, false}, {PhaseKind::attempt, false}};
  EXPECT_EQ(seen, expected);
}

TEST(TimelineInTasks, AbortingASendMidPhaseClosesItsSpansAsFailedAndReleasesItsLock) {
  rt::Runtime runtime(4);
  auto recorder = std::make_shared<tl::Recorder>();
  rt::Mutex connection;
  auto [tx, rx] = rt::channel<int>(1);
  auto [started_tx, started_rx] = rt::oneshot<int>();
  // The inputs are parameters because those are kept in the coroutine's frame, while captures
  // would die with the temporary lambda. `lock` is a reference, so the mutex has to outlive the
  // task.
  auto send = runtime.spawn(
      [](rt::Mutex& lock, rt::Receiver<int> answer,
         rt::OneshotSender<int> started) -> rt::Future<void> {
        auto connect = tl::begin(PhaseKind::connect);
        connect.end();
        auto wait = tl::begin(PhaseKind::server_wait);
        auto held = co_await lock.lock();
        auto download = tl::begin(PhaseKind::download);
        // Sent once the lock is held and both phases are open, so the abort below cannot arrive
        // before there is something to interrupt.
        started.send(1);
        (void)co_await answer.receive();  // the server never answers
        download.end();
        wait.end();
      }(connection, rx, std::move(started_tx)),
      tl::CURRENT.bind(recorder));
  auto started = runtime.block_on([](rt::OneshotReceiver<int> r) -> rt::Future<std::optional<int>> {
    co_return co_await r.receive();
  }(std::move(started_rx)));
  ASSERT_TRUE(started && *started);
  send.abort();
  auto joined = send.wait_blocking();
  ASSERT_FALSE(joined);
  EXPECT_TRUE(joined.error().aborted());
  EXPECT_FALSE(connection.locked());
  const auto seen = kinds_and_failures(recorder->timeline());
  // Destroying the suspended coroutine drops `download`, `held` and `wait` in that order: both
  // spans close as failed and the mutex is freed. `connect` had already ended, so it stays
  // successful.
  const std::vector<std::pair<PhaseKind, bool>> expected = {
      {PhaseKind::connect, false}, {PhaseKind::server_wait, true}, {PhaseKind::download, true}};
  EXPECT_EQ(seen, expected);
  (void)tx;
}
}  // namespace QUENLADE_FILE_ID
