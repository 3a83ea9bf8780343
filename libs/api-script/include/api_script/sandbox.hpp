#pragma once
// Runs one user script in the embedded engine, bounded in time and memory. The engine's headers stay
// in the implementation: they are large and every includer would pay for them.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace api_script::sandbox {

struct Limits {
  std::uint64_t memory = 16777216;
  std::uint64_t console_lines = 1000;
  std::uint64_t console_line_bytes = 8192;
  std::chrono::nanoseconds time = std::chrono::seconds(1);
};

struct Outcome {
  std::vector<std::string> lines;
  std::optional<std::string> error;
};

Outcome run(std::string_view script, const Limits& limits = {});

}  // namespace api_script::sandbox
