// The collection export and the naming of exported files.

#include "api_app/commands/export.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "api_app/commands/collection_store.hpp"
#include "api_app/commands/collections.hpp"
#include "api_core/text.hpp"
#include "api_format/postman.hpp"
#include "api_format/quenlade_json.hpp"
#include "api_openapi/export.hpp"
#include "commands.hpp"

namespace api_app::commands::export_ {

namespace {

using api_core::model::tree::Collection;
using api_core::model::tree::Folder;

// The folders from a top-level one down to the one with `id`, outermost first.
bool find_chain(const std::vector<Folder>& folders, api_core::uuid::Uuid id,
                std::vector<const Folder*>& chain) {
  // Depth-first walk that keeps the current path in chain. A folder is pushed before its children
  // are searched and popped when the search below it fails, so on success chain holds exactly the
  // path and its last element is the match. On failure chain is back to what it was on entry. The
  // pointers refer into the caller's vectors and last only while those are unchanged.
  for (const Folder& f : folders) {
    chain.push_back(&f);
    if (f.id == id || find_chain(f.folders, id, chain)) return true;
    chain.pop_back();
  }
  return false;
}

// Tests presence and not content, so a script that is set but empty still counts.
bool has_script(const std::optional<std::string>& pre, const std::optional<std::string>& post) {
  return pre.has_value() || post.has_value();
}

bool inherits(const api_core::model::auth::AuthConfig& auth) {
  return std::holds_alternative<api_core::model::auth::Inherit>(auth);
}

// Letters and numbers of any writing system stay, along with space, hyphen, underscore and dot. A
// slash, colon, quote or control character is turned down, and file_stem puts a hyphen in its
// place.
bool kept_in_stem(UChar32 c) {
  if (c == ' ' || c == '-' || c == '_' || c == '.') return true;
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  const auto type = static_cast<UCharCategory>(u_charType(c));
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

}  // namespace

// Builds a standalone collection from one folder, folding in what the folder would otherwise take
// from its ancestors. Variables, auth and settings are carried over; scripts of the ancestors are
// not, which scripts_above reports. An unknown folder id gives nullopt.
std::optional<FolderExport> folder_as_collection(const Collection& c, api_core::uuid::Uuid folder) {
  std::vector<const Folder*> chain;
  if (!find_chain(c.folders, folder, chain)) return std::nullopt;
  const Folder& f = *chain.back();
  // The ancestors without the folder itself, outermost first. It is empty for a top-level folder;
  // the subtraction cannot underflow because a found chain has at least one element.
  const std::span<const Folder* const> above(chain.data(), chain.size() - 1);

  FolderExport out;
  Collection& made = out.collection;
  // Only the new collection gets a fresh id; the folders and requests copied below keep theirs.
  made.id = api_core::uuid::Uuid::new_v4();
  made.name = f.name;
  made.description = f.description;
  made.pre_request_script = f.pre_request_script;
  made.post_response_script = f.post_response_script;
  made.folders = f.folders;
  made.requests = f.requests;

  // Variables are laid from the outside in: collection, outer folders, inner folders, then the
  // folder's own. Nothing is merged, so a name defined at two levels appears twice, the inner one
  // later.
  made.variables = c.variables;
  for (const Folder* level : above) {
    made.variables.insert(made.variables.end(), level->variables.begin(), level->variables.end());
  }
  made.variables.insert(made.variables.end(), f.variables.begin(), f.variables.end());

  // The result is a root with nothing above it, so Inherit has to be resolved here. The nearest
  // ancestor with auth of its own wins, then the collection, and None stays when no level sets
  // any. For collection Basic, outer folder Bearer and an inheriting folder, the result is Bearer.
  made.auth = api_core::model::auth::AuthConfig{api_core::model::auth::None{}};
  if (!inherits(f.auth)) {
    made.auth = f.auth;
  } else {
    bool found = false;
    for (auto level = above.rbegin(); level != above.rend() && !found; ++level) {
      if (!inherits((*level)->auth)) {
        made.auth = (*level)->auth;
        found = true;
      }
    }
    if (!found && !inherits(c.auth)) made.auth = c.auth;
  }

  // Settings run the other way from variables, from the folder outward to the collection, with the
  // more distant level passed as the argument of overlay at each step. Changing the order changes
  // the result.
  api_core::model::settings::RequestSettings laid = f.settings.own();
  for (auto level = above.rbegin(); level != above.rend(); ++level) {
    laid = laid.overlay((*level)->settings.own());
  }
  laid = laid.overlay(c.settings.own());
  made.settings = api_core::model::settings::TransportConfig::of(std::move(laid));

  // The folder's own scripts do not count, as they were copied above.
  out.scripts_above = has_script(c.pre_request_script, c.post_response_script);
  for (const Folder* level : above) {
    if (has_script(level->pre_request_script, level->post_response_script)) out.scripts_above = true;
  }
  return out;
}

// Turns a display name into the part of a file name before the extension. For example, "a/b: v1"
// becomes "a-b- v1".
std::string file_stem(std::string_view name) {
  std::string replaced;
  replaced.reserve(name.size());
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(name.data());
  const auto length = static_cast<std::int32_t>(name.size());
  for (std::int32_t at = 0; at < length;) {
    const std::int32_t start = at;
    UChar32 c = 0;
    // U8_NEXT moves at past one code point and yields a negative value for ill-formed bytes. A
    // broken sequence thus becomes a hyphen, while a kept character is copied with its original
    // bytes from start to at.
    U8_NEXT(bytes, at, length, c);
    if (c >= 0 && kept_in_stem(c)) {
      replaced.append(name.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(at - start)));
    } else {
      replaced += '-';
    }
  }
  // Until neither end has either, so that a name of only dots and spaces leaves nothing.
  std::string_view stem = replaced;
  // Trimming can expose dots and stripping dots can expose spaces, so both repeat until the length
  // stops changing. ".. .My API." loses its outer dots to give " .My API", and the next pass gives
  // "My API". Starting before at size plus one forces the first pass.
  for (std::size_t before = stem.size() + 1; stem.size() != before;) {
    before = stem.size();
    stem = api_core::text::trim_white_space(stem);
    while (!stem.empty() && stem.front() == '.') stem.remove_prefix(1);
    while (!stem.empty() && stem.back() == '.') stem.remove_suffix(1);
  }
  // A name with nothing left still needs a usable file name.
  if (stem.empty()) return "collection";
  return std::string(stem);
}

}  // namespace api_app::commands::export_

namespace api_app::commands {

// Serializes once purely as a check, discarding the text, so that a bad string becomes a command
// error the caller can handle and not an exception later.
std::expected<nlohmann::json, error::CommandError> encode_export_result(
    const export_::ExportResult& result) {
  nlohmann::json out{{"file_name", result.file_name},
                     {"content", result.content},
                     {"notes", result.notes}};
  try {
    (void)out.dump();  // text that is not UTF-8 fails here, not in the bridge
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(error::result_not_encoded(e.what()));
  }
  return out;
}

}  // namespace api_app::commands

namespace api_app::commands::bodies {

using error::CommandError;
using error::CommandErrorKind;

// Loads the collection, narrows it to a folder if one was asked for, then writes the chosen
// format. The notes gather in that order, so the remark on scripts precedes what the format itself
// reports.
Body collection_export(const App& app, export_::ExportArgs args) {
  auto loading = collections::load_collection(app, args.id);
  auto loaded = co_await std::move(loading);
  if (!loaded) co_return std::unexpected(std::move(loaded.error()));
  export_::ExportResult result;
  api_core::model::tree::Collection exported;
  if (args.folder_id) {
    auto folder = export_::folder_as_collection(loaded->collection, *args.folder_id);
    if (!folder) co_return std::unexpected(collections::not_found("The folder"));
    if (folder->scripts_above) {
      result.notes.emplace_back("The scripts of the containers above the folder are not in the file.");
    }
    exported = std::move(folder->collection);
  } else {
    exported = std::move(loaded->collection);
  }
  // For a folder export this is the folder's name, since folder_as_collection copies it.
  const std::string stem = export_::file_stem(exported.name);
  // Starts as a successful empty string, so a format added without its own case would answer an
  // empty file and no error.
  std::expected<std::string, std::string> content;
  switch (args.format) {
    case export_::Format::postman: {
      auto notes = api_format::postman::export_notes(exported);
      result.notes.insert(result.notes.end(), notes.begin(), notes.end());
      result.file_name = fmt::format("{}.postman_collection.json", stem);
      content = api_format::postman::export_text(exported);
      break;
    }
    case export_::Format::quenlade:
      result.file_name = fmt::format("{}.quenlade.json", stem);
      content = api_format::quenlade_json::export_text(exported);
      break;
    case export_::Format::openapi: {
      auto written = api_openapi::export_::from_collection(exported);
      result.notes.insert(result.notes.end(), std::make_move_iterator(written.warnings.begin()),
                          std::make_move_iterator(written.warnings.end()));
      result.file_name = fmt::format("{}.openapi.json", stem);
      content = std::move(written.text);
      break;
    }
  }
  // A writer that fails ends the command here, and the notes gathered so far are dropped with it.
  if (!content) co_return std::unexpected(error::result_not_encoded(content.error()));
  result.content = std::move(*content);
  co_return encode_export_result(result);
}

}  // namespace api_app::commands::bodies
