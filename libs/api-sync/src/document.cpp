/*
 * Merges whole documents, where any of base, mine and theirs may be missing. Cases that turn on a
 * document's existence or kind are settled first; otherwise the sides are flattened, merged entry
 * by entry and rebuilt into a document. merge_document returns either a merged document, which may
 * be none for a deletion, or a list of conflicts. keep_mine takes the same road but always comes
 * to a result unless a step fails. Faults from flattening, serialising or rebuilding are passed up
 * unchanged.
 */
#include "api_sync/merge.hpp"

namespace api_sync::merge {

using log::Document;
using log::DocumentKind;

namespace {

// Each accessor gives null when the document is of the other kind, so a document that is neither
// ends in the fault.
std::expected<Flat, Fault> flatten(const Document& d) {
  if (const auto* c = d.collection()) return flat::flatten_collection(*c);
  if (const auto* e = d.environment()) return flat::flatten_environment(*e);
  return std::unexpected(Fault{kSerialiseFault, "the document holds no collection"});
}

// A missing document is a success holding an empty optional, so that absence stays apart from a
// failure to serialise.
std::expected<std::optional<nlohmann::json>, Fault> json_of(const Document* d) {
  if (!d) return std::optional<nlohmann::json>();
  auto value = d->to_json();
  if (!value) return std::unexpected(std::move(value.error()));
  return std::optional<nlohmann::json>(std::move(*value));
}

// Built in place: g++ 12 warns wrongly about a moved temporary of the variant.
std::expected<Outcome, Fault> listed(std::vector<Conflict> conflicts) {
  std::expected<Outcome, Fault> out;
  out->emplace<std::vector<Conflict>>(std::move(conflicts));
  return out;
}

// Relies on Merged being the first alternative of Outcome: the default value holds it, and
// std::get would throw on any other.
std::expected<Outcome, Fault> finished(std::optional<Document> document) {
  std::expected<Outcome, Fault> out;
  std::get<Merged>(*out).document = std::move(document);
  return out;
}

// Wraps the whole-document conflict as a list of one, the form in which entry conflicts are
// returned too.
std::expected<Outcome, Fault> conflict_outcome(const Document* base, const Document* mine,
                                               const Document* theirs) {
  auto conflict = document_conflict(base, mine, theirs);
  if (!conflict) return std::unexpected(std::move(conflict.error()));
  std::vector<Conflict> list;
  list.push_back(std::move(*conflict));
  return listed(std::move(list));
}

// Rebuilds a merged flat document of mine's kind, with base's id (and a collection's revision
// and origin) when base takes part, else mine's id.
std::expected<Document, Fault> rebuild(const Flat& merged, const Document* base,
                                       const Document& mine) {
  if (mine.kind() == DocumentKind::environment) {
    // base must be null or of mine's kind, or its environment() would be null here; flatten_sides
    // sees to that through Sides::base.
    const auto& id = base ? base->environment()->id : mine.environment()->id;
    auto env = flat::rebuild_environment(merged, id);
    if (!env) return std::unexpected(std::move(env.error()));
    return Document(std::move(*env));
  }
  // Without base the collection starts at revision 0 under mine's id.
  const auto* from = base ? base->collection() : nullptr;
  auto collection = from ? flat::rebuild_collection(merged, from->id, from->revision, from->origin)
                         : flat::rebuild_collection(merged, mine.collection()->id, 0, "");
  if (!collection) return std::unexpected(std::move(collection.error()));
  return Document::of(std::move(*collection));
}

// Flattens the three sides of one kind; base only when it is of that kind.
struct Sides {
  const Document* base = nullptr;  // null when base takes no part
  Flat base_flat, mine_flat, theirs_flat;
};

std::expected<Sides, Fault> flatten_sides(const Document* base, const Document& mine,
                                          const Document& theirs) {
  Sides sides;
  // A base of another kind is treated as if there were none: its flat form stays empty and the
  // rebuilt document takes mine's id.
  if (base && base->kind() == mine.kind()) {
    auto b = flatten(*base);
    if (!b) return std::unexpected(std::move(b.error()));
    sides.base = base;
    sides.base_flat = std::move(*b);
  }
  auto m = flatten(mine);
  if (!m) return std::unexpected(std::move(m.error()));
  auto t = flatten(theirs);
  if (!t) return std::unexpected(std::move(t.error()));
  sides.mine_flat = std::move(*m);
  sides.theirs_flat = std::move(*t);
  return sides;
}

}  // namespace

// Holds the full JSON of each side under the document node with no field. A missing side is an
// empty value, which shows it as deleted or never there.
std::expected<Conflict, Fault> document_conflict(const Document* base, const Document* mine,
                                                 const Document* theirs) {
  auto b = json_of(base);
  if (!b) return std::unexpected(std::move(b.error()));
  auto m = json_of(mine);
  if (!m) return std::unexpected(std::move(m.error()));
  auto t = json_of(theirs);
  if (!t) return std::unexpected(std::move(t.error()));
  return Conflict{Node(api_core::model::document::DocumentEntry{}), std::nullopt, std::move(*b),
                  std::move(*m), std::move(*t)};
}

// With both sides gone the deletion is agreed. With one side gone and no base, the other side's
// document is new and is kept; with a base, the deletion stands only if the other side left the
// document unchanged. Sides of different kinds conflict as a whole, as their entries cannot be
// matched.
std::expected<Outcome, Fault> merge_document(const Document* base, const Document* mine,
                                             const Document* theirs) {
  if (!mine && !theirs) return finished(std::nullopt);
  if (!mine || !theirs) {
    const Document& present = mine ? *mine : *theirs;
    if (!base) return finished(present);
    // The flat forms are compared because they leave out the id and a collection's format,
    // revision and origin; a new revision number alone does not count as a change that blocks the
    // deletion.
    auto b = flatten(*base);
    if (!b) return std::unexpected(std::move(b.error()));
    auto p = flatten(present);
    if (!p) return std::unexpected(std::move(p.error()));
    // The side that kept the document left it as it was: the deletion stands.
    if (base->kind() == present.kind() && *b == *p) return finished(std::nullopt);
    return conflict_outcome(base, mine, theirs);
  }
  if (mine->kind() != theirs->kind()) return conflict_outcome(base, mine, theirs);

  auto sides = flatten_sides(base, *mine, *theirs);
  if (!sides) return std::unexpected(std::move(sides.error()));
  auto merged = merge_or_conflicts(sides->base_flat, sides->mine_flat, sides->theirs_flat);
  if (auto* conflicts = std::get_if<std::vector<Conflict>>(&merged)) {
    return listed(std::move(*conflicts));
  }
  auto document = rebuild(std::get<Flat>(merged), sides->base, *mine);
  if (!document) return std::unexpected(std::move(document.error()));
  return finished(std::move(*document));
}

// Settles everything without asking: mine's deletion stands whatever theirs did, and mine is
// returned as it is when theirs is gone or of another kind. Otherwise the two are still merged, so
// the result can differ from mine.
std::expected<std::optional<Document>, Fault> keep_mine(const Document* base,
                                                        const Document* mine,
                                                        const Document* theirs) {
  if (!mine) return std::optional<Document>();
  if (!theirs || mine->kind() != theirs->kind()) return std::optional<Document>(*mine);
  auto sides = flatten_sides(base, *mine, *theirs);
  if (!sides) return std::unexpected(std::move(sides.error()));
  // merge_flat needs somewhere to record conflicts; nobody reads them here.
  ConflictMap discarded;
  const Flat merged =
      merge_flat(sides->base_flat, sides->mine_flat, sides->theirs_flat, true, discarded);
  auto document = rebuild(merged, sides->base, *mine);
  if (!document) return std::unexpected(std::move(document.error()));
  return std::optional<Document>(std::move(*document));
}

}  // namespace api_sync::merge
