/*
 * Gives each thread a current list of keyed values: ThreadScope swaps a list in and puts the
 * previous one back, so nested scopes must end in reverse order.
 */
#include "api_runtime/task_local.hpp"

namespace api_runtime {

namespace {
thread_local LocalsPtr current;
}

LocalsPtr Locals::with(const LocalsPtr& base, Key key, std::shared_ptr<void> value) {
  auto next = std::make_shared<Locals>();
  if (base) {
    next->entries_.reserve(base->entries_.size() + 1);
    for (const auto& entry : base->entries_)
      if (entry.first != key) next->entries_.push_back(entry);
  }
  // A null value leaves the key out, hiding what the base held.
  if (value) next->entries_.emplace_back(key, std::move(value));
  return next;
}

const LocalsPtr& current_locals() noexcept {
  return current;
}

ThreadScope::ThreadScope(LocalsPtr locals) noexcept : previous_(std::move(current)) {
  current = std::move(locals);
}

ThreadScope::~ThreadScope() {
  current = std::move(previous_);
}

}  // namespace api_runtime
