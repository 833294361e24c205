#include "bench/alloc_counter.h"

#include <atomic>
#include <cstdlib>
#include <new>

// In a file of its own, so the compiler cannot inline these into callers and
// mistake them for the built-in pair.
namespace {
std::atomic<unsigned long long> g_allocations{0};
}

namespace q72bench {
unsigned long long allocation_count() { return g_allocations.load(std::memory_order_relaxed); }
}  // namespace q72bench

void* operator new(std::size_t n) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
