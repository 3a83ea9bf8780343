// Three documents from fuzzed bytes (base, mine and theirs, separated by NUL bytes; a piece that
// does not read as a collection or an environment is an absent side), merged every way the git
// integration and the sync client merge them. A merge may give conflicts or a fault, but never
// crash, and it keeps the identities that make merging safe: flattening then rebuilding gives the
// document back, equal sides give that side, a side that kept base gives the other side, and the
// same inputs give the same result.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "api_core/json/document.hpp"
#include "api_core/model/environment.hpp"
#include "api_core/model/tree.hpp"
#include "api_sync/flat.hpp"
#include "api_sync/log.hpp"
#include "api_sync/merge.hpp"
#include "target.hpp"

namespace QUENLADE_FILE_ID {

namespace {

namespace json = api_core::json;
namespace tree = api_core::model::tree;
namespace environment = api_core::model::environment;
namespace flat = api_sync::flat;
namespace merge = api_sync::merge;
using api_sync::log::Document;

[[noreturn]] void broken(const char* what) {
  std::fprintf(stderr, "identity broken: %s\n", what);
  std::abort();
}

std::optional<Document> read_document(std::string_view text) {
  auto value = json::parse_value(text);
  if (!value || !value->is_object()) return std::nullopt;
  if (value->contains("format")) {
    auto c = tree::Collection::from_document(std::move(*value));
    if (!c) return std::nullopt;
    return Document::of(std::move(*c));
  }
  auto e = json::from_value<environment::Environment>(*value);
  if (!e) return std::nullopt;
  return Document(std::move(*e));
}

// Ids that name two nodes of one kind make two nodes one entry; the identities hold only without.
bool unique_ids(const std::vector<tree::Folder>& folders,
                const std::vector<tree::RequestNode>& requests, std::set<std::string>& seen,
                std::size_t depth) {
  if (depth > tree::kMaxFolderDepth) return false;
  for (const auto& r : requests) {
    if (!seen.insert("r" + r.id.to_string()).second) return false;
    for (const auto& e : r.examples) {
      if (!seen.insert("e" + e.id.to_string()).second) return false;
    }
  }
  for (const auto& f : folders) {
    if (!seen.insert("f" + f.id.to_string()).second) return false;
    if (!unique_ids(f.folders, f.requests, seen, depth + 1)) return false;
  }
  return true;
}

bool well_formed(const Document& d) {
  const auto* c = d.collection();
  if (!c) return true;
  std::set<std::string> seen;
  return unique_ids(c->folders, c->requests, seen, 0);
}

std::optional<flat::Flat> flatten(const Document& d) {
  auto f = d.collection() ? flat::flatten_collection(*d.collection())
                          : flat::flatten_environment(*d.environment());
  if (!f) return std::nullopt;
  return std::move(*f);
}

// The merged document's flat form, or none when the merge gave anything else.
std::optional<flat::Flat> merged_flat(const std::expected<merge::Outcome, api_sync::Fault>& o) {
  if (!o) return std::nullopt;
  const auto* m = std::get_if<merge::Merged>(&*o);
  if (!m || !m->document) return std::nullopt;
  return flatten(*m->document);
}

bool same_outcome(const std::expected<merge::Outcome, api_sync::Fault>& a,
                  const std::expected<merge::Outcome, api_sync::Fault>& b) {
  if (a.has_value() != b.has_value()) return false;
  if (!a) return a.error() == b.error();
  if (a->index() != b->index()) return false;
  if (const auto* conflicts = std::get_if<std::vector<merge::Conflict>>(&*a)) {
    return *conflicts == std::get<std::vector<merge::Conflict>>(*b);
  }
  const auto fa = merged_flat(a), fb = merged_flat(b);
  return fa.has_value() == fb.has_value() && (!fa || *fa == *fb);
}

void check_round_trip(const Document& d) {
  const auto f = flatten(d);
  if (!f) return;  // a value without a JSON form
  if (const auto* c = d.collection()) {
    const auto rebuilt = flat::rebuild_collection(*f, c->id, c->revision, c->origin);
    if (!rebuilt || !(*rebuilt == *c)) broken("flatten then rebuild a collection");
  } else {
    const auto rebuilt = flat::rebuild_environment(*f, d.environment()->id);
    if (!rebuilt || !(*rebuilt == *d.environment())) broken("flatten then rebuild an environment");
  }
}

// merge(base, mine, theirs) gives `expected` when the sides say so.
void check_gives(const Document* base, const Document& mine, const Document& theirs,
                 const Document& expected, const char* what) {
  const auto want = flatten(expected);
  if (!want || !flatten(mine) || !flatten(theirs) || (base && !flatten(*base))) return;
  const auto got = merged_flat(merge::merge_document(base, &mine, &theirs));
  if (!got || !(*got == *want)) broken(what);
}

}  // namespace

QUENLADE_FUZZ_TARGET(fuzz_merge)(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::optional<Document> sides[3];
  std::size_t from = 0;
  for (int i = 0; i < 3 && from <= input.size(); ++i) {
    const std::size_t end = std::min(input.find('\0', from), input.size());
    sides[i] = read_document(input.substr(from, end - from));
    from = end + 1;
  }
  const Document* base = sides[0] ? &*sides[0] : nullptr;
  const Document* mine = sides[1] ? &*sides[1] : nullptr;
  const Document* theirs = sides[2] ? &*sides[2] : nullptr;

  const auto first = merge::merge_document(base, mine, theirs);
  if (!same_outcome(first, merge::merge_document(base, mine, theirs))) broken("run to run");
  if (first) {
    if (const auto* conflicts = std::get_if<std::vector<merge::Conflict>>(&*first)) {
      if (conflicts->empty()) broken("an empty list of conflicts");
    }
  }
  (void)merge::keep_mine(base, mine, theirs);

  for (const auto& side : sides) {
    if (side && well_formed(*side)) check_round_trip(*side);
  }
  const bool same_kind = base && mine && base->kind() == mine->kind();
  if (mine && well_formed(*mine)) {
    check_gives(base, *mine, *mine, *mine, "merge(base, a, a) = a");
    if (same_kind) check_gives(base, *mine, *base, *mine, "merge(base, a, base) = a");
  }
  if (same_kind && theirs && theirs->kind() == base->kind() && well_formed(*theirs)) {
    check_gives(base, *base, *theirs, *theirs, "merge(base, base, b) = b");
  }
  return 0;
}

}  // namespace QUENLADE_FILE_ID
