// Formatting and queueing of log lines, in the calling thread.
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include <boost/filesystem/operations.hpp>

#include "log/logchannel_impl.h"
#include "log/logwriter.h"
#include "misc/base/system_info.h"
#include "misc/time/tss.h"
#include "platform/threads/current_cpu.h"
#include "platform/process/process_id.h"
#include "platform/threads/thread_id.h"
#include "platform/threads/thread_priority.h"

namespace HalvikLog {

namespace {

// The format with the prefix put in is cut to 8092 characters, and the tracer's copy of a line to
// 4095 plus a line feed.
constexpr std::size_t kTemplateBuffer = 8193;
constexpr std::size_t kTemplateMaxChars = 8092;
constexpr std::size_t kLineBuffer = 8192;
constexpr std::size_t kTraceMaxChars = 4095;

// The innermost hold of this thread, if any.
thread_local HeldLines* t_pHold = nullptr;

// Local calendar time of now; localtime runs at most once per second and thread.
TSS LocalNow() {
    static thread_local int64_t cachedSecond = -1;
    static thread_local TSS cached;
    const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
    const int64_t milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(sinceEpoch).count();
    // Rounds down before 1970 as well, so that the millisecond part stays within 0 to 999: -1500
    // gives second -2 and millisecond 500.
    const int64_t second = milliseconds >= 0 ? milliseconds / 1000 : (milliseconds - 999) / 1000;
    if (second != cachedSecond) {
        cached = CalendarTime::FromTimeT(second);
        cachedSecond = second;
    }
    TSS out = cached;
    out.millisecond = static_cast<uint32_t>(milliseconds - second * 1000);
    return out;
}

// A '%' in a text that becomes part of a format must not be read as a conversion.
std::string EscapePercent(const char* text) {
    std::string out;
    for (const char* p = text ? text : ""; *p; ++p) {
        out.push_back(*p);
        if (*p == '%') out.push_back('%');
    }
    return out;
}

// Accepts both separators: "src/log/a.cpp" gives "a.cpp", and a path that ends in a separator
// gives an empty name.
const char* LastPathComponent(const char* path) {
    if (!path) return "";
    const char* name = path;
    for (const char* p = path; *p; ++p)
        if (*p == '/' || *p == '\\') name = p + 1;
    return name;
}

// Assembles the line template with the prefix and the caller's format as text.
void AssembleFormat(char* buffer, const char* lineTemplate, const std::string& prefix, const char* format) {
    // First of two formatting passes. The caller's format goes in as an argument, so its
    // conversions survive: "%s %s\n" with prefix P and "n=%d" becomes "P n=%d\n", which
    // FormatAndDeliver then fills from the caller's arguments.
    std::snprintf(buffer, kTemplateMaxChars + 1, lineTemplate, prefix.c_str(), format ? format : "");
    static_assert(kTemplateMaxChars + 1 <= kTemplateBuffer);
}

}  // namespace

std::string CDebug::Impl::PriorityName(int32_t value) const {
    auto it = m_mapPriorityNames.find(value);
    if (it != m_mapPriorityNames.end()) return it->second;
    char text[32];
    // Negative values show as unsigned: -1 ends in 4294967295.
    std::snprintf(text, sizeof(text), "UNKNOWN_PRIO.%u", static_cast<unsigned>(value));
    return text;
}

std::string CDebug::Impl::ThreadIdText(uint32_t threadId) const {
    char text[32];
    // Decimal, padded with zeros to eight digits: thread 4711 gives "00004711", followed by
    // "(MAIN)" when it is the main thread.
    std::snprintf(text, sizeof(text), "%08lu%s", static_cast<unsigned long>(threadId),
                  threadId == m_uMainThread ? "(MAIN)" : "");
    return text;
}

std::string CDebug::Impl::LinePrefix() {
    const TSS now = LocalNow();
    const std::string date = CalendarTime::DateString(now);
    const std::string time = CalendarTime::TimeString(now, true);
    const uint32_t threadId = linuxhost::CurrentThreadId();
    const int cpu = linuxhost::CurrentProcessorNumber();
    char prefix[256];
    // A negative processor number is shown as 0. Text beyond 255 characters is cut.
    std::snprintf(prefix, sizeof(prefix), "[CPU=%04lu][PID=%08lu]:[%s]:[TID=%s]:[%s] [%s %s]",
                  static_cast<unsigned long>(cpu < 0 ? 0 : cpu), static_cast<unsigned long>(linuxhost::CurrentProcessId()),
                  PriorityName(static_cast<int32_t>(linuxhost::GetProcessPriorityClass())).c_str(),
                  ThreadIdText(threadId).c_str(), PriorityName(linuxhost::GetThreadPriorityOf(threadId)).c_str(), date.c_str(),
                  time.c_str());
    return prefix;
}

void CDebug::Impl::TraceLine(const char* line, std::size_t length) const {
    // The cut takes the line's own line feed away, so a new one is added to keep traced lines
    // apart.
    if (length >= kTraceMaxChars) {
        std::string cut(line, kTraceMaxChars);
        cut.push_back('\n');
        Trace(cut);
    } else {
        Trace(std::string(line, length));
    }
}

void CDebug::Impl::Trace(const std::string& text) const {
    try {
        if (m_tracer) m_tracer(text);
    } catch (...) {
        // a tracer failure never reaches the logging thread
    }
}

void CDebug::Impl::WritePrefixed(int32_t threshold, const char* lineTemplate, const char* format, va_list args) {
    // Tested before LinePrefix(), which asks for time, thread and priorities and is the costly
    // part of a line.
    if (Level() < threshold) return;
    char assembled[kTemplateBuffer];
    AssembleFormat(assembled, lineTemplate, LinePrefix(), format);
    FormatAndDeliver(assembled, args, true);
}

void CDebug::Impl::WriteRaw(const char* format, va_list args) {
    if (Level() < 2) return;
    FormatAndDeliver(format ? format : "", args, true);
}

void CDebug::Impl::FormatAndDeliver(const char* format, va_list args, bool filtered) {
    char line[kLineBuffer];
    if (std::vsnprintf(line, sizeof(line), format, args) < 0) return;
    // vsnprintf returns the length the uncut line would have had, so the real length is measured
    // in the buffer.
    const std::size_t length = std::strlen(line);
    // The low four option bits ask for the file and the next four for the tracer: 0x01 only
    // queues, 0x11 does both. The filter is searched for in the whole line, prefix included, and
    // holds back only the queue, never the tracer.
    const bool queue = (m_uDebugOptions & 0x0F) != 0 &&
                       (!filtered || m_sFilter.empty() || std::strstr(line, m_sFilter.c_str()) != nullptr);
    const bool trace = (m_uDebugOptions & 0xF0) != 0;
    if (!queue && !trace) return;
    if (HeldLines* hold = t_pHold) {
        // Both decisions are stored with the line, so options and filter count as they stood when
        // it was logged. The channel is held weakly; a waiting line does not keep it alive.
        hold->m_lines.push_back(HeldLines::Line{m_pOwner->GetImpl(), std::string(line, length), queue, trace});
        return;
    }
    Deliver(line, length, queue, trace);
}

void CDebug::Impl::Deliver(const char* line, std::size_t length, bool queue, bool trace) {
    if (queue) QueueText(line, length);
    if (trace) TraceLine(line, length);
}

void CDebug::Impl::DeliverHeld(const HeldLines::Line& line) {
    // With an outer hold in force the line moves there and waits for that one's release. Otherwise
    // it goes to its own channel, or is dropped if the channel is gone by now.
    if (HeldLines* hold = t_pHold) {
        hold->m_lines.push_back(line);
        return;
    }
    if (const std::shared_ptr<Impl> channel = line.channel.lock())
        channel->Deliver(line.text.c_str(), line.text.size(), line.queue, line.trace);
}

// ---- HeldLines ----

HeldLines::HeldLines() : m_pOuter(t_pHold) { t_pHold = this; }

// Holds must end on the thread that made them and in reverse order, since the outer one is put
// back here without a check.
HeldLines::~HeldLines() { t_pHold = m_pOuter; }

void HeldLines::Release() {
    std::vector<Line> lines;
    // Emptying the list first means a second Release() does not send the same lines again.
    lines.swap(m_lines);
    // Out of the hold while they go, or they would come straight back.
    t_pHold = m_pOuter;
    for (const Line& line : lines) CDebug::Impl::DeliverHeld(line);
    // The hold is in force again afterwards and collects what the thread logs next.
    t_pHold = this;
}

void CDebug::Impl::WriteError(const char* file, int32_t lineNumber, const char* timeStamp, const char* format,
                              va_list args) {
    if (Level() < 1) return;
    char errorTemplate[kTemplateBuffer];
    // File name and time stamp are escaped twice because the result serves as a format twice, in
    // AssembleFormat and in FormatAndDeliver: "a%b" goes in as "a%%%%b", becomes "a%%b" and comes
    // out as "a%b". The doubled "%%s" leave places for the prefix and the caller's format.
    std::snprintf(errorTemplate, sizeof(errorTemplate), "%%s #* ERROR *# %%s (file:%s line:%d ver:%s memory:%" PRIu64 " MB)\n",
                  EscapePercent(EscapePercent(LastPathComponent(file)).c_str()).c_str(), lineNumber,
                  EscapePercent(EscapePercent(timeStamp).c_str()).c_str(), GetProcessMemoryMB());
    char assembled[kTemplateBuffer];
    AssembleFormat(assembled, errorTemplate, LinePrefix(), format);
    FormatAndDeliver(assembled, args, false);  // errors are queued whatever the filter
}

void CDebug::Impl::Queue(const char* format, ...) {
    if (Level() <= 0) return;
    // One more than the limit, for the terminator; the unused rest is trimmed below, as the
    // returned length may exceed what fitted.
    std::string text(static_cast<std::size_t>(m_uDebugBufferSize) + 1, '\0');
    va_list args;
    va_start(args, format);
    const int written = std::vsnprintf(text.data(), text.size(), format, args);
    va_end(args);
    if (written < 0) return;
    text.resize(std::strlen(text.c_str()));
    AppendLine(std::move(text));
}

void CDebug::Impl::QueueText(const char* text, std::size_t length) {
    if (Level() <= 0) return;
    if (length > m_uDebugBufferSize) length = m_uDebugBufferSize;
    AppendLine(std::string(text, length));
}

void CDebug::Impl::AppendLine(std::string&& text) {
    {
        std::lock_guard<std::recursive_mutex> lock(m_queueLock);
        // A full queue gives up its oldest line for the new one and counts the loss for TakeQueue.
        // With a limit of 50000 it levels off at 50001 lines.
        if (m_queue.size() > m_uDebugQueueMaxLines) {
            m_queue.pop_front();
            ++m_uSkipped;
        }
        m_queue.push_back(std::move(text));
    }
    // Called after the queue lock is released: a flush holds the flush lock while it takes the
    // queue, and the opposite order here could deadlock two threads.
    if (IsWriteThrough()) Flush();  // no writer thread comes round any more
}

void CDebug::Impl::ClearQueue() {
    std::lock_guard<std::recursive_mutex> lock(m_queueLock);
    // The skipped count stays, so the next TakeQueue that finds lines still hands it out.
    m_queue.clear();
}

std::size_t CDebug::Impl::QueueSize() {
    std::lock_guard<std::recursive_mutex> lock(m_queueLock);
    return m_queue.size();
}

uint64_t CDebug::Impl::SkippedCount() {
    std::lock_guard<std::recursive_mutex> lock(m_queueLock);
    return m_uSkipped;
}

std::deque<std::string> CDebug::Impl::QueueSnapshot() {
    std::lock_guard<std::recursive_mutex> lock(m_queueLock);
    return m_queue;
}

// The queue is handed over whole; the writer then works without the queue lock.
bool CDebug::Impl::TakeQueue(std::deque<std::string>& lines, uint64_t& skipped) {
    std::lock_guard<std::recursive_mutex> lock(m_queueLock);
    if (m_queue.empty()) return false;
    // The caller must pass an empty deque, as its old contents would land in the queue.
    lines.swap(m_queue);
    skipped = m_uSkipped;
    m_uSkipped = 0;
    return true;
}

std::shared_ptr<LogWriter> CDebug::Impl::DetachWriter() {
    std::lock_guard<std::mutex> lock(m_writerLock);
    // The move leaves m_pWriter null, so only one caller gets the writer and a repeated
    // Unregister() does nothing.
    return std::move(m_pWriter);
}

bool CDebug::Impl::IsRegistered() const {
    std::lock_guard<std::mutex> lock(m_writerLock);
    return static_cast<bool>(m_pWriter);
}

void CDebug::Impl::Unregister() {
    if (auto writer = DetachWriter()) writer->Unregister(this);
}

// ---- CDebug ----

CDebug::CDebug(const std::string& folder, const std::string& registryKey, const std::string& moduleSuffix,
               const DebugSettings* preset) {
    try {
        m_pImpl = std::make_shared<Impl>(this, folder, registryKey, moduleSuffix, preset);
        GetWriter(m_pImpl->m_nDebugFlushPeriod)->Register(m_pImpl);
    } catch (const std::exception& error) {
        DirectTracer(std::string("CDebug failed to start: ") + error.what() + "\n");
        // If only the registration failed, the first Impl is kept. If building it failed, the
        // second try reads the settings store in place of the preset.
        if (!m_pImpl) m_pImpl = std::make_shared<Impl>(this, folder, registryKey, moduleSuffix, nullptr);
    }
    // Points into the Impl, which is not replaced after this, so level checks need no call into
    // it.
    m_pLevel = &m_pImpl->m_nDebugLevel;
}

CDebug::CDebug(SilentTag) : m_pImpl(std::make_shared<Impl>(this)) { m_pLevel = &m_pImpl->m_nDebugLevel; }

CDebug& CDebug::Silent() {
    static auto* silent = new CDebug(SilentTag{});  // outlives every static destructor that logs
    return *silent;
}

CDebug::~CDebug() {
    // The writer's list shares the Impl, so releasing our pointer alone would leave the channel
    // registered.
    if (m_pImpl) m_pImpl->Unregister();
    m_pImpl.reset();
}

void CDebug::Print(const char* text) {
    if (text) m_pImpl->QueueText(text, std::strlen(text));
}

bool CDebug::CopyTo(const char* path) {
    // Queued lines are written first, so the copy holds them. A null path makes this a plain flush
    // that reports success.
    m_pImpl->Flush();
    if (!path) return true;
    boost::system::error_code error;
    const std::string source = m_pImpl->LogPathText();
    if (source.empty()) return false;
    boost::filesystem::copy_file(source, path, boost::filesystem::copy_options::none, error);
    return !error;
}

void CDebug::Warning(const char* format, ...) {
    // Returns before the argument list is touched, so a call below the level costs little.
    if (m_pImpl->Level() < 1) return;
    va_list args;
    va_start(args, format);
    m_pImpl->WritePrefixed(1, "%s !WARNING! %s\n", format, args);
    va_end(args);
}

void CDebug::Info(const char* format, ...) {
    if (m_pImpl->Level() < 2) return;
    va_list args;
    va_start(args, format);
    m_pImpl->WritePrefixed(2, "%s %s\n", format, args);
    va_end(args);
}

void CDebug::Detail(const char* format, ...) {
    if (m_pImpl->Level() < 3) return;
    va_list args;
    va_start(args, format);
    m_pImpl->WritePrefixed(3, "%s %s\n", format, args);
    va_end(args);
}

void CDebug::PrintRaw(const char* format, ...) {
    if (m_pImpl->Level() < 2) return;
    va_list args;
    va_start(args, format);
    m_pImpl->WriteRaw(format, args);
    va_end(args);
}

void CDebug::SetLevel(int32_t level) { m_pImpl->SetLevel(level); }
void CDebug::WriteHeader() { m_pImpl->WriteHeader(); }
void CDebug::Flush() { m_pImpl->Flush(); }
std::string CDebug::GetLogPath() const { return m_pImpl->LogPathText(); }

void CDebug::Shutdown() {
    m_pImpl->Flush();
    // Level 0 comes before leaving the writer, so later calls do not fill a queue that no writer
    // empties.
    m_pImpl->SetLevel(0);
    m_pImpl->Unregister();
}

void SourcePlace::Error(const char* format, ...) const {
    // A null channel is accepted and the error dropped.
    if (!m_pChannel || m_pChannel->GetLevel() < 1) return;
    va_list args;
    va_start(args, format);
    m_pChannel->GetImpl()->WriteError(m_szFile, m_nLine, m_szTimeStamp, format, args);
    va_end(args);
}

}  // namespace HalvikLog
