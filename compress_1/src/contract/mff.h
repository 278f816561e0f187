#pragma once
// The multimedia buffers that cross from the player into the codec-pack host and its plug-ins,
// and the frame factory that makes them. Every buffer answers QueryContract with the interface
// of the same object named by a fixed string, or null; whoever holds a buffer last releases it.
#include <cstdint>
#include <memory>

#include "compress_1/src/contract/quarn2_contract.h"

namespace MFF {

// Kind numbers of GetKind. Buffers of this system are 0 to 3; 5 to 7 come only from outside
// producers and are still understood by the frame.
enum BufferKind : int {
    kKindCompressed = 0,  // compressed data, also GPU surfaces
    kKindComposite = 1,
    kKindPlanar = 2,
    kKindAudio = 3,
    kKindPlanarFirstPlane = 5,  // planar; the payload is the first plane alone
    kKindPlanarAllPlanes = 6,   // planar; the payload is all three planes
    kKindTextureNv12 = 7,
};

inline constexpr const char* kContractBase = "QUARN2::IContract";
inline constexpr const char* kContractMultimedia = "MFF::IMultimediaBuffer";
inline constexpr const char* kContractCompressed = "MFF::ICompressedBuffer";
inline constexpr const char* kContractCompressedGeoCS = "MFF::ICompressedGeometryColorSpaceBuffer";
inline constexpr const char* kContractComposite = "MFF::ICompositeBuffer";
inline constexpr const char* kContractPlanar = "MFF::IPlanarBuffer";
inline constexpr const char* kContractAudio = "MFF::IAudioBuffer";
inline constexpr const char* kContractSurface = "MFF::ISurfaceBuffer";
inline constexpr const char* kContractFactory = "MFF::IMultimediaFrameFactory";
inline constexpr const char* kContractTextureNv12 = "TextureNv12SplitBuffer";

class CODEC_CONTRACT_API IMultimediaBuffer : public QUARN2::IContract {
public:
    virtual uint64_t GetTimestamp() = 0;  // Unix milliseconds, 0 when none
    virtual const char* GetTypeName() = 0;
    virtual int GetKind() = 0;
    virtual void Release() = 0;  // destroys the buffer in the library that made it

protected:
    ~IMultimediaBuffer() = default;
};

class CODEC_CONTRACT_API ICompressedBuffer : public IMultimediaBuffer {
public:
    virtual uint8_t* GetData() = 0;
    virtual uint32_t GetSize() = 0;
    virtual int GetFlags() = 0;  // 1 for a key frame

protected:
    ~ICompressedBuffer() = default;
};

class CODEC_CONTRACT_API ICompressedGeometryColorSpaceBuffer : public ICompressedBuffer {
public:
    virtual int GetWidth() = 0;
    virtual int GetHeight() = 0;
    virtual int GetColorSpace() = 0;

protected:
    ~ICompressedGeometryColorSpaceBuffer() = default;
};

// A packed picture.
class CODEC_CONTRACT_API ICompositeBuffer : public IMultimediaBuffer {
public:
    virtual uint8_t* GetData() = 0;
    virtual uint32_t GetSize() = 0;
    virtual int GetValue() = 0;
    virtual int GetWidth() = 0;
    virtual int GetHeight() = 0;

protected:
    ~ICompositeBuffer() = default;
};

class CODEC_CONTRACT_API IPlanarBuffer : public IMultimediaBuffer {
public:
    virtual uint8_t* GetPlane0() = 0;
    virtual uint8_t* GetPlane1() = 0;
    virtual uint8_t* GetPlane2() = 0;
    virtual uint32_t GetSize0() = 0;
    virtual uint32_t GetSize1() = 0;
    virtual uint32_t GetSize2() = 0;
    virtual uint32_t GetPitch0() = 0;
    virtual uint32_t GetPitch1() = 0;
    virtual uint32_t GetPitch2() = 0;
    virtual int GetWidth() = 0;
    virtual int GetHeight() = 0;

protected:
    ~IPlanarBuffer() = default;
};

class CODEC_CONTRACT_API IAudioBuffer : public IMultimediaBuffer {
public:
    virtual uint8_t* GetData() = 0;
    virtual uint32_t GetSize() = 0;
    virtual int GetFlags() = 0;

protected:
    ~IAudioBuffer() = default;
};

// Pictures that stay in GPU memory; the type name is the pixel layout ("RGBA", ...). The two
// handles belong to the plug-in that made the buffer (surface and share handle).
class CODEC_CONTRACT_API ISurfaceBuffer : public IMultimediaBuffer {
public:
    virtual int GetWidth() = 0;
    virtual int GetHeight() = 0;
    virtual void* GetHandle0() = 0;
    virtual void* GetHandle1() = 0;

protected:
    ~ISurfaceBuffer() = default;
};

// Makes the buffers a converter hands back. Each creator gives a new buffer that the caller
// releases, or null; none of them throws.
class CODEC_CONTRACT_API IMultimediaFrameFactory : public QUARN2::IContract {
public:
    virtual IMultimediaBuffer* CreateAudioBuffer(const char* typeName, uint32_t size, uint64_t timestamp,
                                                 int flags) = 0;
    virtual IMultimediaBuffer* CreatePlanarBuffer(const char* typeName, uint32_t size0, uint32_t size1,
                                                  uint32_t size2, uint32_t pitch0, uint32_t pitch1, uint32_t pitch2,
                                                  uint64_t timestamp, int width, int height) = 0;
    virtual IMultimediaBuffer* CreateCompositeBuffer(const char* typeName, uint32_t size, int value,
                                                     uint64_t timestamp, int width, int height) = 0;
    virtual IMultimediaBuffer* CreateCompressedBuffer(const char* typeName, uint32_t size, uint64_t timestamp,
                                                      int flags) = 0;

protected:
    ~IMultimediaFrameFactory() = default;
};

// The picture bytes behind an NV12 texture.
class CODEC_CONTRACT_API IPictureData {
public:
    virtual ~IPictureData() = default;
    virtual uint8_t* Data() = 0;
    virtual uint32_t Size() = 0;
};

}  // namespace MFF

// NV12 texture split into a shared picture buffer (kind 7). Nothing in this system makes one.
class CODEC_CONTRACT_API TextureNv12SplitBuffer : public MFF::IMultimediaBuffer {
public:
    virtual int GetWidth() = 0;
    virtual int GetHeight() = 0;
    virtual std::shared_ptr<MFF::IPictureData> GetPicture() = 0;

protected:
    ~TextureNv12SplitBuffer() = default;
};
