#include "commands.hpp"

#include "../ordered.hpp"
#include "api_app/commands/settings.hpp"
#include "api_app/policy.hpp"
#include "api_app/storage.hpp"
#include "api_app/commands/reporting.hpp"
#include "api_app/update/fetch.hpp"
#include "api_app/update/updates.hpp"

#include <cstdio>

#include "api_core/text.hpp"

#include <fmt/format.h>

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

// This build's version, as the reports and the update checks name it.
constexpr std::string_view kRunningVersion = "0.1.0";

CommandError check_failed(std::string_view why) {
  return CommandError(CommandErrorKind::engine,
                      fmt::format("Couldn't check for updates. {} Try again later.", why));
}

}  // namespace

namespace bodies {

Body update_check(const App& app) {
  if (!app.updates || !app.updates->source()) co_return nullptr;
  const ::api_app::update::Source& source = *app.updates->source();
  auto channel_reading = channel_in_effect(app);
  auto channel = co_await std::move(channel_reading);
  if (!channel) co_return std::unexpected(std::move(channel.error()));
  auto addresses = source.manifest(*channel);
  if (!addresses) co_return std::unexpected(check_failed(addresses.error()));
  auto manifest_fetching =
      ::api_app::update::fetch(addresses->first, ::api_app::update::kDocumentLimit);
  auto manifest = co_await std::move(manifest_fetching);
  if (!manifest) co_return std::unexpected(check_failed(manifest.error()));
  auto signature_fetching =
      ::api_app::update::fetch(addresses->second, ::api_app::update::kDocumentLimit);
  auto signature = co_await std::move(signature_fetching);
  if (!signature) co_return std::unexpected(check_failed(signature.error()));

  std::expected<::api_app::update::Checked, std::string> checked =
      std::unexpected(std::string("the signature is not text"));
  if (api_core::text::is_valid_utf8(*signature)) {
    checked = ::api_app::update::read(source.key, *channel, *manifest, *signature);
  }
  if (!checked) {
    // The reason is for whoever reads the diagnostics; the user learns only that it was refused.
    std::fprintf(stderr, "quenlade: refused the %s update manifest: %s\n",
                 std::string(::api_app::update::channel_name(*channel)).c_str(),
                 checked.error().c_str());
    co_return std::unexpected(check_failed("The update information isn't signed by Quenlade."));
  }
  auto id_reading = reporting::installation(app);
  auto id = co_await std::move(id_reading);
  if (!id) co_return std::unexpected(std::move(id.error()));
  const auto bucket = ::api_app::update::bucket(*id, checked->version);
  const auto running = ::api_app::update::Version::parse(kRunningVersion);
  if (!running) {
    co_return std::unexpected(CommandError(
        CommandErrorKind::engine,
        fmt::format("This build's version can't be read: {} is not a semantic version.", kRunningVersion)));
  }
  auto offer = ::api_app::update::offer(*checked, *running, bucket, ::api_app::update::kPlatformKey);
  // A check that offers nothing withdraws an earlier offer.
  app.updates->offer(offer);
  if (!offer) co_return nullptr;
  Ordered out = Ordered::object();
  out["version"] = offer->version.text();
  out["notes"] = offer->notes;
  out["published"] = offer->pub_date.format_rfc3339().value_or("");
  co_return ordered_answer(out);
}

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
