#pragma once
// What scripts read about the request they run for (its name and id, the event, the iteration
// of a run), filled by the caller of a send and handed to every script unchanged.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace api_engine::pipeline {

struct ScriptFacts {
  // The event texts a run hands in ("test", "post-response"); which one a script reads as its
  // event name is the script runtime's choice.
  std::vector<std::string> events;
  std::string request_name;
  // Lower-case hyphenated.
  std::string request_id;
  std::optional<std::string> iteration_name;
  std::uint64_t iteration_index = 0;
  std::uint64_t iteration_count = 0;
  friend bool operator==(const ScriptFacts&, const ScriptFacts&) = default;
};

}  // namespace api_engine::pipeline
