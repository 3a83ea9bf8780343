#pragma once
// The desktop shell's run function: GTK's loop on the main thread, the window "main" showing the
// embedded front end over its own URI scheme.

#include <expected>
#include <string>

namespace api_desktop {

// Runs the shell until the window closes. Fails, before any window exists, with the reason the
// display could not be opened.
std::expected<void, std::string> run();

}  // namespace api_desktop
