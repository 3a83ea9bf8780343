#pragma once
// Everything one script run can see or change: its run facts, the console capture, the test
// results, the request and response, the variable scopes, the limits and the sender. The caller
// fills one, hands it to `api_script::sandbox::run`, and reads back what the script left.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api_core/http/message.hpp"
#include "api_core/http/response.hpp"
#include "api_core/run.hpp"
#include "api_script/context/scopes.hpp"

namespace api_script::sender {
class SendRequest;
}  // namespace api_script::sender

namespace api_script::context {

// The limits of one run; proxy auto-config evaluation uses the same record with 5 seconds.
struct Limits {
  // Bytes; 0 means no limit.
  std::uint64_t memory = 16777216;
  std::uint64_t console_lines = 1000;
  std::uint64_t console_line_bytes = 8192;
  // `pm.sendRequest` calls that may be in progress at once.
  std::uint64_t send_nesting = 3;
  // Zero means no limit.
  std::chrono::nanoseconds time = std::chrono::seconds(1);
  friend bool operator==(const Limits&, const Limits&) = default;
};

// Console lines kept within bounds: a line longer than `max_line_bytes` is cut at a UTF-8
// character boundary and marked "... truncated" (so a stored line is at most max_line_bytes + 13
// bytes); lines past `max_lines` are counted in `dropped` and discarded.
struct ConsoleCapture {
  std::vector<std::string> lines;
  std::uint64_t dropped = 0;
  std::uint64_t max_lines = 1000;
  std::uint64_t max_line_bytes = 8192;

  void push(std::string line);
  friend bool operator==(const ConsoleCapture&, const ConsoleCapture&) = default;
};

struct ScriptContext {
  std::string event_name;
  std::string request_name;
  std::optional<std::string> iteration_name;
  std::optional<std::string> request_id;
  std::uint64_t iteration_index = 0;
  std::uint64_t iteration_count = 0;
  std::string location;
  std::string execution_request_name;
  std::optional<std::string> execution_request_id;
  ConsoleCapture console;
  std::vector<api_core::run::AssertionResult> results;
  // Changes the script makes to it stay here.
  std::optional<api_core::http::message::Request> request;
  std::optional<api_core::http::message::Response> response;
  // Name of the `pm.test` whose body is running.
  std::optional<std::string> current_test;
  Limits limits;
  // The protocol result of a non-HTTP send, as compact JSON text: scripts get a fresh parse of
  // it on every read, and the JSON library stays out of this header.
  std::optional<std::string> protocol;
  // `pm.sendRequest` calls in progress; callers may share one counter between several scripts.
  std::shared_ptr<std::atomic<std::uint64_t>> send_depth = std::make_shared<std::atomic<std::uint64_t>>(0);
  Scopes scopes;
  // Absent when the runner cannot send requests from scripts.
  std::shared_ptr<sender::SendRequest> sender;
  // Raising any of these stops the run within a few milliseconds with "the script was stopped"
  // (a cancelled send, the runner's interrupt). A host function waiting (`pm.sendRequest`) is not
  // cut short: the stop lands once control is back in the script.
  std::vector<std::shared_ptr<const std::atomic<bool>>> stop;
  // Bytes the running script has handed to the host by setting variables (growth only). What a
  // script hands over lives outside its engine's heap, so the run counts it against
  // `limits.memory` as well.
  std::uint64_t handed = 0;
  // What the host holds of the context's texts that a script can add to: variable names and
  // texts of every scope, console lines, test results. A run compares it before and after.
  std::uint64_t held_bytes() const;

  // Appends one verdict: named after the running test when there is one, else after the matcher,
  // whose text is also the message.
  void record_matcher(std::string matcher, bool passed, std::string expected, std::string actual);
};

}  // namespace api_script::context
