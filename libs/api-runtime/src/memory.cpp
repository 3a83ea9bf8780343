#include "api_runtime/memory.hpp"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "api_runtime/runtime.hpp"

#include <mutex>
#include <string>

namespace api_runtime {

namespace {

// Only room that a fresh block would take from the system page by page is worth keeping, and
// no more than a few large answers' worth.
constexpr std::size_t kKeptTextAtLeast = 1024 * 1024;
constexpr std::size_t kKeptTextAtMost = 64 * 1024 * 1024;

struct KeptText {
  std::mutex mutex;
  std::string text;
};

KeptText& kept_text() {
  static KeptText kept;
  return kept;
}

std::string take_any_kept_text() {
  KeptText& kept = kept_text();
  std::string out;
  std::lock_guard lock(kept.mutex);
  out.swap(kept.text);
  return out;
}

}  // namespace

std::string take_kept_text(std::size_t room) {
  if (room < kKeptTextAtLeast) return {};
  return take_any_kept_text();
}

void keep_text(std::string text) noexcept {
  if (text.capacity() < kKeptTextAtLeast || text.capacity() > kKeptTextAtMost) return;
  text.clear();
  KeptText& kept = kept_text();
  {
    std::lock_guard lock(kept.mutex);
    if (kept.text.capacity() < text.capacity()) kept.text.swap(text);
  }
  // What was not kept (the smaller of the two) goes once the lock is let go.
}

void give_back_free_memory() noexcept {
  { std::string dropped = take_any_kept_text(); }
#if defined(__GLIBC__)
  ::malloc_trim(0);
#endif
}

void limit_kept_memory() noexcept {
#if defined(__GLIBC__)
  ::mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
  ::mallopt(M_TRIM_THRESHOLD, 2 * 1024 * 1024);
#endif
}

Future<void> give_back_free_memory_aside() {
  auto trimming = spawn_blocking([] {
    give_back_free_memory();
    return true;
  });
  (void)co_await std::move(trimming);
}

}  // namespace api_runtime
