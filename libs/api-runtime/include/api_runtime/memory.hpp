#pragma once
// Handing the allocator's free memory back to the system after a large piece of work.
//
// Work spread over the runtime's threads frees its memory into several of the allocator's
// arenas, which keep it: a long run, an export or a download leaves the process at its peak
// size with next to nothing in use. Called once such work has ended, this returns those free
// pages; it walks every arena, so it is for the end of such work, not for every request.

#include "api_runtime/executor.hpp"

namespace api_runtime {

void give_back_free_memory() noexcept;

// The same on the blocking pool, for a task that should not hold a runtime thread for the walk.
Future<void> give_back_free_memory_aside();

}  // namespace api_runtime
