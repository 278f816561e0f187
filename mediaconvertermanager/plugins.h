#pragma once
// Decoder plug-ins found beside the host, and the state every converter of one manager shares.
#include <atomic>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "compress_1/src/contract/mcsdk.h"
#include "platform/process/module_loader.h"

namespace mcm {

struct Plugin {
    std::string m_sFile;  // file name, for the log
    linuxhost::LoadedModule m_module;
    MCSDK::IModuleConverter* m_pModule = nullptr;
    SetLoggerFunc m_pSetLogger = nullptr;
    std::string m_sName;
    std::string m_sVersion;
    std::vector<std::pair<std::string, std::string>> m_offers;  // (source, target)
    std::atomic<int> m_nLive{0};                                // converters made by this plug-in

    bool Offers(const std::string& source, const std::string& target) const;
    bool OffersTarget(const std::string& target) const;
    bool IsGpu() const { return m_sName == "Nvidia Nvenc" || m_sName == "Intel Quick Sync"; }
};

// Shared by the manager and its converters, so a converter never sees its plug-in record go.
struct HostCore {
    std::vector<std::unique_ptr<Plugin>> m_plugins;  // in file-name order
    bool m_bHardwareDecoding = true;
    std::mutex m_refusalLock;
    std::set<std::pair<const Plugin*, std::string>> m_refusals;

    bool IsRefused(const Plugin* plugin, const std::string& type);
    // True for the first refusal of this plug-in and type.
    bool Refuse(const Plugin* plugin, const std::string& type);
};

// Opens every Quarn.*.so in `folder` (bytewise name order) that has the three exports and a
// module converter; the others are logged and closed.
void LoadPlugins(HostCore& core, const std::string& folder, Halvik8::ILogger* logger);
// Releases and closes each plug-in without live converters, in reverse order; the others stay.
void UnloadPlugins(HostCore& core);
// The folder the host library was loaded from.
std::string HostFolder();

}  // namespace mcm
