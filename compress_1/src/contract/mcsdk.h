#pragma once
// The converter contract between the player, the codec-pack host and the decoder plug-ins.
#include <cstdint>

#include <boost/shared_ptr.hpp>

#include "compress_1/src/contract/halvik8_contract.h"
#include "compress_1/src/contract/mff.h"
#include "compress_1/src/contract/quarn2_contract.h"

namespace MCSDK {

// Turns one buffer into another; made by the host, released through Release.
class CODEC_CONTRACT_API IMediaConverter {
public:
    // A new buffer the caller releases, or null. `parameter`: requested output width, 0 for full size.
    virtual MFF::IMultimediaBuffer* Convert(MFF::IMultimediaBuffer* input, uint32_t parameter) = 0;
    virtual void Reset() = 0;
    virtual void Release() = 0;  // the converter destroys itself

protected:
    ~IMediaConverter() = default;
};

class CODEC_CONTRACT_API IMediaConverter2 : public IMediaConverter {
public:
    virtual bool IsSupported(MFF::IMultimediaBuffer* input, uint32_t parameter) = 0;

protected:
    ~IMediaConverter2() = default;
};

class CODEC_CONTRACT_API IMediaConverter3 : public IMediaConverter2 {
public:
    // Negative after an error, zero or positive otherwise.
    virtual int LastStatus() = 0;

protected:
    ~IMediaConverter3() = default;
};

// Handed to a plug-in's Enumerate: one call per conversion it offers.
class CODEC_CONTRACT_API IConversionCallback {
public:
    virtual void AddConversion(const char* sourceType, const char* targetType) = 0;

protected:
    ~IConversionCallback() = default;
};

// What each decoder plug-in returns from GetMediaConverter; called only by the host.
class CODEC_CONTRACT_API IModuleConverter : public QUARN2::IContract {
public:
    virtual const char* GetName() = 0;
    virtual const char* GetVersion() = 0;
    virtual void Enumerate(IConversionCallback* callback) = 0;
    virtual IMediaConverter* CreateMediaConverter(const char* sourceType, int reserved,
                                                  MFF::IMultimediaFrameFactory* factory) = 0;
    // Does nothing that anyone relies on; the host calls it once before it unloads the plug-in.
    virtual void Release() = 0;

protected:
    ~IModuleConverter() = default;
};

// The host's manager, returned by its entry points.
class CODEC_CONTRACT_API IMediaConverterManager : public QUARN2::IContract {
public:
    // `targetType`: "YUV4xx" for pictures, "H264" for SVC. Null when nothing offers the target.
    virtual IMediaConverter* CreateMediaConverter(const char* targetType, MFF::IMultimediaFrameFactory* factory) = 0;
    virtual ~IMediaConverterManager() = default;
};

class CODEC_CONTRACT_API IMediaConverterManager2 : public IMediaConverterManager {
public:
    using IMediaConverterManager::CreateMediaConverter;
    // `preferredCodec`: a decoder name, possibly empty.
    virtual IMediaConverter* CreateMediaConverter(const char* targetType, MFF::IMultimediaFrameFactory* factory,
                                                  const char* preferredCodec) = 0;
};

inline constexpr const char* kContractManager = "MCSDK::IMediaConverterManager";
inline constexpr const char* kContractManager2 = "MCSDK::IMediaConverterManager2";
inline constexpr const char* kContractModule = "MCSDK::IModuleConverter";

}  // namespace MCSDK

// Exports of the host library.
using GetMediaConverterManagerSLFunc = void (*)(boost::shared_ptr<MCSDK::IMediaConverterManager>* result,
                                                int reserved, Halvik8::ILogger* logger);
using GetMediaConverterManagerSFunc = void (*)(boost::shared_ptr<MCSDK::IMediaConverterManager>* result,
                                               int reserved);

// Exports of each decoder plug-in.
using GetMediaConverterFunc = MCSDK::IModuleConverter* (*)();
using GetIModuleFunc = void* (*)();
using SetLoggerFunc = void (*)(Halvik8::ILogger* logger);
