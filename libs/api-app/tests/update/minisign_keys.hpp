#pragma once
// A minisign key pair made by the minisign tool in a folder of its own, and signatures made with
// it, for the tests of update keys and manifests.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <unistd.h>

#include <gtest/gtest.h>

#include "api_core/base64.hpp"

namespace minisign_test {

namespace fs = std::filesystem;

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// A key pair made by the minisign tool in a folder of its own, and signatures made with it.
class MinisignKeys : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists("/usr/bin/minisign")) GTEST_SKIP() << "minisign is not installed";
    dir_ = fs::temp_directory_path() /
           ("minisign-" + std::to_string(std::random_device{}()) + "-" +
            std::to_string(::getpid()));
    fs::create_directories(dir_);
    generate("a");
    generate("b");
  }
  void TearDown() override {
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }

  void generate(const std::string& name) {
    const std::string command = "/usr/bin/minisign -G -W -f -p '" + (dir_ / (name + ".pub")).string() +
                                "' -s '" + (dir_ / (name + ".key")).string() + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
  }

  // The configured form of a key: Base64 of the public-key file.
  std::string configured(const std::string& name) const {
    return api_core::base64::encode(read_file(dir_ / (name + ".pub")));
  }

  // The Base64 form of a signature of `data` with key `name`; `legacy` makes the older kind.
  std::string sign(const std::string& name, std::string_view data, bool legacy = false) {
    const fs::path file = dir_ / "data";
    write_file(file, data);
    const std::string command = std::string("/usr/bin/minisign -S ") + (legacy ? "-l " : "") +
                                "-s '" + (dir_ / (name + ".key")).string() + "' -m '" +
                                file.string() + "' -t 'file:data' >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0);
    return api_core::base64::encode(read_file(fs::path(file.string() + ".minisig")));
  }

  fs::path dir_;
};

}  // namespace minisign_test
