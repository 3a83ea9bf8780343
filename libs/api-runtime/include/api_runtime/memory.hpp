#pragma once
// Handing the allocator's free memory back to the system after a large piece of work.
//
// Work spread over the runtime's threads frees its memory into several of the allocator's
// arenas, which keep it: a long run, an export or a download leaves the process at its peak
// size with next to nothing in use. Called once such work has ended, this returns those free
// pages; it walks every arena, so it is for the end of such work, not for every request.

#include "api_runtime/executor.hpp"

#include <string>

namespace api_runtime {

void give_back_free_memory() noexcept;

// Fixes the allocator's thresholds for a long-lived process, once at its start before other
// threads allocate. Left to itself the allocator raises them after every large block it frees,
// up to 32 MB for a block of its own and 64 MB of free space kept at the end of each arena,
// which no trim returns: a few large bodies or an import then leave the process tens of
// megabytes above its idle size per arena. With them fixed, an arena keeps at most 2 MB of free
// space at its end, and only blocks from 32 MB have pages of their own. Smaller ones come from
// the arenas: a megabyte body's answer is a few such blocks, and pages of their own would be
// mapped, zeroed and unmapped on every send, which costs more than writing the answer. What
// they leave free is returned by `give_back_free_memory` once a large call has ended.
void limit_kept_memory() noexcept;

// The same on the blocking pool, for a task that should not hold a runtime thread for the walk.
Future<void> give_back_free_memory_aside();

// A large answer's text buffer, kept once its answer went out for the next large answer to be
// written into: freed, it would end its arena and be handed back to the system at once, and the
// next answer of a megabyte body would take every page of it fresh, each faulted in and
// cleared. One buffer is kept, and `give_back_free_memory` lets it go with the rest.
// `take_kept_text` hands it to a writer of `room` bytes that large buffers are kept for, and
// an empty string to a smaller one (which would hold the room needlessly and free it where it is
// not kept) or when none is kept; one kept holds no text, only its room.
std::string take_kept_text(std::size_t room);
void keep_text(std::string text) noexcept;

}  // namespace api_runtime
