/*
 * These are the parts of a run around the actual send. Requests are picked from a collection, each
 * is assembled with the variables of its iteration, and its result is graded and then stored or
 * handed to a reporter. Data rows, where there are some, set both the number of iterations and the
 * variables of each one. Values kept from finished sends are gathered in one map behind a mutex,
 * which the const methods share.
 */
#include "api_test/runner.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "api_core/model/tree.hpp"
#include "api_script/context/scopes.hpp"

namespace api_test::runner {

using api_core::model::tree::Collection;
using api_core::model::tree::RequestNode;
using api_script::context::Scope;

// Rows win over the configured number: 3 rows with iterations at 5 give 3. Without rows, 0 still
// counts as 1.
std::uint64_t Runner::iteration_count() const {
  if (!rows.empty()) return rows.size();
  return std::max<std::uint64_t>(iterations, 1);
}

// The list follows the order of the selection, not of the collection, and an id given twice
// appears twice. The first unknown id fails the whole call. The pointers own nothing, so the nodes
// must outlive the list.
std::expected<std::vector<const RequestNode*>, api_core::error::Error> Runner::selected(
    const Collection& collection) const {
  std::vector<const RequestNode*> all = collection.requests_in_order();
  if (!selection) return all;
  std::vector<const RequestNode*> out;
  out.reserve(selection->size());
  for (const api_core::uuid::Uuid& id : *selection) {
    auto found = std::find_if(all.begin(), all.end(),
                              [&id](const RequestNode* node) { return node->id == id; });
    if (found == all.end())
      return std::unexpected(api_core::error::NotFound{fmt::format("request {}", id.to_string())});
    out.push_back(*found);
  }
  return out;
}

std::expected<api_engine::assemble::Assembled, api_core::error::Error> Runner::prepare(
    const Collection& collection, const RequestNode& request, const RunEnvironment& environment,
    std::uint64_t iteration, std::uint64_t row) const {
  auto assembled = api_engine::assemble::assemble(collection, request.id, request.request,
                                                  environment.variables, globals);
  if (!assembled) return assembled;
  api_script::context::Scopes& scopes = assembled->scopes;
  // With no rows, even row 0 is out of range, so no column is set.
  if (row < rows.size()) {
    api_script::context::ScopeStore& data = scopes.store_mut(Scope::iteration_data);
    for (const auto& [column, text] : rows[row]) data.set(column, VariableValue::Text{text});
  }
  api_script::context::ScopeStore& level = scopes.store_mut(Scope::request);
  level.set("iterationIndex", VariableValue::Text{std::to_string(iteration)});
  level.set("iterationCount", VariableValue::Text{std::to_string(iteration_count())});
  return assembled;
}

void Runner::keep(std::vector<RunResult>& results, RunResult result) const {
  if (progress == nullptr) {
    results.push_back(std::move(result));
    return;
  }
  // The list only decides the run's final status; the reporter stores the whole result.
  RunResult summary;
  // Copied rather than moved, because the reporter still needs the result whole.
  summary.name = result.name;
  summary.request_id = result.request_id;
  summary.iteration = result.iteration;
  summary.status = result.status;
  results.push_back(std::move(summary));
  progress->finished(std::move(result));
}

std::map<std::string, VariableValue, std::less<>> Runner::kept_values() const {
  std::lock_guard lock(kept_mutex_);
  return kept_;
}

// One lock covers the batch, so kept_values sees all of it or none. A later value for a name
// replaces the earlier one.
void Runner::keep_set(std::span<const std::pair<std::string, VariableValue>> values) const {
  std::lock_guard lock(kept_mutex_);
  for (const auto& [name, value] : values) kept_.insert_or_assign(name, value);
}

RunStatus classify(const RunResult& result, std::optional<std::string_view> error) {
  // This check comes first, so a missing response is errored even when an error text is given; the
  // same text beside a response means failed.
  if (!result.response) return RunStatus::errored;
  if (error) return RunStatus::failed;
  // A protocol value of {"ok": false} fails the request only when it has no assertions of its own;
  // otherwise they alone decide.
  if (result.assertions.empty() && result.protocol_value && result.protocol_value->is_object()) {
    auto ok = result.protocol_value->find("ok");
    if (ok != result.protocol_value->end() && ok->is_boolean() && !ok->get<bool>())
      return RunStatus::failed;
  }
  // With no assertions this is true, so a plain response passes.
  const bool all = std::all_of(result.assertions.begin(), result.assertions.end(),
                               [](const api_core::run::AssertionResult& a) { return a.passed; });
  return all ? RunStatus::passed : RunStatus::failed;
}

api_core::time::Duration elapsed_since(std::chrono::steady_clock::time_point start) {
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(
                         std::chrono::steady_clock::now() - start)
                         .count();
  // A start later than now counts as zero instead of wrapping to a huge unsigned value.
  // 1'500'000'000 ns becomes 1 second and 500'000'000 ns.
  const auto positive = static_cast<std::uint64_t>(std::max<std::int64_t>(nanos, 0));
  return api_core::time::Duration{positive / 1'000'000'000,
                                  static_cast<std::uint32_t>(positive % 1'000'000'000)};
}

}  // namespace api_test::runner
