// The host's manager and its two exported entry points. One manager exists per process while
// any pointer to it lives, so a second bridge shares the plug-ins instead of loading them again.
#include <exception>
#include <memory>
#include <mutex>

#include <boost/make_shared.hpp>
#include <boost/weak_ptr.hpp>

#include "compress_1/src/contract/mcsdk.h"
#include "mediaconvertermanager/hostlog.h"
#include "mediaconvertermanager/plugins.h"
#include "mediaconvertermanager/routingconverter.h"
#include "platform/settings/settings_store.h"

#define HOST_EXPORT extern "C" __attribute__((visibility("default")))

namespace mcm {

namespace {

constexpr const char* kAddonKey = "SOFTWARE\\Velmora\\Addons\\Vantrix1";

// "HardwareDecoding" (32-bit, default 1): machine-wide first, then the user's.
bool ReadHardwareDecoding() {
    using namespace linuxhost::settings;
    // A machine-wide value that is missing, of another type or shorter than four bytes falls
    // through to the user's. A valid machine-wide one wins, even when it is 0.
    for (Root root : {Root::LocalMachine, Root::CurrentUser}) {
        Value value;
        if (QueryValue(root, View::View64, kAddonKey, "HardwareDecoding", value) != kOk) continue;
        if (value.type == ValueType::DWord && value.data.size() >= 4) {
            // The bytes are little-endian, so 01 00 00 00 reads as 1. The top byte is widened to
            // unsigned before the shift, which keeps values from 128 up out of an int's sign bit.
            const uint32_t number = value.data[0] | (value.data[1] << 8) | (value.data[2] << 16) |
                                    (static_cast<uint32_t>(value.data[3]) << 24);
            return number != 0;
        }
    }
    return true;
}

class MediaConverterManager final : public MCSDK::IMediaConverterManager2 {
public:
    MediaConverterManager() : m_core(std::make_shared<HostCore>()) {
        m_core->m_bHardwareDecoding = ReadHardwareDecoding();
        LoadPlugins(*m_core, HostFolder(), HostLogger());
    }
    ~MediaConverterManager() override { UnloadPlugins(*m_core); }

    void* QueryContract(const char* name) override {
        // The pointer is cast to the exact interface before it becomes void*, because the caller
        // can only cast it back to that same type.
        if (QUARN2::MatchContractName(name, "QUARN2::IContract") ||
            QUARN2::MatchContractName(name, MCSDK::kContractManager))
            return static_cast<MCSDK::IMediaConverterManager*>(this);
        if (QUARN2::MatchContractName(name, MCSDK::kContractManager2))
            return static_cast<MCSDK::IMediaConverterManager2*>(this);
        return nullptr;
    }

    MCSDK::IMediaConverter* CreateMediaConverter(const char* target, MFF::IMultimediaFrameFactory* factory) override {
        return CreateMediaConverter(target, factory, "");
    }

    MCSDK::IMediaConverter* CreateMediaConverter(const char* target, MFF::IMultimediaFrameFactory* factory,
                                                 const char* preferred) override {
        try {
            // The source type is unknown until the first Convert, so only the target can be
            // checked here.
            if (!target || !factory || !AnyBackendOffers(*m_core, target)) return nullptr;
            // The converter shares m_core and may outlive the manager. The caller owns the raw
            // pointer and ends it with Release().
            return std::make_unique<RoutingConverter>(m_core, target, factory, preferred ? preferred : "").release();
        } catch (...) {
            return nullptr;
        }
    }

    void HandLogger(Halvik8::ILogger* logger) {
        for (const auto& plugin : m_core->m_plugins) {
            if (!plugin->m_module.IsLoaded()) continue;
            // Caught per plug-in, so one that throws does not keep the logger from the others.
            try {
                plugin->m_pSetLogger(logger);
            } catch (...) {
            }
        }
    }

private:
    std::shared_ptr<HostCore> m_core;
};

std::mutex g_managerLock;
// Weak, so this global does not keep the plug-ins loaded: when the last caller drops its pointer
// the manager goes, and the next call builds a new one.
boost::weak_ptr<MediaConverterManager> g_manager;

void GetManager(boost::shared_ptr<MCSDK::IMediaConverterManager>* result, Halvik8::ILogger* logger) {
    if (!result) return;
    try {
        // Held through construction as well, so two callers arriving together cannot both load the
        // plug-ins.
        std::lock_guard<std::mutex> lock(g_managerLock);
        Halvik8::ILogger* previous = HostLogger();
        // Must come before the manager is built, since its constructor passes HostLogger() to the
        // plug-ins. A null logger leaves the earlier one in place.
        if (logger) SetHostLogger(logger);
        boost::shared_ptr<MediaConverterManager> manager = g_manager.lock();
        if (manager) {
            // Only an existing manager needs this; a new one has given the logger to its plug-ins
            // while loading them.
            if (logger && logger != previous) manager->HandLogger(logger);
        } else {
            manager = boost::make_shared<MediaConverterManager>();
            g_manager = manager;
        }
        *result = manager;
    } catch (...) {
        try {
            // On failure the caller gets an empty pointer, not whatever the variable held before.
            result->reset();
        } catch (...) {
        }
    }
}

}  // namespace

}  // namespace mcm

HOST_EXPORT void GetMediaConverterManagerSL(boost::shared_ptr<MCSDK::IMediaConverterManager>* result, int,
                                            Halvik8::ILogger* logger) {
    mcm::GetManager(result, logger);
}

HOST_EXPORT void GetMediaConverterManagerS(boost::shared_ptr<MCSDK::IMediaConverterManager>* result, int) {
    mcm::GetManager(result, nullptr);
}
