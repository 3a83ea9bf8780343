#pragma once
// The desktop shell's run function: the window "main" first, then the setup hook builds the App,
// starts the event forwarding and registers the App for the page's calls; GTK's loop then owns
// the main thread until the window closes.

#include <expected>
#include <string>

namespace api_desktop {

// The process's exit status once the window has closed. Fails, before any window exists, with
// the reason the display could not be opened. A setup that cannot find or make the data
// directory writes "Failed to setup app: error encountered during setup hook: {}" to standard
// error and gives status 1.
std::expected<int, std::string> run();

}  // namespace api_desktop
