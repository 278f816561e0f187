#pragma once
// The log channel: every module logs through HalvikLog::GetMainLogger and the macros below.
// Lines are formatted in the calling thread and queued; one writer thread per process
// ("LogWriter") writes every channel's queue to its file, rotates and zips old files.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#if defined(__GNUC__)
#define HALVIK_PRINTF_FORMAT(fmtIndex, firstArg) __attribute__((format(printf, fmtIndex, firstArg)))
#else
#define HALVIK_PRINTF_FORMAT(fmtIndex, firstArg)
#endif

namespace HalvikLog {

// The product key every module of the player logs under.
inline constexpr const char* kProductKey = "SOFTWARE\\Halvik\\Sentara";

// Preset settings for channels that do not read them from the settings store.
struct DebugSettings {
    int32_t DebugTime = 0;
    int32_t DebugSize = 0;
    int32_t DebugZipDays = 0;
    uint32_t DebugOptions = 0;
    int32_t DebugLevel = 0;
    uint32_t DebugBufferSize = 0;
    uint32_t Spare = 0;
};

class CDebug {
public:
    class Impl;

    // folder: empty takes the folder from the settings; registryKey: product key path;
    // moduleSuffix: appended to the program's name; preset: null reads the settings store.
    // Never throws for settings, folder or mutex problems.
    CDebug(const std::string& folder, const std::string& registryKey, const std::string& moduleSuffix,
           const DebugSettings* preset);
    CDebug(const CDebug&) = delete;
    CDebug& operator=(const CDebug&) = delete;

    // Queues the text unchanged (no prefix, filter or tracer); nothing at level 0 or less.
    virtual void Print(const char* text);
    // Flushes the queue; with a path, copies the current log file there (fails when the target exists).
    virtual bool CopyTo(const char* path);
    virtual ~CDebug();

    // Level 1 or more.
    void Warning(const char* format, ...) HALVIK_PRINTF_FORMAT(2, 3);
    // Level 2 or more.
    void Info(const char* format, ...) HALVIK_PRINTF_FORMAT(2, 3);
    // Level 3 or more.
    void Detail(const char* format, ...) HALVIK_PRINTF_FORMAT(2, 3);
    // Level 2 or more; the text alone, no prefix and no line feed added.
    void PrintRaw(const char* format, ...) HALVIK_PRINTF_FORMAT(2, 3);

    int32_t GetLevel() const { return m_pLevel->load(std::memory_order_relaxed); }
    // The one comparison a call below the level costs.
    bool IsEnabled(int32_t threshold) const { return GetLevel() >= threshold; }
    // Used to silence a channel at shut-down (level 0).
    void SetLevel(int32_t level);
    // Queues the banner block (archive engine channels).
    void WriteHeader();
    // Writes the queue now.
    void Flush();
    // Flushes, silences and unregisters the channel from the writer.
    void Shutdown();
    // Full path of the log file (empty when none could be chosen).
    std::string GetLogPath() const;

    const std::shared_ptr<Impl>& GetImpl() const { return m_pImpl; }

    // A channel at level 0 that touches no settings, file or thread: handed out when the main
    // channel cannot be reached (while it is being built on this thread, or after shut-down).
    static CDebug& Silent();

private:
    struct SilentTag {};
    explicit CDebug(SilentTag);

    std::shared_ptr<Impl> m_pImpl;
    const std::atomic<int32_t>* m_pLevel;  // the level inside m_pImpl
};

// Keeps the lines the calling thread logs, on any channel, while it lives: Release() queues them as
// they would have been, the destructor drops them. For a caller that tries again and again what
// keeps failing the same way (frame after frame that does not decode), so that the first failure is
// in the log and not each of the next thousand. Holds on one thread nest: the innermost keeps the
// lines, and releasing it hands them to the one outside.
class HeldLines {
public:
    HeldLines();
    ~HeldLines();
    HeldLines(const HeldLines&) = delete;
    HeldLines& operator=(const HeldLines&) = delete;

    void Release();
    std::size_t Count() const { return m_lines.size(); }

private:
    friend class CDebug::Impl;
    struct Line {
        std::weak_ptr<CDebug::Impl> channel;
        std::string text;
        bool queue;
        bool trace;
    };
    std::vector<Line> m_lines;
    HeldLines* m_pOuter;
};

// Source position of an error call site.
struct SourcePlace {
    CDebug* m_pChannel;
    const char* m_szFile;
    const char* m_szTimeStamp;
    int32_t m_nLine;

    SourcePlace(CDebug* channel, const char* file, int32_t line, const char* timeStamp)
        : m_pChannel(channel), m_szFile(file), m_szTimeStamp(timeStamp), m_nLine(line) {}

    // Level 1 or more; always queued (the filter does not apply).
    void Error(const char* format, ...) const HALVIK_PRINTF_FORMAT(2, 3);
};

// The process-wide main channel; the first call builds it, later arguments are ignored. Never null.
// On a normal end of the process (exit, return from main) its queue is written out, and lines
// logged after that (static destructors) are written as they come.
CDebug* GetMainLogger(const std::string& folder, const std::string& registryKey);
// Lets the runtime base below log into the main channel; done when the main channel is first asked for.
void InstallMiscLogSink();
// Writes the settings store's reports made before the main channel existed.
void WriteHeldSettingsReports(CDebug* channel);
// "MainLoggerStruct": the name of the main channel's holder in the named-singleton registry.
std::string GetMainLoggerName();

namespace detail {
// Set once the main channel exists; lets the macros skip the lookup.
extern std::atomic<CDebug*> g_pMainLogger;
}  // namespace detail

// The main channel of the product key.
inline CDebug* MainLogger() {
    if (CDebug* channel = detail::g_pMainLogger.load(std::memory_order_acquire)) return channel;
    return GetMainLogger(std::string(), kProductKey);
}

}  // namespace HalvikLog

// Error with the call site's file, line and build time stamp, on the main channel.
#define HALVIK_LOG_ERROR(...) \
    ::HalvikLog::SourcePlace(::HalvikLog::MainLogger(), __FILE__, __LINE__, __TIMESTAMP__).Error(__VA_ARGS__)
#define HALVIK_LOG_AT_LEVEL_(threshold, operation, ...)                         \
    do {                                                                        \
        ::HalvikLog::CDebug* halvikLogChannel_ = ::HalvikLog::MainLogger();     \
        if (halvikLogChannel_->IsEnabled(threshold)) halvikLogChannel_->operation(__VA_ARGS__); \
    } while (false)
#define HALVIK_LOG_WARNING(...) HALVIK_LOG_AT_LEVEL_(1, Warning, __VA_ARGS__)
#define HALVIK_LOG_INFO(...) HALVIK_LOG_AT_LEVEL_(2, Info, __VA_ARGS__)
#define HALVIK_LOG_DETAIL(...) HALVIK_LOG_AT_LEVEL_(3, Detail, __VA_ARGS__)
