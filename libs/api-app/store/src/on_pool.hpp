#pragma once
// Runs a store operation's blocking body on a pooled connection: the body answers its result or
// a StoreError; a pool that gives no connection is a Database failure like any other.

#include "api_app/store/error.hpp"

#include <api_runtime/runtime.hpp>
#include <api_sql/connection.hpp>
#include <api_sql/pool.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

namespace api_app::store::detail {

template <class T>
using Out = std::expected<T, StoreError>;

inline std::unexpected<StoreError> db(const api_sql::Error& e) {
  return std::unexpected(StoreError::database(e));
}

template <class T, class F>
api_runtime::Future<Out<T>> on_pool(api_sql::Pool pool, F body) {
  auto running = pool.run([body = std::move(body)](api_sql::Connection& c) mutable
                              -> std::expected<Out<T>, api_sql::Error> { return body(c); });
  auto r = co_await std::move(running);
  if (!r) co_return Out<T>(std::unexpect, StoreError::database(r.error()));
  co_return std::move(*r);
}

// The first N columns of a row, each read as text.
template <std::size_t N>
std::expected<std::array<std::string, N>, api_sql::Error> texts(const api_sql::Row& row) {
  std::array<std::string, N> out;
  for (std::size_t i = 0; i < N; ++i) {
    auto t = row.text(static_cast<int>(i));
    if (!t) return std::unexpected(t.error());
    out[i] = std::move(*t);
  }
  return out;
}

// Every row of the query read with `read` (Row -> Out<T>), in order; the first row that does not
// read ends the query with its error, a failure of the query itself is a Database error.
template <class T, class Read>
Out<std::vector<T>> read_rows(api_sql::Connection& c, std::string_view sql,
                              const api_sql::Params& params, Read read) {
  std::vector<T> out;
  std::optional<StoreError> bad;
  auto r = c.query(sql, params, [&](const api_sql::Row& row) -> std::expected<void, api_sql::Error> {
    Out<T> one = read(row);
    if (!one) {
      bad = std::move(one.error());
      return std::unexpected(api_sql::Error::decode(""));
    }
    out.push_back(std::move(*one));
    return {};
  });
  if (bad) return std::unexpected(std::move(*bad));
  if (!r) return db(r.error());
  return out;
}

template <class T>
api_runtime::Future<Out<T>> failed(StoreError e) {
  co_return Out<T>(std::unexpect, std::move(e));
}

// Now as nanoseconds since the epoch; a count past the 64-bit range is its largest value.
inline std::int64_t now_nanos() {
  auto n = std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
               .count();
  return static_cast<std::int64_t>(
      std::min<long long>(n, std::numeric_limits<std::int64_t>::max()));
}

}  // namespace api_app::store::detail
