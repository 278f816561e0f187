/*
 * Finds the codec host library, loads it once for all bridges and converts media buffers through
 * one cached converter per bridge. The constructor counts itself, starts the library search if no
 * host is loaded and asks the host for its converter manager; the destructor of the last bridge
 * unloads the host. Convert creates the converter on first use and replaces it when the target
 * type changes. The shared host state has its own mutex, while each bridge guards its converter
 * with its own lock. A failed search or conversion is logged and reaches the caller as a null
 * buffer.
 */
#include "compress_1/src/halvikvantrix.h"

#include <exception>
#include <new>
#include <type_traits>
#include <vector>

#include "compress_1/src/multimediabuffers.h"
#include "log/chalviklogger.h"
#include "log/halviklogger.h"
#include "misc/base/text_helpers.h"
#include "misc/files/halvikmisc_library.h"
#include "misc/files/properties.h"
#include "platform/files/folders.h"

namespace {

// Process-wide state shared by every bridge; the mutex covers the whole library search.
struct HostState {
    std::mutex lock;
    halvikmisc::Library library;
    bool loaded = false;
    // Counts bridges whose library search failed too, since each destructor takes one off.
    int bridges = 0;
    // Read only during a search, so a change has no effect while a host is already loaded.
    std::string programFolderOverride;
};

// Never destroyed: a decompressor held by a static object may be destroyed after every other
// static, and its converters' code lives in the host. The last bridge unloads the host instead.
HostState& Host() {
    // Placement new into a static buffer registers no destructor for process exit, and the static
    // pointer's initializer runs once even when several threads make the first call together.
    alignas(HostState) static unsigned char storage[sizeof(HostState)];
    static HostState* state = ::new (storage) HostState();
    return *state;
}

// The logger handed to the host lives until the process ends, after every static destructor
// that might still let the host log.
CHalvikLogger* ProcessLogger() {
    alignas(CHalvikLogger) static unsigned char storage[sizeof(CHalvikLogger)];
    static CHalvikLogger* logger = ::new (storage) CHalvikLogger();
    return logger;
}

// Keeps the low 32 bits to fit the %08X log fields: 0x7F1234567890 is logged as 34567890. Good for
// matching log lines, not for getting a pointer back.
unsigned AddressWord(const void* p) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p)); }

std::string TrimTrailingSeparators(std::string text) { return TrimRight(text, "\\/"); }

// Cuts at the last '/', removing it; empty when there is none.
std::string ParentOf(const std::string& folder) {
    // "/opt/app" gives "/opt", while "/app" gives an empty string, which makes the search skip the
    // parent folder.
    const auto cut = folder.find_last_of('/');
    if (cut == std::string::npos) return {};
    return folder.substr(0, cut);
}

bool IsAbsolute(const std::string& folder) { return !folder.empty() && folder.front() == '/'; }

bool TryLoad(HostState& host, const std::string& path) {
    // The outcome goes straight into host.loaded, so after a failed attempt it is false and the
    // next place can be tried. The caller holds host.lock.
    host.loaded = host.library.Load(path, {});
    return host.loaded;
}

int LastErrorOf(const HostState& host) { return host.library.LastError().value(); }

// The six places the host may live, in order; stops at the first that loads.
void LoadHostLibrary(HostState& host) {
    // Later bridges share the loaded host. After a failed search or an unload the flag is false,
    // so the next bridge constructed searches again.
    if (host.loaded) return;
    const std::string file = HalvikVantrix::kHostFileName;

    std::string folder;
    for (const char* key : {"SOFTWARE\\Velmora\\Addons\\Vantrix1", "SOFTWARE\\Video Management System\\Addons\\Vantrix1"}) {
        folder = TrimTrailingSeparators(properties::ReadOnlyConfig(key).GetString("Modules", ""));
        // The first non-empty value wins even if the host then fails to load from it; the second
        // key is read only when the first gives nothing.
        if (!folder.empty()) break;
    }
    // Without a configured folder (or with a relative one) there is nothing to try: the file
    // would be looked for at the root or in the current folder, outside the program's tree.
    // The failed step still leaves its error line, naming the bare file.
    std::string path = IsAbsolute(folder) ? folder + "/" + file : file;
    if (IsAbsolute(folder) && TryLoad(host, path)) {
        HALVIK_LOG_DETAIL("Loaded Vantrix manager library %s.", path.c_str());
        return;
    }
    HALVIK_LOG_ERROR("Couldn't load Vantrix manager library %s", path.c_str());

    const std::string program =
        host.programFolderOverride.empty() ? linuxhost::ProgramFolder() : host.programFolderOverride;
    // From here on a successful load returns without a log line; only the configured folder
    // reports its success.
    if (TryLoad(host, program + "/" + file)) return;
    path = program + "/Modules/" + file;
    if (TryLoad(host, path)) return;
    // Reports the second of the two attempts: both the error value and the path belong to the
    // Modules folder, as the first attempt's error was not kept.
    HALVIK_LOG_DETAIL("Error (%d) while loading Vantrix manager library %s.", LastErrorOf(host), path.c_str());

    const std::string parent = ParentOf(program);
    if (!parent.empty()) {
        if (TryLoad(host, parent + "/" + file)) return;
        path = parent + "/Modules/" + file;
        if (TryLoad(host, path)) return;
        HALVIK_LOG_DETAIL("Error (%d) while loading Vantrix manager library %s.", LastErrorOf(host), path.c_str());
    }

    const char* productKey = "SOFTWARE\\Halvik\\Sentara";
    const std::string install = TrimTrailingSeparators(properties::ReadOnlyConfig(productKey).GetString("InstallPath", ""));
    // Without an absolute install path the search ends here with host.loaded still false, and the
    // bridge is left without a manager.
    if (!IsAbsolute(install)) {
        HALVIK_LOG_DETAIL("Error (%d) while reading InstallPath %s.", 2, productKey);
        return;
    }
    path = install + "/Modules/" + file;
    if (TryLoad(host, path)) return;
    HALVIK_LOG_DETAIL("Error (%d) while loading Vantrix manager library %s.", LastErrorOf(host), path.c_str());
}

template <class Function>
Function FindEntry(HostState& host, const char* name) {
    // Starts as null so that a name Bind does not fill in reads as a missing entry, which the
    // constructor tests for.
    Function entry = nullptr;
    host.library.Bind(entry, name);
    return entry;
}

const char* TypeNameOf(MFF::IMultimediaBuffer* buffer) {
    // Replaces a null buffer or null name with an empty string, because the result goes into %s
    // log fields.
    const char* name = buffer ? buffer->GetTypeName() : nullptr;
    return name ? name : "";
}

}  // namespace

HalvikVantrix::HalvikVantrix(const std::string& preferredCodec) : m_sPreferredCodec(preferredCodec) {
    HostState& host = Host();
    // Held through the search and the entry call, so no other bridge can unload the host in
    // between.
    std::lock_guard<std::mutex> lock(host.lock);
    ++host.bridges;
    LoadHostLibrary(host);
    // The bridge stays usable without a host: m_manager is empty, HasManager is false and Convert
    // returns null.
    if (!host.loaded) return;
    try {
        // The entry that takes a logger is preferred; the plain one is looked up only when the
        // first is missing from the library.
        if (auto withLogger = FindEntry<GetMediaConverterManagerSLFunc>(host, "GetMediaConverterManagerSL")) {
            withLogger(&m_manager, 0, ProcessLogger());
            return;
        }
        HALVIK_LOG_ERROR("Couldn't get address of GetMediaConverterManagerSL");
        if (auto plain = FindEntry<GetMediaConverterManagerSFunc>(host, "GetMediaConverterManagerS")) {
            plain(&m_manager, 0);
            return;
        }
        HALVIK_LOG_ERROR("Couldn't get address of GetMediaConverterManagerS");
    } catch (const std::exception& e) {
        HALVIK_LOG_ERROR("Vantrix Exception while getting the manager: %s", e.what());
        // Drops whatever the entry may have stored before it threw, so the bridge counts as having
        // no manager.
        m_manager.reset();
    }
}

HalvikVantrix::~HalvikVantrix() {
    // The converter is released first, while the manager and the host's code are still there.
    DropConverter();
    // The manager's code lives in the host: it goes before the host may be unloaded.
    m_manager.reset();
    HostState& host = Host();
    std::lock_guard<std::mutex> lock(host.lock);
    if (host.bridges > 0) --host.bridges;
    if (host.bridges == 0 && host.loaded) {
        host.library.Module().unload();
        // Lets a bridge constructed later run the search and load the host again.
        host.loaded = false;
    }
}

int HalvikVantrix::LiveBridges() {
    HostState& host = Host();
    std::lock_guard<std::mutex> lock(host.lock);
    return host.bridges;
}

bool HalvikVantrix::IsHostLoaded() {
    HostState& host = Host();
    std::lock_guard<std::mutex> lock(host.lock);
    return host.loaded;
}

void HalvikVantrix::SetProgramFolderOverride(const std::string& folder) {
    HostState& host = Host();
    std::lock_guard<std::mutex> lock(host.lock);
    host.programFolderOverride = folder;
}

std::string HalvikVantrix::GetPreferredCodec() {
    std::lock_guard<std::recursive_timed_mutex> lock(m_lock);
    // Returned as a copy made under the lock, because Convert clears the name when the codec does
    // not support a stream; from then on this is empty.
    return m_sPreferredCodec;
}

void HalvikVantrix::CreateConverter(MFF::IMultimediaBuffer* input, const std::string& targetType,
                                    MFF::IMultimediaFrameFactory* factory) {
    // Convert calls this with m_lock held and m_manager checked. Only the second manager contract
    // accepts a codec name; with an older manager the preference is not passed on.
    auto* manager2 = static_cast<MCSDK::IMediaConverterManager2*>(m_manager->QueryContract(MCSDK::kContractManager2));
    if (manager2) {
        if (!m_sPreferredCodec.empty()) HALVIK_LOG_DETAIL("Trying to use codec: %s", m_sPreferredCodec.c_str());
        m_converter = manager2->CreateMediaConverter(targetType.c_str(), factory, m_sPreferredCodec.c_str());
    } else {
        m_converter = m_manager->CreateMediaConverter(targetType.c_str(), factory);
    }
    if (m_converter) {
        HALVIK_LOG_DETAIL("Created media converter %s -> %s (0x%08X - 0x%08X)", TypeNameOf(input), targetType.c_str(),
                          AddressWord(m_converter), AddressWord(factory));
    } else {
        HALVIK_LOG_DETAIL("Failed to create media converter %s -> %s (0x%08X - 0x%08X)", TypeNameOf(input),
                          targetType.c_str(), AddressWord(m_converter), AddressWord(factory));
    }
    // Stored even when creation failed, which does no harm: Convert compares it only while a
    // converter exists.
    m_sTarget = targetType;
}

MFF::IMultimediaBuffer* HalvikVantrix::Convert(MFF::IMultimediaBuffer* input, const std::string& targetType,
                                               MFF::IMultimediaFrameFactory* factory, uint32_t parameter) {
    // The lock has to be recursive, since DropConverter takes it again on the same thread.
    std::lock_guard<std::recursive_timed_mutex> lock(m_lock);
    if (!m_manager) return nullptr;
    // Only the target type decides about a rebuild; a different input type or factory keeps the
    // current converter.
    if (m_converter && m_sTarget != targetType) DropConverter();
    bool created = false;
    if (!m_converter) {
        CreateConverter(input, targetType, factory);
        created = true;
        if (!m_converter) return nullptr;
    }
    try {
        auto* converter2 = dynamic_cast<MCSDK::IMediaConverter2*>(m_converter);
        // Asked on each call while a codec is preferred. Once the preference is cleared the check
        // is skipped, so a bridge falls back to the default codec at most once.
        if (converter2 && !m_sPreferredCodec.empty() && !converter2->IsSupported(input, parameter)) {
            HALVIK_LOG_WARNING("Stream is not supported by preferred codec %s. Codec will be set to default.",
                               m_sPreferredCodec.c_str());
            DropConverter();
            // Must come before CreateConverter, which passes this name to the manager.
            m_sPreferredCodec.clear();
            CreateConverter(input, targetType, factory);
            created = true;
        }
    } catch (const std::exception& e) {
        // Not final: if IsSupported threw, the converter is still there and the conversion goes
        // ahead; if its replacement could not be created, the null check below ends the call.
        HALVIK_LOG_DETAIL("Vantrix Exception while decoding %s -> %s: %s", TypeNameOf(input), targetType.c_str(),
                          e.what());
    }
    if (!m_converter) return nullptr;

    // Declared outside the try block so that the handler can release a buffer if a later step,
    // such as reading its size for the log, throws.
    MFF::IMultimediaBuffer* output = nullptr;
    try {
        output = m_converter->Convert(input, parameter);
        if (!output) {
            if (auto* converter3 = dynamic_cast<MCSDK::IMediaConverter3*>(m_converter)) {
                const int status = converter3->LastStatus();
                // The sign of the status decides: -1 is logged as an error and resets the
                // converter, while 0 or 1 is only a warning and leaves its state alone.
                if (status < 0) {
                    HALVIK_LOG_ERROR("[VANTRIX][CONVERT3] Converting video from %s to %s failed. ERROR code: %d",
                                     TypeNameOf(input), targetType.c_str(), status);
                    m_converter->Reset();
                } else {
                    HALVIK_LOG_WARNING("[VANTRIX][CONVERT3] Converting video from %s to %s failed. WARNING code: %d",
                                       TypeNameOf(input), targetType.c_str(), status);
                }
            } else {
                HALVIK_LOG_ERROR("[VANTRIX][CONVERT] Converting video from %s to %s failed.", TypeNameOf(input),
                                 targetType.c_str());
            }
        } else if (created) {
            if (auto* planar = static_cast<MFF::IPlanarBuffer*>(output->QueryContract(MFF::kContractPlanar))) {
                HALVIK_LOG_INFO("[VANTRIX][INIT][PLANAR] Created decompressor from %s to %s. Resolution: %d x %d",
                                TypeNameOf(input), targetType.c_str(), planar->GetWidth(), planar->GetHeight());
            } else if (auto* composite =
                           static_cast<MFF::ICompositeBuffer*>(output->QueryContract(MFF::kContractComposite))) {
                HALVIK_LOG_INFO("[VANTRIX][INIT][COMPOSITE] Created decompressor from %s to %s. Resolution: %d x %d",
                                TypeNameOf(input), targetType.c_str(), composite->GetWidth(), composite->GetHeight());
            }
        }
    } catch (const std::exception& e) {
        HALVIK_LOG_ERROR("Vantrix Exception while decoding %s -> %s: %s", TypeNameOf(input), targetType.c_str(),
                         e.what());
        if (output) output->Release();
        output = nullptr;
    }
    return output;
}

void HalvikVantrix::ResetConverter() {
    std::lock_guard<std::recursive_timed_mutex> lock(m_lock);
    if (!m_converter) return;
    if (auto* converter3 = dynamic_cast<MCSDK::IMediaConverter3*>(m_converter)) {
        // A converter that reports a status is reset only after a failure; one that cannot report
        // is reset each time. Either way the converter itself is kept, unlike in DropConverter.
        if (converter3->LastStatus() < 0) m_converter->Reset();
        return;
    }
    m_converter->Reset();
}

void HalvikVantrix::DropConverter() {
    std::lock_guard<std::recursive_timed_mutex> lock(m_lock);
    if (m_converter) m_converter->Release();
    // Null makes a second drop a no-op and has the next Convert create a new converter.
    m_converter = nullptr;
}
