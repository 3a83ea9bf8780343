/*
 * Runs one named command against the App and turns its result into JSON text or a failure. `run`
 * awaits `outcome`, which obtains the command's work or an immediate refusal, then awaits that
 * work. `outcome` records the errors a command returns, while `run` records only JSON exceptions,
 * so a failure isn't recorded twice. `status_of` separately maps an error's kind to an HTTP
 * status.
 */
#include "api_host/call.hpp"

#include <nlohmann/json.hpp>

#include "api_app/app.hpp"
#include "api_app/commands/support.hpp"

namespace api_host::call {

namespace {

// Every failure is offered to the support memory first; it keeps only commands of the table.
void remember(const api_app::App& app, const std::string& name,
              const api_app::error::CommandError& error) {
  if (app.recent_errors) app.recent_errors->record(name, error);
}

}  // namespace

api_runtime::Future<api_app::CommandOutcome> outcome(std::shared_ptr<const api_app::App> app,
                                                     std::string name, nlohmann::json args,
                                                     api_app::Caller caller) {
  auto pending = api_app::command(*app, name, std::move(args), caller);
  if (!pending) {
    remember(*app, name, pending.error());
    co_return std::unexpected(std::move(pending.error()));
  }
  auto work = std::move(*pending).run();
  api_app::CommandOutcome done = co_await std::move(work);
  if (!done) remember(*app, name, done.error());
  co_return done;
}

api_runtime::Future<Answer> run(std::shared_ptr<const api_app::App> app, std::string name,
                                nlohmann::json args, api_app::Caller caller) {
  try {
    // `name` is copied here, not moved, because the handler below still needs it to record a
    // failure.
    auto work = outcome(app, name, std::move(args), caller);
    api_app::CommandOutcome done = co_await std::move(work);
    if (!done) co_return std::unexpected(Failure{std::move(done.error()), std::nullopt});
    // Writing the text can throw after the command has finished, so a failure here does not mean
    // that the command did nothing.
    co_return std::move(*done).text();
  } catch (const nlohmann::json::exception& e) {
    // A result holding text that is not UTF-8 cannot be written as JSON.
    Failure failure{api_app::error::result_not_encoded(e.what()), std::string(e.what())};
    remember(*app, name, failure.error);
    co_return std::unexpected(std::move(failure));
  }
}

unsigned status_of(api_app::error::CommandErrorKind kind, unsigned update_required) {
  using api_app::error::CommandErrorKind;
  switch (kind) {
    case CommandErrorKind::not_found:
      return 404;
    case CommandErrorKind::invalid:
      return 400;
    case CommandErrorKind::conflict:
      return 409;
    case CommandErrorKind::denied:
      return 403;
    case CommandErrorKind::engine:
    case CommandErrorKind::storage:
      return 500;
    case CommandErrorKind::update_required:
      // The caller picks this status: the development host passes 400, so its page sees a plain
      // refusal.
      return update_required;
  }
  return 500;
}

}  // namespace api_host::call
