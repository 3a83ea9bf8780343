#include "api_runtime/memory.hpp"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "api_runtime/runtime.hpp"

namespace api_runtime {

void give_back_free_memory() noexcept {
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
