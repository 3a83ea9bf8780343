#pragma once
// Support requests and the short memory of failed commands they may carry.
//
// `RecentErrors` keeps the last ten failures of commands of the table, in memory only, with every
// word of their messages that may be personal or secret replaced by "[redacted]": what a user
// agrees to attach must not carry their hosts, paths, tokens or quoted values. `diagnostics` is
// what a support request attaches; `SupportRequest::check` is the last look at a request before
// it leaves the machine.

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "api_app/error.hpp"

namespace api_app {
class App;
}

namespace api_app::commands::support {

inline constexpr std::size_t kRecentErrors = 10;
inline constexpr std::size_t kMessageCharacters = 300;
inline constexpr std::size_t kSubjectCharacters = 150;
inline constexpr std::size_t kBodyCharacters = 10000;
inline constexpr std::size_t kEmailBytes = 254;

struct RecentError {
  std::string command;
  std::string kind;     // the error kind's wire name
  std::string message;  // redacted, at most 300 characters
  friend bool operator==(const RecentError&, const RecentError&) = default;
};

class RecentErrors {
 public:
  // Keeps the failure when `name` is a command of the table; anything else leaves no trace.
  void record(std::string_view name, const error::CommandError& error);
  // Oldest first.
  std::vector<RecentError> entries() const;

 private:
  mutable std::mutex mutex_;
  std::vector<RecentError> entries_;
};

// The message with every quoted span and every word that may name a host, a file, a token or a
// credential replaced by "[redacted]" (one for a run of such words), cut to 300 characters.
std::string redact_message(std::string_view message);

struct Diagnostics {
  std::string app_version;
  std::string os;
  std::string arch;
  std::vector<RecentError> recent_errors;
  friend bool operator==(const Diagnostics&, const Diagnostics&) = default;
};

// {"appVersion", "os", "arch", "recentErrors": [{"command", "kind", "message"}]}.
nlohmann::json to_value(const Diagnostics& diagnostics);

Diagnostics diagnostics(const App& app);

struct SupportRequest {
  std::string subject;
  std::string message;
  std::optional<std::string> email;
  std::optional<Diagnostics> diagnostics;

  // The first problem that keeps the request from being sent, as the sentence the user sees.
  std::optional<std::string> check() const;
};

}  // namespace api_app::commands::support
