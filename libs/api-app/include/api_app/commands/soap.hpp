#pragma once
// The SOAP description cache: the operations of each described WSDL, per collection, active
// environment and trimmed WSDL location, kept for the life of the process. A repeated
// `soap_describe` answers from here until the page asks for a refresh.
//
// It is a describe cache (describe_cache.hpp): locks held briefly, the later `put` wins, nothing
// evicted.

#include <optional>
#include <string>
#include <vector>

#include "api_app/commands/describe_cache.hpp"

namespace api_app::commands::soap {

struct DescribedPart {
  std::string name;
  std::optional<std::string> kind;  // Clark notation of its element or type
  friend bool operator==(const DescribedPart&, const DescribedPart&) = default;
};

struct DescribedOperation {
  std::string name;
  std::string version;  // "1.1" or "1.2"
  std::string action;
  std::string service;
  std::string port;
  std::string style;  // "document" or "rpc"
  std::vector<DescribedPart> parts;
  std::string documentation;
  friend bool operator==(const DescribedOperation&, const DescribedOperation&) = default;
};

struct Description {
  std::string source;  // "url" or "file"
  std::vector<DescribedOperation> operations;
  // What the WSDL reader left out, each naming its document and definition.
  std::vector<std::string> warnings;
  friend bool operator==(const Description&, const Description&) = default;
};

using DescriptionKey = describe_cache::Key;

class Descriptions final : public describe_cache::Cache<Description> {};

}  // namespace api_app::commands::soap
