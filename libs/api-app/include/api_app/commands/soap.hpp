#pragma once
// The SOAP description cache: the operations of each described WSDL, per collection, active
// environment and trimmed WSDL location, kept for the life of the process. A repeated
// `soap_describe` answers from here until the page asks for a refresh.
//
// `get` and `put` hold the lock only for the lookup or the insert, never across a fetch, so two
// describes of one key may both fetch; the later `put` wins. Nothing is evicted.

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "api_core/uuid.hpp"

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
  friend bool operator==(const Description&, const Description&) = default;
};

struct DescriptionKey {
  std::optional<api_core::uuid::Uuid> collection;
  std::optional<api_core::uuid::Uuid> environment;
  std::string location;
  friend auto operator<=>(const DescriptionKey& a, const DescriptionKey& b) {
    return std::tie(a.collection, a.environment, a.location) <=>
           std::tie(b.collection, b.environment, b.location);
  }
  friend bool operator==(const DescriptionKey&, const DescriptionKey&) = default;
};

class Descriptions {
 public:
  std::optional<Description> get(const DescriptionKey& key) const {
    const std::lock_guard hold(lock_);
    const auto found = entries_.find(key);
    if (found == entries_.end()) return std::nullopt;
    return found->second;
  }
  void put(DescriptionKey key, Description value) {
    const std::lock_guard hold(lock_);
    entries_.insert_or_assign(std::move(key), std::move(value));
  }

 private:
  mutable std::mutex lock_;
  std::map<DescriptionKey, Description> entries_;
};

}  // namespace api_app::commands::soap
