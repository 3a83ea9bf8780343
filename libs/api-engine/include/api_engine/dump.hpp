#pragma once
// Raw wire bytes as text a person can read.

#include <cstdint>
#include <span>
#include <string>

namespace api_engine::dump {

// Printable ASCII as it is; tab, line feed and carriage return as the two characters \t, \n and
// \r; any other byte as \x and two lower-case hex digits, with a space in front when it is the
// first thing written or follows a line feed. `truncated` appends a line feed and "... truncated".
std::string printable(std::span<const std::uint8_t> bytes, bool truncated);

}  // namespace api_engine::dump
