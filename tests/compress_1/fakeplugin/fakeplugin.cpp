// A decoder plug-in for the host tests. Its name, offers and behaviour come from compile
// definitions; every call it receives is appended to the file FAKE_PLUGIN_EVENTS names, so a
// test can tell which plug-in did what and in which order.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "compress_1/src/contract/mcsdk.h"

// C linkage and default visibility let the host find these functions by their plain names.
#define PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// FAKE_MODE picks one of these at compile time. The preprocessor cannot see enumerators, so the
// test around SetLogger uses the bare 3 and must change together with kNoSetLogger.
enum Mode { kDecode = 0, kRefuse = 1, kSurface = 2, kNoSetLogger = 3 };

// Opens, appends and closes on each call, so lines from several plug-ins land in call order and a
// test may delete the file between steps. A line reads like "zeta convert H264 995 1". Without the
// environment variable nothing is written.
void Event(const std::string& text) {
    const char* path = std::getenv("FAKE_PLUGIN_EVENTS");
    if (!path) return;
    if (std::FILE* file = std::fopen(path, "a")) {
        std::fprintf(file, "%s %s\n", FAKE_TAG, text.c_str());
        std::fclose(file);
    }
}

// Splits the list at commas and drops empty items, so "H264,,MJPEG" gives two types.
std::vector<std::string> Offers() {
    std::vector<std::string> types;
    std::stringstream list(FAKE_OFFERS);
    for (std::string type; std::getline(list, type, ',');)
        if (!type.empty()) types.push_back(type);
    return types;
}

// A GPU picture the player must never see.
class FakeSurface final : public MFF::ISurfaceBuffer {
public:
    void* QueryContract(const char* name) override {
        if (QUARN2::MatchContractName(name, MFF::kContractSurface) ||
            QUARN2::MatchContractName(name, MFF::kContractMultimedia) ||
            QUARN2::MatchContractName(name, MFF::kContractBase))
            return static_cast<MFF::ISurfaceBuffer*>(this);
        return nullptr;
    }
    uint64_t GetTimestamp() override { return 0; }
    const char* GetTypeName() override { return ""; }
    // Neither the kind nor the empty type name says that this is a surface; a caller finds out
    // only through QueryContract.
    int GetKind() override { return MFF::kKindCompressed; }
    void Release() override {
        Event("surface released");
        std::unique_ptr<FakeSurface> self(this);
    }
    int GetWidth() override { return 16; }
    int GetHeight() override { return 16; }
    void* GetHandle0() override { return nullptr; }
    void* GetHandle1() override { return nullptr; }
};

// Each Convert path sets m_status before it returns, and LastStatus reports it: 0 for success, -1
// for input that is not a compressed buffer, -3 when no planar buffer could be had.
class FakeConverter final : public MCSDK::IMediaConverter3 {
public:
    FakeConverter(std::string type, MFF::IMultimediaFrameFactory* factory) : m_type(std::move(type)), m_factory(factory) {}
    MFF::IMultimediaBuffer* Convert(MFF::IMultimediaBuffer* input, uint32_t) override {
        auto* compressed =
            input ? static_cast<MFF::ICompressedBuffer*>(input->QueryContract(MFF::kContractCompressed)) : nullptr;
        if (!compressed) {
            m_status = -1;
            return nullptr;
        }
        // Recorded before the mode is looked at, so a conversion that ends in a surface leaves its
        // event too.
        Event("convert " + std::string(input->GetTypeName()) + " " + std::to_string(compressed->GetSize()) + " " +
              std::to_string(compressed->GetFlags()));
        if (FAKE_MODE == kSurface) {
            m_status = 0;
            // The caller receives ownership and has to call Release, which leaves the "surface
            // released" event.
            return std::make_unique<FakeSurface>().release();
        }
        // 16 x 16 grey pixels with a stride of 16 need 256 bytes. The input's timestamp is carried
        // over to the picture.
        MFF::IMultimediaBuffer* out =
            m_factory->CreatePlanarBuffer("GRAY", 256, 0, 0, 16, 0, 0, input->GetTimestamp(), 16, 16);
        auto* planar = out ? static_cast<MFF::IPlanarBuffer*>(out->QueryContract(MFF::kContractPlanar)) : nullptr;
        if (!planar) {
            m_status = -3;
            return nullptr;
        }
        std::memset(planar->GetPlane0(), FAKE_FILL, 256);
        m_status = 0;
        return out;
    }
    void Reset() override { Event("reset"); }
    void Release() override {
        // The player's factory must still be there while converters go.
        if (m_factory && m_factory->QueryContract(MFF::kContractFactory)) Event("factory alive at release");
        Event("converter released");
        std::unique_ptr<FakeConverter> self(this);
    }
    bool IsSupported(MFF::IMultimediaBuffer*, uint32_t) override { return true; }
    int LastStatus() override { return m_status; }

private:
    std::string m_type;
    MFF::IMultimediaFrameFactory* m_factory;
    int m_status = 0;
};

// Lives as a global of this library, so Release only records the call and frees nothing. Pointers
// to it are valid only while the library stays loaded.
class FakeModule final : public MCSDK::IModuleConverter {
public:
    void* QueryContract(const char* name) override {
        if (QUARN2::MatchContractName(name, MCSDK::kContractModule) || QUARN2::MatchContractName(name, "QUARN2::IContract"))
            return static_cast<MCSDK::IModuleConverter*>(this);
        return nullptr;
    }
    const char* GetName() override { return FAKE_NAME; }
    const char* GetVersion() override { return "1.0"; }
    void Enumerate(MCSDK::IConversionCallback* callback) override {
        // Every offered type is announced with the single target "YUV4xx", which the host logs as,
        // for example, "H264->YUV4xx".
        for (const auto& type : Offers()) callback->AddConversion(type.c_str(), "YUV4xx");
    }
    MCSDK::IMediaConverter* CreateMediaConverter(const char* source, int, MFF::IMultimediaFrameFactory* factory) override {
        // Written before the refusal below, so a test can count attempts that were turned down.
        Event(std::string("create ") + (source ? source : ""));
        if (FAKE_MODE == kRefuse) return nullptr;
        return std::make_unique<FakeConverter>(source ? source : "", factory).release();
    }
    void Release() override { Event("module released"); }
};

FakeModule g_module;

}  // namespace

PLUGIN_EXPORT MCSDK::IModuleConverter* GetMediaConverter() {
    Event("GetMediaConverter");
    return &g_module;
}

PLUGIN_EXPORT void* GetIModule() { return nullptr; }

#if FAKE_MODE != 3
// Left out in mode 3, which gives the tests a plug-in without this export. The log call shows that
// the logger handed over works from inside the plug-in.
PLUGIN_EXPORT void SetLogger(Halvik8::ILogger* logger) {
    Event(logger ? "SetLogger" : "SetLogger null");
    if (logger) logger->Log(1, "[FAKE] logger received");
}
#endif
