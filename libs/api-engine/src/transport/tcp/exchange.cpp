#include "api_engine/transport/tcp/exchange.hpp"

// g++ 12 pairs asio's coroutine-frame operator new with its sized operator delete wrongly once
// the frame allocation is inlined (seen at -O1), and reports a mismatch that is not there.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>
#include <fmt/format.h>

#include "../io_deadline.hpp"
#include "api_core/text.hpp"
#include "api_engine/transport/duration_text.hpp"
#include "api_engine/transport/http1/decoder.hpp"
#include "api_engine/transport/http1/head.hpp"
#include "api_engine/transport/http1/request.hpp"
#include "api_engine/transport/spool.hpp"
#include "api_runtime/time.hpp"

namespace api_engine::transport::tcp {
namespace {

// Past this many bytes of a response, reads use `kLargeReadBytes` instead of `kReadBufferBytes`.
constexpr std::uint64_t kLargeBodyBytes = 1 << 20;
constexpr std::size_t kLargeReadBytes = 262'144;

using api_core::http::message::Response;
using api_core::http::timeline::FactKey;
using api_core::http::timeline::FactValue;
using api_core::http::timeline::PhaseKind;
using Outcome = std::expected<Response, api_core::error::Error>;

api_core::error::Error failure(std::string detail) {
  return api_core::error::Transport{std::move(detail)};
}

// `now` plus `limit`, saturating at the end of the clock's range.
api_runtime::Clock_time deadline_after(api_runtime::Clock_time now,
                                       const api_core::time::Duration& limit) {
  using Ticks = api_runtime::Duration;
  constexpr auto kMaxSecs =
      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(Ticks::max()).count());
  if (limit.secs >= kMaxSecs) return api_runtime::Clock_time::max();
  const Ticks span = std::chrono::duration_cast<Ticks>(std::chrono::seconds(limit.secs)) +
                     std::chrono::duration_cast<Ticks>(std::chrono::nanoseconds(limit.nanos));
  if (span >= api_runtime::Clock_time::max() - now) return api_runtime::Clock_time::max();
  return now + span;
}

// An operation that ended because the task itself is being cancelled unwinds the task, as every
// other awaited operation does then; a cancellation of the operation alone (its deadline) is
// left to the caller.
api_runtime::Future<void> unwind_if_cancelled() {
  const auto state = co_await boost::asio::this_coro::cancellation_state;
  if (state.cancelled() != boost::asio::cancellation_type::none) {
    throw boost::system::system_error(boost::asio::error::operation_aborted);
  }
}

// What is left of `bytes` once a write of them gave `written`; its failure, or a write that took
// nothing, fails.
std::expected<std::span<const std::uint8_t>, IoError> left_after(
    std::span<const std::uint8_t> bytes, const std::expected<std::size_t, IoError>& written) {
  if (!written) return std::unexpected(written.error());
  if (*written == 0) {
    return std::unexpected(IoError{IoError::Kind::other, "the connection accepted no more bytes"});
  }
  return bytes.subspan(*written);
}

// Every byte, then a flush.
api_runtime::Future<std::expected<void, IoError>> write_all(ByteStream& connection,
                                                             std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    auto left = left_after(bytes, co_await connection.write_some(bytes));
    if (!left) co_return std::unexpected(std::move(left.error()));
    bytes = *left;
  }
  if (!connection.holds_writes()) co_return std::expected<void, IoError>{};
  co_return co_await connection.flush();
}

std::uint64_t body_length(const api_core::http::body::Body& body) {
  if (const auto* bytes = std::get_if<api_core::http::body::Bytes>(&body)) return bytes->bytes.size();
  if (const auto* spool = std::get_if<api_core::http::body::Spool>(&body)) return spool->len;
  return 0;
}

}  // namespace

boost::asio::awaitable<Outcome> exchange(ByteStream& connection, const Outbound& outbound,
                                         timing::Stopwatch& stopwatch, Capture& capture,
                                         ExchangeFlags& flags) {
  flags = ExchangeFlags{};
  // Checked before anything goes out: a request that cannot be written whole sends nothing.
  const auto request = http1::write_request(outbound);
  if (!request) co_return std::unexpected(request.error());
  const std::vector<std::uint8_t>& bytes = *request;
  capture.request.append(bytes);

  const std::uint64_t body_bytes = outbound.body.size();
  auto write_phase = timeline::begin(PhaseKind::request_write);
  if (write_phase.open()) {
    write_phase.fact(FactKey::protocol, FactValue::text("HTTP/1.1"));
    write_phase.fact(FactKey::header_bytes,
                     FactValue::bytes(bytes.size() > body_bytes ? bytes.size() - body_bytes : 0));
    write_phase.fact(FactKey::body_bytes, FactValue::bytes(body_bytes));
  }

  const api_core::time::Duration& limit = outbound.options.timeout;
  // Set when the peer went away in the middle of the request. A server that answers early (a
  // 413 for a body it will not take) and closes has usually sent that answer already: it is
  // read and returned, and only when there is none does the write's failure stand.
  std::optional<std::string> broken_write;
  io::Deadlines deadlines(connection);
  // A stream that can cancel is watched right here, around each of its operations: through
  // `within` every read and write had a coroutine of its own.
  std::optional<api_runtime::Executor> executor;
  if (deadlines.direct()) executor.emplace(co_await boost::asio::this_coro::executor);
  {
    // A peer that stops reading must not hold the send forever: the write gets the same time
    // limit as the response.
    const auto write_by = deadline_after(api_runtime::now(), limit);
    std::expected<std::expected<void, IoError>, api_runtime::Elapsed> written;
    if (executor) {
      // `write_all`'s loop in this frame: a coroutine of its own cost every request a frame.
      auto watched = deadlines.watched(write_by, *executor);
      std::expected<void, IoError> all;
      for (std::span<const std::uint8_t> rest = bytes; !rest.empty();) {
        auto write = connection.write_some(rest);
        auto left = left_after(rest, co_await std::move(write));
        if (!left) {
          all = std::unexpected(std::move(left.error()));
          break;
        }
        rest = *left;
      }
      if (all && connection.holds_writes()) {
        auto flush = connection.flush();
        all = co_await std::move(flush);
      }
      written = std::move(all);
      if (watched.elapsed()) written = std::unexpected(api_runtime::Elapsed{});
    } else {
      auto write = write_all(connection, bytes);
      auto timed_write = deadlines.within(write_by, std::move(write));
      written = co_await std::move(timed_write);
    }
    if (!written) {
      flags.write_failed = true;
      co_return std::unexpected(failure(fmt::format(
          "could not write the request: the write did not finish within {}", short_duration(limit))));
    }
    if (!*written) {
      if (written->error().kind == IoError::Kind::cancelled) co_await unwind_if_cancelled();
      flags.write_failed = true;
      std::string text = fmt::format("could not write the request: {}", written->error().text);
      if (!written->error().peer_gone()) co_return std::unexpected(failure(std::move(text)));
      broken_write = std::move(text);
    }
  }
  if (broken_write) {
    write_phase.fail();
  } else {
    write_phase.end();
    stopwatch.mark("request_sent");
  }
  // After a broken write, any failure to read an answer is reported as the write's failure.
  const auto read_failure = [&](api_core::error::Error error) {
    if (!broken_write) return error;
    flags.closed_early = false;
    return failure(*broken_write);
  };

  const auto deadline = deadline_after(api_runtime::now(), limit);
  http1::ResponseDecoder decoder(
      outbound.method,
      spool::Sink::borrowing(outbound.options.spool_dir, outbound.options.spool_threshold));
  // Left uninitialised: zeroing 16 KiB a request cost a tenth of a performance run's
  // instructions, for bytes every read overwrites before they are looked at. It lies in the
  // exchange's own frame, which is allocated anyway, so a short answer costs no allocation of its
  // own; only a long body gets the larger buffer.
  std::array<std::uint8_t, kReadBufferBytes> first_storage;
  std::unique_ptr<std::uint8_t[]> read_storage;
  std::span<std::uint8_t> read_buffer(first_storage);
  auto wait_phase = timeline::begin(PhaseKind::server_wait);
  timeline::Span download_phase;
  std::uint64_t bytes_read = 0;
  // The response is returned from where the decoder made it, without a move in between.
  const auto finish = [&](const http1::ResponseDecoder::Complete& done) {
    // A connection the peer broke off carries nothing more.
    flags.keep_alive = done.keep_alive && !broken_write;
    flags.surplus = done.surplus > 0;
    if (flags.received) downloaded(download_phase, bytes_read, done.response, done.chunks);
    stopwatch.mark("transfer");
  };

  for (;;) {
    if (api_runtime::now() >= deadline) {
      co_return std::unexpected(read_failure(failure(
          fmt::format("the response did not arrive within {}", short_duration(limit)))));
    }
    std::expected<std::expected<std::size_t, IoError>, api_runtime::Elapsed> got;
    if (executor) {
      auto watched = deadlines.watched(deadline, *executor);
      auto read = connection.read_some(read_buffer);
      got = co_await std::move(read);
      if (watched.elapsed()) got = std::unexpected(api_runtime::Elapsed{});
    } else {
      auto read = connection.read_some(read_buffer);
      auto timed_read = deadlines.within(deadline, std::move(read));
      got = co_await std::move(timed_read);
    }
    if (!got) {
      co_return std::unexpected(read_failure(failure(
          fmt::format("the response did not arrive within {}", short_duration(limit)))));
    }
    if (!*got) {
      const IoError& error = got->error();
      if (error.kind == IoError::Kind::cancelled) co_await unwind_if_cancelled();
      flags.closed_early = !flags.received && error.peer_gone();
      co_return std::unexpected(read_failure(
          failure(fmt::format("the response could not be read: {}", error.text))));
    }

    const std::size_t n = **got;
    if (n == 0) {
      auto finished = decoder.finish_until_close();
      if (!finished) co_return std::unexpected(read_failure(std::move(finished.error())));
      if (!*finished) {
        flags.closed_early = !flags.received;
        co_return std::unexpected(
            read_failure(failure("the connection closed before the response was complete")));
      }
      finish(**finished);
      co_return std::move((*finished)->response);
    }

    if (!flags.received) {
      wait_phase.end();
      stopwatch.mark("first_byte");
      download_phase = timeline::begin(PhaseKind::download);
    }
    flags.received = true;
    bytes_read += n;
    if (const auto& max = outbound.options.max_response_bytes; max && bytes_read > *max) {
      co_return std::unexpected(
          read_failure(failure(fmt::format("the response is larger than {} bytes", *max))));
    }
    const auto arrived = std::span<const std::uint8_t>(read_buffer.first(n));
    capture.response.append(arrived);
    auto decoded = decoder.feed(arrived);
    // A long body is read (and so written to its spool) in large pieces; a short answer never
    // pays for the larger buffer.
    if (bytes_read >= kLargeBodyBytes && read_buffer.size() < kLargeReadBytes) {
      read_storage = std::make_unique_for_overwrite<std::uint8_t[]>(kLargeReadBytes);
      read_buffer = std::span<std::uint8_t>(read_storage.get(), kLargeReadBytes);
    }
    if (!decoded) co_return std::unexpected(read_failure(std::move(decoded.error())));
    if (*decoded) {
      finish(**decoded);
      co_return std::move((*decoded)->response);
    }
  }
}

bool asks_close(const Outbound& outbound) {
  for (const auto& [name, value] : outbound.headers) {
    if (api_core::http::headers::names_match(name, "connection") &&
        http1::value_lists_lossy(value, "close")) {
      return true;
    }
  }
  return false;
}

void downloaded(timeline::Span& span, std::uint64_t bytes_read, const Response& response,
                std::uint64_t chunks) {
  if (!span.open()) return;
  span.fact(FactKey::wire_bytes, FactValue::bytes(bytes_read));
  span.fact(FactKey::decoded_bytes, FactValue::bytes(body_length(response.body)));
  if (chunks > 0) span.fact(FactKey::chunks, FactValue::count(chunks));
  for (const auto& header : response.headers) {
    if (api_core::http::headers::names_match(header.name.as_str(), "content-encoding")) {
      span.fact(FactKey::encoding, FactValue::text(header.value.to_text()));
      break;
    }
  }
  span.fact(FactKey::spooled,
            FactValue::flag(std::holds_alternative<api_core::http::body::Spool>(response.body)));
  span.end();
}

}  // namespace api_engine::transport::tcp
