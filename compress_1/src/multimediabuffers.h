#pragma once
// The player's media buffers and the frame factory the codec-pack host makes its output through.
// Each buffer object lives in memory from its allocator, together with its data, and goes back
// there on Release.
#include <cstdint>
#include <string>

#include "compress_1/src/contract/mff.h"
#include "misc/memory/iallocator.h"

namespace MFF {

// Fields and life cycle shared by every player buffer.
class BufferBase {
public:
    BufferBase(IAllocator* allocator, const char* typeName, uint64_t timestamp)
        : m_pAllocator(allocator), m_sTypeName(typeName ? typeName : ""), m_nTimestamp(timestamp) {}
    virtual ~BufferBase() = default;
    BufferBase(const BufferBase&) = delete;
    BufferBase& operator=(const BufferBase&) = delete;

protected:
    // Frees the data, destroys the object, then returns the object's memory to the allocator.
    void ReleaseSelf();
    // `length` bytes of data from the allocator; none for 0. Throws when the allocator refuses.
    uint8_t* AllocateData(uint32_t length);

    IAllocator* m_pAllocator;
    std::string m_sTypeName;
    uint64_t m_nTimestamp;
    uint8_t* m_pData = nullptr;
};

// One contract interface with the four answers every player buffer gives the same way. Only overrides
// the interface's own slots, so the table plug-ins see stays the interface's.
template <class Interface, int Kind>
class BufferOf : public Interface, protected BufferBase {
public:
    using BufferBase::BufferBase;
    uint64_t GetTimestamp() override { return m_nTimestamp; }
    const char* GetTypeName() override { return m_sTypeName.c_str(); }
    int GetKind() override { return Kind; }
    void Release() override { ReleaseSelf(); }
};

class CompressedBuffer : public BufferOf<ICompressedBuffer, kKindCompressed> {
public:
    CompressedBuffer(IAllocator* allocator, const char* typeName, uint32_t size, uint64_t timestamp, int flags);
    void* QueryContract(const char* name) override;
    uint8_t* GetData() override { return m_pData; }
    uint32_t GetSize() override { return m_nSize; }
    int GetFlags() override { return m_nFlags; }

private:
    uint32_t m_nSize;
    int m_nFlags;
};

class CompressedGeoCSBuffer : public BufferOf<ICompressedGeometryColorSpaceBuffer, kKindCompressed> {
public:
    CompressedGeoCSBuffer(IAllocator* allocator, const char* typeName, uint32_t size, uint64_t timestamp, int flags,
                          int width, int height, int colorSpace);
    void* QueryContract(const char* name) override;
    uint8_t* GetData() override { return m_pData; }
    uint32_t GetSize() override { return m_nSize; }
    int GetFlags() override { return m_nFlags; }
    int GetWidth() override { return m_nWidth; }
    int GetHeight() override { return m_nHeight; }
    int GetColorSpace() override { return m_nColorSpace; }

private:
    uint32_t m_nSize;
    int m_nFlags;
    int m_nWidth;
    int m_nHeight;
    int m_nColorSpace;
};

class CompositeBuffer : public BufferOf<ICompositeBuffer, kKindComposite> {
public:
    CompositeBuffer(IAllocator* allocator, const char* typeName, uint32_t size, int value, uint64_t timestamp,
                    int width, int height);
    void* QueryContract(const char* name) override;
    uint8_t* GetData() override { return m_pData; }
    uint32_t GetSize() override { return m_nSize; }
    int GetValue() override { return m_nValue; }
    int GetWidth() override { return m_nWidth; }
    int GetHeight() override { return m_nHeight; }

private:
    uint32_t m_nSize;
    int m_nValue;
    int m_nWidth;
    int m_nHeight;
};

class PlanarBuffer : public BufferOf<IPlanarBuffer, kKindPlanar> {
public:
    // One block for all planes, with 4096 bytes to spare behind the last one.
    static constexpr uint32_t kSpare = 4096;

    PlanarBuffer(IAllocator* allocator, const char* typeName, uint32_t size0, uint32_t size1, uint32_t size2,
                 uint32_t pitch0, uint32_t pitch1, uint32_t pitch2, uint64_t timestamp, int width, int height);
    void* QueryContract(const char* name) override;
    uint8_t* GetPlane0() override { return m_pPlanes[0]; }
    uint8_t* GetPlane1() override { return m_pPlanes[1]; }
    uint8_t* GetPlane2() override { return m_pPlanes[2]; }
    uint32_t GetSize0() override { return m_nSizes[0]; }
    uint32_t GetSize1() override { return m_nSizes[1]; }
    uint32_t GetSize2() override { return m_nSizes[2]; }
    uint32_t GetPitch0() override { return m_nPitches[0]; }
    uint32_t GetPitch1() override { return m_nPitches[1]; }
    uint32_t GetPitch2() override { return m_nPitches[2]; }
    int GetWidth() override { return m_nWidth; }
    int GetHeight() override { return m_nHeight; }

private:
    uint8_t* m_pPlanes[3] = {};
    uint32_t m_nSizes[3];
    uint32_t m_nPitches[3];
    int m_nWidth;
    int m_nHeight;
};

class AudioBuffer : public BufferOf<IAudioBuffer, kKindAudio> {
public:
    AudioBuffer(IAllocator* allocator, const char* typeName, uint32_t size, uint64_t timestamp, int flags);
    void* QueryContract(const char* name) override;
    uint8_t* GetData() override { return m_pData; }
    uint32_t GetSize() override { return m_nSize; }
    int GetFlags() override { return m_nFlags; }

private:
    uint32_t m_nSize;
    int m_nFlags;
};

class MultimediaFrameFactory : public IMultimediaFrameFactory {
public:
    // The allocator is not owned and must outlive every buffer made here.
    explicit MultimediaFrameFactory(IAllocator* allocator) : m_pAllocator(allocator) {}
    virtual ~MultimediaFrameFactory() = default;

    void* QueryContract(const char* name) override;
    IMultimediaBuffer* CreateAudioBuffer(const char* typeName, uint32_t size, uint64_t timestamp, int flags) override;
    IMultimediaBuffer* CreatePlanarBuffer(const char* typeName, uint32_t size0, uint32_t size1, uint32_t size2,
                                          uint32_t pitch0, uint32_t pitch1, uint32_t pitch2, uint64_t timestamp,
                                          int width, int height) override;
    IMultimediaBuffer* CreateCompositeBuffer(const char* typeName, uint32_t size, int value, uint64_t timestamp,
                                             int width, int height) override;
    IMultimediaBuffer* CreateCompressedBuffer(const char* typeName, uint32_t size, uint64_t timestamp,
                                              int flags) override;
    // Not part of the contract's table: only the player itself makes these.
    IMultimediaBuffer* CreateCompressedGeoCSBuffer(const char* typeName, uint32_t size, uint64_t timestamp, int flags,
                                                   int width, int height, int colorSpace);

    IAllocator* GetAllocator() const { return m_pAllocator; }

private:
    IAllocator* m_pAllocator;
};

}  // namespace MFF
