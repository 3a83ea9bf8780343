#pragma once
// Runs one user script in the embedded engine, bounded in time and memory, with `pm` and
// `console`. The engine's headers stay in the implementation: they are large and every includer
// would pay for them.
//
// A run owns a fresh global in a realm of its own on the thread's engine context; nothing the
// script creates (globals, changed prototypes, queued jobs, a pending interrupt) outlives it.
// While it runs, the context is the script's host; afterwards the caller's variable holds the
// context as the script left it.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api_core/run.hpp"
#include "api_script/context/script_context.hpp"

namespace api_script::sandbox {

using Limits = context::Limits;

struct Outcome {
  std::vector<std::string> lines;
  std::vector<api_core::run::AssertionResult> results;
  // Absent when the run succeeded.
  std::optional<std::string> error;
};

// Blocks the calling thread for the run, its promise jobs and the clean-up. A blank script never
// touches the context.
Outcome run(std::string_view script, context::ScriptContext& context);

// A run over a default context with these limits, for callers that only want the verdict.
Outcome run(std::string_view script, const Limits& limits = {});

}  // namespace api_script::sandbox
