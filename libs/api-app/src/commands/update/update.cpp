#include "commands.hpp"

#include "../ordered.hpp"
#include "api_app/commands/settings.hpp"
#include "api_app/policy.hpp"
#include "api_app/storage.hpp"
#include "api_app/update/updates.hpp"

namespace api_app::commands {

using error::CommandError;
using error::CommandErrorKind;

namespace {

// The channel in effect: the policy's when it sets one, else the stored choice.
settings::Outcome<update::Channel> channel_in_effect(const App& app) {
  if (app.policy && app.policy->update_channel) {
    co_return *app.policy->update_channel == policy::UpdateChannel::beta ? update::Channel::beta
                                                                        : update::Channel::stable;
  }
  auto reading = settings::read_setting<update::Channel>(app, "update_channel");
  co_return co_await std::move(reading);
}

bodies::Body update_settings_answer(const App& app) {
  auto reading = channel_in_effect(app);
  auto channel = co_await std::move(reading);
  if (!channel) co_return std::unexpected(std::move(channel.error()));
  const bool managed = app.policy && app.policy->automatic_update_checks.has_value();
  bool automatic = true;
  if (managed) {
    automatic = *app.policy->automatic_update_checks;
  } else {
    auto checks_reading = settings::read_setting<std::optional<bool>>(app, "automatic_update_checks");
    auto checks = co_await std::move(checks_reading);
    if (!checks) co_return std::unexpected(std::move(checks.error()));
    automatic = checks->value_or(true);
  }
  Ordered out = Ordered::object();
  out["channel"] = ::api_app::update::channel_name(*channel);
  out["configured"] = app.updates && app.updates->source().has_value();
  out["automatic_checks"] = automatic;
  out["checks_managed"] = managed;
  co_return ordered_answer(out);
}

}  // namespace

namespace bodies {

Body update_get(const App& app) { return update_settings_answer(app); }

Body update_set(const App& app, update::ChannelArgs args) {
  if (app.policy && app.policy->update_channel) {
    co_return std::unexpected(CommandError(
        CommandErrorKind::denied,
        "Couldn't change the update channel. Your organisation sets it on this computer."));
  }
  auto writing = storage::set_setting(app.storage, "update_channel",
                                      std::string(::api_app::update::channel_name(args.channel)));
  auto written = co_await std::move(writing);
  if (!written) co_return std::unexpected(CommandError::from_store(written.error()));
  // An offer found on the old channel is not installed on the new one.
  if (app.updates) app.updates->offer(std::nullopt);
  auto answering = update_settings_answer(app);
  co_return co_await std::move(answering);
}

Body update_checks_set(const App& app, update::ChecksArgs args) {
  if (app.policy && app.policy->automatic_update_checks) {
    co_return std::unexpected(CommandError(
        CommandErrorKind::denied,
        "Couldn't change the automatic update checks. Your organisation manages updates on this "
        "computer."));
  }
  auto writing = settings::write_setting(app, "automatic_update_checks", args.automatic);
  auto written = co_await std::move(writing);
  if (!written) co_return std::unexpected(std::move(written.error()));
  auto answering = update_settings_answer(app);
  co_return co_await std::move(answering);
}

}  // namespace bodies

}  // namespace api_app::commands
