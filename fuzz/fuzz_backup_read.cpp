// Backup files from outside, as the restore commands read them. The reader may refuse anything,
// but only with one of its own sentences and kind invalid, and never crash; an archive it takes
// has distinct environment ids and a format it reads.

#include "api_app/commands/backup.hpp"

#include <cstdint>
#include <cstdlib>
#include <set>
#include <string_view>
#include "target.hpp"

namespace QUENLADE_FILE_ID {

QUENLADE_FUZZ_TARGET(fuzz_backup_read)(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto archive = api_app::commands::backup::read(text);
  if (!archive) {
    if (archive.error().kind() != api_app::error::CommandErrorKind::invalid) std::abort();
    const std::string& m = archive.error().message();
    if (!m.starts_with("This file is not a Quenlade backup.") &&
        !m.starts_with("This backup was written by a newer Quenlade") &&
        !m.starts_with("This backup holds the environment ")) {
      std::abort();
    }
    return 0;
  }
  if (archive->quenlade_backup > api_app::commands::backup::kFormat) std::abort();
  std::set<api_core::uuid::Uuid> ids;
  for (const auto& environment : archive->environments) {
    if (!ids.insert(environment.id).second) std::abort();
  }
  return 0;
}

}  // namespace QUENLADE_FILE_ID
