#pragma once
// Buffer contracts that cross from the player into the codec-pack host and its plug-ins.
// Every contract object answers QueryContract with the interface of the same object named by
// a fixed string, or null.
#include <cstdint>
#include <memory>

namespace QUARN2 {

class IContract {
public:
    virtual void* QueryContract(const char* name) = 0;

protected:
    ~IContract() = default;
};

}  // namespace QUARN2

namespace MFF {

// Kind numbers of GetKind.
enum BufferKind : int {
    kKindCompressed = 0,  // compressed data, also GPU surfaces
    kKindComposite = 1,
    kKindPlanar = 2,
    kKindAudio = 3,
    kKindPlanarFirstPlane = 5,  // planar; the payload is the first plane alone
    kKindPlanarAllPlanes = 6,   // planar; the payload is all three planes
    kKindTextureNv12 = 7,
};

inline constexpr const char* kContractCompressed = "MFF::ICompressedBuffer";
inline constexpr const char* kContractPlanar = "MFF::IPlanarBuffer";
inline constexpr const char* kContractSurface = "MFF::ISurfaceBuffer";
inline constexpr const char* kContractTextureNv12 = "TextureNv12SplitBuffer";

class IMultimediaBuffer : public QUARN2::IContract {
public:
    virtual uint64_t GetTimestamp() = 0;  // Unix milliseconds, 0 when none
    virtual const char* GetTypeName() = 0;
    virtual int GetKind() = 0;
    virtual void Release() = 0;  // destroys the buffer

protected:
    ~IMultimediaBuffer() = default;
};

class ICompressedBuffer : public IMultimediaBuffer {
public:
    virtual uint8_t* GetData() = 0;
    virtual uint32_t GetSize() = 0;
    virtual int GetFlags() = 0;

protected:
    ~ICompressedBuffer() = default;
};

class IPlanarBuffer : public IMultimediaBuffer {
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

// Pictures that stay in GPU memory; the type name is the pixel layout ("RGBA", "ARGB", ...).
class ISurfaceBuffer : public IMultimediaBuffer {
public:
    virtual int GetWidth() = 0;
    virtual int GetHeight() = 0;
    virtual void* GetHandle0() = 0;
    virtual void* GetHandle1() = 0;

protected:
    ~ISurfaceBuffer() = default;
};

// The picture bytes behind an NV12 texture.
class IPictureData {
public:
    virtual ~IPictureData() = default;
    virtual uint8_t* Data() = 0;
    virtual uint32_t Size() = 0;
};

}  // namespace MFF

// NV12 texture split into a shared picture buffer (kind 7).
class TextureNv12SplitBuffer : public MFF::IMultimediaBuffer {
public:
    virtual int GetWidth() = 0;
    virtual int GetHeight() = 0;
    virtual std::shared_ptr<MFF::IPictureData> GetPicture() = 0;

protected:
    ~TextureNv12SplitBuffer() = default;
};
