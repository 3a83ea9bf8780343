#include "api_runtime/runtime.hpp"
#include "api_runtime/broadcast.hpp"
#include "api_runtime/channel.hpp"
#include "api_runtime/lanes.hpp"
#include "api_runtime/memory.hpp"
#include "api_runtime/notify.hpp"
#include "api_runtime/select.hpp"
#include "api_runtime/sync.hpp"
#include "api_runtime/task.hpp"
#include "api_runtime/time.hpp"
#include "api_runtime/wait.hpp"
#include "api_runtime/watch.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include <sched.h>

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
namespace rt = api_runtime;

namespace QUENLADE_FILE_ID {

// Every test runs its body as a task on a four-thread runtime and waits for it from the test
// thread; waits inside are bounded by the runtime's own time limits, never by sleeps.
class RuntimeTest : public ::testing::Test {
 protected:
  rt::Runtime runtime{4};

  template <class T>
  T run(rt::Future<T> body, rt::LocalsPtr locals = nullptr) {
    auto result = runtime.block_on(std::move(body), std::move(locals));
    EXPECT_TRUE(result.has_value()) << result.error().message;
    if constexpr (!std::is_void_v<T>) return std::move(*result);
  }

  // Runs the body with a test clock installed.
  template <class T>
  T run_with_clock(const std::shared_ptr<rt::TestClock>& clock, rt::Future<T> body) {
    auto result = runtime.block_on(std::move(body), rt::CLOCK.bind(clock));
    EXPECT_TRUE(result.has_value()) << result.error().message;
    if constexpr (!std::is_void_v<T>) return std::move(*result);
  }
};

struct Label {
  std::string text;
};
rt::TaskLocal<Label> LABEL;
rt::TaskLocal<Label> OTHER;

std::string label_now() {
  auto l = LABEL.get();
  return l ? l->text : std::string("<none>");
}

TEST_F(RuntimeTest, TaskLocalValuesFollowEachTaskAcrossSuspensionsAndStayIsolated) {
  constexpr int tasks = 1000;
  std::atomic<int> mismatches{0};
  std::atomic<int> resumed_elsewhere{0};
  auto [tx, rx] = rt::unbounded_channel<int>();
  std::vector<rt::Task<void>> spawned;
  spawned.reserve(tasks);
  for (int i = 0; i < tasks; ++i) {
    auto body = [](int id, rt::Sender<int> done, std::atomic<int>& bad,
                   std::atomic<int>& moved) -> rt::Future<void> {
      const std::string mine = "task-" + std::to_string(id);
      auto before = std::this_thread::get_id();
      for (int round = 0; round < 5; ++round) {
        if (label_now() != mine) ++bad;
        co_await rt::yield();
        co_await rt::sleep_for(std::chrono::microseconds(id % 7));
        if (std::this_thread::get_id() != before) ++moved;
      }
      if (label_now() != mine) ++bad;
      (void)done.try_send(id);
    };
    spawned.push_back(
        runtime.spawn(body(i, tx, mismatches, resumed_elsewhere),
                      LABEL.bind(std::make_shared<Label>(Label{"task-" + std::to_string(i)}))));
  }
  run([](rt::Receiver<int> rx) -> rt::Future<void> {
    std::set<int> seen;
    while (seen.size() < static_cast<std::size_t>(tasks)) {
      auto received = rx.receive();
      auto got = co_await rt::timeout(30s, std::move(received));
      if (!got || !*got) break;
      seen.insert(**got);
    }
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(tasks));
  }(rx));
  EXPECT_EQ(mismatches.load(), 0);
  // The test is only meaningful if tasks really hopped between threads.
  EXPECT_GT(resumed_elsewhere.load(), 0);
  // The test thread itself never sees a task's value.
  EXPECT_EQ(label_now(), "<none>");
}

TEST_F(RuntimeTest, SpawnedTasksDoNotInheritValuesUnlessHandedOver) {
  auto seen = run(
      [](rt::Executor ex) -> rt::Future<std::vector<std::string>> {
        std::vector<std::string> out;
        out.push_back(label_now());
        auto plain = rt::spawn(ex, []() -> rt::Future<std::string> { co_return label_now(); }());
        auto handed = rt::spawn(
            ex, []() -> rt::Future<std::string> { co_return label_now(); }(), rt::current_locals());
        out.push_back((co_await plain.join()).value());
        out.push_back((co_await handed.join()).value());
        // A scope adds a value for its body only.
        auto inner = OTHER.bind(std::make_shared<Label>(Label{"inner"}));
        auto body = []() -> rt::Future<std::string> {
          co_await rt::yield();
          co_return label_now() + "/" + OTHER.get()->text;
        };
        auto run = body();
        std::string scoped = co_await rt::scoped(std::move(inner), std::move(run));
        out.push_back(scoped);
        out.push_back(OTHER.get() ? "leaked" : "gone");
        co_return out;
      }(runtime.executor()),
      LABEL.bind(std::make_shared<Label>(Label{"outer"})));
  EXPECT_EQ(seen, (std::vector<std::string>{"outer", "<none>", "outer", "outer/inner", "gone"}));
}

// What a scoped body, its caller and the caller's sibling branch saw (see the test below).
struct Shared {
  std::mutex mutex;
  std::vector<std::string> lines;
  std::vector<std::string> sibling;
  std::atomic<bool> waiting{false};
  std::atomic<bool> done{false};
  void add(std::string line) {
    std::lock_guard lock(mutex);
    lines.push_back(std::move(line));
  }
};

// Tells the sibling branch that the scope has ended, however it ended.
struct ScopeDone {
  std::shared_ptr<Shared> shared;
  ~ScopeDone() { shared->done = true; }
};

// However a scoped body ends, the caller gets its value or its exception, its own values are back
// afterwards, and a sibling branch of the caller that runs while the body waits never sees the
// body's value. An abort of a caller that can be cancelled reaches the body; a caller that
// cannot be cancelled (a bare spawn with no slot) still gets the body's result.
TEST_F(RuntimeTest, AScopedBodyHandsBackHowItEndedAndKeepsItsValueToItself) {
  enum class End { value, exception, abort };
  struct Case {
    const char* name;
    End end;
    bool cancellable;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"value", End::value, true, {"body:inner", "after:outer"}},
      {"exception", End::exception, true, {"threw:failed in inner", "after:outer"}},
      {"abort", End::abort, true, {"aborted in inner", "threw:aborted", "after:outer"}},
      {"value, caller without a slot", End::value, false, {"body:inner", "after:outer"}},
      {"exception, caller without a slot", End::exception, false,
       {"threw:failed in inner", "after:outer"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto shared = std::make_shared<Shared>();
    rt::Notify never;
    // The body's result is a heap value, so that a result moved or destroyed once too often shows.
    auto body = [](End end, rt::Notify never,
                   std::shared_ptr<Shared> shared) -> rt::Future<std::unique_ptr<std::string>> {
      co_await rt::yield();
      const std::string seen = label_now();
      if (end == End::exception) throw std::runtime_error("failed in " + seen);
      if (end == End::abort) {
        try {
          shared->waiting = true;
          co_await never.notified();
        } catch (const boost::system::system_error& e) {
          if (e.code() == boost::asio::error::operation_aborted) shared->add("aborted in " + seen);
          throw;
        }
      }
      co_return std::make_unique<std::string>(seen);
    };
    auto scope = [](rt::Future<std::unique_ptr<std::string>> body,
                    std::shared_ptr<Shared> shared) -> rt::Future<void> {
      try {
        auto inner = LABEL.bind(std::make_shared<Label>(Label{"inner"}));
        std::unique_ptr<std::string> got = co_await rt::scoped(std::move(inner), std::move(body));
        shared->add("body:" + *got);
      } catch (const boost::system::system_error& e) {
        shared->add(e.code() == boost::asio::error::operation_aborted ? "threw:aborted"
                                                                       : "threw:other");
      } catch (const std::exception& e) {
        shared->add(std::string("threw:") + e.what());
      }
      shared->add("after:" + label_now());
    };
    auto sibling = [](std::shared_ptr<Shared> shared) -> rt::Future<void> {
      while (!shared->done) {
        co_await rt::yield();
        std::lock_guard lock(shared->mutex);
        shared->sibling.push_back(label_now());
      }
    };
    auto caller = [](auto scope, auto sibling,
                     std::shared_ptr<Shared> shared) -> rt::Future<void> {
      using namespace boost::asio::experimental::awaitable_operators;
      auto scoped_then_done = [](auto scope, std::shared_ptr<Shared> shared) -> rt::Future<void> {
        const ScopeDone done{shared};
        co_await std::move(scope);
      };
      co_await (scoped_then_done(std::move(scope), shared) && std::move(sibling));
    };
    auto outer = LABEL.bind(std::make_shared<Label>(Label{"outer"}));
    auto run_caller = caller(scope(body(c.end, never, shared), shared), sibling(shared), shared);
    if (c.cancellable) {
      auto task = runtime.spawn(std::move(run_caller), std::move(outer));
      if (c.end == End::abort) {
        run([](std::shared_ptr<Shared> shared) -> rt::Future<void> {
          for (int i = 0; i < 100000 && !shared->waiting; ++i) co_await rt::yield();
        }(shared));
        ASSERT_TRUE(shared->waiting.load());
        task.abort();
      }
      auto joined = run(task.join_for(10s));
      ASSERT_TRUE(joined) << "the caller did not end";
    } else {
      std::promise<void> ended;
      auto finished = ended.get_future();
      boost::asio::co_spawn(rt::task_executor(runtime.executor(), std::move(outer)),
                            std::move(run_caller),
                            [&ended](std::exception_ptr) { ended.set_value(); });
      finished.wait();
    }
    std::lock_guard lock(shared->mutex);
    EXPECT_EQ(shared->lines, c.expected);
    EXPECT_FALSE(shared->sibling.empty());
    for (const std::string& seen : shared->sibling) EXPECT_EQ(seen, "outer");
  }
  EXPECT_EQ(label_now(), "<none>");
}

// A canceller ends the scoped body alone, from any thread: the caller gets the body's abort and
// goes on, its own waits not cancelled, whether the cancel comes while the body waits or before
// the scope begins; one after the body has ended changes nothing. An abort of the caller still
// reaches a body that has a canceller.
TEST_F(RuntimeTest, ACancellerEndsTheScopedBodyAloneAndTheCallerGoesOn) {
  enum class When { during, before, after, caller_aborted };
  struct Case {
    const char* name;
    When when;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"while the body waits", When::during, {"body aborted", "threw:aborted", "caller went on"}},
      {"before the scope begins", When::before, {"threw:aborted", "caller went on"}},
      {"after the body ended", When::after, {"body:done", "caller went on"}},
      {"the caller aborted", When::caller_aborted, {"body aborted", "threw:aborted"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto shared = std::make_shared<Shared>();
    rt::Canceller canceller;
    if (c.when == When::before) canceller.cancel();
    auto body = [](bool waits, rt::Notify never,
                   std::shared_ptr<Shared> shared) -> rt::Future<std::string> {
      if (!waits) co_return "done";
      try {
        shared->waiting = true;
        co_await never.notified();
      } catch (const boost::system::system_error& e) {
        if (e.code() == boost::asio::error::operation_aborted) shared->add("body aborted");
        throw;
      }
      co_return "woken";
    };
    auto caller = [](rt::Future<std::string> body, rt::Canceller canceller, bool cancel_after,
                     std::shared_ptr<Shared> shared) -> rt::Future<void> {
      try {
        auto inner = LABEL.bind(std::make_shared<Label>(Label{"inner"}));
        std::string got = co_await rt::scoped(std::move(inner), std::move(body), canceller);
        shared->add("body:" + got);
      } catch (const boost::system::system_error& e) {
        shared->add(e.code() == boost::asio::error::operation_aborted ? "threw:aborted"
                                                                       : "threw:other");
      }
      if (cancel_after) canceller.cancel();
      co_await rt::yield();
      co_await rt::sleep_for(1ms);
      shared->add("caller went on");
    };
    const bool waits = c.when != When::after;
    auto task = runtime.spawn(
        caller(body(waits, rt::Notify(), shared), canceller, c.when == When::after, shared));
    if (c.when == When::during || c.when == When::caller_aborted) {
      run([](std::shared_ptr<Shared> shared) -> rt::Future<void> {
        for (int i = 0; i < 100000 && !shared->waiting; ++i) co_await rt::yield();
      }(shared));
      ASSERT_TRUE(shared->waiting.load());
      // From the test's own thread, not one of the runtime's.
      if (c.when == When::during) canceller.cancel();
      else task.abort();
    }
    auto joined = run(task.join_for(10s));
    ASSERT_TRUE(joined) << "the caller did not end";
    std::lock_guard lock(shared->mutex);
    EXPECT_EQ(shared->lines, c.expected);
  }
}

TEST_F(RuntimeTest, SynchronousScopeInstallsAndRestoresValues) {
  EXPECT_EQ(label_now(), "<none>");
  {
    rt::ThreadScope outer(LABEL.bind(std::make_shared<Label>(Label{"a"})));
    {
      rt::ThreadScope inner(LABEL.bind(std::make_shared<Label>(Label{"b"})));
      EXPECT_EQ(label_now(), "b");
    }
    EXPECT_EQ(label_now(), "a");
  }
  EXPECT_EQ(label_now(), "<none>");
}

TEST_F(RuntimeTest, BroadcastTellsASlowReceiverHowManyItMissed) {
  rt::Broadcast<int> events(3);
  auto early = events.subscribe();
  // A burst sent whole keeps and drops as the same values sent one by one.
  events.send(1);
  EXPECT_EQ(events.send_all({2, 3, 4, 5, 6, 7}), 1u);
  auto late = events.subscribe();
  events.send(8);

  struct Seen {
    std::vector<std::string> items;
  };
  auto drain = [](rt::BroadcastReceiver<int>& rx,
                  std::size_t n) -> rt::Future<std::vector<std::string>> {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < n; ++i) {
      auto item = co_await rx.receive();
      if (item)
        out.push_back(std::to_string(*item));
      else if (auto* lag = std::get_if<rt::Lagged>(&item.error()))
        out.push_back("lagged " + std::to_string(lag->missed));
      else
        out.push_back("closed");
    }
    co_return out;
  };
  // Capacity 3 keeps 6, 7, 8: the early receiver missed 1 to 5.
  EXPECT_EQ(run(drain(early, 4)), (std::vector<std::string>{"lagged 5", "6", "7", "8"}));
  // The late receiver sees only what was sent after it subscribed.
  EXPECT_EQ(run(drain(late, 1)), (std::vector<std::string>{"8"}));
  events.close();
  EXPECT_EQ(run(drain(late, 1)), (std::vector<std::string>{"closed"}));
}

TEST_F(RuntimeTest, BroadcastDropsValuesNobodyListensFor) {
  rt::Broadcast<int> events(4);
  EXPECT_EQ(events.send(1), 0u);
  EXPECT_EQ(events.send_all({1, 1}), 0u);
  auto rx = events.subscribe();
  EXPECT_EQ(events.send(2), 1u);
  auto got = run([](rt::BroadcastReceiver<int>& r) -> rt::Future<int> {
    co_return (co_await r.receive()).value();
  }(rx));
  EXPECT_EQ(got, 2);
}

TEST_F(RuntimeTest, AbortMidWaitReleasesLocksHeldByTheTask) {
  rt::Mutex lock;
  rt::Semaphore permits(2);
  auto [tx, rx] = rt::channel<int>(1);
  std::atomic<bool> guard_destroyed{false};
  struct Marker {
    std::atomic<bool>& flag;
    ~Marker() { flag = true; }
  };
  auto holder = runtime.spawn([](rt::Mutex& m, rt::Semaphore& s, rt::Receiver<int> r,
                                 std::atomic<bool>& flag) -> rt::Future<void> {
    auto held = co_await m.lock();
    auto permit = co_await s.acquire(2);
    Marker marker{flag};
    (void)co_await r.receive();  // never answered: the task is aborted here
    ADD_FAILURE() << "the wait should have been aborted";
  }(lock, permits, rx, guard_destroyed));

  // Wait until the holder has both, then abort it.
  run([](rt::Mutex& m) -> rt::Future<void> {
    for (int i = 0; i < 100000 && !m.locked(); ++i) co_await rt::yield();
  }(lock));
  ASSERT_TRUE(lock.locked());
  holder.abort();
  auto joined = run(holder.join_for(10s));
  ASSERT_TRUE(joined) << "the aborted task did not end";
  ASSERT_FALSE(*joined);
  EXPECT_TRUE(joined->error().aborted());
  EXPECT_TRUE(guard_destroyed.load());
  EXPECT_FALSE(lock.locked());
  EXPECT_EQ(permits.available(), 2u);
  (void)tx;
}

TEST_F(RuntimeTest, MutexServesWaitersInArrivalOrderAndPassesOnAHoldOfACancelledWaiter) {
  rt::Mutex lock;
  auto order = run([](rt::Mutex& m, rt::Executor ex) -> rt::Future<std::vector<int>> {
    auto first = co_await m.lock();
    auto order = std::make_shared<std::vector<int>>();
    std::vector<rt::Task<void>> waiters;
    for (int i = 0; i < 5; ++i) {
      waiters.push_back(rt::spawn(
          ex, [](rt::Mutex& m, int id, std::shared_ptr<std::vector<int>> out) -> rt::Future<void> {
            auto g = co_await m.lock();
            out->push_back(id);
            co_await rt::yield();
          }(m, i, order)));
      // Each waiter is queued before the next is started.
      for (int spin = 0; spin < 1000; ++spin) co_await rt::yield();
    }
    waiters[2].abort();  // cancelled while queued: leaves the queue
    (void)co_await waiters[2].join();
    // A guard moves into another task and is released there.
    auto mover = rt::spawn(ex, [](rt::Mutex::Guard g) -> rt::Future<void> {
      co_await rt::yield();
      g.release();
    }(std::move(first)));
    (void)co_await mover.join();
    for (int i : {0, 1, 3, 4}) (void)co_await waiters[static_cast<std::size_t>(i)].join();
    co_return *order;
  }(lock, runtime.executor()));
  EXPECT_EQ(order, (std::vector<int>{0, 1, 3, 4}));
  EXPECT_FALSE(lock.locked());
}

TEST_F(RuntimeTest, DeadlinesFireOnlyWhenTheOperationIsLate) {
  auto clock = std::make_shared<rt::TestClock>();
  struct Case {
    const char* name;
    std::chrono::milliseconds work;
    std::chrono::milliseconds limit;
    bool elapsed;
  };
  const Case cases[] = {
      {"finishes well inside", 10ms, 1000ms, false},
      {"finishes just inside", 999ms, 1000ms, false},
      {"runs past the limit", 5000ms, 1000ms, true},
  };
  for (const auto& c : cases) {
    auto task = runtime.spawn(
        [](Case c) -> rt::Future<bool> {
          auto work = rt::sleep_for(c.work);
          auto r = co_await rt::timeout(c.limit, std::move(work));
          co_return !r.has_value();
        }(c),
        rt::CLOCK.bind(clock));
    // The work and the deadline both sleep on the clock; move it to the earlier of the two.
    ASSERT_TRUE(clock->wait_for_sleepers(2)) << c.name;
    clock->advance(std::min(c.work, c.limit));
    auto result = task.wait_blocking();
    ASSERT_TRUE(result) << c.name;
    EXPECT_EQ(*result, c.elapsed) << c.name;
  }
}

// The test thread's own bound on a task's end, apart from the deadlines under test: a deadline
// that never lets its task end fails the test here instead of hanging it.
template <class T>
std::optional<typename rt::Task<T>::Result> ended_within(rt::Runtime& runtime,
                                                         const rt::Task<T>& task,
                                                         std::chrono::seconds limit) {
  using Result = typename rt::Task<T>::Result;
  auto ended = std::make_shared<std::promise<Result>>();
  auto result = ended->get_future();
  (void)runtime.spawn(
      [](rt::Task<T> task, std::shared_ptr<std::promise<Result>> ended) -> rt::Future<void> {
        ended->set_value(co_await task.join());
      }(task, ended));
  if (result.wait_for(limit) != std::future_status::ready) return std::nullopt;
  return result.get();
}

// However a deadline's operation ends (in time, cut off by the deadline, cancelled with its
// caller, by throwing, or with a value after the cut), the caller gets what the deadline
// promises, the operation saw the caller's values and each cancellation, and no alarm is left on
// the clock.
TEST_F(RuntimeTest, ADeadlineCancelsItsOperationWhenLateOrWithItsCallerAndLeavesNoAlarm) {
  enum class Op { answers, waits, throws, answers_after_the_cut };
  enum class Then { nothing, passes, aborts };
  struct Case {
    const char* name;
    Op op;
    Then then;
    std::string outcome;
    bool cancelled;
  };
  const Case cases[] = {
      {"in time", Op::answers, Then::nothing, "value:outer", false},
      {"past the deadline", Op::waits, Then::passes, "elapsed", true},
      {"the caller cancelled", Op::waits, Then::aborts, "aborted", true},
      {"the operation throws", Op::throws, Then::nothing, "failed:broken", false},
      {"a value after the cut", Op::answers_after_the_cut, Then::passes, "elapsed", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto clock = std::make_shared<rt::TestClock>();
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    auto op = [](Op op, rt::Notify never,
                 std::shared_ptr<std::atomic<bool>> cancelled) -> rt::Future<std::string> {
      co_await rt::yield();
      if (op == Op::throws) throw std::runtime_error("broken");
      if (op != Op::answers) {
        try {
          co_await never.notified();
        } catch (const boost::system::system_error& e) {
          if (e.code() != boost::asio::error::operation_aborted) throw;
          *cancelled = true;
          if (op == Op::waits) throw;
        }
      }
      co_return label_now();
    };
    auto caller = [](rt::Future<std::string> op) -> rt::Future<std::string> {
      auto r = co_await rt::timeout(1s, std::move(op));
      co_return r ? "value:" + *r : std::string("elapsed");
    };
    auto locals = rt::Locals::with(rt::CLOCK.bind(clock), &LABEL,
                                   std::make_shared<Label>(Label{"outer"}));
    auto task = runtime.spawn(caller(op(c.op, rt::Notify{}, cancelled)), std::move(locals));
    if (c.then != Then::nothing) {
      // The alarm is armed before the operation starts; what the test does next reaches the
      // task's strand only once the operation waits.
      ASSERT_TRUE(clock->wait_for_sleepers(1, 10s)) << "the deadline armed no alarm";
      if (c.then == Then::passes)
        clock->advance(1s);
      else
        task.abort();
    }
    auto ended = ended_within(runtime, task, 10s);
    ASSERT_TRUE(ended.has_value()) << "the task did not end";
    const std::string outcome = *ended                  ? **ended
                                : ended->error().aborted() ? std::string("aborted")
                                                         : "failed:" + ended->error().message;
    EXPECT_EQ(outcome, c.outcome);
    EXPECT_EQ(cancelled->load(), c.cancelled);
    EXPECT_EQ(clock->sleepers(), 0u);
  }
}

TEST_F(RuntimeTest, TimeoutOnTheSteadyClockCancelsTheLateOperation) {
  auto result = run([]() -> rt::Future<std::pair<bool, bool>> {
    auto [tx, rx] = rt::channel<int>(1);
    auto first = rx.receive();
    auto late = co_await rt::timeout(20ms, std::move(first));
    (void)co_await tx.send(5);
    auto second = rx.receive();
    auto on_time = co_await rt::timeout(10s, std::move(second));
    co_return std::pair{!late.has_value(), on_time.has_value() && *on_time == 5};
  }());
  EXPECT_TRUE(result.first);
  EXPECT_TRUE(result.second);
}

TEST_F(RuntimeTest, JoinWithATimeLimitGivesUpAndTheTaskRunsOn) {
  auto clock = std::make_shared<rt::TestClock>();
  auto [tx, rx] = rt::oneshot<int>();
  auto worker = runtime.spawn([](rt::OneshotReceiver<int> r) -> rt::Future<int> {
    auto v = co_await r.receive();
    co_return v.value_or(-1) * 2;
  }(std::move(rx)));
  auto waiting = runtime.spawn(
      [](rt::Task<int> w) -> rt::Future<bool> {
        auto r = co_await w.join_for(500ms);
        co_return !r.has_value();
      }(worker),
      rt::CLOCK.bind(clock));
  ASSERT_TRUE(clock->wait_for_sleepers(1));
  clock->advance(500ms);
  auto timed_out = waiting.wait_blocking();
  ASSERT_TRUE(timed_out);
  EXPECT_TRUE(*timed_out);
  EXPECT_FALSE(worker.finished());
  EXPECT_TRUE(tx.send(21));
  auto value = worker.wait_blocking();
  ASSERT_TRUE(value);
  EXPECT_EQ(*value, 42);
  // A result is taken once.
  EXPECT_EQ(worker.wait_blocking().error().kind, rt::JoinError::Kind::taken);
}

TEST_F(RuntimeTest, SelectTakesFromOneSourceAndTheOthersLoseNothing) {
  auto counts = run([]() -> rt::Future<std::vector<int>> {
    auto [atx, arx] = rt::unbounded_channel<int>();
    auto [btx, brx] = rt::unbounded_channel<int>();
    rt::Broadcast<int> events(64);
    auto erx = events.subscribe();
    constexpr int each = 50;
    for (int i = 0; i < each; ++i) {
      (void)atx.try_send(i);
      (void)btx.try_send(1000 + i);
      events.send(2000 + i);
    }
    std::vector<int> a, b, e;
    int from_a_first = 0;
    for (int i = 0; i < 3 * each; ++i) {
      auto got = co_await rt::select(arx, brx, erx);
      switch (got.index()) {
        case 0:
          a.push_back(*std::get<0>(got));
          if (i < each) ++from_a_first;
          break;
        case 1:
          b.push_back(*std::get<1>(got));
          break;
        default:
          e.push_back(*std::get<2>(got));
          break;
      }
    }
    // Every value arrives exactly once and in order on each source.
    std::vector<int> out;
    auto in_order = [](const std::vector<int>& v, int base) {
      for (std::size_t i = 0; i < v.size(); ++i)
        if (v[i] != base + static_cast<int>(i)) return false;
      return v.size() == each;
    };
    out.push_back(in_order(a, 0));
    out.push_back(in_order(b, 1000));
    out.push_back(in_order(e, 2000));
    // With all three ready, the first fifty picks are spread over the sources, not all from one.
    out.push_back(from_a_first > 0 && from_a_first < each);
    co_return out;
  }());
  EXPECT_EQ(counts, (std::vector<int>{1, 1, 1, 1}));
}

TEST_F(RuntimeTest, SelectWaitsForTheFirstReadySourceAndForgetsTheRest) {
  auto clock = std::make_shared<rt::TestClock>();
  auto [tx, rx] = rt::channel<int>(4);
  auto [ack_tx, ack_rx] = rt::unbounded_channel<int>();
  auto selector = runtime.spawn(
      [](rt::Receiver<int> r, rt::Sender<int> ack) -> rt::Future<std::vector<std::string>> {
        std::vector<std::string> out;
        auto sleep = rt::Sleep::after(100ms);
        auto first = co_await rt::select(r, sleep);
        out.push_back(first.index() == 0 ? "value " + std::to_string(*std::get<0>(first))
                                         : "slept");
        (void)ack.try_send(1);
        auto second = co_await rt::select(r, sleep);
        out.push_back(second.index() == 0 ? "value" : "slept");
        (void)ack.try_send(2);
        // A value sent after the deadline won is still in the channel.
        auto third = co_await r.receive();
        out.push_back("then " + std::to_string(third.value_or(-1)));
        co_return out;
      }(rx, ack_tx),
      rt::CLOCK.bind(clock));
  auto await_ack = [&] {
    auto got = runtime.block_on([](rt::Receiver<int> a) -> rt::Future<std::optional<int>> {
      co_return co_await a.receive();
    }(ack_rx));
    ASSERT_TRUE(got && *got);
  };
  ASSERT_TRUE(clock->wait_for_sleepers(1));
  ASSERT_TRUE(tx.try_send(7));
  await_ack();
  // The first select dropped its deadline; the second armed its own.
  ASSERT_TRUE(clock->wait_for_sleepers(1));
  clock->advance(100ms);
  await_ack();
  EXPECT_EQ(clock->sleepers(), 0u);
  ASSERT_TRUE(tx.try_send(9));
  auto out = selector.wait_blocking();
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, (std::vector<std::string>{"value 7", "slept", "then 9"}));
}

// The other side of the race notifies, then wins at once: the wait was woken, but its
// resumption is posted, so it loses. The notification must not go with it.
rt::Future<void> notify_and_win(rt::Notify notify) {
  auto executor = co_await boost::asio::this_coro::executor;
  co_await boost::asio::post(executor, boost::asio::use_awaitable);
  notify.notify_one();
}

// A wake in place that does not come from the waiting task's own strand travels as a
// continuation of the waker (from a task) or as a post (from outside the runtime); either way the
// task resumes, once, with its own values. Rounds let the wake land both before and after the
// task parks; both orders must hold.
TEST_F(RuntimeTest, AnInPlaceWakeFromElsewhereResumesTheTaskWithItsValues) {
  struct Case {
    const char* waker;
    bool from_task;
  };
  const Case cases[] = {{"another task", true}, {"the test thread", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.waker);
    for (int round = 0; round < 100; ++round) {
      auto waiter = std::make_shared<rt::detail::Waiter>();
      auto waiting = runtime.spawn(
          [](std::shared_ptr<rt::detail::Waiter> w) -> rt::Future<std::string> {
            co_await w->async_wait(boost::asio::use_awaitable);
            co_return label_now();
          }(waiter),
          LABEL.bind(std::make_shared<Label>(Label{"waiting"})));
      if (c.from_task) {
        run(
            [](std::shared_ptr<rt::detail::Waiter> w) -> rt::Future<void> {
              EXPECT_TRUE(w->wake_in_place());
              co_return;
            }(waiter),
            LABEL.bind(std::make_shared<Label>(Label{"waker"})));
      } else {
        EXPECT_TRUE(waiter->wake_in_place());
      }
      const std::string seen = run([](rt::Task<std::string> task) -> rt::Future<std::string> {
        auto joining = task.join();
        auto joined = co_await rt::timeout(30s, std::move(joining));
        if (!joined || !*joined) co_return std::string("<not resumed>");
        co_return **joined;
      }(waiting));
      ASSERT_EQ(seen, "waiting");
      EXPECT_FALSE(waiter->wake_in_place());
    }
  }
}

// From a task on another strand, an inline wake runs the parked task before the call returns,
// where an in-place wake leaves it queued behind the waker; either way the woken task sees its
// own values and the waker gets its own back. One runtime thread, so that the waker's look at
// `parked` means the other task has suspended: nothing else can run in between.
TEST_F(RuntimeTest, AnInlineWakeRunsTheTaskInsideTheCallAndAnInPlaceWakeAfterIt) {
  struct Case {
    const char* how;
    bool inline_run;
  };
  const Case cases[] = {{"inline", true}, {"in place", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    rt::Runtime single(1);
    auto waiter = std::make_shared<rt::detail::Waiter>();
    auto parked = std::make_shared<std::atomic<bool>>(false);
    auto seen = std::make_shared<std::string>();
    auto waiting = single.spawn(
        [](std::shared_ptr<rt::detail::Waiter> w, std::shared_ptr<std::atomic<bool>> parked,
           std::shared_ptr<std::string> seen) -> rt::Future<void> {
          parked->store(true);
          co_await w->async_wait(boost::asio::use_awaitable);
          *seen = label_now();
        }(waiter, parked, seen),
        LABEL.bind(std::make_shared<Label>(Label{"waiting"})));
    const auto waker = [](std::shared_ptr<rt::detail::Waiter> w,
                          std::shared_ptr<std::atomic<bool>> parked,
                          std::shared_ptr<std::string> seen,
                          bool inline_run) -> rt::Future<std::pair<std::string, std::string>> {
      while (!parked->load()) co_await rt::yield();
      EXPECT_TRUE(inline_run ? w->wake_inline() : w->wake_in_place());
      co_return std::pair{*seen, label_now()};
    };
    auto woke = single.block_on(waker(waiter, parked, seen, c.inline_run),
                                LABEL.bind(std::make_shared<Label>(Label{"waker"})));
    ASSERT_TRUE(woke.has_value());
    EXPECT_EQ(woke->first, c.inline_run ? "waiting" : "");
    EXPECT_EQ(woke->second, "waker");
    ASSERT_TRUE(waiting.wait_blocking().has_value());
    EXPECT_EQ(*seen, "waiting");
  }
}
TEST_F(RuntimeTest, ANotifyWokenOnTheLosingSideOfARaceIsPassedOn) {
  const auto [lost, kept] = run([]() -> rt::Future<std::pair<int, int>> {
    using namespace boost::asio::experimental::awaitable_operators;
    rt::Notify notify;
    int lost = 0;
    int kept = 0;
    for (int i = 0; i < 100; ++i) {
      auto waiting = notify.notified();
      auto winning = notify_and_win(notify);
      auto raced = co_await (std::move(waiting) || std::move(winning));
      if (raced.index() == 0) continue;
      ++lost;
      if (notify.has_permit()) ++kept;
      // Takes the permit (or gives up) so the next round starts without one.
      auto again = notify.notified();
      auto later = rt::sleep_for(100ms);
      (void)co_await (std::move(again) || std::move(later));
    }
    co_return std::pair(lost, kept);
  }());
  EXPECT_GT(lost, 0);
  EXPECT_EQ(kept, lost);
}

rt::Future<void> at_once() { co_return; }

// With a permit already stored both sides are ready at once; whichever wins, the notification
// is either taken by the wait or still there afterwards.
TEST_F(RuntimeTest, AStoredNotifyRacedAgainstAReadySideIsNeverLost) {
  const int lost = run([]() -> rt::Future<int> {
    using namespace boost::asio::experimental::awaitable_operators;
    rt::Notify notify;
    int lost = 0;
    for (int i = 0; i < 100; ++i) {
      notify.notify_one();
      auto waiting = notify.notified();
      auto ready = at_once();
      auto raced = co_await (std::move(ready) || std::move(waiting));
      if (raced.index() == 1) continue;
      if (!notify.has_permit()) {
        ++lost;
        continue;
      }
      auto again = notify.notified();
      co_await std::move(again);
    }
    co_return lost;
  }());
  EXPECT_EQ(lost, 0);
}

TEST_F(RuntimeTest, BoundedChannelMakesSendersWaitAndClosesWhenSendersAreGone) {
  auto log = run([](rt::Executor ex) -> rt::Future<std::vector<std::string>> {
    std::vector<std::string> out;
    auto [tx, rx] = rt::channel<int>(2);
    EXPECT_TRUE(tx.try_send(1));
    EXPECT_TRUE(tx.try_send(2));
    EXPECT_FALSE(tx.try_send(3));  // full
    // The sender says when it is about to send: a task that has not started yet is not
    // finished either, so "waiting" only counts once it is inside the send.
    auto sending = std::make_shared<std::atomic<bool>>(false);
    auto blocked = rt::spawn(
        ex, [](rt::Sender<int> s, std::shared_ptr<std::atomic<bool>> sending) -> rt::Future<bool> {
          sending->store(true);
          co_return (co_await s.send(3)).has_value();
        }(tx, sending));
    for (int i = 0; i < 10000 && !sending->load(); ++i) co_await rt::yield();
    for (int i = 0; i < 200; ++i) co_await rt::yield();
    out.push_back(!sending->load() ? "never sent" : blocked.finished() ? "sent early" : "waiting");
    out.push_back(std::to_string(*co_await rx.receive()));
    out.push_back((co_await blocked.join()).value() ? "sent" : "refused");
    { auto gone = std::move(tx); }
    for (auto v = co_await rx.receive(); v; v = co_await rx.receive())
      out.push_back(std::to_string(*v));
    out.push_back("end");
    co_return out;
  }(runtime.executor()));
  EXPECT_EQ(log, (std::vector<std::string>{"waiting", "1", "sent", "2", "3", "end"}));
}

TEST_F(RuntimeTest, SendingFailsWithTheValueWhenEveryReceiverIsGone) {
  auto [tx, rx] = rt::unbounded_channel<std::string>();
  { auto gone = std::move(rx); }
  auto failed = tx.try_send("kept");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().value, "kept");

  auto [otx, orx] = rt::oneshot<int>();
  { auto gone = std::move(otx); }
  auto got = run([](rt::OneshotReceiver<int> r) -> rt::Future<std::optional<int>> {
    co_return co_await r.receive();
  }(std::move(orx)));
  EXPECT_FALSE(got.has_value());
}

// A command and its one-shot reply, as an outlet hands them to the task that owns a connection.
struct Command {
  int value = 0;
  rt::OneshotSender<int> reply;
};

// A command queued just before its server's receiver goes has nobody left to answer it: its
// reply must be dropped with it, even while the outlet's sender keeps the channel alive.
TEST_F(RuntimeTest, AQueuedCommandsReplyIsDroppedWhenTheLastReceiverGoes) {
  auto [commands, server] = rt::unbounded_channel<Command>();
  auto [reply_to, reply] = rt::oneshot<int>();
  ASSERT_TRUE(commands.try_send(Command{1, std::move(reply_to)}));
  { auto gone = std::move(server); }
  auto waiting = runtime.spawn([](rt::OneshotReceiver<int> r) -> rt::Future<std::optional<int>> {
    co_return co_await r.receive();
  }(std::move(reply)));
  auto ended = ended_within(runtime, waiting, 10s);
  ASSERT_TRUE(ended.has_value()) << "the reply was never dropped";
  ASSERT_TRUE(*ended);
  EXPECT_FALSE(ended->value().has_value());
  EXPECT_FALSE(commands.try_send(Command{2, rt::oneshot<int>().sender}));
}

// Runs `rounds` of `round(runtime)` on runtimes of one and two threads, every thread on the one
// CPU the test runs on: a single busy core is where a wake-up lost between two threads shows.
template <class Round>
void on_one_cpu(int rounds, Round round) {
  cpu_set_t before;
  ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(sched_getcpu(), &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  for (unsigned threads : {1u, 2u}) {
    SCOPED_TRACE(std::to_string(threads) + " runtime threads");
    rt::Runtime runtime(threads);  // its threads take the test thread's CPU
    for (int i = 0; i < rounds && !::testing::Test::HasFatalFailure(); ++i) round(runtime, i);
  }
  sched_setaffinity(0, sizeof before, &before);
}

// However an ask and its server's end interleave, the ask answers: with the server's reply while
// it serves, with nothing once it has ended.
TEST(ChannelEnd, AnAskRacingItsServersEndAlwaysAnswers) {
  on_one_cpu(300, [](rt::Runtime& runtime, int round) {
    auto [commands, inbox] = rt::unbounded_channel<Command>();
    const int serves = round % 4;
    auto server = runtime.spawn([](rt::Receiver<Command> inbox, int serves) -> rt::Future<void> {
      for (int i = 0; i < serves; ++i) {
        auto command = co_await inbox.receive();
        if (!command) co_return;
        command->reply.send(command->value * 2);
      }
      if (serves % 2) co_await rt::yield();
    }(std::move(inbox), serves));
    auto asker = runtime.spawn([](rt::Sender<Command> commands) -> rt::Future<int> {
      for (int asked = 1;; ++asked) {
        auto [reply_to, reply] = rt::oneshot<int>();
        if (!commands.try_send(Command{asked, std::move(reply_to)})) co_return asked - 1;
        auto answer = co_await reply.receive();
        if (!answer) co_return asked - 1;
        EXPECT_EQ(*answer, asked * 2);
      }
    }(commands));
    auto answered = ended_within(runtime, asker, 10s);
    ASSERT_TRUE(answered.has_value()) << "an ask never answered in round " << round;
    ASSERT_TRUE(*answered);
    EXPECT_EQ(**answered, serves);
    ASSERT_TRUE(ended_within(runtime, server, 10s).has_value());
  });
}

// A receive waiting as the last sender goes ends with nothing, whichever runs first.
TEST(ChannelEnd, AReceiveRacingTheLastSendersDropEnds) {
  on_one_cpu(300, [](rt::Runtime& runtime, int round) {
    auto [tx, rx] = rt::unbounded_channel<int>();
    auto receiver = runtime.spawn([](rt::Receiver<int> rx) -> rt::Future<int> {
      int got = 0;
      while (co_await rx.receive()) ++got;
      co_return got;
    }(std::move(rx)));
    const int sends = round % 3;
    auto sender = runtime.spawn([](rt::Sender<int> tx, int sends) -> rt::Future<void> {
      for (int i = 0; i < sends; ++i) {
        EXPECT_TRUE(tx.try_send(i));
        co_await rt::yield();
      }
    }(std::move(tx), sends));
    auto received = ended_within(runtime, receiver, 10s);
    ASSERT_TRUE(received.has_value()) << "the receive never ended in round " << round;
    ASSERT_TRUE(*received);
    EXPECT_EQ(**received, sends);
    ASSERT_TRUE(ended_within(runtime, sender, 10s).has_value());
  });
}

TEST_F(RuntimeTest, WatchAndSetOnceWakeTheirWaiters) {
  rt::Watch<int> level(0);
  auto watcher = level.subscribe();
  rt::SetOnce<std::string> ready;
  auto task = runtime.spawn(
      [](rt::WatchReceiver<int>& w, rt::SetOnce<std::string>& r) -> rt::Future<std::string> {
        auto changed = co_await w.changed();
        std::string out = changed ? "changed to " + std::to_string(w.get()) : "closed";
        out += ", " + co_await r.wait();
        co_return out;
      }(watcher, ready));
  level.set(3);
  EXPECT_TRUE(ready.set("first"));
  EXPECT_FALSE(ready.set("second"));
  auto out = task.wait_blocking();
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, "changed to 3, first");
}

TEST_F(RuntimeTest, TaskSetAbortsEveryTaskWhenDropped) {
  std::atomic<int> unwound{0};
  auto [tx, rx] = rt::channel<int>(1);
  {
    rt::TaskSet set(runtime.executor());
    for (int i = 0; i < 8; ++i)
      set.spawn([](rt::Receiver<int> r, std::atomic<int>& n) -> rt::Future<void> {
        struct Count {
          std::atomic<int>& n;
          ~Count() { ++n; }
        } count{n};
        (void)co_await r.receive();
      }(rx, unwound));
    auto all = set.spawn([]() -> rt::Future<void> { co_return; }());
    (void)all.wait_blocking();
  }
  // The set's tasks end by themselves once aborted; wait for them with a bounded loop.
  for (int i = 0; i < 1000000 && unwound.load() < 8; ++i) std::this_thread::yield();
  EXPECT_EQ(unwound.load(), 8);
  (void)tx;
}

TEST_F(RuntimeTest, BlockingWorkRunsOffTheWorkersAndReturnsItsValue) {
  auto result = run([]() -> rt::Future<std::string> {
    auto worker = std::this_thread::get_id();
    auto where = [worker] {
      return std::this_thread::get_id() == worker ? std::string("on a worker")
                                                  : std::string("elsewhere");
    };
    auto value = co_await rt::spawn_blocking(std::move(where));
    bool thrown = false;
    try {
      auto failing = [] { throw std::runtime_error("boom"); };
      co_await rt::spawn_blocking(std::move(failing));
    } catch (const std::runtime_error&) {
      thrown = true;
    }
    co_return value + (thrown ? ", failure passed on" : "");
  }());
  EXPECT_EQ(result, "elsewhere, failure passed on");
}

// A job must find a thread whether one is idle, one just gave up waiting for work, or all are busy
// at the most the pool may start; a pool going away wakes its idle threads and joins them.
TEST(BlockingPoolTest, EveryJobRunsWhetherThreadsAreIdleEndingOrAllBusy) {
  for (const std::chrono::milliseconds idle_limit : {1ms, 10000ms}) {
    SCOPED_TRACE(idle_limit.count());
    rt::BlockingPool pool(2, idle_limit);
    // One at a time: each finds the last one's thread idle, or (with the short limit) ending.
    for (int i = 0; i < 200; ++i) {
      std::promise<void> ran;
      auto done = ran.get_future();
      pool.submit([&ran] { ran.set_value(); });
      done.wait();
    }
    // Both threads held: the rest queue up and are taken by those two once they are let go.
    std::promise<void> open;
    std::shared_future<void> gate = open.get_future().share();
    constexpr int kJobs = 22;
    std::atomic<int> count = 0;
    std::promise<void> all;
    auto all_done = all.get_future();
    std::mutex mutex;
    std::set<std::thread::id> threads;
    auto job = [&](bool hold) {
      if (hold) gate.wait();
      {
        std::lock_guard lock(mutex);
        threads.insert(std::this_thread::get_id());
      }
      if (count.fetch_add(1) + 1 == kJobs) all.set_value();
    };
    pool.submit([&] { job(true); });
    pool.submit([&] { job(true); });
    for (int i = 2; i < kJobs; ++i) pool.submit([&] { job(false); });
    open.set_value();
    all_done.wait();
    EXPECT_EQ(count.load(), kJobs);
    std::lock_guard lock(mutex);
    EXPECT_LE(threads.size(), 2u);
  }
}

// The job holds its caller's strand; were the context gone before the job let go of it, the
// strand would be torn down against a destroyed service (the sanitizers see it).
TEST(RuntimeEnd, ARuntimeGoingAwayWaitsForTheBlockingJobsItsTasksStarted) {
  std::atomic<bool> started = false;
  std::atomic<bool> finished = false;
  {
    rt::Runtime runtime(1);
    auto task = runtime.spawn(
        [](std::atomic<bool>& started, std::atomic<bool>& finished) -> rt::Future<void> {
          auto job = [&] {
            started = true;
            std::this_thread::sleep_for(100ms);
            finished = true;
            return 1;
          };
          co_await rt::spawn_blocking(std::move(job));
        }(started, finished));
    for (int i = 0; i < 10000 && !started.load(); ++i) std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(started.load());
  }
  EXPECT_TRUE(finished.load());
}

// A task on a lane is resumed on that lane's thread whatever woke it (a yield, a timer, a
// blocking job's answer from the pool), each lane on a thread of its own; a lane's thread counts
// as a runtime of one thread. Lanes going away let what their tasks still wait on finish first.
TEST(LanesTest, ATaskStaysOnItsLanesThreadAndTheLanesWaitForItsJobs) {
  EXPECT_EQ(rt::worker_threads(), 0u);
  rt::Runtime runtime(3);
  auto counted = runtime.block_on([]() -> rt::Future<std::size_t> { co_return rt::worker_threads(); }());
  ASSERT_TRUE(counted);
  EXPECT_EQ(*counted, 3u);

  struct Seen {
    std::set<std::thread::id> threads;
    std::size_t workers = 0;
  };
  auto body = []() -> rt::Future<Seen> {
    Seen seen;
    seen.workers = rt::worker_threads();
    for (int i = 0; i < 20; ++i) {
      seen.threads.insert(std::this_thread::get_id());
      co_await rt::yield();
      seen.threads.insert(std::this_thread::get_id());
      co_await rt::sleep_for(1ms);
      seen.threads.insert(std::this_thread::get_id());
      auto job = rt::spawn_blocking([] { return 0; });
      (void)co_await std::move(job);
    }
    seen.threads.insert(std::this_thread::get_id());
    co_return seen;
  };
  std::atomic<bool> finished = false;
  {
    rt::Lanes lanes(2);
    ASSERT_EQ(lanes.size(), 2u);
    auto first = rt::spawn(lanes.executor(0), body());
    auto second = rt::spawn(lanes.executor(1), body());
    auto a = first.wait_blocking();
    auto b = second.wait_blocking();
    ASSERT_TRUE(a && b);
    ASSERT_EQ(a->threads.size(), 1u);
    ASSERT_EQ(b->threads.size(), 1u);
    EXPECT_NE(*a->threads.begin(), *b->threads.begin());
    EXPECT_EQ(a->workers, 1u);

    std::atomic<bool> started = false;
    (void)rt::spawn(lanes.executor(1),
                    [](std::atomic<bool>& started, std::atomic<bool>& finished) -> rt::Future<void> {
                      auto job = rt::spawn_blocking([&] {
                        started = true;
                        std::this_thread::sleep_for(100ms);
                        finished = true;
                      });
                      co_await std::move(job);
                    }(started, finished));
    for (int i = 0; i < 10000 && !started.load(); ++i) std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(started.load());
  }
  EXPECT_TRUE(finished.load());
}

TEST_F(RuntimeTest, AFailingTaskReportsItsException) {
  auto task = runtime.spawn([]() -> rt::Future<int> {
    co_await rt::yield();
    throw std::runtime_error("went wrong");
  }());
  auto r = task.wait_blocking();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, rt::JoinError::Kind::failed);
  EXPECT_EQ(r.error().message, "went wrong");
}
}  // namespace QUENLADE_FILE_ID

// The kept text buffer: room from a megabyte up is kept, the larger of two offered, handed out
// once and empty; smaller room is not kept, and giving free memory back lets the kept room go.
TEST(KeptText, KeepsTheLargerRoomHandsItOutOnceEmptyAndLetsItGoOnGiveBack) {
  constexpr std::size_t MiB = 1024 * 1024;
  const auto with_room = [](std::size_t room) {
    std::string s(16, 'x');
    s.reserve(room);
    return s;
  };
  (void)api_runtime::take_kept_text(MiB);

  api_runtime::keep_text(with_room(64 * 1024));
  EXPECT_LT(api_runtime::take_kept_text(MiB).capacity(), MiB);

  api_runtime::keep_text(with_room(2 * MiB));
  api_runtime::keep_text(with_room(4 * MiB));
  api_runtime::keep_text(with_room(3 * MiB));
  // A writer of less than a megabyte is not handed it.
  EXPECT_LT(api_runtime::take_kept_text(64 * 1024).capacity(), MiB);
  std::string kept = api_runtime::take_kept_text(MiB);
  EXPECT_GE(kept.capacity(), 4 * MiB);
  EXPECT_TRUE(kept.empty());
  EXPECT_LT(api_runtime::take_kept_text(MiB).capacity(), MiB);

  api_runtime::keep_text(std::move(kept));
  api_runtime::give_back_free_memory();
  EXPECT_LT(api_runtime::take_kept_text(MiB).capacity(), MiB);
}
