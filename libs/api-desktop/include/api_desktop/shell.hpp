#pragma once
// The window "main": GTK's loop on the main thread, a web view showing the embedded front end over
// its own URI scheme, and the page's bridge to the core.
//
// The page gets, before any of its own scripts run, a frozen `window.__quenlade__` with
//   invoke(command, args) -> Promise   // "call" {name, args} or "interactive"; rejects with the
//                                      // error object {kind, message} or the bridge's text
//   listen(name, handler) -> Promise<unlisten>  // handler({event, payload}) per event
//   guardClose(guard) -> Promise<unguard>  // guard() -> boolean or Promise of it
// Closing the window asks the page's guard first and closes only when it answers true; a page
// without a guard, a guard that fails and a page that no longer responds let it close.
// Shell commands besides "call" and "interactive" pass only when on the access list; any other is
// refused with "Command {} not allowed by ACL".

#include <expected>
#include <memory>
#include <span>
#include <string>

#include "api_desktop/assets.hpp"
#include "api_desktop/startup.hpp"

namespace api_app {
class App;
}
namespace api_runtime {
class Runtime;
}
namespace api_host::events {
class Emitter;
}

namespace api_desktop {

namespace events = api_host::events;

class Shell {
 public:
  struct Options {
    std::span<const assets::Entry> assets = assets::embedded();
    std::string start_path = "/index.html";
    StartupMark mark;
    // Lets a WebDriver session (WebKit's automation) steer this window's web view. Off unless a
    // test asks for it: a session can read and drive everything the page can.
    bool automation = false;
  };

  // Opens the display and shows the window with its page loading. Fails with "failed to open the
  // display" when there is none. `runtime` runs the page's calls and must outlive the Shell.
  static std::expected<std::unique_ptr<Shell>, std::string> open(api_runtime::Runtime& runtime,
                                                                  Options options);
  ~Shell();
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  // Makes `app` the one `call` reaches; the first App managed stays. Main thread only.
  void manage(std::shared_ptr<const api_app::App> app);
  // Hands events to the page from any thread; after the Shell is gone they are dropped.
  std::shared_ptr<const events::Emitter> emitter() const;
  // The WebKitWebView, for tests that watch the page.
  void* web_view() const;
  // The colour the view shows until the page has painted: the background of the dark theme or
  // of the light one. Open starts with the one the desktop prefers; the kept appearance, known
  // once the App is built, may change it before the loop runs, so no frame is ever a light
  // window for a dark page. Main thread only.
  void paint_background(bool dark);
  // Runs GTK's loop until the window closes.
  void run();
  // Ends the loop (main thread).
  void quit();

  struct Impl;

 private:
  explicit Shell(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace api_desktop
