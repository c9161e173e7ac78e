// The DOS heap: a fixed stretch of conventional memory. Its free bytes are
// what the sysop's status line reports.
#pragma once
#include <cstddef>

namespace pc {

constexpr std::size_t heapSize = 0x80000;  // 512 KiB, 2000:0000 to A000:0000

// Null when no free block is large enough.
void* heapAlloc(std::size_t size);
void heapFree(void* block, std::size_t size);
std::size_t heapFreeBytes();

void resetHeap();

}  // namespace pc
