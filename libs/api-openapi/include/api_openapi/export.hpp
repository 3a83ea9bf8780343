#pragma once
// A collection written as an OpenAPI 3.0.3 document in JSON text. Every plain HTTP request becomes
// one operation; servers, path, query and header parameters, request bodies, responses (from the
// saved examples) and security schemes come from the requests, their URLs, the collection's
// variables and the authentication in force. The export never fails: a request that cannot be
// written is skipped with a warning and uses up nothing (no server, no operationId), and what
// OpenAPI cannot hold (scripts, transport settings, some authentication kinds) is dropped with a
// warning. Credentials never reach the document: those written into a URL are removed and
// credential headers never become parameters. The collection is only read.

#include <string>
#include <vector>

#include "api_core/model/tree.hpp"

namespace api_openapi::export_ {

struct Exported {
  std::string text;
  // Sentences: a name, a colon, a lower-case phrase, a full stop; in walk order.
  std::vector<std::string> warnings;
};

Exported from_collection(const api_core::model::tree::Collection& collection);

}  // namespace api_openapi::export_
