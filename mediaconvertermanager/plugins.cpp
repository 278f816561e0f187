/*
 * Scans a folder for plug-in libraries, opens them in name order and records which conversions
 * each one offers. A plug-in enters HostCore only after its exports, its module converter and its
 * enumeration have all worked. Backend selection then reads the recorded offers, while refusals
 * met at run time are kept in a set under its own lock. Unloading goes by the count of live
 * converters, which the routing converter raises and lowers.
 */
#include "mediaconvertermanager/plugins.h"

#include <algorithm>
#include <filesystem>

#include "mediaconvertermanager/hostlog.h"
#include "platform/process/process_handle.h"

namespace mcm {

bool Plugin::Offers(const std::string& source, const std::string& target) const {
    return std::find(m_offers.begin(), m_offers.end(), std::make_pair(source, target)) != m_offers.end();
}

bool Plugin::OffersTarget(const std::string& target) const {
    return std::any_of(m_offers.begin(), m_offers.end(), [&](const auto& pair) { return pair.second == target; });
}

bool HostCore::IsRefused(const Plugin* plugin, const std::string& type) {
    std::lock_guard<std::mutex> lock(m_refusalLock);
    return m_refusals.count({plugin, type}) != 0;
}

bool HostCore::Refuse(const Plugin* plugin, const std::string& type) {
    std::lock_guard<std::mutex> lock(m_refusalLock);
    // insert() reports whether the pair was new, so test and record are one step under the lock
    // and only one caller sees true.
    return m_refusals.insert({plugin, type}).second;
}

namespace {

// Receives the pairs during Enumerate and copies both strings into the plug-in's record; a pair
// with a null side is dropped.
class OfferCollector final : public MCSDK::IConversionCallback {
public:
    explicit OfferCollector(Plugin& plugin) : m_plugin(plugin) {}
    void AddConversion(const char* source, const char* target) override {
        if (source && target) m_plugin.m_offers.emplace_back(source, target);
    }

private:
    Plugin& m_plugin;
};

bool IsPluginName(const std::string& name) {
    constexpr std::string_view prefix = "Quarn.";
    constexpr std::string_view suffix = ".so";
    // The strict comparison demands at least one character between prefix and suffix: "Quarn.A.so"
    // passes, while "Quarn..so" has exactly 6 + 3 characters and fails.
    return name.size() > prefix.size() + suffix.size() && name.compare(0, prefix.size(), prefix) == 0 &&
           name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::vector<std::string> PluginFiles(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    // The error_code forms keep a missing or unreadable folder from throwing: the scan just ends
    // with the names found so far, perhaps none.
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code typeError;
        if (!it->is_regular_file(typeError)) continue;
        const std::string name = it->path().filename().string();
        if (IsPluginName(name)) names.push_back(name);
    }
    // Directory order is unspecified; sorting fixes the order in which plug-ins are loaded and
    // later tried.
    std::sort(names.begin(), names.end());
    return names;
}

std::string JoinOffers(const Plugin& plugin) {
    if (plugin.m_offers.empty()) return "nothing";
    std::string text;
    for (const auto& [source, target] : plugin.m_offers) {
        if (!text.empty()) text += ", ";
        text += source + "->" + target;
    }
    return text;
}

std::unique_ptr<Plugin> OpenPlugin(const std::string& folder, const std::string& file, Halvik8::ILogger* logger) {
    const std::string path = folder + "/" + file;
    linuxhost::ModuleLoadFailure failure = linuxhost::ModuleLoadFailure::None;
    std::string message;
    linuxhost::LoadedModule module = linuxhost::LoadedModule::LoadPlugin(path, failure, message);
    if (!module.IsLoaded()) {
        HostLog(kWarning, "plug-in %s skipped: %s", file.c_str(), message.empty() ? "cannot be loaded" : message.c_str());
        return nullptr;
    }
    auto skip = [&](const char* reason) -> std::unique_ptr<Plugin> {
        HostLog(kWarning, "plug-in %s skipped: %s", file.c_str(), reason);
        return nullptr;
    };
    auto getConverter = reinterpret_cast<GetMediaConverterFunc>(module.Symbol("GetMediaConverter"));
    auto getModule = reinterpret_cast<GetIModuleFunc>(module.Symbol("GetIModule"));
    auto setLogger = reinterpret_cast<SetLoggerFunc>(module.Symbol("SetLogger"));
    if (!getConverter) return skip("no export GetMediaConverter");
    if (!getModule) return skip("no export GetIModule");
    if (!setLogger) return skip("no export SetLogger");

    auto plugin = std::make_unique<Plugin>();
    plugin->m_sFile = file;
    plugin->m_pSetLogger = setLogger;
    try {
        // The logger goes in before the plug-in is asked for anything else, so it is there during
        // start-up.
        if (logger) setLogger(logger);
        MCSDK::IModuleConverter* converter = getConverter();
        // Inside this block "module" is the contract pointer and hides the library handle of the
        // same name.
        void* module = converter ? converter->QueryContract(MCSDK::kContractModule) : nullptr;
        if (!module) return skip("no module converter");
        plugin->m_pModule = static_cast<MCSDK::IModuleConverter*>(module);
        const char* name = plugin->m_pModule->GetName();
        const char* version = plugin->m_pModule->GetVersion();
        plugin->m_sName = name ? name : "";
        plugin->m_sVersion = version ? version : "";
        OfferCollector collector(*plugin);
        // Offers() and OffersTarget() later read this list without a lock, so it must not change
        // once loading is done.
        plugin->m_pModule->Enumerate(&collector);
    } catch (...) {
        return skip("failed while starting");
    }
    // The handle moves into the record only now. On every earlier return it is still the local one
    // and is destroyed there, which closes a rejected library.
    plugin->m_module = std::move(module);
    HostLog(kDetail, "plug-in %s: %s %s offers %s", file.c_str(), plugin->m_sName.c_str(), plugin->m_sVersion.c_str(),
            JoinOffers(*plugin).c_str());
    return plugin;
}

}  // namespace

void LoadPlugins(HostCore& core, const std::string& folder, Halvik8::ILogger* logger) {
    for (const auto& file : PluginFiles(folder)) {
        if (auto plugin = OpenPlugin(folder, file, logger)) core.m_plugins.push_back(std::move(plugin));
    }
}

void UnloadPlugins(HostCore& core) {
    for (auto it = core.m_plugins.rbegin(); it != core.m_plugins.rend(); ++it) {
        Plugin& plugin = **it;
        if (!plugin.m_module.IsLoaded()) continue;
        // Closing a library while its converters exist would leave them with code that is no
        // longer mapped, so such a plug-in is left as it is.
        const int live = plugin.m_nLive.load();
        if (live > 0) {
            HostLog(kError, "plug-in %s still has %d converters; it stays loaded", plugin.m_sFile.c_str(), live);
            continue;
        }
        try {
            // Must run before the handle is replaced, because Release() is code inside that
            // library.
            plugin.m_pModule->Release();
        } catch (...) {
        }
        // Assigning an empty handle lets go of the library and makes IsLoaded() false, which is
        // what other loops over m_plugins test before using a record.
        plugin.m_module = linuxhost::LoadedModule();
        plugin.m_pModule = nullptr;
    }
}

std::string HostFolder() {
    // The address of a function in this library identifies the library's own file, not the program
    // that loaded it. An unknown name gives an empty folder, in which no plug-ins are found.
    const std::string name = linuxhost::ModuleFileNameOf(reinterpret_cast<const void*>(&HostFolder));
    if (name.empty()) return {};
    std::error_code ec;
    std::filesystem::path path = std::filesystem::absolute(name, ec);
    return path.parent_path().string();
}

}  // namespace mcm
