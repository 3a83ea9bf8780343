/*
 * Unpacks an update archive into a fresh folder beside the installation, then exchanges the two by
 * renaming. extract_beside must run first; the folder it returns is what swap_in takes. Each
 * entry's name, type and link target is checked before the entry is written, and a failure at
 * either stage removes the staged folder. Both temporary names come from unique_beside, which
 * keeps them in the installation's parent folder.
 */
#include "api_desktop/update_archive.hpp"

#include <cstdlib>
#include <memory>
#include <optional>
#include <random>
#include <string_view>
#include <vector>

#include <archive.h>
#include <archive_entry.h>
#include <fmt/core.h>

namespace api_desktop::updater {
namespace {

namespace fs = std::filesystem;

struct ReadFree {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteFree {
  void operator()(archive* a) const { archive_write_free(a); }
};

// The components of a relative name, or none when it is absolute or climbs with "..".
std::optional<std::vector<std::string_view>> safe_components(std::string_view name) {
  if (name.empty() || name.front() == '/') return std::nullopt;
  // The parts are views into the caller's text, which must outlive them.
  std::vector<std::string_view> parts;
  while (!name.empty()) {
    const std::size_t slash = name.find('/');
    const std::string_view part = name.substr(0, slash);
    if (part == "..") return std::nullopt;
    // Empty and "." parts vanish, so "./a//b" gives a, b, and "./" gives an empty list rather than
    // none.
    if (!part.empty() && part != ".") parts.push_back(part);
    if (slash == std::string_view::npos) break;
    name.remove_prefix(slash + 1);
  }
  return parts;
}

// Whether a link at `name` pointing to `target` stays inside the archive's folder.
bool link_stays_inside(std::string_view name, std::string_view target) {
  if (target.empty() || target.front() == '/') return false;
  auto parts = safe_components(name);
  if (!parts || parts->empty()) return false;
  // A link's target is resolved from the folder holding the link, so the last component is
  // dropped. For a link at app/lib/x the walk starts at app, lib: "../../y" empties the list and
  // passes, while "../../../y" climbs once too often and fails.
  std::vector<std::string_view> at(parts->begin(), parts->end() - 1);
  while (!target.empty()) {
    const std::size_t slash = target.find('/');
    const std::string_view part = target.substr(0, slash);
    if (part == "..") {
      if (at.empty()) return false;
      at.pop_back();
    } else if (!part.empty() && part != ".") {
      at.push_back(part);
    }
    if (slash == std::string_view::npos) break;
    target.remove_prefix(slash + 1);
  }
  return true;
}

// Staying in the same parent lets swap_in rename instead of copy. An installation named app gives
// a name like .app.new-0012ab3c.
fs::path unique_beside(const fs::path& installation, std::string_view tag) {
  std::random_device random;
  return installation.parent_path() /
         fmt::format(".{}.{}-{:08x}", installation.filename().string(), tag, random());
}

std::string archive_reason(archive* a) {
  const char* text = archive_error_string(a);
  return text != nullptr ? text : "unreadable archive";
}

// Stops at the first error and leaves what it has written so far; extract_beside clears that away.
std::expected<void, std::string> unpack(const fs::path& archive_path, const fs::path& into) {
  std::unique_ptr<archive, ReadFree> in(archive_read_new());
  archive_read_support_filter_gzip(in.get());
  archive_read_support_format_tar(in.get());
  if (archive_read_open_filename(in.get(), archive_path.c_str(), 65536) != ARCHIVE_OK) {
    return std::unexpected(archive_reason(in.get()));
  }
  std::unique_ptr<archive, WriteFree> out(archive_write_disk_new());
  // Names were checked above and are rewritten under `into`, which is absolute; the writer still
  // refuses to follow a link that an earlier entry put on the way.
  archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME |
                                                ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                ARCHIVE_EXTRACT_SECURE_NODOTDOT);
  for (;;) {
    archive_entry* entry = nullptr;
    const int r = archive_read_next_header(in.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    // libarchive's warnings count as failures too, so a partly understood archive is not
    // installed.
    if (r != ARCHIVE_OK) return std::unexpected(archive_reason(in.get()));
    const char* raw_name = archive_entry_pathname(entry);
    const std::string name = raw_name != nullptr ? raw_name : "";
    auto parts = safe_components(name);
    if (!parts) return std::unexpected(fmt::format("the archive names {} outside itself", name));
    // A hard link names a second path that safe_components has not looked at, so these entries are
    // refused outright.
    if (archive_entry_hardlink(entry) != nullptr) {
      return std::unexpected(fmt::format("the archive holds a hard link at {}", name));
    }
    const auto type = archive_entry_filetype(entry);
    if (type == AE_IFLNK) {
      const char* target = archive_entry_symlink(entry);
      if (target == nullptr || !link_stays_inside(name, target)) {
        return std::unexpected(fmt::format("the link {} leaves the archive", name));
      }
    } else if (type != AE_IFREG && type != AE_IFDIR) {
      return std::unexpected(fmt::format("the archive holds a special file at {}", name));
    }
    if (parts->empty()) continue;  // "./" itself
    fs::path target = into;
    for (std::string_view part : *parts) target /= part;
    // Only the entry's own path is rewritten. A link's target stays relative, so it still resolves
    // after the staged folder is renamed.
    archive_entry_set_pathname(entry, target.c_str());
    if (archive_write_header(out.get(), entry) != ARCHIVE_OK) {
      return std::unexpected(archive_reason(out.get()));
    }
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    for (;;) {
      const int d = archive_read_data_block(in.get(), &block, &size, &offset);
      if (d == ARCHIVE_EOF) break;
      if (d != ARCHIVE_OK) return std::unexpected(archive_reason(in.get()));
      // Each block carries its offset, so gaps in a sparse file end up in the right place.
      if (archive_write_data_block(out.get(), block, size, offset) != ARCHIVE_OK) {
        return std::unexpected(archive_reason(out.get()));
      }
    }
    if (archive_write_finish_entry(out.get()) != ARCHIVE_OK) {
      return std::unexpected(archive_reason(out.get()));
    }
  }
  // Closing applies the folder permissions and times that libarchive held back until their
  // contents were written, so it can still fail.
  if (archive_write_close(out.get()) != ARCHIVE_OK) {
    return std::unexpected(archive_reason(out.get()));
  }
  return {};
}

}  // namespace

std::expected<fs::path, std::string> extract_beside(const fs::path& archive_path,
                                                    const fs::path& installation) {
  const fs::path staged = unique_beside(installation, "new");
  std::error_code ec;
  // create_directory returns false without an error when the folder already exists; unpacking into
  // it would mix in old files.
  if (!fs::create_directory(staged, ec) || ec) {
    return std::unexpected(ec ? ec.message() : std::string("the staging folder exists"));
  }
  fs::permissions(staged, fs::perms::owner_all, ec);
  auto unpacked = unpack(archive_path, staged);
  if (!unpacked) {
    fs::remove_all(staged, ec);
    return std::unexpected(std::move(unpacked.error()));
  }
  return staged;
}

// Moves the current installation aside, renames the staged one into its place, and deletes the old
// one last, so it can be put back if the second rename fails.
std::expected<void, std::string> swap_in(const fs::path& staged, const fs::path& installation) {
  std::error_code ec;
  const fs::path old = unique_beside(installation, "old");
  // symlink_status looks at the name itself, so even a dangling link there is moved aside.
  const bool had_old = fs::exists(fs::symlink_status(installation, ec));
  if (had_old) {
    fs::rename(installation, old, ec);
    if (ec) {
      // The text is taken first because the cleanup reuses ec and would overwrite the error.
      const std::string reason = ec.message();
      fs::remove_all(staged, ec);
      return std::unexpected(reason);
    }
  }
  fs::rename(staged, installation, ec);
  if (ec) {
    const std::string reason = ec.message();
    if (had_old) fs::rename(old, installation, ec);
    fs::remove_all(staged, ec);
    return std::unexpected(reason);
  }
  // The new version is already in place, so a failure to delete the old folder is not reported.
  if (had_old) fs::remove_all(old, ec);
  return {};
}

}  // namespace api_desktop::updater
