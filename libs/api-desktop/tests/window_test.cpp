#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "api_app/app.hpp"
#include "api_app/secrets.hpp"
#include "api_app/shell.hpp"
#include "api_app/update/event.hpp"
#include "api_desktop/dialog.hpp"
#include "api_desktop/events.hpp"
#include "api_desktop/shell.hpp"
#include "api_runtime/broadcast.hpp"
#include "api_runtime/runtime.hpp"

namespace QUENLADE_FILE_ID {

constexpr const char* child_variable = "QUENLADE_WINDOW_TEST_CHILD";

std::string brotli_text(std::string_view text) {
  std::size_t size = BrotliEncoderMaxCompressedSize(text.size()) + 16;
  std::string out(size, '\0');
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                                    reinterpret_cast<const std::uint8_t*>(text.data()), &size,
                                    reinterpret_cast<std::uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

// The page goes through the bridge step by step and reports in its title: "listening" once it
// waits for events, then "report:" and what it saw.
constexpr std::string_view test_page = R"html(<!doctype html>
<title>start</title>
<script nonce="__QUENLADE_CSP_NONCE__">
const q = window.__quenlade__;
const results = {};
const settle = (p) => p.then((value) => ({ value }), (error) => ({ error }));
(async () => {
  results.info = await settle(q.invoke('call', { name: 'app_info', args: {} }));
  results.unknown = await settle(q.invoke('call', { name: 'no_such_command', args: {} }));
  results.missing = await settle(q.invoke('call', { name: 'app_info' }));
  results.acl = await settle(q.invoke('plugin:fs|read_file', {}));
  results.maximized = await settle(q.invoke('plugin:window|is_maximized', {}));
  results.interactive = await settle(q.invoke('interactive'));
  results.frozen = Object.isFrozen(q);
  const events = [];
  await q.listen('update-event', (event) => {
    events.push(event);
    if (events.length === 2) {
      results.events = events;
      document.title = 'report:' + JSON.stringify(results);
    }
  });
  document.title = 'listening';
})().catch((e) => { document.title = 'report:' + JSON.stringify({ failed: String(e) }); });
</script>
)html";

struct Watch {
  api_desktop::Shell* shell;
  std::shared_ptr<const api_app::App> app;
  std::string report;
};

void title_changed(GObject* view, GParamSpec*, gpointer data) {
  auto* watch = static_cast<Watch*>(data);
  const gchar* title = webkit_web_view_get_title(WEBKIT_WEB_VIEW(view));
  const std::string_view text = title != nullptr ? title : "";
  if (text == "listening") {
    watch->app->update_events->send(api_app::update::UpdateEvent{5, std::nullopt});
    watch->app->update_events->send(api_app::update::UpdateEvent{7, 10});
  } else if (text.starts_with("report:")) {
    watch->report = std::string(text.substr(7));
    watch->shell->quit();
  }
}

// Runs only inside the display and bus that the test below starts.
TEST(WindowUnderXvfb, ThePageCallsCommandsThroughTheBridgeAndHearsAppEvents) {
  if (std::getenv(child_variable) == nullptr) GTEST_SKIP() << "runs inside the window test";
  const auto dir = std::filesystem::temp_directory_path() /
                   ("quenlade-window-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string page = brotli_text(test_page);
  const std::vector<api_desktop::assets::Entry> table = {{"/index.html", page}};

  api_runtime::Runtime runtime(2);
  api_desktop::Shell::Options options;
  options.assets = table;
  options.mark.path = dir / "mark";
  auto shell = api_desktop::Shell::open(runtime, std::move(options));
  ASSERT_TRUE(shell) << shell.error();
  auto app = std::make_shared<const api_app::App>(api_app::App::with_opener(
      api_app::store::Store::closed(), std::make_shared<api_app::secrets::MemorySecretStore>(),
      std::make_shared<api_app::BrowserOpen>()));
  (*shell)->manage(app);
  (void)api_desktop::events::forward_app_events(*app, (*shell)->emitter(), runtime);

  Watch watch{shell->get(), app, {}};
  g_signal_connect((*shell)->web_view(), "notify::title", G_CALLBACK(title_changed), &watch);
  g_timeout_add_seconds(
      45, [](gpointer data) -> gboolean {
        static_cast<api_desktop::Shell*>(data)->quit();
        return G_SOURCE_REMOVE;
      },
      shell->get());
  (*shell)->run();

  ASSERT_FALSE(watch.report.empty()) << "the page never reported";
  const auto report = nlohmann::json::parse(watch.report);
  ASSERT_FALSE(report.contains("failed")) << watch.report;
  EXPECT_TRUE(report["info"]["value"].is_object()) << watch.report;
  EXPECT_EQ(report["unknown"]["error"],
            nlohmann::json::parse(
                R"({"kind":"invalid","message":"Unknown command: no_such_command."})"));
  EXPECT_EQ(report["missing"]["error"], "command call missing required key args");
  EXPECT_EQ(report["acl"]["error"], "Command plugin:fs|read_file not allowed by ACL");
  EXPECT_EQ(report["maximized"]["value"], false);
  EXPECT_TRUE(report["interactive"]["value"].is_null()) << watch.report;
  EXPECT_EQ(report["frozen"], true);
  EXPECT_EQ(report["events"], nlohmann::json::parse(
                                  R"([{"event":"update-event","payload":{"downloaded":5,"total":null}},
                                      {"event":"update-event","payload":{"downloaded":7,"total":10}}])"));

  std::ifstream mark(dir / "mark");
  std::string digits;
  std::getline(mark, digits);
  EXPECT_EQ(digits.size(), 13U) << digits;
  EXPECT_EQ(digits.find_first_not_of("0123456789"), std::string::npos) << digits;
  std::filesystem::remove_all(dir);
}

// The visible file chooser behind the native panel, or null while it is not on screen yet.
GtkFileChooser* shown_chooser() {
  GtkFileChooser* found = nullptr;
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w != nullptr; w = w->next) {
    auto* widget = static_cast<GtkWidget*>(w->data);
    if (GTK_IS_FILE_CHOOSER_DIALOG(widget) && gtk_widget_get_mapped(widget)) {
      found = GTK_FILE_CHOOSER(widget);
    }
  }
  g_list_free(windows);
  return found;
}

// The test plays the user from the main loop, so nothing races the window system: once the
// panel is mapped it fills in the path, waits until the chooser reports it, then responds.
TEST(WindowUnderXvfb, TheSavePanelAnswersTheTypedPathOrNoneWhenCancelled) {
  if (std::getenv(child_variable) == nullptr) GTEST_SKIP() << "runs inside the window test";
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  const auto dir = std::filesystem::temp_directory_path() /
                   ("quenlade-dialog-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::filesystem::path chosen = dir / "chosen.json";
  struct Case {
    gint response;
    std::optional<std::filesystem::path> answer;
  };
  const Case cases[] = {
      {GTK_RESPONSE_ACCEPT, chosen},
      {GTK_RESPONSE_CANCEL, std::nullopt},
  };
  api_runtime::Runtime runtime(2);
  for (const Case& c : cases) {
    const api_desktop::dialog::SystemDialog dialog;
    auto task = runtime.spawn(dialog.choose("report.json"));
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    using Pending = decltype(task);
    struct Wait {
      Pending* task;
      const Case* c;
      const std::filesystem::path* chosen;
      GMainLoop* loop;
      GtkFileChooser* filled = nullptr;
      bool responded = false;
      int ticks = 0;
    } wait{&task, &c, &chosen, loop};
    g_timeout_add(
        50, [](gpointer data) -> gboolean {
          auto* w = static_cast<Wait*>(data);
          if (w->task->finished() || ++w->ticks > 600) {
            g_main_loop_quit(w->loop);
            return G_SOURCE_REMOVE;
          }
          if (w->responded) return G_SOURCE_CONTINUE;
          if (w->filled == nullptr) {
            w->filled = shown_chooser();
            if (w->filled == nullptr) return G_SOURCE_CONTINUE;
            if (w->c->response == GTK_RESPONSE_ACCEPT) {
              gtk_file_chooser_set_current_folder(w->filled, w->chosen->parent_path().c_str());
              gtk_file_chooser_set_current_name(w->filled, w->chosen->filename().c_str());
            }
            return G_SOURCE_CONTINUE;
          }
          if (w->c->response == GTK_RESPONSE_ACCEPT) {
            gchar* file = gtk_file_chooser_get_filename(w->filled);
            const bool ready = file != nullptr && w->chosen->string() == file;
            g_free(file);
            if (!ready) return G_SOURCE_CONTINUE;
          }
          w->responded = true;
          gtk_dialog_response(GTK_DIALOG(w->filled), w->c->response);
          return G_SOURCE_CONTINUE;
        },
        &wait);
    g_main_loop_run(loop);
    g_main_loop_unref(loop);
    // Lets the answered panel go from the screen before the next case looks for one.
    gdk_display_sync(gdk_display_get_default());
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    ASSERT_TRUE(task.finished()) << c.response;
    auto answer = task.wait_blocking();
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, c.answer) << c.response;
  }
  std::filesystem::remove_all(dir);
}

// Runs GTK's loop until `done` holds or about 30 s have passed; gives `done`'s last answer.
template <class Done>
bool iterate_until(Done done) {
  for (int i = 0; i < 3000; ++i) {
    if (done()) return true;
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    if (done()) return true;
    g_usleep(10'000);
  }
  return done();
}

// The asking task can go while its panel is still on screen: aborted, or lost with its runtime.
// The user's later answer must then wake nothing (waking a task of a runtime that is gone posts
// into freed memory, which the sanitizers report).
TEST(WindowUnderXvfb, APanelStillOpenWhenItsTaskGoesWakesNothingWhenAnswered) {
  if (std::getenv(child_variable) == nullptr) GTEST_SKIP() << "runs inside the window test";
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  for (const bool abort_first : {true, false}) {
    std::optional<api_runtime::Runtime> runtime(std::in_place, 2);
    auto dialog = std::make_shared<const api_desktop::dialog::SystemDialog>();
    std::optional<api_runtime::Task<std::optional<std::filesystem::path>>> task(
        runtime->spawn(dialog->choose("report.json")));
    GtkFileChooser* chooser = nullptr;
    ASSERT_TRUE(iterate_until([&] { return (chooser = shown_chooser()) != nullptr; }))
        << abort_first;
    if (abort_first) {
      task->abort();
      EXPECT_FALSE(task->wait_blocking()) << "the aborted task gave an answer";
    }
    task.reset();
    dialog.reset();
    runtime.reset();
    gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
    EXPECT_TRUE(iterate_until([] { return shown_chooser() == nullptr; })) << abort_first;
  }
}

// The page's close guard, chosen by the address: "refuse" says no once and yes the next time,
// "fail" throws, "none" sets no guard. Each question shows in the title as "asked:N".
constexpr std::string_view guard_page = R"html(<!doctype html>
<title>start</title>
<script nonce="__QUENLADE_CSP_NONCE__">
const mode = new URLSearchParams(location.search).get('mode');
let asked = 0;
// The answer comes a little after the title, so the title is seen before the window goes.
const guard = async () => {
  asked += 1;
  document.title = 'asked:' + asked;
  await new Promise((resolve) => setTimeout(resolve, 50));
  if (mode === 'fail') throw new Error('the guard failed');
  return asked > 1;
};
(async () => {
  if (mode !== 'none') await window.__quenlade__.guardClose(guard);
  document.title = 'ready';
})();
</script>
)html";

void keep_title(GObject* view, GParamSpec*, gpointer data) {
  const gchar* title = webkit_web_view_get_title(WEBKIT_WEB_VIEW(view));
  *static_cast<std::string*>(data) = title != nullptr ? title : "";
}

// A close the page refuses leaves the window open and asks again at the next close; a close it
// agrees to, or one it cannot answer, closes the window.
TEST(WindowUnderXvfb, TheWindowClosesOnlyWhenThePageAgrees) {
  if (std::getenv(child_variable) == nullptr) GTEST_SKIP() << "runs inside the window test";
  const auto dir = std::filesystem::temp_directory_path() /
                   ("quenlade-close-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string page = brotli_text(guard_page);
  const std::vector<api_desktop::assets::Entry> table = {{"/index.html", page}};
  struct Case {
    const char* mode;
    const char* closed_after;  // the title when the window went
  };
  const Case cases[] = {{"refuse", "asked:2"}, {"fail", "asked:1"}, {"none", "ready"}};
  api_runtime::Runtime runtime(2);
  for (const Case& c : cases) {
    api_desktop::Shell::Options options;
    options.assets = table;
    options.mark.path = dir / "mark";
    options.start_path = std::string("/index.html?mode=") + c.mode;
    auto shell = api_desktop::Shell::open(runtime, std::move(options));
    ASSERT_TRUE(shell) << shell.error();
    std::string title;
    g_signal_connect((*shell)->web_view(), "notify::title", G_CALLBACK(keep_title), &title);
    const auto window = [&]() -> GtkWindow* {
      auto* view = static_cast<GtkWidget*>((*shell)->web_view());
      return view != nullptr ? GTK_WINDOW(gtk_widget_get_toplevel(view)) : nullptr;
    };
    ASSERT_TRUE(iterate_until([&] { return title == "ready"; })) << c.mode << ": " << title;
    std::string last_seen;
    // Closes as a user would press the button again and again; a close while the page is being
    // asked waits for its answer, so only the page's answers decide.
    int tick = 0;
    ASSERT_TRUE(iterate_until([&] {
      if (window() == nullptr) return true;
      last_seen = title;
      if (tick++ % 10 == 0) gtk_window_close(window());
      return false;
    })) << c.mode;
    EXPECT_EQ(last_seen, c.closed_after) << c.mode;
  }
  std::filesystem::remove_all(dir);
}

// The page is a graph of modules whose later parts are imported when first needed: the scheme
// and its policy must let the page's module, a chunk it imports statically and one it imports
// later load and run, serve them as JavaScript, and refuse a module from elsewhere.
constexpr std::string_view module_page = R"html(<!doctype html>
<title>start</title>
<script type="module" crossorigin src="./assets/entry.js"></script>
)html";

constexpr std::string_view entry_module = R"js(import { shared } from './shared.js';
const settle = (p) => p.then((m) => m.value ?? 'loaded', () => 'refused');
const later = await settle(import('./later.js'));
const foreign = await settle(import('https://example.invalid/later.js'));
document.title = 'report:' + JSON.stringify({ shared, later, foreign });
)js";

TEST(WindowUnderXvfb, ThePageLoadsItsModulesAndLaterChunksOfItsOwnSchemeAndNoOther) {
  if (std::getenv(child_variable) == nullptr) GTEST_SKIP() << "runs inside the window test";
  const auto dir = std::filesystem::temp_directory_path() /
                   ("quenlade-modules-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string page = brotli_text(module_page);
  const std::string entry = brotli_text(entry_module);
  const std::string shared = brotli_text("export const shared = 'imported';");
  const std::string later = brotli_text("export const value = 'ran';");
  const std::vector<api_desktop::assets::Entry> table = {{"/assets/entry.js", entry},
                                                         {"/assets/later.js", later},
                                                         {"/assets/shared.js", shared},
                                                         {"/index.html", page}};
  api_runtime::Runtime runtime(2);
  api_desktop::Shell::Options options;
  options.assets = table;
  options.mark.path = dir / "mark";
  auto shell = api_desktop::Shell::open(runtime, std::move(options));
  ASSERT_TRUE(shell) << shell.error();
  std::string title;
  g_signal_connect((*shell)->web_view(), "notify::title", G_CALLBACK(keep_title), &title);
  ASSERT_TRUE(iterate_until([&] { return title.starts_with("report:"); })) << title;
  EXPECT_EQ(nlohmann::json::parse(title.substr(7)),
            nlohmann::json::parse(R"({"shared":"imported","later":"ran","foreign":"refused"})"));
  std::filesystem::remove_all(dir);
}

// GTK and WebKit keep allocations until exit by design, so the child runs without LeakSanitizer.
TEST(Window, UnderXvfbThePageReachesTheCommandsAndHearsEvents) {
  if (std::getenv(child_variable) != nullptr) GTEST_SKIP() << "this is the child";
  for (const char* program : {"/usr/bin/xvfb-run", "/usr/bin/dbus-run-session"}) {
    if (!std::filesystem::exists(program)) GTEST_SKIP() << program << " is not installed";
  }
  const auto self = std::filesystem::read_symlink("/proc/self/exe");
  const std::string command =
      std::string("env -u WAYLAND_DISPLAY -u DISPLAY ASAN_OPTIONS=detect_leaks=0 ") + child_variable +
      "=1 WEBKIT_DISABLE_COMPOSITING_MODE=1 LIBGL_ALWAYS_SOFTWARE=1 xvfb-run -a dbus-run-session -- '" +
      self.string() + "' --gtest_filter=WindowUnderXvfb.* 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  std::array<char, 512> buffer{};
  while (std::fgets(buffer.data(), buffer.size(), pipe) != nullptr) out += buffer.data();
  const int status = ::pclose(pipe);
  ASSERT_TRUE(WIFEXITED(status)) << out;
  EXPECT_EQ(WEXITSTATUS(status), 0) << out;
  EXPECT_NE(out.find("[  PASSED  ] 5 tests"), std::string::npos) << out;
}

}  // namespace
