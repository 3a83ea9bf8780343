#pragma once
// Task-local values: a value that follows one task across every suspension point, on whatever
// runtime thread the task resumes, and that no other task sees unless it is handed over.
//
// Design. A coroutine of Boost.Asio has no hook at resumption, but every resumption goes through
// the executor the coroutine was spawned on. A task therefore runs on a `LocalsExecutor`
// (executor.hpp): a thin wrapper around the runtime's executor that carries an immutable set of
// values (`Locals`) and installs it as the calling thread's current set around each function it
// runs, restoring the previous set afterwards. Code inside the task reads the current set through
// `TaskLocal<T>::get()`, a thread-local lookup with no locking. Because the set is immutable and
// shared by reference counting, handing it to a sub-task (the operators that wait on several
// operations run each on its own coroutine) costs a reference count; a new task spawned through
// `api_runtime::spawn` starts with no values unless the caller hands them over explicitly.
//
// Outside any task (a plain thread, a blocking-pool job) nothing is current and `get()` gives
// null, so code that consults a slot runs unchanged, doing nothing, where no value was installed.
// `ThreadScope` installs values for synchronous code on the calling thread (tests, blocking jobs
// that were handed the values).

#include <memory>
#include <utility>

#include <boost/container/small_vector.hpp>

namespace api_runtime {

class Locals;
using LocalsPtr = std::shared_ptr<const Locals>;

// An immutable set of slot values. Lookups are linear: a task carries a handful of slots, which
// the set keeps in itself, so that binding a value (every send binds its recorder) is one
// allocation.
class Locals {
 public:
  using Key = const void*;

  Locals() = default;

  // The set with `key` bound to `value` (replacing an earlier binding of the same key); an
  // empty `value` removes the binding.
  [[nodiscard]] static LocalsPtr with(const LocalsPtr& base, Key key, std::shared_ptr<void> value);

  [[nodiscard]] const std::shared_ptr<void>* find(Key key) const noexcept {
    for (const auto& [k, v] : entries_)
      if (k == key) return &v;
    return nullptr;
  }

  [[nodiscard]] bool empty() const noexcept { return entries_.empty(); }

 private:
  boost::container::small_vector<std::pair<Key, std::shared_ptr<void>>, 4> entries_;
};

// The calling thread's current set (null outside any task or scope).
[[nodiscard]] const LocalsPtr& current_locals() noexcept;

// Installs a set as the calling thread's current one for the scope's lifetime.
class ThreadScope {
 public:
  explicit ThreadScope(LocalsPtr locals) noexcept;
  ~ThreadScope();
  ThreadScope(const ThreadScope&) = delete;
  ThreadScope& operator=(const ThreadScope&) = delete;

 private:
  LocalsPtr previous_;
};

// One slot. Declare it once with static storage (its address is its identity).
template <class T>
class TaskLocal {
 public:
  constexpr TaskLocal() = default;
  TaskLocal(const TaskLocal&) = delete;
  TaskLocal& operator=(const TaskLocal&) = delete;

  // The value installed for the running task, or null.
  [[nodiscard]] std::shared_ptr<T> get() const noexcept {
    const LocalsPtr& locals = current_locals();
    if (!locals) return nullptr;
    const std::shared_ptr<void>* found = locals->find(this);
    return found ? std::static_pointer_cast<T>(*found) : nullptr;
  }

  // The value installed for the running task without taking a share of it, for code that uses
  // it at once and lets go before it returns: the thread's current set keeps it alive meanwhile.
  // Never keep the pointer across a suspension point.
  [[nodiscard]] T* peek() const noexcept {
    const LocalsPtr& locals = current_locals();
    if (!locals) return nullptr;
    const std::shared_ptr<void>* found = locals->find(this);
    return found ? static_cast<T*>(found->get()) : nullptr;
  }

  // The current set with this slot bound to `value`: hand it to `scoped` (executor.hpp) or to
  // `spawn_with` to run work with the value installed.
  [[nodiscard]] LocalsPtr bind(std::shared_ptr<T> value) const {
    return Locals::with(current_locals(), this, std::static_pointer_cast<void>(std::move(value)));
  }
};

}  // namespace api_runtime
