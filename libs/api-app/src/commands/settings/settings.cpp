/*
 * Reads, writes and checks the settings, which storage keeps as one JSON document to a key. A read
 * takes the document of a key, uses a default when none is stored, and otherwise decodes it; a
 * write encodes the value and stores it, with the record forms at the top serving both directions.
 * The full record is put together from six keys, either by separate storage reads or from one set
 * of kept texts. Checking is a step of its own: write_setting applies no rules, so validate has to
 * run before it.
 */
#include "api_app/commands/settings.hpp"

#include <charconv>

#include <fmt/format.h>

#include "api_app/storage.hpp"
#include "api_core/json/document.hpp"
#include "api_core/json/record.hpp"
#include "api_core/url.hpp"

namespace api_app::commands::settings {

namespace json = api_core::json;
using error::CommandError;
using error::CommandErrorKind;

namespace {

// The JSON name is the C++ member's own name, taken by #M, so renaming a member also renames its
// key in the stored settings.
#define F(T, M) json::field<&T::M>(#M, json::defaulted)

// The form is a local static: built on the first call, once even if several threads arrive
// together, and then shared by the reader and the writer.
const json::Record<Layout>& layout_form() {
  static const json::Record<Layout> form(
      json::names::record::Layout,
      {F(Layout, response_placement), F(Layout, sidebar_width), F(Layout, split_ratio)}, false);
  return form;
}
const json::Record<Onboarding>& onboarding_form() {
  static const json::Record<Onboarding> form(
      json::names::record::Onboarding,
      {F(Onboarding, started), F(Onboarding, answered), F(Onboarding, toured)}, false);
  return form;
}
const json::Record<ReportingChoice>& reporting_form() {
  static const json::Record<ReportingChoice> form(
      json::names::record::ReportingChoice,
      {F(ReportingChoice, crashes), F(ReportingChoice, usage)}, false);
  return form;
}
// These are the same six members that read_settings and read_kept_settings fill. A new setting has
// to be added in all three places to be both read and answered.
const json::Record<Settings>& settings_form() {
  static const json::Record<Settings> form(
      json::names::record::Settings,
      {F(Settings, appearance), F(Settings, density), F(Settings, layout), F(Settings, shortcuts),
       F(Settings, requests), F(Settings, history)},
      false);
  return form;
}

#undef F

CommandError invalid(std::string message) {
  return CommandError(CommandErrorKind::invalid, std::move(message));
}

// Turns a stored document into a T. The key serves just the message: a failure names the setting
// it came from and counts as a storage error.
template <class T>
std::expected<T, CommandError> decode(const std::string& key, const nlohmann::json& document) {
  // Raw JSON needs no decoding and is returned as stored, so this branch has no failure to report.
  if constexpr (std::is_same_v<T, nlohmann::json>) {
    return document;
  } else {
    auto value = json::from_value<T>(document);
    if (!value) {
      return std::unexpected(
          CommandError(CommandErrorKind::storage,
                       fmt::format("The {} setting could not be read: {}.", key,
                                   value.error().message())));
    }
    return std::move(*value);
  }
}

template <class T>
T default_of() {
  // A default-constructed nlohmann::json is null, so the raw case asks for an empty object by
  // name. Other types start from their own member defaults.
  if constexpr (std::is_same_v<T, nlohmann::json>) {
    return nlohmann::json::object();
  } else {
    return T{};
  }
}

bool is_modifier(std::string_view piece) {
  return piece == "Shift" || piece == "Ctrl" || piece == "Mod" || piece == "Alt";
}

bool is_function_key(std::string_view key) {
  // A lone F is the letter key, not a function key.
  if (key.size() < 2 || key.front() != 'F') return false;
  const std::string_view digits = key.substr(1);
  unsigned number = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  // The whole rest must be a number from 1 to 12. F5 and F12 pass, F13 fails on the range, and F5x
  // fails because end stops before the x. A number too large for unsigned is caught by ec.
  return ec == std::errc() && end == digits.data() + digits.size() && number >= 1 &&
         number <= 12;
}

}  // namespace

bool read_form(json::Reader& r, Layout& out) { return layout_form().read(r, out); }
void write_form(json::Writer& w, const Layout& v) { layout_form().write(w, v); }
bool read_form(json::Reader& r, Onboarding& out) { return onboarding_form().read(r, out); }
void write_form(json::Writer& w, const Onboarding& v) { onboarding_form().write(w, v); }
bool read_form(json::Reader& r, ReportingChoice& out) { return reporting_form().read(r, out); }
void write_form(json::Writer& w, const ReportingChoice& v) { reporting_form().write(w, v); }
bool read_form(json::Reader& r, Settings& out) { return settings_form().read(r, out); }
void write_form(json::Writer& w, const Settings& v) { settings_form().write(w, v); }

// Gives T's default when nothing is stored under the key. A storage failure and a document that
// doesn't decode are both errors; neither falls back to the default. The key is taken by value, so
// the coroutine owns it across the wait.
template <class T>
Outcome<T> read_setting(const App& app, std::string key) {
  auto stored_op = storage::setting(app.storage, key);
  auto stored = co_await std::move(stored_op);
  if (!stored) co_return std::unexpected(CommandError::from_store(stored.error()));
  // Two layers are told apart here: the outer one is success or failure, checked above, and the
  // inner one says whether a document was found.
  if (!*stored) co_return default_of<T>();
  co_return decode<T>(key, **stored);
}

// Encodes before it touches storage, so a value that can't be encoded writes nothing. An encoding
// failure is an engine error, while a storage failure is converted from the store's own error.
template <class T>
Outcome<void> write_setting(const App& app, std::string key, T value) {
  nlohmann::json document;
  if constexpr (std::is_same_v<T, nlohmann::json>) {
    document = std::move(value);
  } else {
    auto encoded = json::to_value(value);
    if (!encoded) {
      co_return std::unexpected(
          CommandError(CommandErrorKind::engine,
                       fmt::format("The {} setting could not be encoded: {}.", key,
                                   encoded.error().message())));
    }
    document = std::move(*encoded);
  }
  auto stored_op = storage::set_setting(app.storage, key, document);
  auto stored = co_await std::move(stored_op);
  if (!stored) co_return std::unexpected(CommandError::from_store(stored.error()));
  co_return std::expected<void, CommandError>{};
}

#define QUENLADE_SETTING_TYPE(T)                                     \
  template Outcome<T> read_setting<T>(const App&, std::string);      \
  template Outcome<void> write_setting<T>(const App&, std::string, T);

// Both templates are defined in this source, so other sources can link only to the types
// instantiated here. A setting of a new type needs its own line in this list.
QUENLADE_SETTING_TYPE(std::optional<api_core::uuid::Uuid>)
QUENLADE_SETTING_TYPE(std::optional<bool>)
QUENLADE_SETTING_TYPE(bool)
QUENLADE_SETTING_TYPE(update::Channel)
QUENLADE_SETTING_TYPE(Appearance)
QUENLADE_SETTING_TYPE(Density)
QUENLADE_SETTING_TYPE(Layout)
QUENLADE_SETTING_TYPE(Shortcuts)
QUENLADE_SETTING_TYPE(api_core::model::settings::RequestSettings)
QUENLADE_SETTING_TYPE(HistoryLimits)
QUENLADE_SETTING_TYPE(Onboarding)
QUENLADE_SETTING_TYPE(ReportingChoice)
QUENLADE_SETTING_TYPE(nlohmann::json)

#undef QUENLADE_SETTING_TYPE

Outcome<Settings> read_settings(const App& app) {
  // Six reads run one after another, each awaited before the next begins. The first failure ends
  // the whole read, so the caller gets a complete record or an error, not a partly filled record.
  Settings out;
  auto appearance_op = read_setting<Appearance>(app, "appearance");
  auto appearance = co_await std::move(appearance_op);
  if (!appearance) co_return std::unexpected(std::move(appearance.error()));
  out.appearance = *appearance;
  auto density_op = read_setting<Density>(app, "density");
  auto density = co_await std::move(density_op);
  if (!density) co_return std::unexpected(std::move(density.error()));
  out.density = *density;
  auto layout_op = read_setting<Layout>(app, "layout");
  auto layout = co_await std::move(layout_op);
  if (!layout) co_return std::unexpected(std::move(layout.error()));
  out.layout = *layout;
  auto shortcuts_op = read_setting<Shortcuts>(app, "shortcuts");
  auto shortcuts = co_await std::move(shortcuts_op);
  if (!shortcuts) co_return std::unexpected(std::move(shortcuts.error()));
  out.shortcuts = std::move(*shortcuts);
  auto requests_op = read_setting<api_core::model::settings::RequestSettings>(app, "requests");
  auto requests = co_await std::move(requests_op);
  if (!requests) co_return std::unexpected(std::move(requests.error()));
  out.requests = std::move(*requests);
  auto history_op = read_setting<HistoryLimits>(app, "history");
  auto history = co_await std::move(history_op);
  if (!history) co_return std::unexpected(std::move(history.error()));
  out.history = *history;
  co_return out;
}

namespace {

// The counterpart of read_setting for texts already fetched: the same default and the same
// decoding, but nothing to wait for.
template <class T>
std::expected<T, CommandError> kept_setting(const store::SettingTexts& texts, const std::string& key) {
  auto stored = texts.value(key);
  if (!stored) return std::unexpected(CommandError::from_store(stored.error()));
  if (!*stored) return default_of<T>();
  return decode<T>(key, **stored);
}

}  // namespace

// A missing key gives an empty optional, meaning no environment is active; that is not an error.
// The fetched result stays in this coroutine while kept_setting looks into it.
Outcome<std::optional<api_core::uuid::Uuid>> read_kept_active_environment(const App& app) {
  auto reading = storage::kept_settings(app.storage);
  auto read = co_await std::move(reading);
  if (!read) co_return std::unexpected(CommandError::from_store(read.error()));
  co_return kept_setting<std::optional<api_core::uuid::Uuid>>(**read, "active_environment");
}

// Storage is asked once, and the six settings are then decoded from that one result without
// further waiting. texts refers into read, so read has to stay alive until the last setting is
// decoded.
Outcome<Settings> read_kept_settings(const App& app) {
  auto reading = storage::kept_settings(app.storage);
  auto read = co_await std::move(reading);
  if (!read) co_return std::unexpected(CommandError::from_store(read.error()));
  const store::SettingTexts& texts = **read;
  Settings out;
  auto appearance = kept_setting<Appearance>(texts, "appearance");
  if (!appearance) co_return std::unexpected(std::move(appearance.error()));
  out.appearance = *appearance;
  auto density = kept_setting<Density>(texts, "density");
  if (!density) co_return std::unexpected(std::move(density.error()));
  out.density = *density;
  auto layout = kept_setting<Layout>(texts, "layout");
  if (!layout) co_return std::unexpected(std::move(layout.error()));
  out.layout = *layout;
  auto shortcuts = kept_setting<Shortcuts>(texts, "shortcuts");
  if (!shortcuts) co_return std::unexpected(std::move(shortcuts.error()));
  out.shortcuts = std::move(*shortcuts);
  auto requests = kept_setting<api_core::model::settings::RequestSettings>(texts, "requests");
  if (!requests) co_return std::unexpected(std::move(requests.error()));
  out.requests = std::move(*requests);
  auto history = kept_setting<HistoryLimits>(texts, "history");
  if (!history) co_return std::unexpected(std::move(history.error()));
  out.history = *history;
  co_return out;
}

// Accepts modifiers joined by plus signs with the key last. Mod+Shift+Enter passes, Shift+A fails
// for want of a stronger modifier, and F5 and Shift+F5 pass because a function key needs none. The
// modifiers may stand in any order, but their spelling must match exactly, capitals included.
bool valid_shortcut(std::string_view combination) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (;;) {
    const std::size_t plus = combination.find('+', start);
    // When no plus is left, the length worked out from npos is larger than what remains, and
    // substr cuts it off at the end of the text.
    pieces.push_back(combination.substr(start, plus - start));
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  const std::string_view key = pieces.back();
  pieces.pop_back();
  // A plus at the end leaves an empty last piece. Ctrl++ splits into Ctrl and two empty pieces, so
  // the plus sign itself can't be the key of a shortcut.
  if (key.empty() || is_modifier(key)) return false;
  bool strong_modifier = false;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (!is_modifier(pieces[i])) return false;
    for (std::size_t j = 0; j < i; ++j) {
      // A repeated modifier, as in Mod+Mod+K, is refused.
      if (pieces[j] == pieces[i]) return false;
    }
    // Shift with a letter is ordinary typing, so Shift alone doesn't make a combination a
    // shortcut.
    if (pieces[i] != "Shift") strong_modifier = true;
  }
  return strong_modifier || is_function_key(key);
}

// Returns the first broken rule, or nothing when the patch may be written. Parts the patch leaves
// out are not checked, and appearance and density have no rule here.
std::optional<CommandError> validate(const SettingsPatch& patch) {
  // Both ends are allowed: 200 and 400 pass, 199 and 401 don't.
  if (patch.layout && patch.layout->sidebar_width &&
      (*patch.layout->sidebar_width < 200 || *patch.layout->sidebar_width > 400)) {
    return invalid("The sidebar width must be between 200 and 400.");
  }
  // Written as a negated range so that NaN is refused too: comparisons with NaN are false, and a
  // test for values outside the range would let it through. 0 and 1 themselves are refused.
  if (patch.layout && patch.layout->split_ratio &&
      !(*patch.layout->split_ratio > 0.0 && *patch.layout->split_ratio < 1.0)) {
    return invalid("The split ratio must be between 0 and 1.");
  }
  if (patch.shortcuts) {
    for (const auto& [action, combination] : *patch.shortcuts) {
      if (!valid_shortcut(combination)) {
        return invalid("A shortcut is a key with optional modifiers, such as Mod+Shift+Enter.");
      }
    }
  }
  if (patch.requests) {
    const auto& requests = *patch.requests;
    // An unset timeout passes; a timeout given as 0 is refused.
    if (requests.timeout && *requests.timeout == 0) {
      return invalid("The default timeout must be at least one second.");
    }
    if (requests.client_certificate || requests.ca || !requests.pins.empty()) {
      return invalid("Certificates and pins are set per request, not as defaults.");
    }
    // The word system is accepted as it stands; another text has to parse as a URL.
    if (requests.proxy && *requests.proxy != "system" &&
        !api_core::url::Url::parse(*requests.proxy)) {
      return invalid("The proxy must be a URL, such as http://proxy.internal:8080.");
    }
  }
  if (patch.history) {
    const auto& h = *patch.history;
    if (h.entries < 1 || h.entries > 100'000 || h.days < 1 || h.days > 3'650) {
      return invalid("History keeps between 1 and 100,000 sends, for between 1 and 3,650 days.");
    }
  }
  return std::nullopt;
}

// Runs a whole record through the patch rules by building a patch of the parts those rules look
// at. Appearance and density stay unset because validate doesn't read them. A rule added to
// validate for another part needs that part copied here as well.
std::optional<CommandError> check(const Settings& settings) {
  SettingsPatch patch;
  // LayoutPatch is filled by position, so these three values must follow the order of its members.
  patch.layout = LayoutPatch{settings.layout.response_placement, settings.layout.sidebar_width,
                             settings.layout.split_ratio};
  patch.shortcuts = settings.shortcuts;
  patch.requests = settings.requests;
  patch.history = settings.history;
  return validate(patch);
}

}  // namespace api_app::commands::settings
