#pragma once
// Reading outside documents for the import commands: which reader runs for which kind, what is
// done to its result (fresh ids, a lone HAR folder flattened, credential headers taken out) and
// the warnings the user reads, each one sentence. Nothing here stores anything: the commands
// preview what these give, or store it.
//
// The kind is always the caller's word; no text is ever sniffed for its format.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "api_app/commands/args/import.hpp"
#include "api_app/error.hpp"
#include "api_core/model/tree.hpp"

namespace api_app::commands::import {

// In falling weight: the source has something the result has not; it is there in another form;
// it was left out because it does nothing.
enum class Severity : std::uint8_t { lost, approximated, skipped };
std::string_view word(Severity severity);

struct Warning {
  Severity severity = Severity::approximated;
  std::string text;  // one sentence, ending in exactly one full stop
  friend bool operator==(const Warning&, const Warning&) = default;
};

// The raw text in sentence form (see `sentence`).
Warning warning(Severity severity, std::string_view raw);

struct ParsedCollection {
  api_core::model::tree::Collection collection;
  std::vector<Warning> warnings;
};

struct ImportedVariable {
  std::string name;
  std::string value;
  bool enabled = true;
  bool secret = false;
  friend bool operator==(const ImportedVariable&, const ImportedVariable&) = default;
};

struct ParsedEnvironment {
  std::string name;
  std::vector<ImportedVariable> variables;  // in file order, names unique
};

// Kind invalid, "The text could not be imported: {}." holding the reader's text (a native file of
// a newer format keeps the reader's own sentence). The curl and environment kinds are refused:
// they open as a request and as an environment.
std::expected<ParsedCollection, error::CommandError> parse_collection(ImportKind kind,
                                                                      std::string_view text);
// A Postman environment file.
std::expected<ParsedEnvironment, error::CommandError> parse_environment(std::string_view text);
// The preview answer as compact JSON text: {"collection", "request", "environment", "report"} in
// this order, exactly one of the first three not null. Text, so that a large collection is written
// once and never held as a value as well.
std::expected<std::string, error::CommandError> preview(const ImportArgs& args);

// --- the pieces the readers' results go through -------------------------------------------------

// One per secret variable of the collection and of its folders at any depth (collection first,
// then each folder before its sub-folders) that came without a value.
std::vector<Warning> valueless_secret_warnings(const api_core::model::tree::Collection& collection);
std::uint64_t count_folders(const std::vector<api_core::model::tree::Folder>& folders);

// A collection of exactly one top-level folder and no top-level requests gets that folder's
// children at its top level; the folder itself goes.
void flatten_lone_folder(api_core::model::tree::Collection& collection);
// Fresh random ids for every folder, request and example below the collection.
void renew_tree_ids(api_core::model::tree::Collection& collection);

}  // namespace api_app::commands::import
