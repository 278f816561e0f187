#pragma once

#include <memory>

#include "processglobals/export.h"

// Value of the lock-free address map: the owner that takes a block back.
class SENTARA_PG_API ITargetDeallocator {
public:
    ITargetDeallocator();
    ITargetDeallocator(const ITargetDeallocator&);
    ITargetDeallocator& operator=(const ITargetDeallocator&);
    virtual ~ITargetDeallocator();
    virtual void Deallocate(void* block) = 0;
};

// Attachment of threads to the process's one lock-free (libcds) runtime.
class SENTARA_PG_API ICdsContainerManager {
public:
    ICdsContainerManager();
    ICdsContainerManager(const ICdsContainerManager&) = delete;
    ICdsContainerManager& operator=(const ICdsContainerManager&) = delete;
    virtual ~ICdsContainerManager();
    virtual void AttachThread() = 0;
};

// A new manager; building it attaches the calling thread.
SENTARA_PG_API std::shared_ptr<ICdsContainerManager> CreateCdsContainerManager();

// Lock-free map from a memory address to the owner of the memory there.
class SENTARA_PG_API LockFreeUnorderedMapHandle {
public:
    LockFreeUnorderedMapHandle();
    ~LockFreeUnorderedMapHandle();
    LockFreeUnorderedMapHandle(const LockFreeUnorderedMapHandle&) = delete;
    LockFreeUnorderedMapHandle& operator=(const LockFreeUnorderedMapHandle&) = delete;

    // Adds the entry unless the address is present; then the map keeps its entry and drops value.
    void insert(const void* address, std::shared_ptr<ITargetDeallocator> value);
    // Removes and returns the entry for the address, or an empty pointer.
    std::shared_ptr<ITargetDeallocator> extract(const void* address);

    struct Body;

private:
    std::unique_ptr<Body> m_pBody;
};
