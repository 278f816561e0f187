#include "heap_holder.h"

#include <cstdlib>
#include <memory>

#include "library_globals.h"
#include "processglobals/external_singletones.h"
#include "processglobals/ordinals.h"

namespace pg {

namespace {
// Stands for the process's default heap: the one handle that is never destroyed.
char g_defaultHeap;
}  // namespace

HeapHolder::HeapHolder() : m_hHeap(&g_defaultHeap) {}

// Nothing to destroy: blocks come from the C library's allocator, which outlives the library.
HeapHolder::~HeapHolder() = default;

void* HeapAllocate(std::size_t size)
{
    return std::malloc(size == 0 ? 1 : size);
}

bool HeapFree(void* block)
{
    std::free(block);
    return true;
}

void* HeapResize(void* block, std::size_t size)
{
    if (!block)
        return HeapAllocate(size);
    if (size == 0) {
        HeapFree(block);
        return nullptr;
    }
    return std::realloc(block, size);
}

}  // namespace pg

namespace ExternalSingletones {

std::shared_ptr<void> GetVoidHeapHolder()
{
    const std::shared_ptr<pg::HeapHolder>& holder = pg::HeapHolderRef();
    if (!holder)
        return {};
    return std::shared_ptr<void>(holder, &holder->m_hHeap);
}

}  // namespace ExternalSingletones

extern "C" {

void* HalvikPG_Ordinal5_Allocate(size_t size, const char*, int)
{
    return pg::HeapAllocate(size);
}

int32_t HalvikPG_Ordinal6_Free(void* block, const char*, int)
{
    return pg::HeapFree(block) ? 1 : 0;
}

void* HalvikPG_Ordinal7_Resize(void* block, size_t size, const char*, int)
{
    return pg::HeapResize(block, size);
}

}  // extern "C"
