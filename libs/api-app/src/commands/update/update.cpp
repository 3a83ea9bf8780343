/*
 * Carries out the update commands: reading and changing the update settings, looking for a newer
 * version, and installing it. A check fetches the manifest and its signature, has them verified,
 * and leaves the resulting offer in app.updates; an install later takes that kept offer, so it
 * needs an earlier check that found one. Before the installer runs, the user's data is archived
 * beside the database. Where the managed policy sets a value, it wins over the stored setting and
 * the matching change is denied. The commands keep a reference to the app while suspended, so it
 * must outlive them.
 */
#include "commands.hpp"

#include "../ordered.hpp"
#include "api_app/commands/settings.hpp"
#include "api_app/policy.hpp"
#include "api_app/storage.hpp"
#include "api_app/commands/reporting.hpp"
#include "api_app/store/backup.hpp"
#include "api_app/update/event.hpp"
#include "api_core/json/document.hpp"
#include "api_runtime/broadcast.hpp"
#include "api_runtime/runtime.hpp"
#include "api_sql/pool.hpp"
#include "api_app/update/fetch.hpp"
#include "api_app/update/updates.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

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

// The common answer of update_get, update_set and update_checks_set. It reads the settings afresh,
// so after a change it reports what is now in effect rather than echoing the argument.
bodies::Body update_settings_answer(const App& app) {
  auto reading = channel_in_effect(app);
  auto channel = co_await std::move(reading);
  if (!channel) co_return std::unexpected(std::move(channel.error()));
  // Managed means that the policy gives a value, whether true or false. It also implies that
  // app.policy is set, which the dereference below relies on.
  const bool managed = app.policy && app.policy->automatic_update_checks.has_value();
  bool automatic = true;
  if (managed) {
    automatic = *app.policy->automatic_update_checks;
  } else {
    // Read as an optional so that "never chosen" differs from "off": with no value, automatic
    // checks count as on.
    auto checks_reading = settings::read_setting<std::optional<bool>>(app, "automatic_update_checks");
    auto checks = co_await std::move(checks_reading);
    if (!checks) co_return std::unexpected(std::move(checks.error()));
    automatic = checks->value_or(true);
  }
  Ordered out = Ordered::object();
  out["channel"] = ::api_app::update::channel_name(*channel);
  // False under the same condition that makes update_check answer null at once.
  out["configured"] = app.updates && app.updates->source().has_value();
  out["automatic_checks"] = automatic;
  out["checks_managed"] = managed;
  co_return ordered_answer(out);
}

// This build's version, as the reports and the update checks name it.
constexpr std::string_view kRunningVersion = "0.1.0";

// `why` lands between two sentences, so it should be a full sentence with its own full stop, like
// the messages from fetch.
CommandError check_failed(std::string_view why) {
  return CommandError(CommandErrorKind::engine,
                      fmt::format("Couldn't check for updates. {} Try again later.", why));
}

std::string errno_text(int e) { return std::error_code(e, std::generic_category()).message(); }

// Here the template supplies the full stop after `why`, unlike in check_failed.
CommandError backup_failed(const std::filesystem::path& where, std::string_view why) {
  return CommandError(CommandErrorKind::storage,
                      fmt::format("Quenlade couldn't back up its data before updating its database "
                                  "({}): {}. Your data is unchanged.",
                                  where.string(), why));
}

// Writes `text` to a new file only its owner may read (the archive holds the user's documents);
// the errno of the failure, 0 when written.
int write_private(const std::filesystem::path& path, const std::string& text) {
  // O_EXCL makes a name that already exists fail with EEXIST, so an older backup is never
  // overwritten and the caller can try another name. The mode is given at creation, so there is no
  // moment when others could open the file.
  const int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0) return errno;
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    // A signal interrupted the call before any byte was written, so the same range is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that returns 0 sets no errno, so EIO stands in; otherwise the function might
      // report success or loop forever. The code is saved first because close may change errno.
      const int e = n < 0 ? errno : EIO;
      ::close(fd);
      return e;
    }
    // write may take fewer bytes than asked, so the loop goes on from where it stopped.
    written += static_cast<std::size_t>(n);
  }
  // Waits for the data to reach the disk, so that the installation doesn't start while the archive
  // exists only in the system's cache.
  if (::fsync(fd) != 0) {
    const int e = errno;
    ::close(fd);
    return e;
  }
  return ::close(fd) == 0 ? 0 : errno;
}

// An archive of the user's data before an update, in the automatic backups; none when the
// database has never been migrated (there is nothing of the user's yet).
api_runtime::Future<std::expected<void, CommandError>> backup_before_update(const App& app) {
  using Out = std::expected<void, CommandError>;
  auto asking = app.store.pool().run([](api_sql::Connection& c) -> std::expected<bool, api_sql::Error> {
    bool table = false;
    // The table is looked up by name first, because counting the rows of a missing table would be
    // an error rather than zero.
    auto r = c.query("SELECT name FROM sqlite_master WHERE type = 'table' AND name = '_migrations'", {},
                     [&](const api_sql::Row&) -> std::expected<void, api_sql::Error> {
                       table = true;
                       return {};
                     });
    if (!r) return std::unexpected(r.error());
    if (!table) return false;
    std::int64_t count = 0;
    r = c.query("SELECT count(*) FROM _migrations", {},
                [&](const api_sql::Row& row) -> std::expected<void, api_sql::Error> {
                  auto n = row.int64(0);
                  if (!n) return std::unexpected(n.error());
                  count = *n;
                  return {};
                });
    if (!r) return std::unexpected(r.error());
    // A table without rows counts as never migrated too, so no archive is made.
    return count >= 1;
  });
  auto asked = co_await std::move(asking);
  if (!asked) co_return Out(std::unexpect, CommandErrorKind::storage, asked.error().message());
  // Success without a file: the installation goes ahead with nothing to back up.
  if (!*asked) co_return Out{};

  // The store holds the workspace while it reads, so the archive is of one workspace.
  auto building = app.store.backup_document(true);
  auto document = co_await std::move(building);
  if (!document) co_return Out(std::unexpect, CommandError::from_store(document.error()));
  auto text = api_core::json::to_pretty(*document);
  if (!text) {
    co_return Out(std::unexpect, CommandErrorKind::storage,
                  fmt::format("A stored document could not be read or written: {}.",
                              text.error().message()));
  }
  const std::filesystem::path folder = app.store.path().parent_path() / "backups";
  // The job owns its folder and text and refers to nothing in this coroutine or the app, since it
  // runs elsewhere. It returns the error to show, or nothing on success.
  auto job = [folder, text = std::move(*text)]() -> std::optional<CommandError> {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return backup_failed(folder, ec.message());
    // Another backup may take the chosen name first: the next free one is taken then.
    for (int attempt = 0;; ++attempt) {
      const auto path = api_app::store::backup::next_backup_path(folder, "pre-update", "json");
      const int failed = write_private(path, text);
      if (failed == 0) break;
      // Only a taken name is worth another try. Attempts run from 0 to 100, so after 101 taken
      // names the last EEXIST is reported instead of looping on.
      if (failed != EEXIST || attempt == 100) return backup_failed(path, errno_text(failed));
    }
    // Older backups are pruned only once the new one is completely written, so a failed write
    // never costs an existing archive. A failure to prune stops the update as well.
    if (auto failed = api_app::store::backup::prune_automatic_backups(folder)) {
      return backup_failed(folder, *failed);
    }
    return std::nullopt;
  };
  auto writing = api_runtime::spawn_blocking(std::move(job));
  auto failed = co_await std::move(writing);
  if (failed) co_return Out(std::unexpect, std::move(*failed));
  co_return Out{};
}

CommandError no_longer_offered(std::string_view version) {
  return CommandError(
      CommandErrorKind::not_found,
      fmt::format("Quenlade {} is no longer offered. Check for updates again.", version));
}

// The kept offer when it is exactly the version asked for.
std::optional<::api_app::update::Offer> offer_of(const App& app, std::string_view version) {
  auto offer = app.updates ? app.updates->offered() : std::nullopt;
  // With 1.3.0 kept, a request for 1.2.0 finds nothing, so the user never gets a version other
  // than the one they agreed to.
  if (!offer || offer->version.text() != version) return std::nullopt;
  return offer;
}

}  // namespace

namespace bodies {

// The order is offer, backup, permit, offer again, install. An error at any step before the last
// returns without calling the installer. The answer on success is null.
Body update_install(const App& app, update::InstallArgs args) {
  // The offer is checked first: a call for a version no longer offered leaves the automatic
  // backups as they are, instead of writing one and pruning an older one for nothing.
  if (!offer_of(app, args.version)) co_return std::unexpected(no_longer_offered(args.version));
  // Before the permit: two installations at once each back up before one of them is refused.
  auto backing_up = backup_before_update(app);
  auto backed_up = co_await std::move(backing_up);
  if (!backed_up) co_return std::unexpected(std::move(backed_up.error()));
  // Doesn't wait: a second caller gets a conflict at once. The permit is a local of the coroutine,
  // so it stays held while the installer is awaited. app.updates is set here, since offer_of finds
  // nothing without it.
  auto permit = app.updates->permit().try_acquire();
  if (!permit) {
    co_return std::unexpected(CommandError(CommandErrorKind::conflict, "The update is already installing."));
  }
  // A check may have withdrawn the offer while the backup was written.
  auto offer = offer_of(app, args.version);
  if (!offer) co_return std::unexpected(no_longer_offered(args.version));
  // The callback captures its own copy of the event channel, not the app. Without a channel,
  // progress is dropped and the installation still runs.
  auto events = app.update_events;
  ::api_app::update::Progress progress = [events](std::uint64_t downloaded,
                                                  std::optional<std::uint64_t> total) {
    if (events) events->send(::api_app::update::UpdateEvent{downloaded, total});
  };
  auto installing = app.updates->installer().install(std::move(*offer), std::move(progress));
  auto failure = co_await std::move(installing);
  if (failure) {
    co_return std::unexpected(CommandError(
        CommandErrorKind::engine, fmt::format("Couldn't install the update. {} Try again later.", *failure)));
  }
  co_return nullptr;
}

// An error return leaves the kept offer as it was; the offer is replaced only after a check has
// run to its end, so a lost connection doesn't withdraw an update found earlier.
Body update_check(const App& app) {
  if (!app.updates || !app.updates->source()) co_return nullptr;
  // A reference into app.updates that is used again after the fetches, so the source must stay in
  // place while the check is suspended.
  const ::api_app::update::Source& source = *app.updates->source();
  auto channel_reading = channel_in_effect(app);
  auto channel = co_await std::move(channel_reading);
  if (!channel) co_return std::unexpected(std::move(channel.error()));
  auto addresses = source.manifest(*channel);
  if (!addresses) co_return std::unexpected(check_failed(addresses.error()));
  // The manifest and the signature are fetched one after the other under the same size limit, and
  // neither is interpreted until both have arrived.
  auto manifest_fetching =
      ::api_app::update::fetch(addresses->first, ::api_app::update::kDocumentLimit);
  auto manifest = co_await std::move(manifest_fetching);
  if (!manifest) co_return std::unexpected(check_failed(manifest.error()));
  auto signature_fetching =
      ::api_app::update::fetch(addresses->second, ::api_app::update::kDocumentLimit);
  auto signature = co_await std::move(signature_fetching);
  if (!signature) co_return std::unexpected(check_failed(signature.error()));

  // Starts out as a refusal, so a signature that isn't valid UTF-8 skips read and takes the same
  // path as one that fails to verify.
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
  // The installation's identifier is needed only for the rollout, so it is read after the manifest
  // has been accepted.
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
  // Nothing comes back when the version isn't newer, the bucket is outside the rollout, or no
  // entry serves this platform. Running 0.1.0 against 0.2.0 with a rollout of 25, bucket 24 can
  // get the offer and bucket 25 gets null.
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
  // Denied before anything is written: channel_in_effect prefers the policy, so a stored choice
  // would have no effect while the policy stands.
  if (app.policy && app.policy->update_channel) {
    co_return std::unexpected(CommandError(
        CommandErrorKind::denied,
        "Couldn't change the update channel. Your organisation sets it on this computer."));
  }
  // Stores the same word that channel_name gives, which channel_in_effect reads back under the
  // same key.
  auto writing = storage::set_setting(app.storage, "update_channel",
                                      std::string(::api_app::update::channel_name(args.channel)));
  auto written = co_await std::move(writing);
  // A failed write returns here, so the old channel and its offer both stay.
  if (!written) co_return std::unexpected(CommandError::from_store(written.error()));
  // An offer found on the old channel is not installed on the new one.
  if (app.updates) app.updates->offer(std::nullopt);
  auto answering = update_settings_answer(app);
  co_return co_await std::move(answering);
}

Body update_checks_set(const App& app, update::ChecksArgs args) {
  // The test matches the one behind checks_managed, so a change is denied exactly when the
  // settings answer reports the checks as managed.
  if (app.policy && app.policy->automatic_update_checks) {
    co_return std::unexpected(CommandError(
        CommandErrorKind::denied,
        "Couldn't change the automatic update checks. Your organisation manages updates on this "
        "computer."));
  }
  // Unlike a change of channel, this leaves the kept offer alone: turning automatic checks off
  // doesn't withdraw an update already found.
  auto writing = settings::write_setting(app, "automatic_update_checks", args.automatic);
  auto written = co_await std::move(writing);
  if (!written) co_return std::unexpected(std::move(written.error()));
  auto answering = update_settings_answer(app);
  co_return co_await std::move(answering);
}

}  // namespace bodies

}  // namespace api_app::commands
