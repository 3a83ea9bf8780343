/*
 * Writes the workspace out as a JSON backup, lists the automatic backups the store keeps, and
 * restores from sent text or from one of those kept files. Both restore routes end in
 * restore_text, which parses the archive, applies it and answers with the secrets left empty. Each
 * step returns its own error at once, so a text that is too large or does not parse never reaches
 * the restore itself.
 */
#include "commands.hpp"

#include <chrono>

#include <fmt/format.h>

#include "../ordered.hpp"
#include "api_app/commands/backup.hpp"
#include "api_app/commands/export.hpp"
#include "api_core/json/document.hpp"
#include "api_core/limits.hpp"
#include "api_runtime/runtime.hpp"

namespace api_app::commands {

using error::CommandError;
using error::CommandErrorKind;

namespace {

// Used by both restore routes. The size in the words has to agree with backup::kMostBytes, the
// limit they test against.
constexpr const char* kTooLarge =
    "This file is over 100 MB, too large for a Quenlade backup. Check that it is the backup "
    "Quenlade saved.";
// Given both for a name with a separator in it and for one the store does not list, so the two
// cases read the same.
constexpr const char* kNoLongerKept = "That backup is no longer kept.";

std::string backup_file_name() {
  // The system clock counts in UTC, so this is the UTC day: half an hour past midnight in a zone
  // one hour ahead still gives the day before. Month and day are padded to two digits, which makes
  // the names sort by date.
  const auto today = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
  const std::chrono::year_month_day date{today};
  return fmt::format("quenlade-backup-{:04}-{:02}-{:02}.json", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
}

CommandOutcome empty_secrets_answer(const std::vector<backup::EmptySecret>& missing) {
  Ordered out = Ordered::array();
  for (const auto& secret : missing) {
    Ordered item = Ordered::object();
    item["owner"] = secret.owner;
    item["name"] = secret.name;
    out.push_back(std::move(item));
  }
  return ordered_answer(out);
}

// Takes text by value, so the coroutine owns it across the await; app is only a reference and has
// to outlive the coroutine. The archive is parsed in full first, so a text that does not parse
// changes nothing.
bodies::Body restore_text(const App& app, std::string text, bool replace) {
  auto archive = backup::read(text);
  text = {};
  if (!archive) co_return std::unexpected(std::move(archive.error()));
  auto restoring = backup::restore(app, std::move(*archive), replace);
  auto missing = co_await std::move(restoring);
  if (!missing) co_return std::unexpected(std::move(missing.error()));
  co_return empty_secrets_answer(*missing);
}

}  // namespace

namespace bodies {

Body backup_create(const App& app, backup::CreateArgs args) {
  // The store holds the workspace for the whole read: a switch cannot mix two workspaces.
  auto building = app.store.backup_document(args.include_cookies);
  auto document = co_await std::move(building);
  if (!document) co_return std::unexpected(CommandError::from_store(document.error()));
  auto text = api_core::json::to_pretty(*document);
  if (!text) co_return std::unexpected(backup::encoding(text.error()));
  // Answers in the shape of an export, a file name with its content.
  export_::ExportResult result;
  result.file_name = backup_file_name();
  result.content = std::move(*text);
  co_return encode_export_result(result);
}

Body backup_restore(const App& app, backup::RestoreArgs args) {
  // Counts bytes, not characters, and a text of exactly the limit passes.
  if (args.content.size() > backup::kMostBytes) {
    co_return std::unexpected(CommandError(CommandErrorKind::invalid, kTooLarge));
  }
  auto restoring = restore_text(app, std::move(args.content), args.replace);
  co_return co_await std::move(restoring);
}

Body backups_list(const App& app) {
  auto listing = app.store.automatic_backups();
  auto kept = co_await std::move(listing);
  if (!kept) co_return std::unexpected(CommandError::from_store(kept.error()));
  Ordered out = Ordered::array();
  for (const auto& entry : *kept) {
    Ordered item = Ordered::object();
    item["name"] = entry.name;
    item["size"] = entry.size;
    out.push_back(std::move(item));
  }
  co_return ordered_answer(out);
}

Body backups_restore(const App& app, backup::RestoreFileArgs args) {
  // A name is never a path: nothing outside the folder is looked at, not even whether it exists.
  if (args.name.find_first_of(std::string_view("\0/\\", 3)) != std::string::npos) {
    // The length 3 in the test keeps the NUL in the set. Without it the literal would end at its
    // first byte and the set would be empty.
    co_return std::unexpected(CommandError(CommandErrorKind::not_found, kNoLongerKept));
  }
  auto listing = app.store.automatic_backups();
  auto kept = co_await std::move(listing);
  if (!kept) co_return std::unexpected(CommandError::from_store(kept.error()));
  bool listed = false;
  for (const auto& entry : *kept) listed = listed || entry.name == args.name;
  if (!listed) co_return std::unexpected(CommandError(CommandErrorKind::not_found, kNoLongerKept));
  // Comes after the listing check, so the advice about a database copy is given only for a file
  // the store does list.
  if (!args.name.ends_with(".json")) {
    co_return std::unexpected(CommandError(
        CommandErrorKind::invalid,
        "That backup is a copy of the database from before an upgrade. Quit Quenlade and put it "
        "back as quenlade.db to go back to it."));
  }
  // Joining an absolute name would replace the folder in front of it, so the name has to pass the
  // checks above first.
  const std::filesystem::path path = app.store.path().parent_path() / "backups" / args.name;
  // Captures its own copy of the path, so the job does not depend on this coroutine's variables.
  // The cap applies to the read itself, whatever size was listed.
  auto job = [path] { return api_core::limits::read_capped_to_string(path, backup::kMostBytes); };
  auto reading = api_runtime::spawn_blocking(std::move(job));
  auto text = co_await std::move(reading);
  if (!text) {
    const auto& failure = text.error();
    if (std::holds_alternative<api_core::limits::Exceeded>(failure)) {
      co_return std::unexpected(CommandError(CommandErrorKind::invalid, kTooLarge));
    }
    if (std::holds_alternative<api_core::limits::NotUtf8>(failure)) {
      co_return std::unexpected(CommandError(
          CommandErrorKind::invalid,
          "This file is not a Quenlade backup. Choose the file Quenlade saved with Back up."));
    }
    // std::get throws if the variant holds something else, so a new kind of failure needs its own
    // test above this line.
    const auto& io = std::get<api_core::limits::Io>(failure);
    co_return std::unexpected(
        CommandError(CommandErrorKind::storage,
                     fmt::format("The backup could not be read: {}.", io.error.message())));
  }
  auto restoring = restore_text(app, std::move(*text), args.replace);
  co_return co_await std::move(restoring);
}

}  // namespace bodies

}  // namespace api_app::commands
