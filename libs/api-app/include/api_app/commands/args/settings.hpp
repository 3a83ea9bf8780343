/*
 * Describes partial changes to the app's settings. Patches are built from optionals so that a
 * member left out differs from one set to false or zero, and they nest: the layout patch sits
 * inside the settings patch as an optional of its own.
 */
#pragma once
// The argument records of the settings commands (see args/common.hpp).

#include <map>

#include "api_app/commands/args/common.hpp"

namespace api_app::commands {

namespace settings {
enum class Appearance : std::uint8_t { system, light, dark, hc };
enum class Density : std::uint8_t { compact, comfortable };
enum class ResponsePlacement : std::uint8_t { right, bottom };
struct LayoutPatch {
  std::optional<ResponsePlacement> response_placement;
  std::optional<std::uint32_t> sidebar_width;
  std::optional<double> split_ratio;
};
// Skips members of other names.
struct HistoryLimits {
  // These defaults make the record a full value, not a patch. If only entries is given, as 100,
  // days reads 90, and nothing shows that it was left out.
  std::uint32_t entries = 5000;
  std::uint32_t days = 90;
};
// An empty layout and a layout whose members are all empty are different values, so both levels
// need checking. The shortcuts map holds one value per key, sorted by key, so the order they were
// given in is lost.
struct SettingsPatch {
  std::optional<Appearance> appearance;
  std::optional<Density> density;
  std::optional<LayoutPatch> layout;
  std::optional<std::map<std::string, std::string>> shortcuts;
  std::optional<api_core::model::settings::RequestSettings> requests;
  std::optional<HistoryLimits> history;
};
struct ReportingPatch {
  std::optional<bool> crashes;
  std::optional<bool> usage;
};
// The enums have no members, so they get only a read and write pair and no members_of.
bool read_form(api_core::json::Reader& r, Appearance& out);
void write_form(api_core::json::Writer& w, Appearance v);
bool read_form(api_core::json::Reader& r, Density& out);
void write_form(api_core::json::Writer& w, Density v);
bool read_form(api_core::json::Reader& r, ResponsePlacement& out);
void write_form(api_core::json::Writer& w, ResponsePlacement v);
bool read_form(api_core::json::Reader& r, LayoutPatch& out);
void write_form(api_core::json::Writer& w, const LayoutPatch& v);
const api_core::json::Members& members_of(const LayoutPatch*);
bool read_form(api_core::json::Reader& r, HistoryLimits& out);
void write_form(api_core::json::Writer& w, const HistoryLimits& v);
const api_core::json::Members& members_of(const HistoryLimits*);
bool read_form(api_core::json::Reader& r, SettingsPatch& out);
void write_form(api_core::json::Writer& w, const SettingsPatch& v);
const api_core::json::Members& members_of(const SettingsPatch*);
bool read_form(api_core::json::Reader& r, ReportingPatch& out);
void write_form(api_core::json::Writer& w, const ReportingPatch& v);
const api_core::json::Members& members_of(const ReportingPatch*);
}  // namespace settings

}  // namespace api_app::commands
