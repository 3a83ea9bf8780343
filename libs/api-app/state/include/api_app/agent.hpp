#pragma once
// The browser agent as the application sees it: a loopback server through which a paired web
// browser runs a few of the application's commands. The desktop shell (and the development host)
// make one and put it into the App; an App without one has no agent mode.
//
// Every operation may be called from any task or thread at any time. A start and a stop never
// overlap: each waits for the other to finish. `status`, `pairing_code`, `clients` and `revoke`
// never wait for a start or a stop in progress.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api_core/time.hpp"
#include "api_core/uuid.hpp"
#include "api_runtime/executor.hpp"

namespace api_app {
class App;
}

namespace api_app::agent {

// A paired browser, without what proves it.
struct Client {
  api_core::uuid::Uuid id;
  std::string origin;
  std::string name;
  api_core::time::OffsetDateTime paired_at;
  friend bool operator==(const Client&, const Client&) = default;
};

// Six decimal digits, good for one pairing until `expires_at`.
struct PairingCode {
  std::string code;
  api_core::time::OffsetDateTime expires_at;
};

// Running on `port`; or not running, with the failure text of the last start when it failed
// since the last stop.
struct Status {
  std::optional<std::uint16_t> port;
  std::optional<std::string> error;
};

class LocalAgent {
 public:
  virtual ~LocalAgent() = default;

  // Listens for the browsers of `origins` (not empty) and serves `app`; gives the port, or the
  // failure text, which the status keeps. A start while running gives the running port and
  // changes nothing.
  virtual api_runtime::Future<std::expected<std::uint16_t, std::string>> start(
      std::shared_ptr<const App> app, std::vector<std::string> origins) const = 0;
  // Stops serving, closes the browsers' event sockets and ends the live sessions they opened.
  virtual api_runtime::Future<void> stop() const = 0;
  [[nodiscard]] virtual Status status() const = 0;
  // A new code; any earlier one stops working.
  [[nodiscard]] virtual PairingCode pairing_code() const = 0;
  // Oldest pairing first.
  virtual api_runtime::Future<std::vector<Client>> clients() const = 0;
  // True when that browser was forgotten, false when none has the id, or the text of the failed
  // save (the browser is forgotten in memory all the same).
  virtual api_runtime::Future<std::expected<bool, std::string>> revoke(
      api_core::uuid::Uuid id) const = 0;
};

}  // namespace api_app::agent
