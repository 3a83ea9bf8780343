#pragma once
// The classified differences between two versions of an API description, the before and the
// head document. Operations are matched by their key (Operation::key), parameters by name,
// responses by status, media types by name; response schemas are compared member by member,
// following local references. Each reference pair is compared once per operation and a branch
// follows at most parse::MAX_REF_HOPS references, so recursive schemas end. The result is sorted
// by class (breaking first), then operation, then path; it depends only on the two documents.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "api_openapi/model.hpp"

namespace api_openapi::diff {

enum class Change : std::uint8_t { Additive, Breaking, PotentiallyBreaking, Cosmetic };

// "additive", "breaking", "potentially-breaking", "cosmetic".
std::string_view to_string(Change change);

struct Difference {
  std::string operation;  // Operation::key, or "document"
  std::string path;       // a JSON Pointer
  std::string message;
  Change change = Change::Cosmetic;
};

std::vector<Difference> diff(const model::Document& before, const model::Document& head);

}  // namespace api_openapi::diff
