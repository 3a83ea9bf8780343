#pragma once
// A deadline for one read or write of a connection, as `api_runtime::deadline` gives it, without
// its cost on the path every exchange takes: the runtime's sleep reports its own cancellation (the
// usual outcome here, since the I/O nearly always wins) by throwing, and an exception per read
// costs more than the read. This sleep arms the task's clock and ends quietly when cancelled.
//
// Only for operations that always finish or honour cancellation; the result is the operation's
// own, or `Elapsed` once the clock passed `when` first.

#include <expected>
#include <memory>
#include <tuple>
#include <type_traits>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "api_runtime/time.hpp"
#include "api_runtime/wait.hpp"

namespace api_engine::transport::io {

// Until `when` on the task's clock, or until cancelled; never throws for the cancellation. A test
// clock wakes every sleeper when it moves, so the time is looked at again after each wake.
inline api_runtime::Future<void> quiet_sleep_until(api_runtime::Clock_time when) {
  const auto clock = api_runtime::clock();
  const auto executor = co_await boost::asio::this_coro::executor;
  while (clock->now() < when) {
    auto waiter = std::make_shared<api_runtime::detail::Waiter>();
    const auto armed = clock->arm(when, waiter, executor);
    auto waiting = waiter->async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    const auto [ec] = co_await std::move(waiting);
    if (ec) co_return;
  }
}

template <class T>
api_runtime::Future<std::expected<T, api_runtime::Elapsed>> within(api_runtime::Clock_time when,
                                                                   api_runtime::Future<T> op) {
  using namespace boost::asio::experimental::awaitable_operators;
  auto sleep = quiet_sleep_until(when);
  auto raced = co_await (std::move(op) || std::move(sleep));
  if (raced.index() == 1) co_return std::unexpected(api_runtime::Elapsed{});
  if constexpr (std::is_void_v<T>)
    co_return std::expected<void, api_runtime::Elapsed>{};
  else
    co_return std::move(std::get<0>(raced));
}

}  // namespace api_engine::transport::io
