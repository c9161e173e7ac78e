// Preloaded into the door by the test of memory that runs out mid-call:
// from the allocation numbered FAIL_ALLOCATIONS_FROM on (counted from the
// start of the process) the address space is used up, so operator new
// finds room only in what is deleted from then on, as a heap that cannot
// grow any more reuses what is freed. With FAIL_ALLOCATIONS_COUNT set, the
// count of allocations is written to standard error at the end
// ("allocations: N").
#include <dlfcn.h>
#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>

extern "C" std::size_t __sanitizer_get_allocated_size(const volatile void* p) __attribute__((weak));

namespace {

std::atomic<long> made{0};
std::atomic<bool> full{false};
std::atomic<std::size_t> room{0};  // bytes deleted since the space was used up

long failingFrom() {
    static const long from = [] {
        const char* v = std::getenv("FAIL_ALLOCATIONS_FROM");
        return v ? std::atol(v) : 0L;
    }();
    return from;
}

// Whether an allocation of `n` bytes finds no room.
bool fails(std::size_t n) {
    auto from = failingFrom();
    if (++made < from || from <= 0) return false;
    full = true;
    for (auto left = room.load(); left >= n;)
        if (room.compare_exchange_weak(left, left - n)) return false;
    return true;
}

void freed(void* p) {
    if (!p || !full) return;
    room += __sanitizer_get_allocated_size ? __sanitizer_get_allocated_size(p) : malloc_usable_size(p);
}

struct Count {
    ~Count() {
        if (!std::getenv("FAIL_ALLOCATIONS_COUNT")) return;
        char line[64];
        int n = std::snprintf(line, sizeof line, "allocations: %ld\n", made.load());
        [[maybe_unused]] auto written = write(2, line, static_cast<std::size_t>(n));
    }
} count;

template <class F>
F next(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

using New = void* (*)(std::size_t);
using NewNothrow = void* (*)(std::size_t, const std::nothrow_t&);
using Delete = void (*)(void*);
using DeleteSized = void (*)(void*, std::size_t);

}  // namespace

void* operator new(std::size_t n) {
    static auto real = next<New>("_Znwm");
    if (fails(n)) throw std::bad_alloc();
    return real(n);
}

void* operator new[](std::size_t n) {
    static auto real = next<New>("_Znam");
    if (fails(n)) throw std::bad_alloc();
    return real(n);
}

void* operator new(std::size_t n, const std::nothrow_t& t) noexcept {
    static auto real = next<NewNothrow>("_ZnwmRKSt9nothrow_t");
    return fails(n) ? nullptr : real(n, t);
}

void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept {
    static auto real = next<NewNothrow>("_ZnamRKSt9nothrow_t");
    return fails(n) ? nullptr : real(n, t);
}

void operator delete(void* p) noexcept {
    static auto real = next<Delete>("_ZdlPv");
    freed(p);
    real(p);
}

void operator delete[](void* p) noexcept {
    static auto real = next<Delete>("_ZdaPv");
    freed(p);
    real(p);
}

void operator delete(void* p, std::size_t n) noexcept {
    static auto real = next<DeleteSized>("_ZdlPvm");
    freed(p);
    real(p, n);
}

void operator delete[](void* p, std::size_t n) noexcept {
    static auto real = next<DeleteSized>("_ZdaPvm");
    freed(p);
    real(p, n);
}
