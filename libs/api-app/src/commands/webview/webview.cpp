/*
 * Keeps one stored boolean through the settings helpers and answers both commands with the same
 * two-member object, so a set replies in the shape of a get.
 */
#include "commands.hpp"

#include "../ordered.hpp"
#include "api_app/commands/settings.hpp"

namespace api_app::commands::bodies {

namespace {

constexpr const char* kFallbackKey = "webview_dmabuf_fallback";

Body webview_state(const App& app) {
  auto reading = settings::read_setting<std::optional<bool>>(app, kFallbackKey);
  auto flag = co_await std::move(reading);
  if (!flag) co_return std::unexpected(std::move(flag.error()));
  Ordered out = Ordered::object();
  // This shell renders without the fallback either way; the flag is kept and reported only.
  out["supported"] = false;
  out["enabled"] = flag->value_or(true);
  co_return ordered_answer(out);
}

}  // namespace

Body webview_get(const App& app) { return webview_state(app); }

Body webview_set(const App& app, webview::SetArgs args) {
  auto writing = settings::write_setting(app, kFallbackKey, args.enabled);
  auto written = co_await std::move(writing);
  if (!written) co_return std::unexpected(std::move(written.error()));
  // Reads the setting back rather than echoing the argument, so a failed read fails the command
  // although the write has gone through.
  auto reading = webview_state(app);
  co_return co_await std::move(reading);
}

}  // namespace api_app::commands::bodies
