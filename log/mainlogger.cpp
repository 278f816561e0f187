// The process-wide main channel, shared by every module through the named-singleton registry.
#include <atomic>
#include <cstdlib>
#include <mutex>

#include "log/halviklogger.h"
#include "log/logchannel_impl.h"
#include "platform/process/process_id.h"
#include "processglobals/external_singletones.h"

namespace HalvikLog {

class LoggerInstance : public ExternalSingletones::ISingletone {
public:
    explicit LoggerInstance(std::unique_ptr<CDebug> channel) : m_pChannel(channel.get()), m_pOwned(std::move(channel)) {}

    CDebug* Channel() {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        return m_pChannel;
    }

private:
    CDebug* m_pChannel;
    std::unique_ptr<CDebug> m_pOwned;
    std::recursive_mutex m_lock;
};

std::string GetMainLoggerName() {
    static std::mutex lock;
    static std::string name;
    std::lock_guard<std::mutex> guard(lock);
    if (name.empty()) name = "MainLoggerStruct";
    return name;
}

static std::shared_ptr<LoggerInstance> GetMainLoggerInstance(const std::string& name, const std::string& folder,
                                                             const std::string& key) {
    static std::mutex lock;
    // Never released: callers keep the channel's address for good (MainLogger), and static
    // destructors of other modules log into it. The exit handler below writes its lines instead.
    static auto* holder = new std::shared_ptr<LoggerInstance>();
    std::shared_ptr<LoggerInstance>& instance = *holder;
    std::lock_guard<std::mutex> guard(lock);
    if (!instance) {
        auto object = ExternalSingletones::GetSingletone(name, [&] {
            return std::static_pointer_cast<ExternalSingletones::ISingletone>(
                std::make_shared<LoggerInstance>(std::make_unique<CDebug>(folder, key, std::string(), nullptr)));
        });
        instance = std::static_pointer_cast<LoggerInstance>(object);
    }
    return instance;
}

namespace detail {
std::atomic<CDebug*> g_pMainLogger{nullptr};
}

namespace {
// The process that built the main channel; a forked child inherits the queue but not the writer.
std::atomic<uint32_t> g_channelProcess{0};

// Runs on exit() and on return from main: the lines of the last flush period are written now, and
// lines logged later in the exit sequence (static destructors) are written as they come.
void WriteOutMainChannelAtExit() {
    CDebug* channel = detail::g_pMainLogger.load(std::memory_order_acquire);
    if (!channel || g_channelProcess.load() != linuxhost::CurrentProcessId()) return;
    try {
        channel->GetImpl()->WriteThroughFromNowOn();
    } catch (...) {
        // nothing may leave an exit handler
    }
}
}  // namespace

// Any program that logs links this file, so the runtime base logs into the channel from the start.
static const bool g_miscSinkInstalled = (InstallMiscLogSink(), true);

CDebug* GetMainLogger(const std::string& folder, const std::string& registryKey) {
    // The channel never changes once built, so later calls skip the locks.
    if (CDebug* channel = detail::g_pMainLogger.load(std::memory_order_acquire)) return channel;
    // Code that logs while the main channel is being built on this thread gets the silent channel
    // instead of waiting on itself.
    static thread_local bool building = false;
    if (building) return &CDebug::Silent();
    building = true;
    std::shared_ptr<LoggerInstance> instance;
    try {
        instance = GetMainLoggerInstance(GetMainLoggerName(), folder, registryKey);
    } catch (...) {
    }
    building = false;
    CDebug* channel = instance ? instance->Channel() : nullptr;
    if (!channel) return &CDebug::Silent();  // the registry is closed (process exit)
    // Threads that asked at the same time all get here with the same channel; the one that
    // publishes it sets up the exit handler.
    if (CDebug* expected = nullptr;
        detail::g_pMainLogger.compare_exchange_strong(expected, channel, std::memory_order_acq_rel)) {
        g_channelProcess.store(linuxhost::CurrentProcessId());
        std::atexit(&WriteOutMainChannelAtExit);
        WriteHeldSettingsReports(channel);
    }
    return channel;
}

}  // namespace HalvikLog
