/*
 * Declares a handle over a reference-counted byte buffer, the abstract interface of that buffer
 * and a concrete vector implementing it. Copying a handle shares the bytes, so a change made
 * through one copy shows in the others; Clone gives independent bytes. A default-constructed
 * handle owns no buffer, which its own Data and Size allow for.
 */
#pragma once
// Shared holder of a byte payload: frame data and message blocks. Holders may be shared between
// objects and threads; the vector guards its bytes with a reader/writer lock.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <shared_mutex>

#include "misc/memory/iallocator.h"

class FrameDataHolder {
public:
    class IFrameData {
    public:
        virtual ~IFrameData() = default;
        virtual const uint8_t* Data() const = 0;
        virtual std::size_t Size() const = 0;
        virtual void Reserve(std::size_t size) = 0;
        virtual void Append(const uint8_t* first, const uint8_t* last) = 0;
        virtual FrameDataHolder Clone() = 0;
        virtual FrameDataHolder Clone() const = 0;
    };
    class FrameDataVector;

    FrameDataHolder() = default;
    explicit FrameDataHolder(std::shared_ptr<IFrameData> data) : m_pData(std::move(data)) {}

    // Null for an empty holder, so test the holder before calling through the arrow.
    IFrameData* operator->() const { return m_pData.get(); }
    IFrameData* Get() const { return m_pData.get(); }
    explicit operator bool() const { return static_cast<bool>(m_pData); }
    const std::shared_ptr<IFrameData>& Shared() const { return m_pData; }

    // An empty holder reads as null with size 0, so callers can ask for both without testing it
    // first.
    const uint8_t* Data() const { return m_pData ? m_pData->Data() : nullptr; }
    std::size_t Size() const { return m_pData ? m_pData->Size() : 0; }

    void swap(FrameDataHolder& other) noexcept { m_pData.swap(other.m_pData); }

private:
    std::shared_ptr<IFrameData> m_pData;
};

// Byte vector whose block comes from the process allocator; 16 spare bytes behind a reserve.
class FrameDataHolder::FrameDataVector final : public FrameDataHolder::IFrameData {
public:
    FrameDataVector();
    ~FrameDataVector() override;
    // A copied vector would share m_pBegin with the first, and both destructors would free it.
    FrameDataVector(const FrameDataVector&) = delete;
    FrameDataVector& operator=(const FrameDataVector&) = delete;

    const uint8_t* Data() const override;
    std::size_t Size() const override;
    void Reserve(std::size_t size) override;
    void Append(const uint8_t* first, const uint8_t* last) override;
    FrameDataHolder Clone() override;
    FrameDataHolder Clone() const override;

    std::size_t Capacity() const;

private:
    MFF::IAllocator* Allocator();
    void ReallocateLocked(std::size_t capacity);

    // Mutable so that the const readers can lock it.
    mutable std::shared_mutex m_lock;
    MFF::IAllocator* m_pAllocator = nullptr;
    // The three pointers are either all null or ordered begin, end, capacity end within one block,
    // so their differences give 0 for a vector without a block.
    uint8_t* m_pBegin = nullptr;
    uint8_t* m_pEnd = nullptr;
    uint8_t* m_pCapacityEnd = nullptr;
};

std::shared_ptr<FrameDataHolder::FrameDataVector> MakeFrameDataVector();
FrameDataHolder MakeFrameData();
