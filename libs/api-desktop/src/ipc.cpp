/*
 * Carries one message from the web page to a named command and back. call checks the app and the
 * shape of the JSON first, so a malformed message is answered with text and never reaches the
 * command runner. Otherwise it awaits the runner and turns its answer into a Reply.
 */
#include "api_desktop/ipc.hpp"

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "api_app/app.hpp"
#include "api_host/call.hpp"

namespace api_desktop::ipc {
namespace {

// The second field tells refusals apart: false for the bridge's plain text, true for a command's
// error in wire form.
Reply rejected_text(std::string text) { return Reply{false, false, std::move(text)}; }

Reply rejected(const api_app::error::CommandError& error) {
  return Reply{false, true, error.wire()};
}

}  // namespace

api_runtime::Future<Reply> call(std::shared_ptr<const api_app::App> app, std::string message) {
  if (!app) {
    co_return rejected_text(
        "state not managed for field `app` on command `call`. You must call `.manage()` before "
        "using this command");
  }
  nlohmann::json body = nlohmann::json::parse(message, nullptr, false);
  if (body.is_discarded() || !body.is_object()) {
    co_return rejected_text(
        "command call expected a value for key name but the IPC call used a bytes payload");
  }
  auto name = body.find("name");
  if (name == body.end()) co_return rejected_text("command call missing required key name");
  if (!name->is_string()) {
    co_return rejected_text(fmt::format("invalid args `name` for command `call`: invalid type: {}, "
                                        "expected a string",
                                        name->type_name()));
  }
  auto args = body.find("args");
  // Only presence is checked, so null or a list is passed on as it is.
  if (args == body.end()) co_return rejected_text("command call missing required key args");

  // Moves args out of body, which must not be read for them afterwards.
  auto work = api_host::call::run(std::move(app), name->get<std::string>(), std::move(*args));
  api_host::call::Answer answer = co_await std::move(work);
  if (answer) co_return Reply{true, false, std::move(*answer)};
  // A result the JSON writer refused is the bridge's own text, not a command's error.
  if (answer.error().encoder_text) co_return rejected_text(std::move(*answer.error().encoder_text));
  co_return rejected(answer.error().error);
}

}  // namespace api_desktop::ipc
