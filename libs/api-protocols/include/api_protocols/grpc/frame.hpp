#pragma once
// What every gRPC exchange shares: the outcome of a call (`Status`), the failure of a call that
// could not run (`Error`), and the small codecs around messages: the length-prefixed frame with
// optional gzip, bounded decompression, the grpc-timeout text, the percent-decoding of
// grpc-message and the reading of descriptor sets given as base64 text.
//
// Guarantees: decompression never holds more than limit + 1 bytes however far the input would
// expand; a frame is built in one buffer of exactly its size; nothing here blocks or keeps state.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "api_protocols/grpc/proto.hpp"

namespace api_protocols::grpc {

// The status names of codes 0 to 16; "UNKNOWN" above.
std::string_view status_name(std::uint32_t code);

struct Status {
  std::uint32_t code = 0;
  std::string message;
  // grpc-status-details-bin exactly as it arrived.
  std::optional<std::string> details;
  // Made by this client (deadline, cancel, framing), not read from the server.
  bool local = false;

  bool ok() const { return code == 0; }
  // "{name} ({code})", then ": {message}" when there is one.
  std::string text() const;
  friend bool operator==(const Status&, const Status&) = default;
};

// A call that could not run at all.
struct Error {
  enum class Kind { build, failed };
  Kind kind = Kind::failed;
  std::string text;

  static Error build(std::string text) { return {Kind::build, std::move(text)}; }
  static Error failed(std::string text) { return {Kind::failed, std::move(text)}; }
  // "the call could not be built: {}" or "the call failed: {}".
  std::string message() const;
  friend bool operator==(const Error&, const Error&) = default;
};

// A deadline as the call options carry it.
struct Duration {
  std::uint64_t seconds = 0;
  std::uint32_t nanos = 0;  // below one second
  std::chrono::nanoseconds total() const;
};

// One request message as a gRPC frame: flag, big-endian length, the (gzip-compressed) bytes.
std::expected<std::vector<std::uint8_t>, Error> encode_frame(const proto::Pool& pool, std::string_view input_type,
                                                             const nlohmann::json& message, bool compress);

// The plain bytes of one gzip member, at most `limit` of them.
std::expected<std::vector<std::uint8_t>, Status> gunzip(std::span<const std::uint8_t> compressed,
                                                        std::uint64_t limit);

// The finest unit whose count fits in eight digits: one second is "1000000u".
std::string timeout_header(Duration deadline);

// grpc-message: %XX sequences decoded, the rest copied, then read as UTF-8 with replacement.
std::string percent_decode(std::string_view value);

// Standard base64, padded or not, with surrounding white space; never the URL-safe alphabet.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);

}  // namespace api_protocols::grpc
