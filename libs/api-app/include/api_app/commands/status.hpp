#pragma once
// The service around the application: the organisation server's status answer, and the product
// website the legal pages live under.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "api_app/error.hpp"
#include "api_core/json/error.hpp"
#include "api_runtime/executor.hpp"

namespace api_app {
class App;
}

namespace api_app::commands::status {

// The product website's host; the legal pages are "https://{host}/legal/{document}".
inline constexpr std::string_view kWebsiteHost = "quenlade.app";

enum class ServiceState : std::uint8_t { operational, degraded, outage, unknown };
enum class IncidentImpact : std::uint8_t { degraded, outage };

struct ServiceIncident {
  std::string id;
  std::string title;
  IncidentImpact impact = IncidentImpact::degraded;
  friend bool operator==(const ServiceIncident&, const ServiceIncident&) = default;
};

struct ServiceStatus {
  ServiceState status = ServiceState::unknown;
  std::optional<std::string> page;
  std::vector<ServiceIncident> incidents;
  friend bool operator==(const ServiceStatus&, const ServiceStatus&) = default;
};

// The status answer's JSON text: an object (or the three values in order "status", "page",
// "incidents"); unknown members skipped, a member given twice or a word outside the lists
// refused, only white space after the value.
std::expected<ServiceStatus, api_core::json::Error> read_service_status(std::string_view body);

// {"incidents": [{"id", "impact", "title"}], "page", "status"}.
nlohmann::json to_value(const ServiceStatus& status);

// The signed-in server's status; its refusal or an unreadable answer as the command error.
api_runtime::Future<std::expected<ServiceStatus, error::CommandError>> fetch(const App& app);

// The page to open: an absolute http or https URL in its normalised form, or none.
std::optional<std::string> status_page(const ServiceStatus& status);

}  // namespace api_app::commands::status
