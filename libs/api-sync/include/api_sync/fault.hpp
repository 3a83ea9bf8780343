#pragma once
// The one failure of the document merge's building blocks: a model value without a JSON form, or
// merged fields that no longer read back as a document. Both are broken invariants of the model,
// not results of the merge; they travel as a value so that a caller stores nothing and reports
// the merge as failed instead of the program stopping.

#include <string>
#include <string_view>

namespace api_sync {

inline constexpr std::string_view kSerialiseFault = "a model type serialises to JSON";
inline constexpr std::string_view kRebuildFault = "fields taken from a model type rebuild it";

struct Fault {
  std::string_view invariant;  // kSerialiseFault or kRebuildFault
  std::string detail;          // what broke it, such as the writer's or the reader's failure

  // The invariant, then ": " and the detail when there is one.
  std::string message() const;
  friend bool operator==(const Fault&, const Fault&) = default;
};

}  // namespace api_sync
