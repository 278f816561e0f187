/*
 * Turns one setting and the machine's NUMA layout into a number, and that number into a shared
 * allocator object. GetAllocatorKind feeds ReadUseNuma and GetHighestNumaNode to
 * SelectAllocatorKind once, and GetAllocator maps a kind to an instance built on demand. The
 * results stay in function-local statics, so a setting changed later does not affect a running
 * process.
 */
#include "misc/memory/allocatorselection.h"

#include <atomic>
#include <map>
#include <mutex>
#include <new>

#include "misc/base/loghook.h"
#include "misc/files/properties.h"
#include "misc/memory/simpleallocator.h"
#include "misc/memory/tlsheapallocator.h"
#include "platform/memory/numa_memory.h"

namespace {

constexpr const char* kVideoKey = "SOFTWARE\\Halvik\\Sentara\\Video";

const std::map<int, int>& KindTable() {
    static const std::map<int, int> table{{3, 4}, {4, 1}, {5, 5}, {6, 6}, {7, 7}};
    return table;
}

// One slot per kind 1..7: made on first request, never destroyed; a throwing builder leaves
// the slot empty so the next request tries again.
struct KindSlot {
    std::mutex mutex;
    std::atomic<MFF::IAllocator*> instance{nullptr};
};

// The kind is the index itself, so entry 0 stays empty. There is no bounds check here;
// GetAllocator checks the range first.
KindSlot& Slot(int kind) {
    static KindSlot slots[8];
    return slots[kind];
}

MFF::IAllocator* Build(int kind) {
    switch (kind) {
        case 1:
            return new AlignedAllocator();
        case 2: {
            MFF::IAllocator* made = allocator_kinds::MakeNumaAllocator();
            MISC_LOG_INFO("%s", "Using [NUMAAllocator]");
            return made;
        }
        case 3: {
            MFF::IAllocator* made = new TestAllocator();
            MISC_LOG_INFO("%s", "Using [TestAllocator]");
            return made;
        }
        case 4:
            return allocator_kinds::MakeXeonAllocator();
        case 5:
            return new TlsHeapLockFreeAllocator();
        case 6:
            return allocator_kinds::MakeXeonAllocator2();
        // Kind 7 is what gets here, because GetAllocator turns away numbers outside 1..7 before it
        // calls Build.
        default:
            return allocator_kinds::MakeXeonAllocator2Pooled();
    }
}

}  // namespace

// Settings 1 and 2 need more than one node: with highestNode 1 they give kinds 2 and 3, with
// highestNode 0 they find no row in the table and end as kind 0. Setting 3 gives kind 4 either
// way.
int SelectAllocatorKind(int useNuma, int highestNode) {
    if (useNuma != 0 && highestNode != 0) {
        if (useNuma == 1) {
            return 2;
        }
        if (useNuma == 2) {
            return 3;
        }
    }
    const auto found = KindTable().find(useNuma);
    return found == KindTable().end() ? 0 : found->second;
}

int ReadUseNumaSetting() {
    int read = 5;
    try {
        properties::ReadOnlyConfig config(kVideoKey);
        read = config.GetInt("UseNuma", 5);
    } catch (...) {
        read = 5;  // unreadable setting: the default applies
    }
    // A stored 9 becomes 5, while 0 or -1 passes through and later selects kind 0.
    return read < 5 ? read : 5;
}

int ReadUseNuma() {
    static const int value = ReadUseNumaSetting();
    return value;
}

int GetHighestNumaNode() {
    static std::mutex nodeMutex;
    static std::atomic<int> highest{-1};
    int value = highest.load(std::memory_order_acquire);
    if (value != -1) {
        return value;
    }
    std::lock_guard<std::mutex> lock(nodeMutex);
    value = highest.load(std::memory_order_relaxed);
    if (value == -1) {
        value = linuxhost::HighestNumaNode();
        // -1 means not asked yet, so a failed query must be kept as 0 or the next call would query
        // again.
        if (value < 0) {
            value = 0;
        }
        highest.store(value, std::memory_order_release);
    }
    return value;
}

int GetAllocatorKind() {
    static const int kind = SelectAllocatorKind(ReadUseNuma(), GetHighestNumaNode());
    return kind;
}

MFF::IAllocator* GetAllocator(int kind, bool forContainers) {
    if (kind < 1 || kind > 7 || (kind == 4 && forContainers)) {
        return SimpleAllocator::Instance();
    }
    KindSlot& slot = Slot(kind);
    // Acquire pairs with the release store below: a thread that sees the pointer also sees the
    // finished object, without taking the mutex.
    if (MFF::IAllocator* made = slot.instance.load(std::memory_order_acquire)) {
        return made;
    }
    std::lock_guard<std::mutex> lock(slot.mutex);
    MFF::IAllocator* made = slot.instance.load(std::memory_order_relaxed);
    // Another thread may have built the instance while this one waited for the mutex.
    if (!made) {
        made = Build(kind);
        slot.instance.store(made, std::memory_order_release);
    }
    return made;
}

void* TestAllocator::Allocate(uint32_t length) {
    // new[] of 0 bytes still gives a distinct block.
    return ::operator new[](length, std::nothrow);
}

void TestAllocator::Free(void* block) {
    ::operator delete[](block);
}
