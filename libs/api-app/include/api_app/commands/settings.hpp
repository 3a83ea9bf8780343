#pragma once
// Settings: JSON documents kept under short keys, read and written one key at a time. The typed
// read answers the value type's default when nothing is stored, and defaults are never written
// back, so an absent key stays absent until a command writes it.
//
//   auto limits = co_await settings::read_setting<settings::HistoryLimits>(app, "history");
//   auto done = co_await settings::write_setting(app, "agent_mode", true);
//
// The value types read and written are instantiated in settings.cpp: std::optional<Uuid>,
// std::optional<bool>, bool, update::Channel, Appearance, Density, Layout, the shortcut map,
// RequestSettings, HistoryLimits, Onboarding, ReportingChoice and nlohmann::json (a document
// read and written as it is; absent reads as {}).

#include <expected>
#include <map>
#include <optional>
#include <string>

#include "api_app/app.hpp"
#include "api_app/commands/args.hpp"
#include "api_app/error.hpp"

namespace api_app::commands::settings {

template <class T>
using Outcome = api_runtime::Future<std::expected<T, error::CommandError>>;

using Shortcuts = std::map<std::string, std::string>;

// Every member may be missing when read; written with all three in this order.
struct Layout {
  ResponsePlacement response_placement = ResponsePlacement::right;
  std::uint32_t sidebar_width = 248;
  double split_ratio = 0.5;
  friend bool operator==(const Layout&, const Layout&) = default;
};

struct Onboarding {
  bool started = false;
  bool answered = false;
  bool toured = false;
  friend bool operator==(const Onboarding&, const Onboarding&) = default;
};

struct ReportingChoice {
  bool crashes = false;
  bool usage = false;
  friend bool operator==(const ReportingChoice&, const ReportingChoice&) = default;
};

// The user's settings, from the six keys of the same names.
struct Settings {
  Appearance appearance = Appearance::system;
  Density density = Density::compact;
  Layout layout;
  Shortcuts shortcuts;
  api_core::model::settings::RequestSettings requests;
  HistoryLimits history;
};

bool read_form(api_core::json::Reader& r, Layout& out);
void write_form(api_core::json::Writer& w, const Layout& v);
bool read_form(api_core::json::Reader& r, Onboarding& out);
void write_form(api_core::json::Writer& w, const Onboarding& v);
bool read_form(api_core::json::Reader& r, ReportingChoice& out);
void write_form(api_core::json::Writer& w, const ReportingChoice& v);
bool read_form(api_core::json::Reader& r, Settings& out);
void write_form(api_core::json::Writer& w, const Settings& v);

// The stored document decoded as T, or T's default when the key is absent (for an optional T a
// stored null too). Parameters are taken by value: the coroutine keeps them.
template <class T>
Outcome<T> read_setting(const App& app, std::string key);

// Replaces the document under `key` with the value's JSON form.
template <class T>
Outcome<void> write_setting(const App& app, std::string key, T value);

// "appearance", "density", "layout", "shortcuts", "requests" and "history" in this order; the
// first failure ends the read.
Outcome<Settings> read_settings(const App& app);
// The same reads from the settings the store keeps between sends (one trip to the store at
// most, none while they are kept), with the same values and texts: what every send reads.
Outcome<Settings> read_kept_settings(const App& app);
Outcome<std::optional<api_core::uuid::Uuid>> read_kept_active_environment(const App& app);

// The first rule that the patch breaks, kind invalid; none when it keeps them all.
std::optional<error::CommandError> validate(const SettingsPatch& patch);
// The same rules over a whole record (appearance and density have none).
std::optional<error::CommandError> check(const Settings& settings);

// Whether `combination` is a key with allowed modifiers ("Mod+Shift+Enter", "F5").
bool valid_shortcut(std::string_view combination);

}  // namespace api_app::commands::settings
