#pragma once
// State of one log channel, shared by the channel object and the writer's channel list.
#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <deque>
#include <functional>
#include <locale>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "log/halviklogger.h"
#include "log/logtracer.h"

namespace Platform::IO {
class File;
}

namespace HalvikLog {

class LogWriter;
class NamedMutex;

class CDebug::Impl {
public:
    Impl(CDebug* owner, const std::string& folder, const std::string& registryKey, const std::string& moduleSuffix,
         const DebugSettings* preset);
    // Level 0, no settings, no file.
    explicit Impl(CDebug* owner);
    ~Impl();
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    // Line operations (formatting in the calling thread).
    void WritePrefixed(int32_t threshold, const char* lineTemplate, const char* format, va_list args);
    void WriteRaw(const char* format, va_list args);
    void WriteError(const char* file, int32_t line, const char* timeStamp, const char* format, va_list args);

    // Appends to the queue; takes no notice of filter, tracer or options.
    void Queue(const char* format, ...) HALVIK_PRINTF_FORMAT(2, 3);
    void QueueText(const char* text, std::size_t length);
    void ClearQueue();
    // Moves every queued line out and resets the skipped count; false when the queue was empty.
    bool TakeQueue(std::deque<std::string>& lines, uint64_t& skipped);

    // Writer side. Flushes of one channel run one at a time, so batches reach the file in order.
    void Flush();
    // The end of the process: takes the channel off the writer, writes the queue, and from then on
    // writes every line as it is queued, so lines logged by later exit code are not lost.
    void WriteThroughFromNowOn();
    bool IsWriteThrough() const { return m_bWriteThrough.load(std::memory_order_acquire); }
    bool WithLogFile(const std::function<void(Platform::IO::File&)>& action);
    void WriteBatch(Platform::IO::File& file, uint64_t skipped, const std::deque<std::string>& lines);
    void CheckRotation(std::unique_ptr<Platform::IO::File>& file);
    void Rotate();
    void RemoveOldArchives();

    void WriteHeader();
    std::string LinePrefix();
    std::string PriorityName(int32_t value) const;
    std::string ThreadIdText(uint32_t threadId) const;
    void Trace(const std::string& text) const;

    // Registration with the writer.
    void AttachWriter(const std::shared_ptr<LogWriter>& writer) {
        std::lock_guard<std::mutex> lock(m_writerLock);
        m_pWriter = writer;
    }
    std::shared_ptr<LogWriter> DetachWriter();
    bool IsRegistered() const;
    void Unregister();

    int32_t Level() const { return m_nDebugLevel.load(std::memory_order_relaxed); }
    void SetLevel(int32_t level) { m_nDebugLevel.store(level, std::memory_order_relaxed); }
    const std::string& LogPathText() const { return m_sLogPath; }
    const std::string& ModuleName() const { return m_sModuleName; }
    std::size_t QueueSize();
    uint64_t SkippedCount();
    std::deque<std::string> QueueSnapshot();

    // Settings as used (read-only after construction).
    CDebug* m_pOwner;
    std::unique_ptr<NamedMutex> m_pMutex;
    std::string m_sFolder;
    std::string m_sRegistryKey;
    std::string m_sModuleName;
    std::string m_sExtension = "log";
    std::string m_sLogPath;  // full path of the current log file; may be empty
    int32_t m_nDebugTime = 48;
    int32_t m_nDebugSize = 100;
    int32_t m_nDebugZipDays = 2;
    uint32_t m_uDebugOptions = 1;
    std::atomic<int32_t> m_nDebugLevel{4};
    uint32_t m_uDebugBufferSize = 8192;
    std::string m_sFilter;
    uint32_t m_uMainThread = 0;
    uint64_t m_uDebugQueueMaxLines = 50000;
    int32_t m_nDebugFlushPeriod = 500;
    std::string m_sLogFolderSetting;  // value Path as read
    std::map<int32_t, std::string> m_mapPriorityNames;
    std::locale m_locale;

private:
    void ReadSettings(const DebugSettings* preset);
    void ResolveLogPath();
    void AppendLine(std::string&& text);
    // Formats one line (cut to 8191 characters), queues it when the options ask for the file and
    // the filter lets it through, and hands it to the tracer when the options ask for that.
    void FormatAndDeliver(const char* format, va_list args, bool filtered);
    void Deliver(const char* line, std::size_t length, bool queue, bool trace);

public:
    // The held line as it would have gone out when it was logged.
    static void DeliverHeld(const HeldLines::Line& line);

private:
    void TraceLine(const char* line, std::size_t length) const;

    std::shared_ptr<LogWriter> m_pWriter;
    mutable std::mutex m_writerLock;  // guards m_pWriter

    std::mutex m_flushLock;  // held while a batch is taken and written
    std::atomic<bool> m_bWriteThrough{false};

    std::recursive_mutex m_queueLock;
    std::deque<std::string> m_queue;
    uint64_t m_uSkipped = 0;

    Tracer m_tracer;
};

}  // namespace HalvikLog
