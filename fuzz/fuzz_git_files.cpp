// A repository's managed files from fuzzed bytes (pairs of a path and its bytes, each ended by a
// NUL byte), read as a collection with its environments. A read may refuse, naming a file, but
// never crashes; what it reads writes back into files that read again, and writing twice over the
// first writing gives the same files (names stay put).

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "api_core/uuid.hpp"
#include "api_git/files.hpp"
#include "git_file_map.hpp"
#include "target.hpp"

namespace QUENLADE_FILE_ID {

namespace {

[[noreturn]] void broken(const char* what) {
  std::fprintf(stderr, "identity broken: %s\n", what);
  std::abort();
}

}  // namespace

QUENLADE_FUZZ_TARGET(fuzz_git_files)(const std::uint8_t* data, std::size_t size) {
  const auto files = fuzz_git::file_map(std::string_view(reinterpret_cast<const char*>(data), size));
  const auto id = api_core::uuid::Uuid::parse("00000000-0000-4000-8000-000000001000").value();
  auto read = api_git::files::read(files, id);
  if (!read) {
    if (read.error().path.empty()) broken("a refusal names its file");
    return 0;
  }
  auto written = api_git::files::write(*read, files);
  if (!written) return 0;  // a model value without a JSON form
  for (const auto& [path, bytes] : *written)
    if (!api_git::files::managed(path)) broken("only managed paths are written");
  auto again = api_git::files::read(*written, id);
  if (!again) broken("written files read back");
  auto rewritten = api_git::files::write(*again, *written);
  if (!rewritten || *rewritten != *written) broken("names and bytes stay put");
  return 0;
}

}  // namespace QUENLADE_FILE_ID
