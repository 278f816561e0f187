// Building a channel: settings from the settings store (or a preset), log path, tracer, mutex.
#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/filesystem/path.hpp>

#include "log/logchannel_impl.h"
#include "log/lognamedmutex.h"
#include "misc/base/system_info.h"
#include "misc/files/compression.h"
#include "misc/files/properties.h"
#include "misc/time/tss.h"
#include "platform/files/file_io.h"
#include "platform/files/folders.h"
#include "platform/system/host_and_user.h"
#include "platform/memory/physical_memory.h"
#include "platform/threads/thread_id.h"
#include "platform/system/uptime.h"

namespace HalvikLog {

namespace fs = boost::filesystem;

namespace {

// Common key first (its value written back so the shared settings show in the store), then the
// module key with the common value as its default.
int32_t ReadTextNumber(properties::ReadWriteConfig& common, properties::ReadWriteConfig& module, const char* name,
                       int32_t defaultValue, bool writeBack = true) {
    // The shared value doubles as the default of the module key: with 100 under the common key and
    // nothing under the module key the result is 100, while a module value of 300 wins over it.
    const int32_t shared = common.GetInt(name, defaultValue);
    if (writeBack) common.SetInt(name, shared);
    return module.GetInt(name, shared);
}

uint32_t ReadWord(properties::ReadWriteConfig& common, properties::ReadWriteConfig& module, const char* name,
                  uint32_t defaultValue) {
    // Unlike the signed and text readers, this one writes nothing back, so a missing key stays
    // missing in the store.
    return module.GetUInt(name, common.GetUInt(name, defaultValue));
}

std::string ReadText(properties::ReadWriteConfig& common, properties::ReadWriteConfig& module, const char* name,
                     const std::string& defaultValue) {
    const std::string shared = common.GetString(name, defaultValue);
    common.SetString(name, shared);
    return module.GetString(name, shared);
}

std::string ModuleNameOf(const std::string& executablePath, const std::string& suffix) {
    // The whole path is lowered, then the folder and the last extension are cut:
    // "/opt/App.Server.exe" with suffix "_x" gives "app.server_x". The result names the log file,
    // the mutex and the module's settings key, so changing it separates a program from its
    // existing log and settings.
    std::string lower = executablePath;
    // tolower is undefined for negative values, which a plain char holding a non-ASCII byte can
    // have, hence the cast through unsigned char.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return fs::path(lower).stem().string() + suffix;
}


// Logs are the user's state, never the program folder's (an installed one is read-only, a built
// one would fill up with them).
std::string DefaultLogFolder() { return linuxhost::StateFolder() + "/Lumenview"; }

bool EnsureFolder(const std::string& folder) {
    boost::system::error_code error;
    if (fs::is_directory(folder, error)) return true;
    // The outcome of the creation is not looked at; asking again below also accepts a folder that
    // another process made in the meantime. The error_code overloads keep a bad path from
    // throwing.
    fs::create_directories(folder, error);
    return fs::is_directory(folder, error);
}

// A folder is usable when a new file can be written in it.
bool CanWriteIn(const std::string& folder) {
    // A fresh GUID as the name keeps the probe from hitting an existing file, which CreateAlways
    // would overwrite.
    const std::string probe = folder + "/" + CreateGuidText();
    int error = 0;
    if (!linuxhost::OpenFileFor(probe, linuxhost::FileAccess::Write, linuxhost::FileCreation::CreateAlways,
                                linuxhost::ShareMode::Shared, error))
        return false;
    boost::system::error_code ignored;
    fs::remove(probe, ignored);
    return true;
}

int MonthNumber(const char* name) {
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    for (int i = 0; i < 12; ++i)
        if (std::strncmp(name, months[i], 3) == 0) return i + 1;
    return 0;
}

// Build date and time of this module as "%04d-%02d-%02d %02d:%02d:%02d".
std::string BuildTimeText() {
    const char* date = __DATE__;  // "Mmm dd yyyy"
    const char* time = __TIME__;  // "hh:mm:ss"
    int day = 0, year = 0, hour = 0, minute = 0, second = 0;
    // Days below 10 are padded with a blank in __DATE__, and %d skips it: "Mar  5 2024" yields day
    // 5 and year 2024.
    std::sscanf(date + 4, "%d %d", &day, &year);
    std::sscanf(time, "%d:%d:%d", &hour, &minute, &second);
    char text[64];
    std::snprintf(text, sizeof(text), "%04d-%02d-%02d %02d:%02d:%02d", year, MonthNumber(date), day, hour, minute,
                  second);
    return text;
}

std::string NowText() {
    TSS now;
    CalendarTime::SetNow(now);
    return CalendarTime::ToString(now, true, false);
}

}  // namespace

CDebug::Impl::Impl(CDebug* owner, const std::string& folder, const std::string& registryKey,
                   const std::string& moduleSuffix, const DebugSettings* preset)
    : m_pOwner(owner), m_sFolder(folder), m_sRegistryKey(registryKey), m_tracer(DirectTracer) {
    m_uMainThread = linuxhost::CurrentThreadId();
    m_mapPriorityNames = GetPriorityNames();
    // The locale takes over the facet's reference count and deletes it, so the bare new needs no
    // matching delete.
    m_locale = std::locale(std::locale(), new boost::posix_time::time_facet("%d%m%y%H"));
    m_sModuleName = ModuleNameOf(GetExecutablePath(), moduleSuffix);

    // A failure here is only traced: settings read before the exception stay, the rest keep the
    // values they had, and construction goes on with the path.
    try {
        ReadSettings(preset);
    } catch (const std::exception& error) {
        Trace(std::string("CDebug failed to read its settings: ") + error.what() + "\n");
    }
    ResolveLogPath();
    char line[4096];
    std::snprintf(line, sizeof(line), "Process '%s': write log to: '%s' and using registry: '%s'",
                  m_sModuleName.c_str(), m_sLogPath.c_str(), m_sRegistryKey.c_str());
    Trace(line);

    boost::system::error_code error;
    // DebugTime 0 switches off rotation by age; instead each start begins by deleting the log of
    // the previous run.
    if (m_nDebugTime == 0 && !m_sLogPath.empty() && fs::exists(m_sLogPath, error)) fs::remove(m_sLogPath, error);

    try {
        // A mutex that failed to open stays: each file access then reports its failed lock to the tracer.
        m_pMutex = std::make_unique<NamedMutex>(m_sModuleName);
    } catch (const std::exception& failure) {
        std::snprintf(line, sizeof(line), "CDebug Failed to open mutex, error: %s.", failure.what());
        Trace(line);
        m_pMutex.reset();
    }
    // With no action this only opens the log and runs the rotation check, so an overdue log from
    // an earlier run is rotated before the first new line. A file that was just created is still
    // empty and is deleted again by that check.
    if (m_pMutex && Level() != 0) WithLogFile(nullptr);
}

// A silent channel: it has level 0 and no mutex, so Flush and WithLogFile return at once and no
// file is touched.
CDebug::Impl::Impl(CDebug* owner) : m_pOwner(owner), m_tracer(DirectTracer) { SetLevel(0); }

// Settings live under "<registry key>\Debug" and, per module, in a subkey below it. A preset
// replaces only the first six values; extension, queue limit, flush period, filter and path come
// from the store in both cases. Preset values skip the lower limits applied to stored ones.
void CDebug::Impl::ReadSettings(const DebugSettings* preset) {
    const std::string commonPath = m_sRegistryKey + "\\Debug";
    const std::string modulePath = commonPath + "\\" + m_sModuleName;
    properties::ReadWriteConfig common(commonPath, 0);
    properties::ReadWriteConfig module(modulePath, 0);

    if (preset) {
        m_nDebugTime = preset->DebugTime;
        m_nDebugSize = preset->DebugSize;
        m_nDebugZipDays = preset->DebugZipDays;
        m_uDebugOptions = preset->DebugOptions;
        SetLevel(preset->DebugLevel);
        m_uDebugBufferSize = preset->DebugBufferSize;
    } else {
        m_nDebugTime = ReadTextNumber(common, module, "DebugTime", 48);
        // Zero is kept as a setting of its own and everything else below the minimum is raised: 12
        // and -5 both become 48. DebugSize and DebugFlushPeriod follow the same pattern.
        if (m_nDebugTime != 0 && m_nDebugTime < 48) m_nDebugTime = 48;
        m_uDebugBufferSize = ReadWord(common, module, "DebugBufferSize", 8192);
        if (m_uDebugBufferSize < 100) m_uDebugBufferSize = 8192;
        m_nDebugSize = ReadTextNumber(common, module, "DebugSize", 100);
        if (m_nDebugSize != 0 && m_nDebugSize < 100) m_nDebugSize = 100;
        m_nDebugZipDays = ReadTextNumber(common, module, "DebugZipDays", 2);
        // Zero means that no archives are kept, as Rotate then deletes the old backup; 1 and
        // negative values become 2.
        if (m_nDebugZipDays < 0 || m_nDebugZipDays == 1) m_nDebugZipDays = 2;
        m_uDebugOptions = ReadWord(common, module, "DebugOptions", 1);
        // All four bits of the high nibble must be set to choose another tracer: 0xF1 does, 0x71
        // does not.
        if ((m_uDebugOptions & 0xF0) == 0xF0) {
            properties::ReadOnlyConfig product(m_sRegistryKey);
            const int32_t blocking = product.GetInt("BlockingTracer", 0);
            properties::ReadWriteConfig(m_sRegistryKey, 0).SetInt("BlockingTracer", blocking);
            m_tracer = MakeTracer(blocking);
        }
        const int32_t productLevel = properties::ReadOnlyConfig(m_sRegistryKey).GetInt("Debug", 4);
        SetLevel(ReadTextNumber(common, module, "DebugLevel", productLevel));
    }
    m_sExtension = ReadText(common, module, "DebugExtension", "log");
    const int32_t maxLines = ReadTextNumber(common, module, "DebugQueueMaxLines", 50000);
    // Going through int64_t sign-extends, so a negative setting becomes a huge limit. Zero passes
    // unchanged, and 1 to 49999 are raised to 50000 on the next line.
    m_uDebugQueueMaxLines = static_cast<uint64_t>(static_cast<int64_t>(maxLines));
    if (maxLines >= 1 && maxLines < 50000) m_uDebugQueueMaxLines = 50000;
    m_nDebugFlushPeriod = ReadTextNumber(common, module, "DebugFlushPeriod", 500);
    if (m_nDebugFlushPeriod != 0 && m_nDebugFlushPeriod < 500) m_nDebugFlushPeriod = 500;
    m_sFilter = module.GetString("Filter", "");
    std::string path = common.GetString("Path", DefaultLogFolder());
    // One trailing separator is dropped because "/" is added when the file name is joined; the
    // length test keeps the root folder "/" intact.
    if (!path.empty() && (path.back() == '/' || path.back() == '\\') && path.size() > 1) path.pop_back();
    m_sLogFolderSetting = path;
}

// Candidates in order: the folder given by the caller, taken unchecked; the Path setting; the
// default log folder; a folder below the local application data. If the last one fails too, the
// path stays empty.
void CDebug::Impl::ResolveLogPath() {
    const std::string fileName = m_sModuleName + "." + m_sExtension;
    if (!m_sFolder.empty()) {
        m_sLogPath = m_sFolder + "/" + fileName;
        return;
    }
    std::string folder = m_sLogFolderSetting;
    // Only a folder that can't be created is replaced by the default. One that exists but refuses
    // the probe file leads straight to the application data fallback.
    if (folder.empty() || !EnsureFolder(folder)) folder = DefaultLogFolder();
    EnsureFolder(folder);
    if (CanWriteIn(folder)) {
        m_sLogPath = folder + "/" + fileName;
        return;
    }
    const std::string appData = linuxhost::LocalAppDataFolder();
    if (appData.empty()) return;
    const std::string fallback = appData + "/Velmora/Sentara";
    if (EnsureFolder(fallback)) m_sLogPath = fallback + "/" + fileName;
}

void CDebug::Impl::WriteHeader() {
    // The low nibble of the options switches the header; the stored default of 1 has it on.
    if ((m_uDebugOptions & 0x0F) == 0) return;
    const std::string rule = std::string(117, '=') + "\n";
    Queue("%s", rule.c_str());
    Queue("CPU: %s, RAM: %s\n", GetCpuDescription(m_locale).c_str(),
          (std::to_string(linuxhost::TotalPhysicalMemoryBytes() >> 20) + " MB").c_str());
    Queue("Platform: %s\n", GetOsDescription().c_str());
    Queue("%s\n", ("Version: " + std::string() + " (" + BuildTimeText() + ")").c_str());
    Queue("%s\n", ("Computer: " + linuxhost::HostName() + ",  User: " + linuxhost::UserName() +
                   ", Module: " + GetExecutablePath()).c_str());
    Queue("Module start time: %s\n", NowText().c_str());
    const uint64_t up = linuxhost::MillisecondsSinceBoot() / 1000;
    // Each unit is the quotient reduced by the next larger one: 90061 seconds print as 1 days
    // 01:01:01.
    Queue("Windows UP time: %d days %02d:%02d:%02d.\n", static_cast<int>(up / 86400), static_cast<int>(up / 3600 % 24),
          static_cast<int>(up / 60 % 60), static_cast<int>(up % 60));
    Queue("%s", rule.c_str());
}

CDebug::Impl::~Impl() {
    // The order matters: first the writer lets go of the channel, then the remaining lines are
    // flushed while level, mutex and tracer still work. Setting the level to 0 earlier would make
    // Flush return without writing.
    Unregister();
    try {
        Flush();
    } catch (...) {
    }
    SetLevel(0);
    ClearQueue();
    m_pMutex.reset();
    // Releasing the last copy of a parallel tracer destroys its channel, which writes what is
    // pending and joins the thread.
    m_tracer = nullptr;  // ends a trace thread
}

}  // namespace HalvikLog
