/*
 * Merges three snapshots of a collection, base, mine and theirs, one document at a time. Each
 * snapshot is indexed by document kind and id, the three key sets are united, and the core
 * three-way merge runs for each key. Its result goes straight into the merged contents, or, on a
 * conflict, is settled by the caller's choice for that key. A conflict without a choice is
 * recorded with copies of its three sides, so the caller can run the merge again with more
 * choices.
 */
#include "api_git/merge.hpp"

#include "api_core/detail/stable_sort.hpp"

#include <algorithm>
#include <set>

namespace api_git::merge {

using api_sync::log::DocumentKind;

// Two environments with one id leave one entry, the later of the two.
std::map<DocumentKey, Document> documents(const files::Contents& contents) {
  std::map<DocumentKey, Document> out;
  if (contents.collection)
    out.insert_or_assign(DocumentKey{DocumentKind::collection, contents.collection->id},
                         Document::of(*contents.collection));
  for (const auto& env : contents.environments)
    out.insert_or_assign(DocumentKey{DocumentKind::environment, env.id}, Document(env));
  return out;
}

const std::string& name_of(const Document& document) {
  if (const auto* c = document.collection()) return c->name;
  return document.environment()->name;
}

namespace {

const Document* lookup(const std::map<DocumentKey, Document>& side, const DocumentKey& key) {
  const auto it = side.find(key);
  return it == side.end() ? nullptr : &it->second;
}

// Copies, because a conflict outlives the maps that `merge` looks its documents up in.
std::optional<Document> copy_of(const Document* d) {
  return d ? std::optional<Document>(*d) : std::nullopt;
}

// An empty document is one the merge left deleted, so nothing is added for it.
void place(files::Contents& into, std::optional<Document> document) {
  if (!document) return;
  if (const auto* c = document->collection()) {
    into.collection = *c;
  } else {
    into.environments.push_back(*document->environment());
  }
}

}  // namespace

std::expected<Merged, api_sync::Fault> merge(const files::Contents& base,
                                             const files::Contents& mine,
                                             const files::Contents& theirs,
                                             const Choices& choices) {
  const auto b = documents(base);
  const auto m = documents(mine);
  const auto t = documents(theirs);
  // The union of all three sides, so a document that one side added or deleted is visited too.
  std::set<DocumentKey> keys;
  for (const auto* side : {&b, &m, &t})
    for (const auto& [key, _] : *side) keys.insert(key);

  Merged out;
  for (const auto& key : keys) {
    const Document* bd = lookup(b, key);
    const Document* md = lookup(m, key);
    const Document* td = lookup(t, key);
    auto outcome = api_sync::merge::merge_document(bd, md, td);
    if (!outcome) return std::unexpected(std::move(outcome.error()));
    if (auto* merged = std::get_if<api_sync::merge::Merged>(&*outcome)) {
      place(out.contents, std::move(merged->document));
      continue;
    }
    auto& conflicts = std::get<std::vector<api_sync::merge::Conflict>>(*outcome);
    const auto chosen = choices.find(key);
    if (chosen == choices.end()) {
      // The document isn't placed, so `out.contents` is whole only while `out.conflicts` is empty.
      out.conflicts.push_back(DocumentConflict{std::move(conflicts), copy_of(bd), copy_of(md),
                                               copy_of(td), key});
      continue;
    }
    switch (chosen->second) {
      case Choice::mine: {
        auto kept = api_sync::merge::keep_mine(bd, md, td);
        if (!kept) return std::unexpected(std::move(kept.error()));
        place(out.contents, std::move(*kept));
        break;
      }
      case Choice::both:
        // Theirs takes the document's place and mine is set aside; if mine was deleted there is
        // nothing to copy.
        if (md) out.copies.push_back(*md);
        place(out.contents, copy_of(td));
        break;
      case Choice::theirs:
        place(out.contents, copy_of(td));
        break;
    }
  }
  api_core::detail::stable_sort(out.contents.environments,
                   [](const auto& x, const auto& y) {
                     // Equal names fall back to the id's bytes, which keeps the order the same
                     // from run to run.
                     if (x.name != y.name) return x.name < y.name;
                     return x.id.bytes() < y.id.bytes();
                   });
  return out;
}

}  // namespace api_git::merge
