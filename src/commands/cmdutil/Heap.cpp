// Asking for huge pages under the heap.
#include "commands/cmdutil/Heap.h"

#include <cstdint>
#include <cstdlib>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

constexpr std::uintptr_t HugePage = 2 << 20;
// The heap grows by this much at once, so that whole huge pages fit into it. It is only address space until used.
constexpr int Reserve = 128 << 20;
// Larger blocks than this are mapped on their own, outside the heap.
constexpr int LargestInHeap = 32 << 20;

std::uintptr_t heapEnd()
{
    return reinterpret_cast<std::uintptr_t>(sbrk(0));
}

} // namespace

void keepHeapInHugePages()
{
    mallopt(M_MMAP_THRESHOLD, LargestInHeap);
    mallopt(M_TOP_PAD, Reserve);
    const std::uintptr_t before = heapEnd();
    // One block more than the free end of the heap makes it grow now, by the reserve; freed, it stays. Volatile, or
    // the compiler drops the pair.
    void* volatile block = malloc(mallinfo2().keepcost + 1);
    free(block);
    const std::uintptr_t first = (before + HugePage - 1) & ~(HugePage - 1);
    const std::uintptr_t last = heapEnd() & ~(HugePage - 1);
    if (last > first)
        madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}
