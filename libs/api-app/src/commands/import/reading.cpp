// Which reader runs for which kind, and what its result goes through before it is shown or stored.

#include "reading.hpp"

#include <algorithm>
#include <filesystem>
#include <limits>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "api_core/json/document.hpp"
#include "api_core/model/auth.hpp"
#include "api_core/model/settings.hpp"

#include "../ordered.hpp"
#include "api_app/commands/collection_store.hpp"
#include "api_app/commands/import_openapi.hpp"
#include "api_app/json_tree.hpp"
#include "api_core/json/document.hpp"
#include "api_core/text.hpp"
#include "api_format/bru.hpp"
#include "api_format/credentials.hpp"
#include "api_format/curl_command.hpp"
#include "api_format/har.hpp"
#include "api_format/http.hpp"
#include "api_format/insomnia.hpp"
#include "api_format/postman.hpp"
#include "api_format/quenlade_json.hpp"

namespace api_app::commands::import {

using api_core::model::tree::Collection;
using api_core::model::tree::Folder;
using api_format::curl::ImportedSecret;
using error::CommandError;
using error::CommandErrorKind;

namespace {

// word() indexes this by the number of a Severity, so the order has to follow that enumeration's
// values. A severity added there without a word here would read past the end.
constexpr std::string_view kSeverityWords[] = {"lost", "approximated", "skipped"};

// The reason lands in the middle of a sentence and the full stop is added here, so callers pass a
// lower-case clause without one: "the kind of document is not known" becomes "The text could not
// be imported: the kind of document is not known."
CommandError not_imported(std::string_view reason) {
  return CommandError(CommandErrorKind::invalid,
                      fmt::format("The text could not be imported: {}.", reason));
}

// Skipped leaves the switch for the last return, so a value outside the listed ones also reads as
// skipped. With no default label, a compiler can still warn when an outcome is added and not
// handled.
Severity severity_of(api_format::report::Outcome outcome) {
  switch (outcome) {
    case api_format::report::Outcome::Lost:
      return Severity::lost;
    case api_format::report::Outcome::Approximated:
      return Severity::approximated;
    case api_format::report::Outcome::Skipped:
      break;
  }
  return Severity::skipped;
}

// A secret is recognised by the variant alternative it is stored as, not by its name or by looking
// for an empty value. Each one found is reported, so this fits only collections whose reader
// leaves secret values behind.
void add_valueless_secrets(const api_core::model::tree::Variables& variables,
                           std::vector<Warning>& out) {
  for (const auto& [name, value] : variables) {
    const auto* secret = std::get_if<api_core::vars::value::Secret>(&value);
    if (secret == nullptr) continue;
    out.push_back(warning(Severity::approximated,
                          fmt::format("The secret {} came without its value. Set it again before "
                                      "sending",
                                      name)));
  }
}

// Depth first: a folder's own secrets are listed before those of its sub-folders, which keeps the
// warnings in tree order. The recursion goes as deep as the folders nest.
void add_folder_secrets(const std::vector<Folder>& folders, std::vector<Warning>& out) {
  for (const Folder& f : folders) {
    add_valueless_secrets(f.variables, out);
    add_folder_secrets(f.folders, out);
  }
}

// Takes the second list by value so that callers can hand over a temporary and have its strings
// moved, not copied.
void append_warnings(std::vector<Warning>& to, std::vector<Warning> more) {
  to.insert(to.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

// What every reader but the native, OpenAPI and HAR ones hands back goes through the same steps.
ParsedCollection from_imported(api_format::Imported imported, bool secrets_without_value) {
  // Only the collection is moved out of imported. Its report and secrets are still read on the
  // lines below, so it must not be moved as a whole.
  ParsedCollection out{std::move(imported.collection), unsupported_warnings(imported.report)};
  append_warnings(out.warnings, taken_out_warnings(imported.secrets));
  // Edits out.collection in place, so it runs after the move above and before the collection is
  // shown or stored. The warnings end up in the order reader's notes, reader's secrets, header
  // credentials, secrets without a value.
  append_warnings(out.warnings, taken_out_warnings(extract_credentials(out.collection, imported.secrets)));
  // The flag comes from parse_collection: the Postman, Bruno and HTTP branches ask for this check,
  // the Insomnia one does not.
  if (secrets_without_value) append_warnings(out.warnings, valueless_secret_warnings(out.collection));
  return out;
}

// The native format has no report and no list of taken-out secrets, so from_imported does not
// apply. What is left to do is give the collection new ids and warn about secrets that need their
// values again.
std::expected<ParsedCollection, CommandError> read_native(std::string_view text) {
  auto read = api_format::quenlade_json::import(text);
  if (!read) {
    // A newer file's sentence already says what to do; framing it would bury that.
    if (std::holds_alternative<api_core::model::format::NewerFormat>(read.error().error())) {
      return std::unexpected(CommandError(CommandErrorKind::invalid, read.error().message()));
    }
    return std::unexpected(not_imported(read.error().message()));
  }
  ParsedCollection out{std::move(*read), {}};
  // The ids in the file are replaced, the collection's own here and those of the tree on the next
  // line. Otherwise importing one file twice would give two collections with the same ids.
  out.collection.id = api_core::uuid::Uuid::new_v4();
  renew_tree_ids(out.collection);
  out.warnings = valueless_secret_warnings(out.collection);
  return out;
}

// A Bruno collection may come as the path of its folder. Only a text that could be a path is
// tried as one: a pasted request file never is.
std::optional<std::filesystem::path> bruno_folder(std::string_view text) {
  const std::string_view trimmed = api_core::text::trim_white_space(text);
  // The length 3 is spelled out because the set holds a NUL, and a view made from the bare literal
  // would stop in front of it. A text of exactly 4096 bytes still counts as a possible path; one
  // byte more does not.
  if (trimmed.empty() || trimmed.size() > 4096 ||
      trimmed.find_first_of(std::string_view("\n\r\0", 3)) != std::string_view::npos) {
    return std::nullopt;
  }
  std::filesystem::path path(trimmed);
  // The answer depends on the disk as well as on the text. When this is not a Bruno folder the
  // caller goes on to read the same text as file content, so a mistyped path ends as that reader's
  // error.
  if (!api_format::bru::is_bruno_directory(path)) return std::nullopt;
  return path;
}

}  // namespace

std::string_view word(Severity severity) {
  return kSeverityWords[static_cast<std::size_t>(severity)];
}

// Warnings made from raw text go through here, so sentence() shapes them all alike. The OpenAPI
// notes skip it, as they arrive in sentence form.
Warning warning(Severity severity, std::string_view raw) { return {severity, sentence(raw)}; }

std::vector<Warning> unsupported_warnings(const api_format::report::Report& report) {
  std::vector<Warning> out;
  out.reserve(report.size());
  for (const auto& item : report) {
    out.push_back(warning(severity_of(item.outcome), fmt::format("{} ({})", item.flag, item.reason)));
  }
  return out;
}

std::vector<Warning> taken_out_warnings(const std::vector<ImportedSecret>& secrets) {
  std::vector<Warning> out;
  out.reserve(secrets.size());
  for (const auto& s : secrets) {
    // In a fmt string a doubled brace prints one brace, so the five on each side are two printed
    // braces and one belonging to the placeholder. For the name token the text reads "Set
    // {{token}} in an environment".
    out.push_back(warning(Severity::approximated,
                          fmt::format("The value from {} was not imported. Set {{{{{}}}}} in an "
                                      "environment",
                                      s.source, s.name)));
  }
  return out;
}

// The collection's own variables come first, then the folders from the top down. Empty when no
// variable is a secret.
std::vector<Warning> valueless_secret_warnings(const Collection& collection) {
  std::vector<Warning> out;
  add_valueless_secrets(collection.variables, out);
  add_folder_secrets(collection.folders, out);
  return out;
}

std::uint64_t count_folders(const std::vector<Folder>& folders) {
  std::uint64_t n = 0;
  // Each folder counts itself plus all below it. For A holding B and C, next to an empty D, A
  // gives 1 + 2 and D gives 1, so the answer is 4. Requests are not counted.
  for (const Folder& f : folders) n += 1 + count_folders(f.folders);
  return n;
}

std::vector<ImportedSecret> extract_credentials(Collection& collection,
                                                const std::vector<ImportedSecret>& known) {
  // The list starts as a copy of known, and the calls below add to its end while they look names
  // up in it. This relies on them never removing or reordering entries, because the answer is cut
  // off by position.
  std::vector<ImportedSecret> all = known;
  for (Folder& f : collection.folders) api_format::credentials::secure_folder(f, all);
  for (auto& node : collection.requests) api_format::credentials::secure_request(node, all);
  // Skips the first known.size() entries: with 2 known and 5 in the list afterwards, the last 3
  // are returned. The caller has already warned about the known ones and would otherwise do so
  // twice.
  return {std::make_move_iterator(all.begin() + static_cast<std::ptrdiff_t>(known.size())),
          std::make_move_iterator(all.end())};
}

// Lifts the content of a single top-level folder to the top, so a collection whose one folder
// holds three requests becomes three top-level requests. Nothing happens when there are requests
// beside the folder, or no folder, or several. Only one level is lifted, even if the folder again
// holds a single folder.
void flatten_lone_folder(Collection& collection) {
  if (!collection.requests.empty() || collection.folders.size() != 1) return;
  // Moved into a local first: the assignment to collection.folders below replaces the very vector
  // this folder lives in.
  Folder lone = std::move(collection.folders.front());
  collection.folders = std::move(lone.folders);
  collection.requests = std::move(lone.requests);
}

// Leaves the collection's own id alone; read_native sets that separately.
void renew_tree_ids(Collection& collection) {
  // The folder walk renews everything below a folder; the top level is lent to one for it.
  Folder top;
  top.folders = std::move(collection.folders);
  top.requests = std::move(collection.requests);
  // Whatever the walk does to top itself is lost with it. Only the two lists go back, and both
  // must, since the collection was emptied by the moves above.
  collections::renew_ids(top);
  collection.folders = std::move(top.folders);
  collection.requests = std::move(top.requests);
}

// Chooses the reader by kind and gives every result the same shape. A failed reader's message is
// framed by not_imported, except where the error is already a CommandError, as with the native and
// OpenAPI readers.
std::expected<ParsedCollection, CommandError> parse_collection(ImportKind kind,
                                                               std::string_view text) {
  switch (kind) {
    case ImportKind::quenlade:
      return read_native(text);
    case ImportKind::postman: {
      auto read = api_format::postman::import_any(text);
      if (!read) return std::unexpected(not_imported(read.error()));
      return from_imported(std::move(*read), true);
    }
    case ImportKind::openapi: {
      auto read = parse_openapi(text);
      if (!read) return std::unexpected(std::move(read.error()));
      ParsedCollection out{std::move(read->collection), {}};
      // parse_openapi gives its notes already in sentence form.
      for (auto& note : read->warnings) out.warnings.push_back({Severity::approximated, std::move(note)});
      return out;
    }
    // preview handles cURL before it calls this function, so this answer is for callers that ask
    // for a collection directly. The same holds for the environment kind below.
    case ImportKind::curl:
      return std::unexpected(CommandError(
          CommandErrorKind::invalid,
          "A cURL command opens as a request and cannot be imported as a collection."));
    case ImportKind::postman_environment:
      return std::unexpected(CommandError(
          CommandErrorKind::invalid,
          "An environment file imports as an environment, not a collection."));
    case ImportKind::har: {
      auto read = api_format::har::import_with_report(text);
      if (!read) return std::unexpected(not_imported(read.error()));
      ParsedCollection out{std::move(read->collection), unsupported_warnings(read->report)};
      flatten_lone_folder(out.collection);
      // The HAR branch has no secrets already taken out by its reader, so the known list is empty
      // and all that extract_credentials finds is new.
      append_warnings(out.warnings, taken_out_warnings(extract_credentials(out.collection, {})));
      return out;
    }
    case ImportKind::insomnia: {
      auto read = api_format::insomnia::import(text);
      if (!read) return std::unexpected(not_imported(read.error()));
      return from_imported(std::move(read->imported), false);
    }
    case ImportKind::bruno: {
      // Declared before the branches because both assign to it. The folder form and the text form
      // then share one error check and one set of steps.
      std::expected<api_format::Imported, std::string> read;
      if (auto folder = bruno_folder(text)) {
        read = api_format::bru::import_dir(*folder);
      } else {
        read = api_format::bru::import(text);
      }
      if (!read) return std::unexpected(not_imported(read.error()));
      return from_imported(std::move(*read), true);
    }
    case ImportKind::http: {
      auto read = api_format::http::import(text);
      if (!read) return std::unexpected(not_imported(read.error()));
      return from_imported(std::move(*read), true);
    }
  }
  // Reached only when kind holds a number that is none of the listed enumerators, for example
  // after a cast.
  return std::unexpected(not_imported("the kind of document is not known"));
}

// Reads a Postman environment: an object with a values array. Entries that are no object or have
// no usable key are passed over, while a repeated name refuses the whole file, so the caller gets
// either a complete result or an error.
std::expected<ParsedEnvironment, CommandError> parse_environment(std::string_view text) {
  // Accepts a null pointer, so what member() returns can be passed in without a check of its own.
  const auto not_blank = [](const nlohmann::json* v) {
    return v != nullptr && v->is_string() &&
           !api_core::text::trim_white_space(v->get_ref<const std::string&>()).empty();
  };
  // The pointer leads into the document and stays valid only while that lives unchanged. Null
  // means the member is absent, which is different from a member that is JSON null.
  const auto member = [](const nlohmann::json& object, const char* name) -> const nlohmann::json* {
    const auto it = object.find(name);
    return it == object.end() ? nullptr : &*it;
  };
  nlohmann::json document;
  try {
    document = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(not_imported(fmt::format("the file is not valid JSON: {}", e.what())));
  }
  // A document that is an array or a plain value gives null here and so ends in the same message
  // as a missing values member. Past this check document is known to be an object.
  const nlohmann::json* values = document.is_object() ? member(document, "values") : nullptr;
  if (values == nullptr || !values->is_array()) {
    return std::unexpected(
        not_imported("the file has no values array, so it is not a Postman environment"));
  }
  ParsedEnvironment out;
  const nlohmann::json* name = member(document, "name");
  // Blank is judged on the trimmed text, but the name is kept as written: " Dev " keeps its
  // spaces, while "  " gives the fallback.
  out.name = not_blank(name) ? name->get<std::string>() : "Imported environment";
  for (const auto& entry : *values) {
    if (!entry.is_object()) continue;
    const nlohmann::json* key = member(entry, "key");
    if (!not_blank(key)) continue;
    ImportedVariable v;
    v.name = key->get<std::string>();
    // Names are compared exactly, so "Host" and "host" are two variables. Disabled entries count
    // as well.
    if (std::ranges::any_of(out.variables, [&](const auto& seen) { return seen.name == v.name; })) {
      return std::unexpected(
          not_imported(fmt::format("the file names the variable {} twice", v.name)));
    }
    // A value that is not a string is kept as its compact JSON text: 42 becomes "42" and {"a": 1}
    // becomes {"a":1}. A missing or null value leaves the variable's default.
    if (const auto* value = member(entry, "value"); value != nullptr && !value->is_null()) {
      v.value = value->is_string()
                    ? value->get<std::string>()
                    : value->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    const nlohmann::json* enabled = member(entry, "enabled");
    // Only a real false switches a variable off. A missing member, or the string "false", leaves
    // it on.
    v.enabled = enabled == nullptr || !enabled->is_boolean() || enabled->get<bool>();
    const nlohmann::json* type = member(entry, "type");
    v.secret = type != nullptr && type->is_string() && *type == "secret";
    out.variables.push_back(std::move(v));
  }
  return out;
}

// Answers one JSON object whose shape is the same for every kind. An environment fills only its
// summary, a cURL command fills request, auth and settings, and the other kinds fill the
// collection. Nothing is stored here.
std::expected<std::string, CommandError> preview(const ImportArgs& args) {
  // The parts in member order, each already JSON text; "null" for the two that are not there.
  const auto answer = [](std::string_view collection, std::string_view request,
                         std::string_view environment, std::uint64_t folders,
                         std::uint64_t requests, const std::vector<Warning>& warnings,
                         std::string_view auth = "null",
                         std::string_view settings = "null") -> std::expected<std::string, CommandError> {
    Ordered list = Ordered::array();
    for (const auto& w : warnings) {
      list.push_back(Ordered{{"severity", word(w.severity)}, {"text", w.text}});
    }
    const Ordered report{{"items", Ordered{{"folders", folders}, {"requests", requests}}},
                         {"warnings", std::move(list)}};
    // dump() throws on text that is not valid UTF-8, and warnings can carry text from the imported
    // file. The exception becomes an error result here.
    try {
      // The parts are pasted in as they are and not parsed again, so each argument must already be
      // valid JSON; a plain string would break the answer. Doubled braces print as single ones.
      return fmt::format(R"({{"collection":{},"request":{},"environment":{},"report":{},"auth":{},"settings":{}}})",
                         collection, request, environment, report.dump(), auth, settings);
    } catch (const nlohmann::json::exception& e) {
      return std::unexpected(error::result_not_encoded(e.what()));
    }
  };
  if (args.kind == ImportKind::postman_environment) {
    auto parsed = parse_environment(args.text);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    // Only the number of secret variables goes into the answer, beside the name and the total. No
    // variable's name or value is shown in the preview.
    const auto secrets = std::ranges::count_if(parsed->variables, [](const auto& v) { return v.secret; });
    const Ordered environment{{"name", parsed->name},
                              {"variables", parsed->variables.size()},
                              {"secrets", secrets}};
    std::string text;
    try {
      text = environment.dump();
    } catch (const nlohmann::json::exception& e) {
      return std::unexpected(error::result_not_encoded(e.what()));
    }
    return answer("null", "null", text, 0, 0, {});
  }
  // Has to come before parse_collection, which refuses this kind.
  if (args.kind == ImportKind::curl) {
    auto parsed = api_format::curl::parse(args.text);
    if (!parsed) return std::unexpected(not_imported(parsed.error()));
    auto request = api_core::json::to_compact(parsed->request);
    if (!request) return std::unexpected(error::result_not_encoded(request.error().message()));
    // The request opens with the line's authentication and transfer settings (-k, --proxy, -m,
    // --retry, -L), which a request holds beside itself rather than in it.
    auto auth = api_core::json::to_compact(parsed->auth);
    if (!auth) return std::unexpected(error::result_not_encoded(auth.error().message()));
    auto settings = api_core::json::to_compact(api_core::model::settings::TransportConfig::of(parsed->settings));
    if (!settings) return std::unexpected(error::result_not_encoded(settings.error().message()));
    auto warnings = unsupported_warnings(parsed->report);
    // Same order as for collections: what could not be taken over first, then the values that were
    // left out.
    append_warnings(warnings, taken_out_warnings(parsed->secrets));
    return answer("null", *request, "null", 0, 1, warnings, *auth, *settings);
  }
  auto parsed = parse_collection(args.kind, args.text);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  auto collection = api_app::json::collection_to_compact(parsed->collection);
  if (!collection) return std::unexpected(error::result_not_encoded(collection.error().message()));
  return answer(*collection, "null", "null", count_folders(parsed->collection.folders),
                parsed->collection.requests_in_order().size(), parsed->warnings);
}

}  // namespace api_app::commands::import
