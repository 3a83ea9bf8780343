#pragma once
// The small input files under tests/data, found from ctest's working directory (tests/) or, for
// a test program run from its own build folder, from the folder of the program itself.

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace format_test {

inline std::filesystem::path data_path(const std::string& relative) {
  const std::filesystem::path here = std::filesystem::path("data") / relative;
  if (std::filesystem::exists(here)) return here;
  char exe[4096];
  const auto n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return here;
  // build/<preset>/libs/api-format/<program>: the tree's root is four folders up.
  const auto root = std::filesystem::path(std::string(exe, static_cast<std::size_t>(n))).parent_path() / ".." / ".." / ".." / "..";
  return root / "libs" / "api-format" / "tests" / "data" / relative;
}

inline std::string fixture(const std::string& relative) {
  std::ifstream in(data_path(relative), std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace format_test
