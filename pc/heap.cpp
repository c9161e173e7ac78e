#include "pc/heap.h"

#include <array>
#include <cstdint>

#include "pc/memory.h"

namespace pc {
namespace {

constexpr std::uint32_t heapStart = 0x20000;
constexpr std::size_t granule = 8;
constexpr std::size_t maxBlocks = 256;

struct FreeBlock {
    std::uint32_t start, size;
};
// Free blocks in address order; allocation is first fit, freeing merges.
std::array<FreeBlock, maxBlocks> freeList{};
std::size_t blocks = 0;

std::uint32_t rounded(std::size_t size) { return static_cast<std::uint32_t>((size + granule - 1) / granule * granule); }

}  // namespace

void* heapAlloc(std::size_t size) {
    auto need = rounded(size == 0 ? 1 : size);
    for (std::size_t i = 0; i < blocks; ++i) {
        auto& b = freeList[i];
        if (b.size < need) continue;
        auto at = b.start;
        b.start += need;
        b.size -= need;
        if (b.size == 0) {
            for (std::size_t j = i + 1; j < blocks; ++j) freeList[j - 1] = freeList[j];
            --blocks;
        }
        return memory() + at;
    }
    return nullptr;
}

void heapFree(void* block, std::size_t size) {
    if (!block) return;
    auto start = static_cast<std::uint32_t>(static_cast<std::uint8_t*>(block) - memory());
    auto len = rounded(size == 0 ? 1 : size);
    std::size_t i = 0;
    while (i < blocks && freeList[i].start < start) ++i;
    bool mergePrev = i > 0 && freeList[i - 1].start + freeList[i - 1].size == start;
    bool mergeNext = i < blocks && start + len == freeList[i].start;
    if (mergePrev && mergeNext) {
        freeList[i - 1].size += len + freeList[i].size;
        for (std::size_t j = i + 1; j < blocks; ++j) freeList[j - 1] = freeList[j];
        --blocks;
    } else if (mergePrev) {
        freeList[i - 1].size += len;
    } else if (mergeNext) {
        freeList[i].start = start;
        freeList[i].size += len;
    } else if (blocks < maxBlocks) {
        for (std::size_t j = blocks; j > i; --j) freeList[j] = freeList[j - 1];
        freeList[i] = FreeBlock{start, len};
        ++blocks;
    }
}

std::size_t heapFreeBytes() {
    std::size_t total = 0;
    for (std::size_t i = 0; i < blocks; ++i) total += freeList[i].size;
    return total;
}

void resetHeap() {
    freeList[0] = FreeBlock{heapStart, static_cast<std::uint32_t>(heapSize)};
    blocks = 1;
}

}  // namespace pc
