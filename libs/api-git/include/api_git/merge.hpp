#pragma once
// The merge of a pull, document by document: the collection and each environment of the merge
// base, of the local branch and of the fetched branch are merged by the document merge, and a
// document that conflicts is settled by the choice recorded for it, or handed back untouched for
// the person to decide. Pure functions; nothing is kept between calls.

#include <expected>
#include <map>
#include <optional>
#include <vector>

#include "api_git/files.hpp"
#include "api_sync/fault.hpp"
#include "api_sync/log.hpp"
#include "api_sync/merge.hpp"

namespace api_git::merge {

using DocumentKey = api_sync::log::DocumentKey;
using Document = api_sync::log::Document;
using Choice = api_core::model::document::Choice;
using Choices = std::map<DocumentKey, Choice>;

// A document left for a choice: the document merge's conflicts and copies of the three versions.
struct DocumentConflict {
  std::vector<api_sync::merge::Conflict> conflicts;
  std::optional<Document> base;
  std::optional<Document> mine;
  std::optional<Document> theirs;
  DocumentKey key;
};

struct Merged {
  // Every document that merged cleanly or was settled by a choice; environments by (name, id).
  files::Contents contents;
  // In key order; none of them is in `contents`.
  std::vector<DocumentConflict> conflicts;
  // Local versions set aside by the choice both, in key order.
  std::vector<Document> copies;
};

// The documents of contents by key; of two environments with one id the later is kept.
std::map<DocumentKey, Document> documents(const files::Contents& contents);

// Fails only where the document merge meets a model value without a JSON form (a broken
// invariant of the model): the merge is then not done at all.
std::expected<Merged, api_sync::Fault> merge(const files::Contents& base,
                                             const files::Contents& mine,
                                             const files::Contents& theirs,
                                             const Choices& choices);

// The name of a document (the collection's or the environment's).
const std::string& name_of(const Document& document);

}  // namespace api_git::merge
