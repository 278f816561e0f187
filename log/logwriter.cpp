#include "log/logwriter.h"

#include <algorithm>
#include <chrono>

#include "log/free_space.h"
#include "log/logchannel_impl.h"
#include "platform/threads/thread_locale.h"
#include "platform/threads/thread_priority.h"

namespace HalvikLog {

namespace {
constexpr uint64_t kLowSpaceLimit = 209715200;  // 200 MiB
constexpr int32_t kBelowNormal = -1;

std::string ParentFolder(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return {};
    return slash == 0 ? "/" : path.substr(0, slash);
}
}  // namespace

LogWriter::LogWriter(int32_t flushPeriod) : Thread("LogWriter"), m_nFlushPeriod(flushPeriod) {}

LogWriter::~LogWriter() {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_channels.clear();
    }
    m_wakeUp.notify_all();
    Stop(false);
}

void LogWriter::Register(const std::shared_ptr<CDebug::Impl>& channel, bool startThread) {
    channel->AttachWriter(shared_from_this());  // throws bad_weak_ptr when no longer owned
    bool start = false;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (std::find(m_channels.begin(), m_channels.end(), channel) != m_channels.end()) return;
        m_channels.push_back(channel);
        start = startThread && m_bEnding;
        if (start) m_bEnding = false;
    }
    if (start) StartThread();
}

void LogWriter::Unregister(const CDebug::Impl* channel) {
    if (!channel) return;
    std::shared_ptr<CDebug::Impl> removed;  // released outside the lock
    {
        std::lock_guard<std::mutex> lock(m_lock);
        auto it = std::find_if(m_channels.begin(), m_channels.end(),
                               [channel](const auto& entry) { return entry.get() == channel; });
        if (it != m_channels.end()) {
            removed = std::move(*it);
            m_channels.erase(it);
        }
    }
    m_wakeUp.notify_all();
    // A pass that took the channel before it left the list ends first: once this returns, the
    // writer no longer touches the channel (a channel silenced after this loses nothing).
    std::lock_guard<std::recursive_mutex> pass(m_passLock);
}

std::size_t LogWriter::ChannelCount() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_channels.size();
}

void LogWriter::StartThread() {
    std::lock_guard<std::mutex> guard(m_startLock);
    // A thread that has just decided to end is let finish before the new one starts.
    if (IsRunning()) Stop(false);
    if (!Start(0, "LogWriter")) {
        std::lock_guard<std::mutex> lock(m_lock);
        m_bEnding = true;
    }
}

void LogWriter::OnThreadStart() {
    linuxhost::SetThreadPriorityOf(static_cast<uint32_t>(-1), kBelowNormal);
    linuxhost::UseUtf8CharacterTypesOnThisThread();  // the process locale stays as it is
}

void LogWriter::FlushChannel(CDebug::Impl& channel, int32_t& wait) {
    const std::string& path = channel.LogPathText();
    const std::string folder = ParentFolder(path);
    if (path.empty() || folder.empty()) {
        m_bLowSpace = false;
        channel.Flush();
        return;
    }
    const auto free = FreeBytesIn(folder);
    if (free && (*free >> 20) >= (kLowSpaceLimit >> 20)) {
        m_bLowSpace = false;
        channel.Flush();
        return;
    }
    channel.ClearQueue();
    if (!m_bLowSpace) {
        channel.Queue("\n\n\n");
        channel.Queue("INSUFFISIENT DISK SPACE!!!");
        channel.Queue("\n\n\n");
        m_bLowSpace = true;
    }
    wait = m_nLowSpaceWait;
    channel.Flush();
}

bool LogWriter::Step() {
    int32_t wait = m_nFlushPeriod;
    {
        // The list is copied inside the pass: Unregister, which waits for the pass, then knows the
        // pass no longer holds its channel (the last reference may not end on this thread after).
        std::lock_guard<std::recursive_mutex> pass(m_passLock);
        std::vector<std::shared_ptr<CDebug::Impl>> channels;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            channels = m_channels;
        }
        for (const auto& channel : channels) {
            try {
                FlushChannel(*channel, wait);
            } catch (...) {
                // one channel's failure never stops the others
            }
        }
        channels.clear();
    }
    std::unique_lock<std::mutex> lock(m_lock);
    if (wait > 0) {
        m_wakeUp.wait_for(lock, std::chrono::milliseconds(wait),
                          [this] { return m_channels.empty() || stopRequested.load(); });
    }
    // The decision to end is taken under the lock, so a registration racing with it starts a new thread.
    if (m_channels.empty()) m_bEnding = true;
    return !m_channels.empty();
}

std::shared_ptr<LogWriter> GetWriter(int32_t flushPeriod) {
    static const std::shared_ptr<LogWriter> writer = [flushPeriod] {
        auto object = ExternalSingletones::GetSingletone(GetMainLoggerName() + "LogWriter", [flushPeriod] {
            return std::static_pointer_cast<ExternalSingletones::ISingletone>(std::make_shared<LogWriter>(flushPeriod));
        });
        return std::static_pointer_cast<LogWriter>(object);
    }();
    if (!writer) throw std::runtime_error("log writer unavailable");
    return writer;
}

}  // namespace HalvikLog
