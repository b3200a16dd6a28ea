#pragma once
// Counts every allocation of the program through operator new. Include it in
// one source of a benchmark program only: it replaces the global operator.
#include <atomic>
#include <cstdlib>
#include <new>

namespace kvbench {
inline std::atomic<long> Allocations{0};
}

// GCC sees the malloc/free pair through the inlined replacement and would
// warn about it.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(size_t size) {
    ++kvbench::Allocations;
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
