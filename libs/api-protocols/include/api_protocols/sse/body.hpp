#pragma once
// The body decoder of an event stream: identity passes bytes through, chunked undoes the
// transfer coding (extensions ignored) across any split of the input. Works on bytes only.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "api_protocols/sse/error.hpp"

namespace api_protocols::sse {

class Body {
 public:
  // The last chunk was read; every later call says so again.
  struct End {
    friend bool operator==(const End&, const End&) = default;
  };
  // Decoded bytes (possibly none), the end of the body, or a framing error. Bytes decoded before
  // a framing fault in the same input come first; the error follows on the next call and on
  // every later one.
  using Result = std::variant<std::string, End, Error>;

  static Body identity() { return Body(false); }
  static Body chunked() { return Body(true); }

  Result decode(std::string_view bytes);
  bool is_chunked() const noexcept { return chunked_; }

 private:
  explicit Body(bool chunked) : chunked_(chunked) {}

  enum class State : std::uint8_t { size_line, data, after_data, finished };
  bool chunked_ = false;
  State state_ = State::size_line;
  std::uint64_t remaining_ = 0;
  std::string line_;
  std::optional<Error> failed_;
};

}  // namespace api_protocols::sse
