#pragma once
// Tracers: where a channel sends copies of its lines and its own failure notices (the debugger output).
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace HalvikLog {

using Tracer = std::function<void(const std::string&)>;

void DirectTracer(const std::string& text);
// 1: the direct tracer; any other value: a tracer over a new parallel trace channel.
Tracer MakeTracer(int32_t value);

// Collects texts from logging threads and writes them to the debugger output in batches on its own
// thread, so a slow debugger never stalls a logging thread for long.
class ParrallelTraceChannel {
public:
    using Sink = std::function<void(const char*)>;
    explicit ParrallelTraceChannel(Sink sink = nullptr);
    ~ParrallelTraceChannel();
    ParrallelTraceChannel(const ParrallelTraceChannel&) = delete;
    ParrallelTraceChannel& operator=(const ParrallelTraceChannel&) = delete;

    // Blocks while 50000 bytes or more are pending.
    void Append(const std::string& text);

    static constexpr std::size_t kPendingLimit = 50000;

private:
    void Run();

    Sink m_sink;
    std::mutex m_lock;
    std::condition_variable m_pendingSignal;
    std::condition_variable m_takenSignal;
    bool m_bStop = false;
    bool m_bRunning = false;
    std::vector<char> m_batchA;
    std::vector<char> m_batchB;
    std::vector<char>* m_pWriting = &m_batchA;
    std::vector<char>* m_pPending = &m_batchB;
    std::thread m_thread;  // last: starts after everything above exists
};

}  // namespace HalvikLog
