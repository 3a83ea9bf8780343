#pragma once
// An API description made into a new collection: one folder per tag, one request node per
// operation and tag, the servers as collection variables that every request URL refers to (their
// own `{name}` variables as collection variables holding the defaults), path templates and query
// parameters as `{{name}}` references, and bodies and saved examples filled from the
// description's examples or, failing those, from its schemas. The import never fails; each kind
// of thing the collection cannot hold is left out with one note that counts it.
//
// A definition is outside input. Its texts keep their "{{" as written, and a "{{" in a server URL,
// a path, a media type or an example would read as a variable reference that a send fills with
// the user's own values and sends to the definition's server: each such text gets a note.
// File and multipart-file bodies carry an empty path; the send refuses them, naming the part,
// until the user chooses a file.

#include <cstddef>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "api_core/model/tree.hpp"
#include "api_openapi/model.hpp"

namespace api_openapi::import {

// What one example generation may spend.
inline constexpr std::size_t kExampleBudget = 2000;

struct Imported {
  api_core::model::tree::Collection collection;
  // Lower-case phrases without a full stop; the import command makes sentences of them.
  std::vector<std::string> notes;
};

Imported to_collection(const model::Document& document);

// A plausible value for a schema: its example, default or first enum value, else a skeleton of
// its declared type. Follows local references against `root`, cuts cycles at the first repeat
// and nests at most parse::MAX_REF_HOPS references; every call, recursive ones included, spends
// one unit of `budget`, and a call with none left gives null.
nlohmann::json example_of(const nlohmann::json& root, const nlohmann::json& schema,
                          std::vector<std::string>& references, std::size_t& budget);

}  // namespace api_openapi::import
