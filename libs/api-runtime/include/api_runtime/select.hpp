#pragma once
// Waiting on several sources at once (channels, one-shot replies, broadcast receivers, a `Sleep`
// deadline) and taking from exactly one.
//
// A source is only looked at, never read, while the select waits: the value comes out of the one
// source that wins, so the others lose nothing. When several are ready, the order in which they
// are looked at is drawn at random on every pass, so no source starves another.

#include "api_runtime/executor.hpp"
#include "api_runtime/wait.hpp"

#include <array>
#include <cstddef>
#include <numeric>
#include <optional>
#include <random>
#include <tuple>
#include <utility>
#include <variant>

namespace api_runtime {

namespace detail {

template <class S>
auto poll_source(S& s, const WaiterPtr& w, const Executor& ex) {
  if constexpr (requires { s.poll(w, ex); })
    return s.poll(w, ex);
  else
    return s.poll(w);
}

std::minstd_rand& select_random();

template <class Result, class Tuple, std::size_t... I>
std::optional<Result> poll_at(Tuple& sources, std::size_t index, const WaiterPtr& w,
                              const Executor& ex, std::index_sequence<I...>) {
  std::optional<Result> out;
  auto one = [&]<std::size_t J>(std::integral_constant<std::size_t, J>) {
    if (index != J) return;
    if (auto item = poll_source(std::get<J>(sources), w, ex))
      out.emplace(std::in_place_index<J>, std::move(*item));
  };
  (one(std::integral_constant<std::size_t, I>{}), ...);
  return out;
}

}  // namespace detail

// Waits until one source is ready and gives its item, tagged by the source's position.
template <class... S>
Future<std::variant<typename S::Item...>> select(S&... sources) {
  using Result = std::variant<typename S::Item...>;
  constexpr std::size_t N = sizeof...(S);
  static_assert(N > 0);
  auto refs = std::tie(sources...);
  Executor ex = co_await boost::asio::this_coro::executor;
  std::array<std::size_t, N> order;
  std::iota(order.begin(), order.end(), std::size_t{0});
  for (;;) {
    std::shuffle(order.begin(), order.end(), detail::select_random());
    auto waiter = std::make_shared<detail::Waiter>();
    std::array<bool, N> registered{};
    struct Forget {
      decltype(refs)& sources;
      const detail::WaiterPtr& waiter;
      std::array<bool, N>& registered;
      ~Forget() {
        std::apply(
            [&](auto&... s) {
              std::size_t i = 0;
              ((registered[i++] ? s.forget(waiter) : void()), ...);
            },
            sources);
      }
    } forget{refs, waiter, registered};
    for (std::size_t index : order) {
      auto item = detail::poll_at<Result>(refs, index, waiter, ex, std::index_sequence_for<S...>{});
      if (item) co_return std::move(*item);
      registered[index] = true;
    }
    co_await waiter->async_wait(boost::asio::use_awaitable);
  }
}

}  // namespace api_runtime
