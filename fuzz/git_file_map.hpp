#pragma once
// A repository's file map from fuzzed bytes: pairs of a path and its bytes, each ended by a NUL
// byte (a last piece without one runs to the end), the later of two equal paths kept.

#include <string>
#include <string_view>

#include "api_git/files.hpp"

namespace fuzz_git {

inline api_git::files::FileMap file_map(std::string_view input) {
  api_git::files::FileMap out;
  while (!input.empty()) {
    const auto end_path = input.find('\0');
    if (end_path == std::string_view::npos) break;
    const auto path = input.substr(0, end_path);
    input.remove_prefix(end_path + 1);
    const auto end_bytes = input.find('\0');
    const auto bytes = input.substr(0, end_bytes);
    input.remove_prefix(end_bytes == std::string_view::npos ? input.size() : end_bytes + 1);
    out.insert_or_assign(std::string(path), std::string(bytes));
  }
  return out;
}

}  // namespace fuzz_git
