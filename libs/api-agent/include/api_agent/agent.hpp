#pragma once
// The browser agent: a small HTTP and WebSocket server on the loopback interface through which a
// paired web browser runs thirteen of the application's commands and follows the live sessions
// it opened. It is made once (reading the paired browsers from their file), and listens only
// between a `start` and a `stop`.
//
// Listening: on 127.0.0.1 and [::1] at the first of the configured ports that works on both (a
// computer without an IPv6 loopback serves on 127.0.0.1 alone). One serving task per listener
// and one task per connection run on the caller's runtime.
//
// Guarantees:
//   - a start and a stop never overlap (an asynchronous lock is held across each); the running
//     record, the last error and the pairing state have their own short-held locks;
//   - a stop refuses every request from its first moment (503), closes every events socket,
//     waits for each serving task at most 2 seconds before cancelling it, then ends the live
//     sessions browsers opened through the agent, each close bounded;
//   - revoking a browser stops its token at once, ends its sessions and closes its sockets.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api_agent/pairing.hpp"
#include "api_app/agent.hpp"

namespace api_agent {

// The candidate ports of the desktop application, in order of preference.
inline constexpr std::uint16_t kPorts[] = {47615, 47616, 47617, 47618, 47619};
inline constexpr std::string_view kFileName = "paired-browsers.json";

struct Config {
  std::vector<std::uint16_t> ports;  // 0 lets the system choose
  // Without a path the paired browsers live in memory only.
  std::optional<std::filesystem::path> path;
  pairing::Clock clock;  // none: the system clock in UTC
  // The bytes of events each events socket may hold unwritten (routes::kEventBacklog).
  std::size_t event_backlog = std::size_t{16} << 20;
};

// The default configuration for an App over `data_dir`.
Config desktop_config(const std::filesystem::path& data_dir);

struct Shared;

class Agent final : public api_app::agent::LocalAgent {
 public:
  // Reads the paired browsers from the file (nothing is reported when it cannot be read: the
  // list is empty then). Never fails.
  explicit Agent(Config config);
  ~Agent() override;

  api_runtime::Future<std::expected<std::uint16_t, std::string>> start(
      std::shared_ptr<const api_app::App> app, std::vector<std::string> origins) const override;
  api_runtime::Future<void> stop() const override;
  [[nodiscard]] api_app::agent::Status status() const override;
  [[nodiscard]] api_app::agent::PairingCode pairing_code() const override;
  api_runtime::Future<std::vector<api_app::agent::Client>> clients() const override;
  api_runtime::Future<std::expected<bool, std::string>> revoke(
      api_core::uuid::Uuid id) const override;

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace api_agent
