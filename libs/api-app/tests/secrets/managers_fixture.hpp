#pragma once
// The loopback stand-in of the four secret managers (data/managers/standin.py under Debian's
// /usr/bin/python3), the service-account keys it checks assertions with, and a way to await a
// provider's call with the test's own clock.

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "api_app/secrets/providers.hpp"
#include "api_engine/transport/tcp/transport.hpp"
#include "api_runtime/runtime.hpp"
#include "api_runtime/time.hpp"
#include "python_servers.hpp"

namespace managers_test {

namespace loopback = api_engine::loopback;
namespace providers = api_app::secrets::providers;

inline api_runtime::Runtime& runtime() {
  static api_runtime::Runtime rt(2);
  return rt;
}

inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

// An RSA and a P-256 key of a service account, made with openssl for this run.
struct ServiceKeys {
  std::string rsa;
  std::string rsa_public;
  std::string ec;
  std::string ec_public;

  explicit ServiceKeys(const loopback::TempDir& dir) {
    const auto rsa_path = (dir / "rsa.pem").string();
    const auto ec_path = (dir / "ec.pem").string();
    loopback::run(fmt::format(
        "openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out {} 2>/dev/null", rsa_path));
    loopback::run(fmt::format(
        "openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out {} 2>/dev/null", ec_path));
    rsa = read_text(rsa_path);
    ec = read_text(ec_path);
    rsa_public = loopback::run(fmt::format("openssl pkey -in {} -pubout", rsa_path));
    ec_public = loopback::run(fmt::format("openssl pkey -in {} -pubout", ec_path));
  }
};

// The stand-in with `services` (its configuration without the log) on a port of its own.
class Standin {
 public:
  explicit Standin(nlohmann::json services) {
    services["log"] = (dir_ / "requests.log").string();
    std::ofstream(dir_ / "config.json") << services.dump();
    const std::string script =
        read_text(std::filesystem::path(QUENLADE_TEST_DATA_DIR) / "managers" / "standin.py");
    child_ = loopback::start_python(dir_, "standin", script, port_,
                                    {(dir_ / "config.json").string()});
  }

  bool running() const { return child_ != nullptr; }
  std::string base() const { return fmt::format("http://127.0.0.1:{}", port_); }
  const loopback::TempDir& dir() const { return dir_; }

  // Every line of the log, requests and the stand-in's own notes.
  std::vector<nlohmann::json> log() const {
    std::vector<nlohmann::json> out;
    std::istringstream lines(read_text(dir_ / "requests.log"));
    for (std::string line; std::getline(lines, line);) {
      if (!line.empty()) out.push_back(nlohmann::json::parse(line));
    }
    return out;
  }
  // The requests the stand-in took, in order.
  std::vector<nlohmann::json> requests() const {
    std::vector<nlohmann::json> out;
    for (auto& entry : log())
      if (entry.contains("method")) out.push_back(std::move(entry));
    return out;
  }
  std::size_t count_notes(std::string_view member, std::string_view value) const {
    std::size_t n = 0;
    for (const auto& entry : log())
      if (entry.contains(member) && entry[std::string(member)] == value) ++n;
    return n;
  }
  int max_in_flight() const {
    int most = 0;
    for (const auto& r : requests()) most = std::max(most, r["in_flight"].get<int>());
    return most;
  }

 private:
  loopback::TempDir dir_;
  std::unique_ptr<loopback::Child> child_;
  std::uint16_t port_ = 0;
};

inline providers::Transport transport() {
  static const providers::Transport shared = api_engine::transport::tcp::TcpTransport::create();
  return shared;
}

template <class T>
T await(api_runtime::Future<T> future) {
  auto result = runtime().block_on(std::move(future));
  if (!result) throw std::runtime_error("the task ended without a value");
  return std::move(*result);
}

inline api_core::vars::value::SecretReference ref(
    std::string path, std::optional<std::string> field = std::nullopt,
    std::optional<std::string> version = std::nullopt,
    api_core::vars::value::SecretManager provider = api_core::vars::value::SecretManager::vault,
    std::string connection = "c") {
  return {provider, std::move(connection), std::move(path), std::move(field), std::move(version)};
}

}  // namespace managers_test
