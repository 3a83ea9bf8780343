#include "api_host/call.hpp"

#include <nlohmann/json.hpp>

#include "api_app/app.hpp"

namespace api_host::call {

api_runtime::Future<Answer> run(std::shared_ptr<const api_app::App> app, std::string name,
                                nlohmann::json args, api_app::Caller caller) {
  auto pending = api_app::command(*app, name, std::move(args), caller);
  if (!pending) co_return std::unexpected(Failure{std::move(pending.error()), std::nullopt});
  try {
    auto work = std::move(*pending).run();
    api_app::CommandOutcome outcome = co_await std::move(work);
    if (!outcome) co_return std::unexpected(Failure{std::move(outcome.error()), std::nullopt});
    co_return outcome->text();
  } catch (const nlohmann::json::exception& e) {
    // A result holding text that is not UTF-8 cannot be written as JSON.
    co_return std::unexpected(
        Failure{api_app::error::result_not_encoded(e.what()), std::string(e.what())});
  }
}

}  // namespace api_host::call
