#pragma once
// Why an event stream could not be opened, read or reopened.

#include <cstdint>
#include <string>

namespace api_protocols::sse {

struct Error {
  enum class Kind : std::uint8_t { unreachable, not_a_stream, no_content, reopen, framing };
  Kind kind = Kind::framing;
  std::string detail;  // empty for no_content

  static Error unreachable(std::string d) { return {Kind::unreachable, std::move(d)}; }
  static Error not_a_stream(std::string d) { return {Kind::not_a_stream, std::move(d)}; }
  static Error no_content() { return {Kind::no_content, {}}; }
  static Error reopen(std::string d) { return {Kind::reopen, std::move(d)}; }
  static Error framing(std::string d) { return {Kind::framing, std::move(d)}; }

  std::string message() const;
  friend bool operator==(const Error&, const Error&) = default;
};

}  // namespace api_protocols::sse
