/*
 * Describes the mock server's settings in JSON: where its responses come from, which faults it
 * injects and the steps of a scenario. Types with alternatives are tagged unions and the others
 * are records that refuse unknown members. Forms are built on first use and shared by the read and
 * write overloads at the end, which do nothing but forward.
 */
#include "api_core/model/mock.hpp"

#include "api_core/json/record.hpp"
#include "api_core/json/unions.hpp"

namespace api_core::model::mock {

namespace {

// Passed to the three records below, so that a misspelt setting is an error instead of being
// silently ignored. The member lists of the unions do not receive it.
constexpr bool kRefuseUnknown = true;

const json::Members& collection_source_members() {
  static const json::Members members({json::field<&CollectionSource::collection_id>(
      "collection_id")});
  return members;
}
const json::Members& openapi_source_members() {
  static const json::Members members({json::field<&OpenapiSource::text>("text")});
  return members;
}

// The tag is "kind" and the source's single member sits beside it, as in
// {"kind":"openapi","text":"..."}.
const json::Union<MockSource>& mock_source_form() {
  static const json::Union<MockSource> form = json::Union<MockSource>::internal(
      "MockSource", "kind",
      {
          json::variant<MockSource, CollectionSource>("collection", "Collection",
                                                      collection_source_members()),
          json::variant<MockSource, OpenapiSource>("openapi", "Openapi",
                                                   openapi_source_members()),
      });
  return form;
}

// The member "status" has the same word as the tag value that selects this alternative; the two do
// not clash because the tag itself is stored under "type".
const json::Members& status_fault_members() {
  static const json::Members members({json::field<&StatusFault::status>("status")});
  return members;
}

// Just the status fault carries data: {"type":"status","status":503}. The other three are complete
// with their tag, as in {"type":"malformed_body"}.
const json::Union<MockFaultKind>& fault_kind_form() {
  static const json::Union<MockFaultKind> form = json::Union<MockFaultKind>::internal(
      "MockFaultKind", "type",
      {
          json::variant<MockFaultKind, StatusFault>("status", "Status", status_fault_members()),
          json::unit<MockFaultKind, MalformedBody>("malformed_body"),
          json::unit<MockFaultKind, TruncatedBody>("truncated_body"),
          json::unit<MockFaultKind, DroppedConnection>("dropped_connection"),
      });
  return form;
}

// The fault's union is nested under "kind" and not merged into this object, so a status fault
// reads {"kind":{"type":"status","status":503},"every":...}.
const json::Record<MockFault>& mock_fault_form() {
  static const json::Record<MockFault> form(json::names::record::MockFault,
                                            {
                                                json::field<&MockFault::kind>("kind"),
                                                json::field<&MockFault::every>("every"),
                                            },
                                            kRefuseUnknown);
  return form;
}

// None of the six members is marked defaulted. Their order also fixes the positions in the array
// form, so inserting one in the middle would shift those after it.
const json::Record<ScenarioStep>& scenario_step_form() {
  static const json::Record<ScenarioStep> form(json::names::record::ScenarioStep,
                                               {
                                                   json::field<&ScenarioStep::from>("from"),
                                                   json::field<&ScenarioStep::method>("method"),
                                                   json::field<&ScenarioStep::path>("path"),
                                                   json::field<&ScenarioStep::to>("to"),
                                                   json::field<&ScenarioStep::status>("status"),
                                                   json::field<&ScenarioStep::body>("body"),
                                               },
                                               kRefuseUnknown);
  return form;
}

// No member is marked defaulted here either, so a new setting added without that mark could make
// settings saved earlier unreadable.
const json::Record<MockSettings>& mock_settings_form() {
  static const json::Record<MockSettings> form(
      json::names::record::MockSettings,
      {
          json::field<&MockSettings::port>("port"),
          json::field<&MockSettings::latency_ms>("latency_ms"),
          json::field<&MockSettings::fault>("fault"),
          json::field<&MockSettings::strict>("strict"),
          json::field<&MockSettings::scenario>("scenario"),
      },
      kRefuseUnknown);
  return form;
}

}  // namespace

// Reader and writer of a type must use the same form; pointing one of them elsewhere would break
// the round trip.
bool read_form(json::Reader& r, MockSource& out) { return mock_source_form().read(r, out); }
void write_form(json::Writer& w, const MockSource& v) { mock_source_form().write(w, v); }
bool read_form(json::Reader& r, MockFaultKind& out) { return fault_kind_form().read(r, out); }
void write_form(json::Writer& w, const MockFaultKind& v) { fault_kind_form().write(w, v); }
bool read_form(json::Reader& r, MockFault& out) { return mock_fault_form().read(r, out); }
void write_form(json::Writer& w, const MockFault& v) { mock_fault_form().write(w, v); }
bool read_form(json::Reader& r, ScenarioStep& out) { return scenario_step_form().read(r, out); }
void write_form(json::Writer& w, const ScenarioStep& v) { scenario_step_form().write(w, v); }
bool read_form(json::Reader& r, MockSettings& out) { return mock_settings_form().read(r, out); }
void write_form(json::Writer& w, const MockSettings& v) { mock_settings_form().write(w, v); }

}  // namespace api_core::model::mock
