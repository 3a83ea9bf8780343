#include "api_desktop/ipc.hpp"

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "api_app/command.hpp"

namespace api_desktop::ipc {
namespace {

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
  if (args == body.end()) co_return rejected_text("command call missing required key args");

  const std::string command_name = name->get<std::string>();
  auto pending = api_app::command(*app, command_name, std::move(*args));
  if (!pending) co_return rejected(pending.error());
  auto work = std::move(*pending).run();
  api_app::CommandOutcome outcome = co_await std::move(work);
  if (!outcome) co_return rejected(outcome.error());
  try {
    co_return Reply{true, false, outcome->dump()};
  } catch (const nlohmann::json::exception& e) {
    co_return rejected_text(e.what());
  }
}

}  // namespace api_desktop::ipc
