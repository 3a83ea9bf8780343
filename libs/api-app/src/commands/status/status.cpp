// The service status: reading the server's answer, showing it and opening its page; and the
// legal pages of the product website.

#include "api_app/commands/status.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "../app/commands.hpp"
#include "api_app/app.hpp"
#include "api_app/commands/account.hpp"
#include "api_app/commands/refusal.hpp"
#include "api_app/shell.hpp"
#include "api_core/json/document.hpp"
#include "api_core/json/names.hpp"
#include "api_core/json/record.hpp"
#include "api_core/json/unions.hpp"
#include "api_core/url.hpp"

namespace api_app::commands::status {

namespace json = api_core::json;

// The function-local static is built on the first call and shared afterwards, so callers from
// other static initialisers do not depend on file order. The same table serves reading, writing
// and to_value, which keeps the three on one spelling.
const json::Words<ServiceState>& service_state_words() {
  static const json::Words<ServiceState> words({"operational", "degraded", "outage", "unknown"});
  return words;
}
const json::Words<IncidentImpact>& incident_impact_words() {
  static const json::Words<IncidentImpact> words({"degraded", "outage"});
  return words;
}
bool read_form(json::Reader& r, ServiceState& out) { return service_state_words().read(r, out); }
void write_form(json::Writer& w, ServiceState v) { service_state_words().write(w, v); }
bool read_form(json::Reader& r, IncidentImpact& out) { return incident_impact_words().read(r, out); }
void write_form(json::Writer& w, IncidentImpact v) { incident_impact_words().write(w, v); }

// Each entry ties a JSON key to a struct member through a member pointer, so renaming the member
// leaves the wire key as it is. The impact goes through the word table above rather than as a
// number.
const json::Record<ServiceIncident>& service_incident_form() {
  static const json::Record<ServiceIncident> form(
      json::names::record::ServiceIncident,
      {json::field<&ServiceIncident::id>("id"), json::field<&ServiceIncident::title>("title"),
       json::field<&ServiceIncident::impact>("impact")});
  return form;
}
bool read_form(json::Reader& r, ServiceIncident& out) { return service_incident_form().read(r, out); }
void write_form(json::Writer& w, const ServiceIncident& v) { service_incident_form().write(w, v); }

const json::Record<ServiceStatus>& service_status_form() {
  static const json::Record<ServiceStatus> form(
      json::names::record::ServiceStatus,
      {json::field<&ServiceStatus::status>("status"), json::field<&ServiceStatus::page>("page"),
       json::field<&ServiceStatus::incidents>("incidents")});
  return form;
}
bool read_form(json::Reader& r, ServiceStatus& out) { return service_status_form().read(r, out); }
void write_form(json::Writer& w, const ServiceStatus& v) { service_status_form().write(w, v); }

std::expected<ServiceStatus, api_core::json::Error> read_service_status(std::string_view body) {
  return json::from_text<ServiceStatus>(body);
}

// Builds the answer for the app's own caller from the parsed form. Starting from an explicit array
// matters: with no incidents the caller gets [] and not null, which a default-constructed json
// would give.
nlohmann::json to_value(const ServiceStatus& status) {
  nlohmann::json incidents = nlohmann::json::array();
  for (const auto& incident : status.incidents) {
    incidents.push_back({{"id", incident.id},
                         {"impact", incident_impact_words().word(incident.impact)},
                         {"title", incident.title}});
  }
  // The page key is present even when the server names none, with null as its value. Both arms of
  // the conditional are wrapped in json because they must share one type.
  return {{"incidents", std::move(incidents)},
          {"page", status.page ? nlohmann::json(*status.page) : nlohmann::json(nullptr)},
          {"status", service_state_words().word(status.status)}};
}

// Every failure comes back as a CommandError: a call that failed is passed on as it is, a status
// other than 200 is turned into a refusal, and an unreadable body becomes an engine error. The
// coroutine holds app by reference, so app must outlive it.
api_runtime::Future<std::expected<ServiceStatus, error::CommandError>> fetch(const App& app) {
  auto calling = account::call_server(app, "GET", "api/v1/status");
  account::Outcome outcome = co_await std::move(calling);
  if (const auto* e = account::outcome_error(outcome)) co_return std::unexpected(*e);
  // std::get throws if the outcome holds another alternative, so this must stay below the
  // outcome_error check. The reference points into outcome, which lives in the coroutine frame and
  // so survives the co_await on the refusal.
  const auto& reply = std::get<account::Reply>(outcome);
  if (reply.status != 200) {
    auto refusing = account::refusal_of(app, reply);
    error::CommandError refused = co_await std::move(refusing);
    co_return std::unexpected(std::move(refused));
  }
  auto read = read_service_status(reply.body);
  if (!read) {
    co_return std::unexpected(error::CommandError(
        error::CommandErrorKind::engine,
        fmt::format("The server sent a status the app can't read: {}.", read.error().message())));
  }
  co_return std::move(*read);
}

std::optional<std::string> status_page(const ServiceStatus& status) {
  if (!status.page) return std::nullopt;
  auto parsed = api_core::url::Url::parse(*status.page);
  if (!parsed || (parsed->scheme() != "http" && parsed->scheme() != "https")) return std::nullopt;
  return parsed->href();
}

}  // namespace api_app::commands::status

namespace api_app::commands::bodies {

Body service_status(const App& app) {
  auto fetching = status::fetch(app);
  auto fetched = co_await std::move(fetching);
  if (!fetched) co_return std::unexpected(std::move(fetched.error()));
  co_return status::to_value(*fetched);
}

// Fetches the status afresh instead of taking an address from the caller, so what is opened is
// what the server names now, after status_page has filtered it.
Body service_status_open(const App& app) {
  auto fetching = status::fetch(app);
  auto fetched = co_await std::move(fetching);
  if (!fetched) co_return std::unexpected(std::move(fetched.error()));
  auto page = status::status_page(*fetched);
  // This answer also covers a page that was named but rejected for its form or scheme.
  if (!page)
    co_return std::unexpected(
        error::CommandError(error::CommandErrorKind::not_found, "The server names no status page."));
  // Whether the system opened it is not the answer's business.
  auto opening = open_blocking(std::move(*page), app);
  (void)co_await std::move(opening);
  co_return nlohmann::json(nullptr);
}

Body legal_open(const App& app, legal::OpenArgs args) {
  // Indexed by the numeric value of args.document, so the order here must follow the enumerators:
  // value 1 gives a path ending in /legal/privacy. A new document needs its word at the matching
  // position.
  static constexpr std::string_view kDocuments[] = {"terms", "privacy", "security"};
  std::string address = fmt::format("https://{}", status::kWebsiteHost);
  address = fmt::format("{}/legal", address);
  address = fmt::format("{}/{}", address, kDocuments[static_cast<std::size_t>(args.document)]);
  auto opening = open_blocking(std::move(address), app);
  (void)co_await std::move(opening);
  co_return nlohmann::json(nullptr);
}

}  // namespace api_app::commands::bodies
