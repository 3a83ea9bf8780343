// The backup file reader: format first, then the archive's members, then the environments' ids.

#include <set>

#include <fmt/format.h>

#include "api_app/commands/backup.hpp"
#include "api_app/json_environment.hpp"
#include "api_core/json/document.hpp"
#include "api_core/json/record.hpp"

namespace api_app::commands::backup {

namespace json = api_core::json;
using error::CommandError;
using error::CommandErrorKind;

namespace {

constexpr const char* kNotABackup =
    "This file is not a Quenlade backup. Choose the file Quenlade saved with Back up.";

// A backup's settings carry all six members, unlike a stored document.
struct WholeSettings {
  settings::Settings value;
};

#define REQUIRED(T, M) json::field<&T::M>(#M)

const json::Record<settings::Settings>& whole_settings_form() {
  static const json::Record<settings::Settings> form(
      "Settings",
      {REQUIRED(settings::Settings, appearance), REQUIRED(settings::Settings, density),
       REQUIRED(settings::Settings, layout), REQUIRED(settings::Settings, shortcuts),
       REQUIRED(settings::Settings, requests), REQUIRED(settings::Settings, history)},
      false);
  return form;
}

bool read_form(json::Reader& r, WholeSettings& out) { return whole_settings_form().read(r, out.value); }
void write_form(json::Writer& w, const WholeSettings& v) { whole_settings_form().write(w, v.value); }

// The archive as the file holds it; cookies stay a value until they are read as rows.
struct ArchiveFile {
  std::uint64_t quenlade_backup = 0;
  std::vector<nlohmann::json> collections;
  std::vector<api_core::model::environment::Environment> environments;
  std::optional<api_core::uuid::Uuid> active_environment;
  nlohmann::json cookies;
  WholeSettings settings;
};

const json::Record<ArchiveFile>& archive_form() {
  static const json::Record<ArchiveFile> form(
      "Archive",
      {REQUIRED(ArchiveFile, quenlade_backup), REQUIRED(ArchiveFile, collections),
       REQUIRED(ArchiveFile, environments), json::field<&ArchiveFile::active_environment>(
                                                "active_environment", json::defaulted),
       json::field<&ArchiveFile::cookies>("cookies", json::defaulted),
       REQUIRED(ArchiveFile, settings)},
      false);
  return form;
}

#undef REQUIRED

bool read_form(json::Reader& r, ArchiveFile& out) { return archive_form().read(r, out); }

CommandError not_a_backup() { return CommandError(CommandErrorKind::invalid, kNotABackup); }

CommandError newer(std::uint64_t format) {
  return CommandError(
      CommandErrorKind::invalid,
      fmt::format("This backup was written by a newer Quenlade (backup format {}); this version "
                  "reads up to format {}. Update Quenlade to restore it.",
                  format, kFormat));
}

// Why a file that did not map was refused: a newer format decides before any other member.
CommandError refusal_of(std::string_view bytes) {
  auto value = json::parse_value(bytes);
  if (!value || !value->is_object()) return not_a_backup();
  auto format = value->find("quenlade_backup");
  if (format == value->end()) return not_a_backup();
  if (format->is_number_unsigned() && format->get<std::uint64_t>() > kFormat) {
    return newer(format->get<std::uint64_t>());
  }
  return not_a_backup();
}

}  // namespace

std::expected<Archive, CommandError> read(std::string_view bytes) {
  // One pass over the text on the way that every saved backup takes; the value tree is built
  // only to say why a file was refused.
  auto file = json::from_text<ArchiveFile>(bytes);
  if (!file) return std::unexpected(refusal_of(bytes));
  if (file->quenlade_backup > kFormat) return std::unexpected(newer(file->quenlade_backup));
  auto rows = api_app::json::read_cookie_rows_from_value(file->cookies);
  if (!rows) return std::unexpected(not_a_backup());

  std::set<api_core::uuid::Uuid> seen;
  for (const auto& environment : file->environments) {
    if (!seen.insert(environment.id).second) {
      return std::unexpected(CommandError(
          CommandErrorKind::invalid,
          fmt::format("This backup holds the environment {} twice, so it was changed after "
                      "Quenlade saved it. Choose the file Quenlade saved with Back up.",
                      environment.name)));
    }
  }
  Archive out;
  out.quenlade_backup = file->quenlade_backup;
  out.collections = std::move(file->collections);
  out.environments = std::move(file->environments);
  out.active_environment = file->active_environment;
  out.cookies = std::move(*rows);
  out.settings = std::move(file->settings.value);
  return out;
}

CommandError encoding(const api_core::json::Error& e) {
  return CommandError(CommandErrorKind::engine,
                      fmt::format("The backup could not be written: {}.", e.message()));
}

}  // namespace api_app::commands::backup
