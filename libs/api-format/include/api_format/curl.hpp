#pragma once
// The credential records that importers take out of what they read.

#include <string>

namespace api_format::curl {

// A credential taken out of a request: `{{name}}` now stands where `value` stood; `source` names
// that place for the import command's sentence ("the Authorization header").
struct ImportedSecret {
  std::string name;
  std::string value;
  std::string source;
  friend bool operator==(const ImportedSecret&, const ImportedSecret&) = default;
};

}  // namespace api_format::curl
