// The merge of a pull over three sides read from fuzzed file maps (base, mine and theirs separated
// by the byte 0x01; each a map as in fuzz_git_files), with the choices of the last byte applied to
// every conflicting document. It never crashes; a document left in conflict is not in the merged
// contents; choosing for every conflict leaves none; and the same inputs give the same result.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "api_core/uuid.hpp"
#include "api_git/files.hpp"
#include "git_file_map.hpp"
#include "api_git/merge.hpp"
#include "target.hpp"

namespace QUENLADE_FILE_ID {

namespace {

namespace files = api_git::files;
namespace merge = api_git::merge;

[[noreturn]] void broken(const char* what) {
  std::fprintf(stderr, "identity broken: %s\n", what);
  std::abort();
}

}  // namespace

QUENLADE_FUZZ_TARGET(fuzz_git_merge)(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const auto choice = static_cast<merge::Choice>(data[size - 1] % 3);
  std::string_view input(reinterpret_cast<const char*>(data), size - 1);
  const auto id = api_core::uuid::Uuid::parse("00000000-0000-4000-8000-000000001000").value();
  files::Contents sides[3];
  for (auto& side : sides) {
    const auto cut = input.find('\x01');
    auto read = files::read(fuzz_git::file_map(input.substr(0, cut)), id);
    if (read) side = std::move(*read);
    input.remove_prefix(cut == std::string_view::npos ? input.size() : cut + 1);
  }
  auto first = merge::merge(sides[0], sides[1], sides[2], {});
  if (!first) return 0;
  for (const auto& c : first->conflicts) {
    if (c.key.kind == api_core::model::document::DocumentKind::collection && first->contents.collection)
      broken("a conflicting collection is left out");
    for (const auto& e : first->contents.environments)
      if (c.key.kind == api_core::model::document::DocumentKind::environment && e.id == c.key.id)
        broken("a conflicting environment is left out");
  }
  auto again = merge::merge(sides[0], sides[1], sides[2], {});
  if (!again || again->contents != first->contents || again->conflicts.size() != first->conflicts.size())
    broken("the same inputs merge the same way");
  merge::Choices choices;
  for (const auto& c : first->conflicts) choices.emplace(c.key, choice);
  auto settled = merge::merge(sides[0], sides[1], sides[2], choices);
  if (settled && !settled->conflicts.empty()) broken("a choice for every conflict settles them");
  return 0;
}

}  // namespace QUENLADE_FILE_ID
