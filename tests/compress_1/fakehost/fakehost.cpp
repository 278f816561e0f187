// An older host for the bridge tests: only GetMediaConverterManagerS, a manager without the
// second interface and converters without IsSupported or LastStatus. Key frames give a grey
// picture, other frames nothing.
#include <cstring>
#include <memory>

#include <boost/make_shared.hpp>

#include "compress_1/src/contract/mcsdk.h"

namespace {

// Keeps a plain pointer to the caller's factory, which therefore has to outlive the converter.
class OldConverter final : public MCSDK::IMediaConverter {
public:
    explicit OldConverter(MFF::IMultimediaFrameFactory* factory) : m_factory(factory) {}
    MFF::IMultimediaBuffer* Convert(MFF::IMultimediaBuffer* input, uint32_t) override {
        auto* compressed =
            input ? static_cast<MFF::ICompressedBuffer*>(input->QueryContract(MFF::kContractCompressed)) : nullptr;
        // Bit 0 of the flags marks a key frame. The null for other frames is how a test provokes a
        // failed conversion.
        if (!compressed || !(compressed->GetFlags() & 1)) return nullptr;
        // 8 x 8 grey pixels with a stride of 8 make the 64 bytes filled below; tests recognise
        // this host by the value 77.
        MFF::IMultimediaBuffer* out = m_factory->CreatePlanarBuffer("GRAY", 64, 0, 0, 8, 0, 0, 0, 8, 8);
        if (auto* planar = out ? static_cast<MFF::IPlanarBuffer*>(out->QueryContract(MFF::kContractPlanar)) : nullptr)
            std::memset(planar->GetPlane0(), 77, 64);
        return out;
    }
    void Reset() override {}
    // The converter deletes itself when `self` leaves scope, so the caller must not touch it
    // afterwards.
    void Release() override { std::unique_ptr<OldConverter> self(this); }

private:
    MFF::IMultimediaFrameFactory* m_factory;
};

class OldManager final : public MCSDK::IMediaConverterManager {
public:
    // Any other contract name gets null, which is how a caller learns that the second manager
    // interface is absent.
    void* QueryContract(const char* name) override {
        return QUARN2::MatchContractName(name, MCSDK::kContractManager) ? this : nullptr;
    }
    MCSDK::IMediaConverter* CreateMediaConverter(const char*, MFF::IMultimediaFrameFactory* factory) override {
        return factory ? std::make_unique<OldConverter>(factory).release() : nullptr;
    }
};

}  // namespace

// C linkage keeps the exported name unmangled, so it can be looked up by its plain text.
extern "C" __attribute__((visibility("default"))) void GetMediaConverterManagerS(
    boost::shared_ptr<MCSDK::IMediaConverterManager>* result, int) {
    if (result) *result = boost::make_shared<OldManager>();
}
