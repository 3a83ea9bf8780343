/*
 * Answers the commands that report on the passphrase-protected secret file, unlock it, change its
 * passphrase and forget it. The app's file pointer is null when secrets live in the system
 * keychain; the status then names the keychain, and the other commands refuse. Unlock, change and
 * forget check their arguments, pass one operation to the blocking pool and read a result of two
 * layers: the outer one holds the text of an exception, the inner one the error the file returned.
 * Both become command errors worded for the user. The first successful opening also sweeps
 * leftover environment values.
 */
#include <fmt/core.h>

#include <exception>

#include "api_app/commands/environments.hpp"
#include "api_app/error.hpp"
#include "api_app/secret_file.hpp"
#include "api_app/sync/engine.hpp"
#include "api_runtime/runtime.hpp"
#include "commands.hpp"

namespace api_app::commands::bodies {
namespace {

using error::CommandError;
using error::CommandErrorKind;
using secrets::SecretFile;

// The error here is one that the secret file returned itself; the commands sort it by type with
// get_if to choose a message.
template <class T>
using FileResult = std::expected<T, api_core::error::Error>;

// The operation's result, or the text of the failure that ended it abnormally.
template <class T>
using Ran = std::expected<FileResult<T>, std::string>;

CommandError keychain_in_use() {
  return CommandError(CommandErrorKind::invalid,
                      "Secrets are in the system keychain, which needs no passphrase.");
}
CommandError no_passphrase_given() {
  return CommandError(CommandErrorKind::invalid, "Enter a passphrase.");
}
CommandError stopped(const std::string& why) {
  return CommandError(CommandErrorKind::engine,
                      fmt::format("The secret file stopped being read: {}.", why));
}
CommandError wrong_passphrase_given() {
  return CommandError(CommandErrorKind::invalid,
                      "That passphrase doesn't open the secret file. Check it and try again.");
}

// Runs the secret file's operation on the blocking pool, where it may wait for the file lock
// and derive a key.
template <class T, class Operation>
api_runtime::Future<Ran<T>> run_on_file(std::shared_ptr<SecretFile> file, Operation operation) {
  // The job shares ownership of the file and owns the operation with its captured passphrases, so
  // it needs nothing from the frame of the command that started it.
  auto job = [file = std::move(file), operation = std::move(operation)]() -> Ran<T> {
    // Exceptions become text here, so a command meets them as the outer error of Ran and not as a
    // throw out of its co_await.
    try {
      return operation(*file);
    } catch (const std::exception& e) {
      return std::unexpected(std::string(e.what()));
    } catch (...) {
      return std::unexpected(std::string("unknown failure"));
    }
  };
  auto running = api_runtime::spawn_blocking(std::move(job));
  Ran<T> ran = co_await std::move(running);
  co_return ran;
}

std::string_view state_name(SecretFile::State state) {
  switch (state) {
    case SecretFile::State::absent: return "unset";
    case SecretFile::State::locked: return "locked";
    case SecretFile::State::unlocked: return "unlocked";
  }
  // An enum can hold a value outside its enumerators, so the function needs a return after the
  // switch.
  return "unset";
}

}  // namespace

nlohmann::json secrets_status(const App& app) {
  if (!app.secret_file) return nlohmann::json{{"store", "keychain"}};
  return nlohmann::json{{"store", "file"},
                        {"state", state_name(app.secret_file->state())},
                        {"path", app.secret_file->path().string()}};
}

Body secrets_unlock(const App& app, secret_file::UnlockArgs args) {
  std::shared_ptr<SecretFile> file = app.secret_file;
  if (!file) co_return std::unexpected(keychain_in_use());
  if (args.passphrase.empty()) co_return std::unexpected(no_passphrase_given());
  // Read before the operation runs. Afterwards the file is unlocked either way, and the state
  // could no longer tell a first opening, which needs the follow-up work below, from a repeated
  // one.
  const bool was_unlocked = file->state() == SecretFile::State::unlocked;
  auto running = run_on_file<void>(
      file, [passphrase = std::move(args.passphrase)](SecretFile& f) { return f.unlock(passphrase); });
  Ran<void> ran = co_await std::move(running);
  if (!ran) co_return std::unexpected(stopped(ran.error()));
  if (*ran) {
    if (!was_unlocked) {
      auto sweeping = environments::sweep_leftover_values(app);
      co_await std::move(sweeping);
    }
    // A sync run that met the locked file waits out its back-off still saying so; one that starts
    // now can read the account's token and says what holds instead.
    if (!was_unlocked && app.sync_engine) {
      auto following = ::api_app::sync::follow_afresh(app);
      co_await std::move(following);
    }
    co_return nlohmann::json();
  }
  const auto& e = ran->error();
  const std::string path = file->path().string();
  // Read is reported as a damaged or newer file and Crypto as a wrong passphrase; what is left is
  // put down to access to the data folder.
  if (e.get_if<api_core::error::Read>()) {
    co_return std::unexpected(CommandError(
        CommandErrorKind::storage,
        fmt::format("The secret file {} is damaged or from a newer version of Quenlade. To start "
                    "over, move it aside and restart Quenlade; the secrets in it are lost.",
                    path)));
  }
  if (e.get_if<api_core::error::Crypto>()) co_return std::unexpected(wrong_passphrase_given());
  co_return std::unexpected(CommandError(
      CommandErrorKind::storage,
      fmt::format("Couldn't read the secret file {}. Check that Quenlade can read and write its "
                  "data folder, then try again.",
                  path)));
}

// Only the new passphrase must be non-empty here; the current one is handed on as given, and
// change_passphrase decides about it. A change that succeeds on a file that was not unlocked is
// followed by the same sweep as a first unlock.
Body secrets_change(const App& app, secret_file::ChangeArgs args) {
  std::shared_ptr<SecretFile> file = app.secret_file;
  if (!file) co_return std::unexpected(keychain_in_use());
  if (args.next.empty()) co_return std::unexpected(no_passphrase_given());
  const bool was_unlocked = file->state() == SecretFile::State::unlocked;
  auto running = run_on_file<void>(
      file, [current = std::move(args.current), next = std::move(args.next)](SecretFile& f) {
        return f.change_passphrase(current, next);
      });
  Ran<void> ran = co_await std::move(running);
  if (!ran) co_return std::unexpected(stopped(ran.error()));
  if (*ran) {
    if (!was_unlocked) {
      auto sweeping = environments::sweep_leftover_values(app);
      co_await std::move(sweeping);
    }
    co_return nlohmann::json();
  }
  const auto& e = ran->error();
  // A Storage error brings its own sentence in its detail, which is passed on unchanged.
  if (const auto* storage = e.get_if<api_core::error::Storage>())
    co_return std::unexpected(CommandError(CommandErrorKind::storage, storage->detail));
  if (e.get_if<api_core::error::Crypto>()) co_return std::unexpected(wrong_passphrase_given());
  co_return std::unexpected(CommandError(
      CommandErrorKind::storage,
      fmt::format("Couldn't change the passphrase of {}. Check that Quenlade can read and write "
                  "its data folder, then try again.",
                  file->path().string())));
}

// On success the answer is the path that SecretFile::forget returned, as a JSON string, where
// unlock and change answer null.
Body secrets_forget(const App& app, secret_file::UnlockArgs args) {
  std::shared_ptr<SecretFile> file = app.secret_file;
  if (!file) co_return std::unexpected(keychain_in_use());
  if (args.passphrase.empty()) co_return std::unexpected(no_passphrase_given());
  auto running = run_on_file<std::filesystem::path>(
      file, [passphrase = std::move(args.passphrase)](SecretFile& f) { return f.forget(passphrase); });
  Ran<std::filesystem::path> ran = co_await std::move(running);
  if (!ran) co_return std::unexpected(stopped(ran.error()));
  if (*ran) co_return nlohmann::json(ran->value().string());
  const auto& e = ran->error();
  if (const auto* storage = e.get_if<api_core::error::Storage>())
    co_return std::unexpected(CommandError(CommandErrorKind::storage, storage->detail));
  const std::string path = file->path().string();
  // Crypto does not mean a wrong passphrase here as it does in secrets_unlock, so it shares the
  // message for Read.
  if (e.get_if<api_core::error::Read>() || e.get_if<api_core::error::Crypto>()) {
    co_return std::unexpected(CommandError(
        CommandErrorKind::storage,
        fmt::format("Couldn't start a new secret file beside {}. Check that Quenlade can read and "
                    "write its data folder, then try again.",
                    path)));
  }
  co_return std::unexpected(CommandError(
      CommandErrorKind::storage, fmt::format("Couldn't start a new secret file beside {}.", path)));
}

}  // namespace api_app::commands::bodies
