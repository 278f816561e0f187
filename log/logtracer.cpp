/*
 * Sends text to the debugger output, either directly on the calling thread or through a channel
 * with its own thread. Append adds to the pending buffer under the lock; Run swaps it with the
 * empty writing buffer and hands the text to the sink unlocked. Stopping is a flag, and the thread
 * ends only once nothing is pending.
 */
#include "log/logtracer.h"

#include <memory>

#include "platform/process/debug_output.h"
#include "platform/crash/signal_stack.h"
#include "platform/threads/thread_start.h"

namespace HalvikLog {

void DirectTracer(const std::string& text) { linuxhost::DebugOutput(text.c_str()); }

Tracer MakeTracer(int32_t value) {
    if (value == 1) return DirectTracer;
    // The returned function shares ownership, so the channel and its thread live until the last
    // copy is gone.
    auto channel = std::make_shared<ParrallelTraceChannel>();
    return [channel](const std::string& text) { channel->Append(text); };
}

ParrallelTraceChannel::ParrallelTraceChannel(Sink sink) : m_sink(std::move(sink)) {
    if (!m_sink) m_sink = [](const char* text) { linuxhost::DebugOutput(text); };
    m_batchA.reserve(4096);
    m_batchB.reserve(4096);
    // Held while the thread starts; the wait below releases it, so Run can't signal before the
    // constructor is listening.
    std::unique_lock<std::mutex> lock(m_lock);
    m_thread = linuxhost::StartThread([this] { Run(); });
    m_pendingSignal.wait(lock, [this] { return m_bRunning; });
}

ParrallelTraceChannel::~ParrallelTraceChannel() {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_bStop = true;
    }
    m_pendingSignal.notify_all();
    if (m_thread.joinable()) m_thread.join();
}

void ParrallelTraceChannel::Append(const std::string& text) {
    std::unique_lock<std::mutex> lock(m_lock);
    // The limit is tested before adding, so one long text may exceed it.
    m_takenSignal.wait(lock, [this] { return m_pPending->size() < kPendingLimit; });
    if (!m_pPending->empty()) m_pPending->push_back('\n');
    m_pPending->insert(m_pPending->end(), text.begin(), text.end());
    m_pendingSignal.notify_all();
}

void ParrallelTraceChannel::Run() {
    const linuxhost::AlternateSignalStack signalStack;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_bRunning = true;
    }
    m_pendingSignal.notify_all();
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(m_lock);
            m_pendingSignal.wait(lock, [this] { return m_bStop || !m_pPending->empty(); });
            if (m_bStop && m_pPending->empty()) return;
            if (!m_pPending->empty()) {
                std::swap(m_pPending, m_pWriting);
                m_takenSignal.notify_all();
            }
        }
        // The debugger write runs without the lock.
        if (!m_pWriting->empty()) {
            // The sink expects a zero-terminated string.
            m_pWriting->push_back('\0');
            m_sink(m_pWriting->data());
            m_pWriting->clear();
        }
    }
}

}  // namespace HalvikLog
