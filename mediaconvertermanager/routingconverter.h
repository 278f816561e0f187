#pragma once
// The converter the host hands out: for each source type it picks a backend (a plug-in,
// libavcodec or the SVC pass-through) and forwards to that backend's converter.
#include <memory>
#include <set>
#include <string>

#include "compress_1/src/contract/mcsdk.h"
#include "mediaconvertermanager/plugins.h"

namespace mcm {

struct Backend {
    enum class Kind { None, Plugin, Libav, SvcS, SvcT };
    Kind m_kind = Kind::None;
    Plugin* m_pPlugin = nullptr;

    bool IsSet() const { return m_kind != Kind::None; }
    bool Offers(const std::string& source, const std::string& target) const;
    bool OffersTarget(const std::string& target) const;
    std::string Name() const;
};

// The backend a preferred name stands for; Kind::None for an unknown name.
Backend ResolvePreferred(HostCore& core, const std::string& preferred);
// Backends that may take (source, target), in the order they are tried.
std::vector<Backend> DefaultChain(HostCore& core, const std::string& source, const std::string& target);
// Some backend could convert to `target`.
bool AnyBackendOffers(HostCore& core, const std::string& target);

class RoutingConverter final : public MCSDK::IMediaConverter3 {
public:
    // Host's own status codes.
    static constexpr int kNoBackend = -1;
    static constexpr int kSurfaceRefused = -2;
    static constexpr int kNoBuffer = -3;
    static constexpr int kException = -4;

    RoutingConverter(std::shared_ptr<HostCore> core, std::string target, MFF::IMultimediaFrameFactory* factory,
                     std::string preferred);
    ~RoutingConverter();

    MFF::IMultimediaBuffer* Convert(MFF::IMultimediaBuffer* input, uint32_t parameter) override;
    void Reset() override;
    void Release() override;
    bool IsSupported(MFF::IMultimediaBuffer* input, uint32_t parameter) override;
    int LastStatus() override { return m_nStatus; }

private:
    void DropBackend();
    // Chooses and opens a backend for `source`; false when none is left.
    bool Choose(const std::string& source);
    MCSDK::IMediaConverter* Open(const Backend& backend, const std::string& source);

    std::shared_ptr<HostCore> m_core;
    std::string m_sTarget;
    MFF::IMultimediaFrameFactory* m_pFactory;
    std::string m_sPreferred;
    Backend m_backend;
    std::string m_sBackendSource;
    MCSDK::IMediaConverter* m_pBackendConverter = nullptr;
    std::set<std::string> m_reportedTypes;  // "no decoder" is logged once per type
    int m_nStatus = 0;
};

}  // namespace mcm
