/*
 * Answers the settings commands: reads and patches the stored settings, reports the system proxy,
 * and hands the data folder or the download page to an opener. settings_get and settings_set both
 * end in settings_answer, so the caller gets the whole record in one shape after a read and after
 * a change. A change runs in a strict order: validate the patch, read the stored record, lay the
 * patch over it, write the touched keys. The two opening commands answer null whatever the opener
 * reports.
 */
#include "commands.hpp"

#include <filesystem>

#include <nlohmann/json.hpp>

#include "../ordered.hpp"
#include "api_app/commands/settings.hpp"
#include "api_app/shell.hpp"
#include "api_app/storage.hpp"
#include "api_core/json/document.hpp"
#include "api_core/text.hpp"
#include "api_engine/system_proxy.hpp"
#include "api_runtime/runtime.hpp"

namespace api_app::commands {

namespace {

// The product's download page; only its path is fixed.
constexpr std::string_view kDownloadPage = "https://quenlade.example/download.html";

// The record is written as compact text and read back as an ordered value, so the record's own
// form decides its member names. A text that can't be read back becomes the command's error.
CommandOutcome settings_answer(const settings::Settings& record) {
  auto value = ordered_from_text(api_core::json::to_compact(record));
  if (!value) return std::unexpected(std::move(value.error()));
  return ordered_answer(*value);
}

Ordered system_proxy_answer(const api_core::model::settings::SystemProxy& proxy) {
  // A text that isn't set is answered as null rather than left out, so the object has the same six
  // members in each answer.
  auto text_or_null = [](const std::optional<std::string>& t) {
    return t ? Ordered(*t) : Ordered(nullptr);
  };
  Ordered out = Ordered::object();
  out["auto_detect"] = proxy.auto_detect;
  out["pac"] = text_or_null(proxy.pac);
  out["http"] = text_or_null(proxy.http);
  out["https"] = text_or_null(proxy.https);
  out["all"] = text_or_null(proxy.all);
  out["bypass"] = proxy.bypass;
  return out;
}

}  // namespace

namespace bodies {

Body settings_get(const App& app) {
  auto reading = settings::read_settings(app);
  auto record = co_await std::move(reading);
  if (!record) co_return std::unexpected(std::move(record.error()));
  co_return settings_answer(*record);
}

Body settings_set(const App& app, settings::SettingsPatch patch) {
  // Every rule is checked before the first write: a patch with one bad member writes nothing.
  if (auto broken = settings::validate(patch)) co_return std::unexpected(std::move(*broken));
  // The stored record is needed even for a small patch: layout is stored as one value, so its
  // untouched members must come from here, and the answer is the full record.
  auto reading = settings::read_settings(app);
  auto read = co_await std::move(reading);
  if (!read) co_return std::unexpected(std::move(read.error()));
  settings::Settings record = std::move(*read);

  // The keys are written in this order and the first failure stops the rest; what was written
  // before it stays written.
  if (patch.layout) {
    // Layout is merged member by member. A patch with just sidebar_width 250 leaves split_ratio
    // and response_placement as read, and the whole layout is then written under its one key.
    if (patch.layout->sidebar_width) record.layout.sidebar_width = *patch.layout->sidebar_width;
    if (patch.layout->split_ratio) record.layout.split_ratio = *patch.layout->split_ratio;
    if (patch.layout->response_placement) {
      record.layout.response_placement = *patch.layout->response_placement;
    }
    auto writing = settings::write_setting(app, "layout", record.layout);
    auto written = co_await std::move(writing);
    if (!written) co_return std::unexpected(std::move(written.error()));
  }
  if (patch.appearance) {
    record.appearance = *patch.appearance;
    auto writing = settings::write_setting(app, "appearance", record.appearance);
    auto written = co_await std::move(writing);
    if (!written) co_return std::unexpected(std::move(written.error()));
  }
  if (patch.density) {
    record.density = *patch.density;
    auto writing = settings::write_setting(app, "density", record.density);
    auto written = co_await std::move(writing);
    if (!written) co_return std::unexpected(std::move(written.error()));
  }
  if (patch.shortcuts) {
    // The given map replaces the stored one whole: actions left out lose their shortcut.
    record.shortcuts = std::move(*patch.shortcuts);
    auto writing = settings::write_setting(app, "shortcuts", record.shortcuts);
    auto written = co_await std::move(writing);
    if (!written) co_return std::unexpected(std::move(written.error()));
  }
  if (patch.requests) {
    // Replaced whole, like the shortcuts: a member the given requests leave unset is not filled in
    // from the stored ones.
    record.requests = std::move(*patch.requests);
    auto writing = settings::write_setting(app, "requests", record.requests);
    auto written = co_await std::move(writing);
    if (!written) co_return std::unexpected(std::move(written.error()));
  }
  if (patch.history) {
    record.history = *patch.history;
    auto writing = settings::write_setting(app, "history", record.history);
    auto written = co_await std::move(writing);
    if (!written) co_return std::unexpected(std::move(written.error()));
    // Trimming comes after the write and uses the limits just stored. If it fails, the command
    // reports the error, yet the new limits stay in storage.
    auto trimming =
        storage::trim_history(app.storage, record.history.entries, record.history.days);
    auto trimmed = co_await std::move(trimming);
    if (!trimmed) co_return std::unexpected(error::CommandError::from_store(trimmed.error()));
  }
  co_return settings_answer(record);
}

Body system_proxy(const App&) {
  // The lookup goes through spawn_blocking so that it doesn't hold up the thread running this
  // coroutine. The job captures nothing, so it depends on nothing that could end before it does.
  auto job = [] {
    return api_engine::system_proxy::SystemProxyResolver::platform()->settings();
  };
  auto reading = api_runtime::spawn_blocking(std::move(job));
  auto proxy = co_await std::move(reading);
  co_return ordered_answer(system_proxy_answer(proxy));
}

Body data_reveal(const App& app) {
  const std::filesystem::path& database = app.store.path();
  // The folder is the database's parent: /data/app.db gives /data. A path with nothing after its
  // root, such as /, has no last part to drop and is used as it is.
  const std::filesystem::path folder =
      database.has_relative_path() ? database.parent_path() : database;
  // What the opener reports is not passed on: the folder may simply have no viewer.
  auto opening = open_blocking(api_core::text::decode_lossy(folder.native()), app);
  co_await std::move(opening);
  co_return nullptr;
}

Body downloads_open(const App& app) {
  auto opening = open_blocking(std::string(kDownloadPage), app);
  co_await std::move(opening);
  co_return nullptr;
}

}  // namespace bodies

}  // namespace api_app::commands
