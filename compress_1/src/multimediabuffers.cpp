/*
 * Implements the media buffers and the factory that creates them in allocator memory. A factory
 * call goes through Make, which places the object in one block while its constructor fetches a
 * second block for the data; any failure on the way gives null instead of an exception. Users
 * reach the concrete interface by passing a contract name to QueryContract. Release ends in
 * ReleaseSelf, which hands both blocks back to the allocator stored in the buffer.
 */
#include "compress_1/src/multimediabuffers.h"

#include <new>
#include <utility>

namespace MFF {

namespace {

// Answers the names in `names` with `self`; null for every other name and for null.
template <std::size_t N>
void* Answer(const char* asked, const char* const (&names)[N], void* self) {
    // The result is an untyped pointer that the asker casts back, so callers must convert `self`
    // to the interface first; passing a bare `this` could give a wrong address for a class with
    // several bases.
    if (!asked) return nullptr;
    for (const char* own : names)
        if (QUARN2::MatchContractName(asked, own)) return self;
    return nullptr;
}

// Builds T in memory from the allocator; null when the allocator refuses or T's constructor throws.
template <class T, class Interface, class... Args>
IMultimediaBuffer* Make(IAllocator* allocator, Args&&... args) {
    if (!allocator) return nullptr;
    // Declared outside the try block so the handler can tell a failed allocation from a throwing
    // constructor and free the object's block in the second case. The data block needs no handling
    // there, because fetching it is the last step that can throw in each buffer constructor.
    void* memory = nullptr;
    try {
        memory = allocator->Allocate(sizeof(T));
        if (!memory) return nullptr;
        T* buffer = ::new (memory) T(allocator, std::forward<Args>(args)...);
        // Goes through the concrete interface, the base the buffer class was built on, and then
        // converts to the common one.
        return static_cast<Interface*>(buffer);
    } catch (...) {
        if (memory) allocator->Free(memory);
        return nullptr;
    }
}

}  // namespace

void BufferBase::ReleaseSelf() {
    // Copied to a local because the member is gone once the destructor has run, yet the object's
    // own block still has to be freed.
    IAllocator* allocator = m_pAllocator;
    if (m_pData && allocator) allocator->Free(m_pData);
    m_pData = nullptr;
    // The most derived object starts where its allocation did only for this class's position;
    // ask the dynamic type for the start of the whole object.
    void* whole = dynamic_cast<void*>(this);
    // The destructor is virtual, so this destroys the whole buffer. The start address has to be
    // taken before it, as the dynamic type no longer exists afterwards. Nothing may touch the
    // object from here on.
    this->~BufferBase();
    if (allocator) allocator->Free(whole);
}

uint8_t* BufferBase::AllocateData(uint32_t length) {
    // A length of 0 is valid and gives a buffer with a null data pointer, without asking the
    // allocator; any other length either succeeds or throws.
    if (length == 0) return nullptr;
    void* data = m_pAllocator ? m_pAllocator->Allocate(length) : nullptr;
    if (!data) throw std::bad_alloc();
    return static_cast<uint8_t*>(data);
}

CompressedBuffer::CompressedBuffer(IAllocator* allocator, const char* typeName, uint32_t size, uint64_t timestamp,
                                   int flags)
    : BufferOf(allocator, typeName, timestamp), m_nSize(size), m_nFlags(flags) {
    m_pData = AllocateData(size);
}

void* CompressedBuffer::QueryContract(const char* name) {
    static const char* const kNames[] = {kContractBase, kContractMultimedia, kContractCompressed};
    return Answer(name, kNames, static_cast<ICompressedBuffer*>(this));
}

CompressedGeoCSBuffer::CompressedGeoCSBuffer(IAllocator* allocator, const char* typeName, uint32_t size,
                                             uint64_t timestamp, int flags, int width, int height, int colorSpace)
    : BufferOf(allocator, typeName, timestamp),
      m_nSize(size),
      m_nFlags(flags),
      m_nWidth(width),
      m_nHeight(height),
      m_nColorSpace(colorSpace) {
    m_pData = AllocateData(size);
}

void* CompressedGeoCSBuffer::QueryContract(const char* name) {
    // Its GetKind answer is the same as that of CompressedBuffer, so the extra name here is what
    // tells a buffer with geometry and color space apart.
    static const char* const kNames[] = {kContractBase, kContractMultimedia, kContractCompressed,
                                         kContractCompressedGeoCS};
    return Answer(name, kNames, static_cast<ICompressedGeometryColorSpaceBuffer*>(this));
}

CompositeBuffer::CompositeBuffer(IAllocator* allocator, const char* typeName, uint32_t size, int value,
                                 uint64_t timestamp, int width, int height)
    : BufferOf(allocator, typeName, timestamp), m_nSize(size), m_nValue(value), m_nWidth(width), m_nHeight(height) {
    // A composite picture without bytes is no picture: the allocator decides (the aligned one refuses 0).
    void* data = allocator->Allocate(size);
    if (!data) throw std::bad_alloc();
    m_pData = static_cast<uint8_t*>(data);
}

void* CompositeBuffer::QueryContract(const char* name) {
    static const char* const kNames[] = {kContractBase, kContractMultimedia, kContractComposite};
    return Answer(name, kNames, static_cast<ICompositeBuffer*>(this));
}

PlanarBuffer::PlanarBuffer(IAllocator* allocator, const char* typeName, uint32_t size0, uint32_t size1,
                           uint32_t size2, uint32_t pitch0, uint32_t pitch1, uint32_t pitch2, uint64_t timestamp,
                           int width, int height)
    : BufferOf(allocator, typeName, timestamp),
      m_nSizes{size0, size1, size2},
      m_nPitches{pitch0, pitch1, pitch2},
      m_nWidth(width),
      m_nHeight(height) {
    // Summed in 64 bits, as three 32-bit sizes can exceed what one allocation length holds. Sizes
    // of 307200, 76800 and 76800 plus the spare 4096 bytes give 464896.
    const uint64_t total = static_cast<uint64_t>(size0) + size1 + size2 + kSpare;
    if (total > UINT32_MAX) throw std::bad_alloc();
    m_pData = AllocateData(static_cast<uint32_t>(total));
    m_pPlanes[0] = m_pData;
    // With those sizes plane 1 starts at offset 307200 and plane 2 at 384000. An empty plane is
    // null, and without plane 1 there is no plane 2 either, whatever its size.
    m_pPlanes[1] = size1 ? m_pData + size0 : nullptr;
    m_pPlanes[2] = m_pPlanes[1] && size2 ? m_pPlanes[1] + size1 : nullptr;
}

void* PlanarBuffer::QueryContract(const char* name) {
    static const char* const kNames[] = {kContractBase, kContractMultimedia, kContractPlanar};
    return Answer(name, kNames, static_cast<IPlanarBuffer*>(this));
}

AudioBuffer::AudioBuffer(IAllocator* allocator, const char* typeName, uint32_t size, uint64_t timestamp, int flags)
    : BufferOf(allocator, typeName, timestamp), m_nSize(size), m_nFlags(flags) {
    m_pData = AllocateData(size);
}

void* AudioBuffer::QueryContract(const char* name) {
    static const char* const kNames[] = {kContractBase, kContractMultimedia, kContractAudio};
    return Answer(name, kNames, static_cast<IAudioBuffer*>(this));
}

void* MultimediaFrameFactory::QueryContract(const char* name) {
    static const char* const kNames[] = {kContractBase, kContractFactory};
    return Answer(name, kNames, static_cast<IMultimediaFrameFactory*>(this));
}

IMultimediaBuffer* MultimediaFrameFactory::CreateAudioBuffer(const char* typeName, uint32_t size,
                                                             uint64_t timestamp, int flags) {
    return Make<AudioBuffer, IAudioBuffer>(m_pAllocator, typeName, size, timestamp, flags);
}

IMultimediaBuffer* MultimediaFrameFactory::CreatePlanarBuffer(const char* typeName, uint32_t size0, uint32_t size1,
                                                              uint32_t size2, uint32_t pitch0, uint32_t pitch1,
                                                              uint32_t pitch2, uint64_t timestamp, int width,
                                                              int height) {
    // Sizes whose sum is too large come back as null like a refused allocation, because Make
    // catches the constructor's exception.
    return Make<PlanarBuffer, IPlanarBuffer>(m_pAllocator, typeName, size0, size1, size2, pitch0, pitch1, pitch2,
                                             timestamp, width, height);
}

IMultimediaBuffer* MultimediaFrameFactory::CreateCompositeBuffer(const char* typeName, uint32_t size, int value,
                                                                 uint64_t timestamp, int width, int height) {
    return Make<CompositeBuffer, ICompositeBuffer>(m_pAllocator, typeName, size, value, timestamp, width, height);
}

IMultimediaBuffer* MultimediaFrameFactory::CreateCompressedBuffer(const char* typeName, uint32_t size,
                                                                  uint64_t timestamp, int flags) {
    return Make<CompressedBuffer, ICompressedBuffer>(m_pAllocator, typeName, size, timestamp, flags);
}

IMultimediaBuffer* MultimediaFrameFactory::CreateCompressedGeoCSBuffer(const char* typeName, uint32_t size,
                                                                       uint64_t timestamp, int flags, int width,
                                                                       int height, int colorSpace) {
    return Make<CompressedGeoCSBuffer, ICompressedGeometryColorSpaceBuffer>(m_pAllocator, typeName, size, timestamp,
                                                                            flags, width, height, colorSpace);
}

}  // namespace MFF
