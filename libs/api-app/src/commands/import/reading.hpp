#pragma once
// The import's dealings with the format readers' own records: their notes and the credentials
// they took out become warnings, and the credential headers they left in are taken out.

#include <vector>

#include "api_app/commands/import.hpp"
#include "api_format/curl.hpp"
#include "api_format/report.hpp"

namespace api_app::commands::import {

// "{subject} ({reason})", the severity the item's outcome.
std::vector<Warning> unsupported_warnings(const api_format::report::Report& report);
// "The value from {source} was not imported. Set {{name}} in an environment"; the value is never
// shown.
std::vector<Warning> taken_out_warnings(const std::vector<api_format::curl::ImportedSecret>& secrets);

// Credential header values of every request (and its examples' requests) replaced by `{{name}}`
// references and listed, top-level folders first (each folder's sub-folders before its own
// requests), then the top-level requests; the saved responses' credential values become
// "[redacted]". `known` holds what the reader already took out: an equal value reuses its name
// and a new name never repeats one of them. Answers only the newly taken values.
std::vector<api_format::curl::ImportedSecret> extract_credentials(
    api_core::model::tree::Collection& collection,
    const std::vector<api_format::curl::ImportedSecret>& known);

}  // namespace api_app::commands::import
