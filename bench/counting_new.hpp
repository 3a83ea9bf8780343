#pragma once
// Counts every operator new of the program that includes it, so that a benchmark can print its
// allocations beside its figures, and every aligned_alloc: Boost.Asio takes each coroutine frame
// and each queued handler that its per-thread cache cannot serve that way, without operator new,
// and those were a third of a request's allocations. C libraries' own malloc calls are not among
// them. The replacements are the program's own: include this from one source file of a
// benchmark only.

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace bench {

inline std::atomic<std::uint64_t> allocations{0};

}  // namespace bench

void* operator new(std::size_t size) {
  bench::allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  bench::allocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  return ::operator new(size, tag);
}
// glibc lets a program interpose its allocation functions; the block still comes from its
// allocator, and free releases it as before.
extern "C" void* aligned_alloc(std::size_t alignment, std::size_t size) noexcept {
  bench::allocations.fetch_add(1, std::memory_order_relaxed);
  void* p = nullptr;
  if (alignment < sizeof(void*)) alignment = sizeof(void*);
  return ::posix_memalign(&p, alignment, size == 0 ? 1 : size) == 0 ? p : nullptr;
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
