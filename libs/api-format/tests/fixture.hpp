#pragma once
// The small input files under tests/data, found by the absolute path the build gives, so a test
// program finds them whatever directory it runs from.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace format_test {

inline std::filesystem::path data_path(const std::string& relative) {
  return std::filesystem::path(QUENLADE_FORMAT_TEST_DATA) / relative;
}

inline std::string fixture(const std::string& relative) {
  std::ifstream in(data_path(relative), std::ios::binary);
  EXPECT_TRUE(in.good()) << "no fixture " << relative;
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace format_test
