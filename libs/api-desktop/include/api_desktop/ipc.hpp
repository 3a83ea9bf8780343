#pragma once
// The page's `call`: a command name and its arguments from the page to the command entry, and
// the answer back as JSON text. The page-side transport (script messages) lives with the window;
// this is what it hands each message to.

#include <memory>
#include <string>

#include "api_app/app.hpp"
#include "api_runtime/executor.hpp"

namespace api_desktop::ipc {

struct Reply {
  // Resolved: `text` is the result as compact JSON. Rejected: `text` is the error object
  // {"kind","message"} as JSON for a command's failure, or the bridge's own plain text when the
  // message itself is not a call.
  bool resolved = false;
  bool error_object = false;
  std::string text;
};

// Answers one `call` message, `message` being its JSON text ({"name": text, "args": any}). A null
// `app` is an App not registered yet.
api_runtime::Future<Reply> call(std::shared_ptr<const api_app::App> app, std::string message);

}  // namespace api_desktop::ipc
