#pragma once
// The target writers behind `generate`, one per target.

#include <string>
#include <vector>

#include "api_format/snippet.hpp"

namespace api_format::snippet::detail {

// One item per line, each line but the last ending in " \".
std::string shell_lines(const std::vector<std::string>& items);

// The bytes as a quoted printf format that writes exactly them, NUL included (octal escapes,
// which every POSIX printf reads).
std::string printf_bytes(const std::vector<std::uint8_t>& bytes);
// The bytes as the inside of a double-quoted literal that reads \xNN: printable ASCII stays
// (with '"', '\\' and each character of `also` escaped by a backslash), every other byte is \xNN.
std::string hex_escaped(const std::vector<std::uint8_t>& bytes, std::string_view also = {});
// The bytes as a list of numbers, each written by `format` ("0x{:02x}", "{}"), joined by ", ".
std::string byte_list(const std::vector<std::uint8_t>& bytes, std::string_view prefix = "0x");

std::string write_curl(const View& view);
std::string write_httpie(const View& view);
std::string write_wget(const View& view);
std::string write_powershell(const View& view);
std::string write_python(const View& view);
std::string write_fetch(const View& view);
std::string write_axios(const View& view);
std::string write_ruby(const View& view);
std::string write_php(const View& view);
std::string write_go(const View& view);
std::string write_java(const View& view);
std::string write_csharp(const View& view);
std::string write_rust(const View& view);
std::string write_swift(const View& view);

}  // namespace api_format::snippet::detail
