#include "misc/memory/tlsheapallocator.h"

#include <memory>

#include "platform/memory/private_heap.h"

namespace {

// One thread's heap; every registered block holds a reference through the owner map.
class ThreadsChunks final : public ITargetDeallocator {
public:
    ThreadsChunks() : m_heap(linuxhost::HeapCreate(), &linuxhost::HeapDestroy) {}

    // A heap that could not be made stands for the process heap.
    linuxhost::HeapHandle Heap() const { return m_heap ? m_heap.get() : linuxhost::GetProcessHeap(); }

    void Deallocate(void* block) override { linuxhost::HeapFree(Heap(), block); }

private:
    std::shared_ptr<linuxhost::PrivateHeap> m_heap;
};

thread_local std::shared_ptr<ThreadsChunks> t_chunks;

}  // namespace

void* TlsHeapLockFreeAllocator::Allocate(uint32_t length) {
    if (!t_chunks) {
        t_chunks = std::make_shared<ThreadsChunks>();
    }
    void* block = linuxhost::HeapAlloc(t_chunks->Heap(), length);
    if (block) {
        m_owners.insert(block, t_chunks);
    }
    return block;
}

void TlsHeapLockFreeAllocator::Free(void* block) {
    if (!block) {
        return;
    }
    std::shared_ptr<ITargetDeallocator> owner = m_owners.extract(block);
    if (!owner) {
        throw tls_heap::WrongAllocatorException();
    }
    owner->Deallocate(block);
}
