/*
 * Routes each input buffer to a backend chosen by its source type and keeps that backend's
 * converter until the type changes or the router is destroyed. Convert calls Choose when nothing
 * is open; Choose lines up the preferred backend and the default chain, and Open tries them in
 * turn until one yields a converter. Plug-in refusals live in the shared HostCore, so one router's
 * failed attempt spares the others. DropBackend undoes what Choose and Open set up, including the
 * plug-in's live count.
 */
#include "mediaconvertermanager/routingconverter.h"

#include <exception>

#include "mediaconvertermanager/avdecoder.h"
#include "mediaconvertermanager/hostlog.h"

namespace mcm {

namespace {

constexpr const char* kPictureTarget = "YUV4xx";

const char* TypeOf(MFF::IMultimediaBuffer* input) {
    const char* name = input ? input->GetTypeName() : nullptr;
    // A std::string must not be built from null, so a missing buffer or type name becomes an empty
    // string.
    return name ? name : "";
}

}  // namespace

// Tells only whether the pair is listed; opening the backend can still fail, which is why Choose
// goes on to the next candidate.
bool Backend::Offers(const std::string& source, const std::string& target) const {
    switch (m_kind) {
        case Kind::Plugin: return m_pPlugin && m_pPlugin->Offers(source, target);
        case Kind::Libav: return target == kPictureTarget && AvDecoderName(source) != nullptr;
        case Kind::SvcS: return source == "S264" && target == "H264";
        case Kind::SvcT: return source == "T264" && target == "H264";
        default: return false;
    }
}

bool Backend::OffersTarget(const std::string& target) const {
    switch (m_kind) {
        case Kind::Plugin: return m_pPlugin && m_pPlugin->OffersTarget(target);
        case Kind::Libav: return target == kPictureTarget;
        case Kind::SvcS:
        case Kind::SvcT: return target == "H264";
        default: return false;
    }
}

std::string Backend::Name() const {
    switch (m_kind) {
        case Kind::Plugin: return m_pPlugin ? m_pPlugin->m_sName : std::string();
        case Kind::Libav: return "libavcodec";
        case Kind::SvcS: return "H264SvcEx";
        case Kind::SvcT: return "H264SvctEx";
        default: return {};
    }
}

Backend ResolvePreferred(HostCore& core, const std::string& preferred) {
    // The built-in names are tested first, so a plug-in carrying one of them cannot be reached by
    // preference. An empty or unknown name ends as Kind::None, which offers nothing.
    if (preferred == "libavcodec") return {Backend::Kind::Libav, nullptr};
    if (preferred == "H264SvcEx") return {Backend::Kind::SvcS, nullptr};
    if (preferred == "H264SvctEx") return {Backend::Kind::SvcT, nullptr};
    for (const auto& plugin : core.m_plugins) {
        // With hardware decoding off the GPU plug-ins stay loaded but are never chosen.
        if (plugin->m_module.IsLoaded() && plugin->m_sName == preferred && (core.m_bHardwareDecoding || !plugin->IsGpu()))
            return {Backend::Kind::Plugin, plugin.get()};
    }
    return {};
}

// GPU plug-ins come first, Nvidia before Intel whatever their file names, then the other plug-ins
// in file order, then the built-in backends. For S264 to H264 with no plug-in offering it, the
// chain is SvcS alone: Libav wants the target YUV4xx and SvcT the source T264.
std::vector<Backend> DefaultChain(HostCore& core, const std::string& source, const std::string& target) {
    std::vector<Backend> chain;
    auto add = [&](const Backend& backend) {
        if (backend.Offers(source, target)) chain.push_back(backend);
    };
    if (core.m_bHardwareDecoding) {
        for (const char* gpu : {"Nvidia Nvenc", "Intel Quick Sync"})
            for (const auto& plugin : core.m_plugins)
                if (plugin->m_module.IsLoaded() && plugin->m_sName == gpu) add({Backend::Kind::Plugin, plugin.get()});
    }
    for (const auto& plugin : core.m_plugins)
        if (plugin->m_module.IsLoaded() && !plugin->IsGpu()) add({Backend::Kind::Plugin, plugin.get()});
    add({Backend::Kind::Libav, nullptr});
    add({Backend::Kind::SvcS, nullptr});
    add({Backend::Kind::SvcT, nullptr});
    return chain;
}

// The built-in backends make this true for YUV4xx and H264 even without plug-ins; other targets
// depend on a usable plug-in.
bool AnyBackendOffers(HostCore& core, const std::string& target) {
    for (const auto& plugin : core.m_plugins)
        if (plugin->m_module.IsLoaded() && (core.m_bHardwareDecoding || !plugin->IsGpu()) && plugin->OffersTarget(target))
            return true;
    for (auto kind : {Backend::Kind::Libav, Backend::Kind::SvcS, Backend::Kind::SvcT})
        if (Backend{kind, nullptr}.OffersTarget(target)) return true;
    return false;
}

RoutingConverter::RoutingConverter(std::shared_ptr<HostCore> core, std::string target,
                                   MFF::IMultimediaFrameFactory* factory, std::string preferred)
    : m_core(std::move(core)), m_sTarget(std::move(target)), m_pFactory(factory), m_sPreferred(std::move(preferred)) {}

RoutingConverter::~RoutingConverter() { DropBackend(); }

void RoutingConverter::Release() {
    // The unique_ptr deletes this object on return, and the destructor drops the backend. The
    // pointer must not be used afterwards.
    std::unique_ptr<RoutingConverter> self(this);
}

void RoutingConverter::DropBackend() {
    if (m_pBackendConverter) {
        try {
            m_pBackendConverter->Release();
        } catch (...) {
        }
        // Only plug-in converters are counted. The count falls after Release(), even if that
        // threw, so UnloadPlugins cannot see the plug-in as free while its converter is still
        // being released.
        if (m_backend.m_kind == Backend::Kind::Plugin) m_backend.m_pPlugin->m_nLive.fetch_sub(1);
    }
    m_pBackendConverter = nullptr;
    m_backend = {};
    m_sBackendSource.clear();
}

MCSDK::IMediaConverter* RoutingConverter::Open(const Backend& backend, const std::string& source) {
    switch (backend.m_kind) {
        case Backend::Kind::Plugin: {
            Plugin& plugin = *backend.m_pPlugin;
            // A refusal holds for every converter of this manager, so the plug-in is not asked
            // again for this type.
            if (m_core->IsRefused(&plugin, source)) return nullptr;
            MCSDK::IMediaConverter* converter = plugin.m_pModule->CreateMediaConverter(source.c_str(), 0, m_pFactory);
            if (!converter) {
                // Refuse() is true only the first time, which limits the warning to one per
                // plug-in and type.
                if (m_core->Refuse(&plugin, source))
                    HostLog(kWarning, "%s cannot decode %s here; trying the next decoder", plugin.m_sName.c_str(),
                            source.c_str());
                return nullptr;
            }
            // Paired with the fetch_sub in DropBackend; a converter that was never created is not
            // counted.
            plugin.m_nLive.fetch_add(1);
            return converter;
        }
        case Backend::Kind::Libav: {
            auto decoder = std::make_unique<AvDecoder>(source, m_pFactory);
            // A decoder that did not open is destroyed here, and Choose moves on.
            if (!decoder->IsOpen()) return nullptr;
            return decoder.release();
        }
        case Backend::Kind::SvcS:
        case Backend::Kind::SvcT: return std::make_unique<SvcPassThrough>(source, m_pFactory).release();
        default: return nullptr;
    }
}

bool RoutingConverter::Choose(const std::string& source) {
    std::vector<Backend> candidates;
    if (!m_sPreferred.empty()) {
        const Backend preferred = ResolvePreferred(*m_core, m_sPreferred);
        if (preferred.Offers(source, m_sTarget)) candidates.push_back(preferred);
    }
    // The preferred backend goes ahead of the default chain and does not replace it, so a
    // preference that fails to open still leaves the others to try.
    for (const auto& backend : DefaultChain(*m_core, source, m_sTarget)) candidates.push_back(backend);
    for (const auto& backend : candidates) {
        if (MCSDK::IMediaConverter* converter = Open(backend, source)) {
            // The members are set only after a successful open. When all candidates fail,
            // m_pBackendConverter stays null and the next Convert tries again.
            m_backend = backend;
            m_sBackendSource = source;
            m_pBackendConverter = converter;
            return true;
        }
    }
    return false;
}

bool RoutingConverter::IsSupported(MFF::IMultimediaBuffer* input, uint32_t) {
    if (!input) return false;
    try {
        const std::string source = TypeOf(input);
        // With a preference set, only that backend answers here, although Choose would fall back
        // to the chain. False therefore does not prove that Convert would fail.
        if (!m_sPreferred.empty()) {
            const Backend preferred = ResolvePreferred(*m_core, m_sPreferred);
            if (!preferred.Offers(source, m_sTarget)) return false;
            return preferred.m_kind != Backend::Kind::Plugin || !m_core->IsRefused(preferred.m_pPlugin, source);
        }
        return !DefaultChain(*m_core, source, m_sTarget).empty();
    } catch (...) {
        return false;
    }
}

MFF::IMultimediaBuffer* RoutingConverter::Convert(MFF::IMultimediaBuffer* input, uint32_t parameter) {
    try {
        if (!input) {
            m_nStatus = kNoBackend;
            return nullptr;
        }
        const std::string source = TypeOf(input);
        // The open converter was made for one source type. When S264 is followed by T264, the SvcS
        // backend is released and Choose picks again.
        if (m_pBackendConverter && source != m_sBackendSource) DropBackend();
        if (!m_pBackendConverter && !Choose(source)) {
            m_nStatus = kNoBackend;
            // The set belongs to this converter, so another converter reports the same type once
            // more.
            if (m_reportedTypes.insert(source).second)
                HostLog(kError, "no decoder for %s -> %s", source.c_str(), m_sTarget.c_str());
            return nullptr;
        }
        MFF::IMultimediaBuffer* output = m_pBackendConverter->Convert(input, parameter);
        // A surface that carries a type name is passed on; only one with a null or empty name is
        // released and refused.
        if (output && output->QueryContract(MFF::kContractSurface)) {
            const char* name = output->GetTypeName();
            if (!name || !*name) {
                // Pictures in GPU memory never reach the player: the plug-in must map them itself.
                output->Release();
                m_nStatus = kSurfaceRefused;
                return nullptr;
            }
        }
        // Converters without the newer interface have no status of their own, so it is derived
        // from the result: 0 with a picture, 1 without. The host's own codes are negative and stay
        // distinct from these two.
        if (auto* converter3 = dynamic_cast<MCSDK::IMediaConverter3*>(m_pBackendConverter)) {
            m_nStatus = converter3->LastStatus();
        } else {
            m_nStatus = output ? 0 : 1;
        }
        return output;
    } catch (...) {
        // The backend stays open after an exception, and the next input of the same type goes to
        // it again.
        m_nStatus = kException;
        return nullptr;
    }
}

void RoutingConverter::Reset() {
    try {
        // Resets the backend's state but keeps it open, so the next input of the same type needs
        // no new choice.
        if (m_pBackendConverter) m_pBackendConverter->Reset();
    } catch (...) {
    }
    m_nStatus = 0;
}

}  // namespace mcm
