#pragma once
// The API document check: lints one OpenAPI or Swagger document passed as text, or compares a
// before and a head version and counts the differences at the chosen fail-on level. It touches
// neither the store nor the network; references to other documents are reported, never read.

#include <cstddef>
#include <expected>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "api_app/commands/args/api_documents.hpp"
#include "api_app/error.hpp"

namespace api_app::commands::api_documents {

struct CheckFinding {
  std::string rule;
  std::string severity;  // "info", "warning", "error"
  std::string path;
  std::string message;
};

struct CheckDifference {
  std::string change;  // "additive", "breaking", "potentially-breaking", "cosmetic"
  std::string operation;
  std::string path;
  std::string message;
};

struct CheckResult {
  std::vector<CheckFinding> findings;
  std::vector<CheckDifference> differences;
  std::size_t breaking = 0;
  std::string rule_set_version = "1";
};

// The checks run in a fixed order (rules, fail-on level, mode, then the documents); the first
// failure, always of kind invalid, ends it.
std::expected<CheckResult, error::CommandError> check(const CheckArgs& args);

}  // namespace api_app::commands::api_documents
