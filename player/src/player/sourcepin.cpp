/*
 * Runs one worker thread that pulls samples from a source pin and delivers finished pictures to a
 * sample pin. Two locks split the work: m_pinLock covers the pins and the reading, m_stateMutex
 * the pause, wake and stop flags. SetPaused counts a wake and signals the worker, and Run compares
 * that count across a pass to tell a fresh request from an old one. ReadPair borrows the same
 * source pin for two pictures and shuts the worker out meanwhile.
 */
#include "player/src/player/sourcepin.h"

#include "player/src/player/isourcepin.h"
#include "platform/threads/thread_start.h"
#include "render/rendererpin.h"
#include "render/titlemanager.h"

namespace filters {

SourcePin::SourcePin(std::shared_ptr<ISourcePin> pin) : m_pPin(std::move(pin)) {
    // The thread starts in the body, not in the initializer list: m_bRunning, the state mutex and
    // the conditions are declared after m_thread and must exist before Run uses them.
    m_thread = linuxhost::StartThread([this] { Run(); });
}

SourcePin::~SourcePin() {
    if (m_pPin) m_pPin->Pause();
    SetPaused(false, true);
    {
        std::lock_guard lock(m_stateMutex);
        m_bRunning = false;
        m_wakeCondition.notify_all();
    }
    m_thread.join();
    // The pins go only after the join, since Run uses them until it returns.
    std::lock_guard lock(m_pinLock);
    m_pSamplePin.reset();
    m_pPin.reset();
}

void SourcePin::SetSamplePin(std::shared_ptr<render::MediaSamplePin> pin) {
    std::lock_guard lock(m_pinLock);
    m_pSamplePin = std::move(pin);
}

void SourcePin::Run() {
    for (;;) {
        uint64_t start = 0;
        {
            std::lock_guard lock(m_stateMutex);
            if (!m_bRunning) return;
            start = m_nWakes;
        }
        bool keepGoing = false;
        std::shared_ptr<render::MediaSamplePin> delivered;
        {
            std::lock_guard lock(m_pinLock);
            if (m_pPin && m_pPin->IsActive() && m_pSamplePin) {
                const QSize size = m_bAntialiasing.load() ? QSize(-1, -1) : m_pSamplePin->GetTargetSize();
                const int c = m_pPin->ReadSample(&m_pSamplePin->Sample(), {size.width(), size.height()});
                if (c == ISourcePin::kPicture) delivered = m_pSamplePin;
                keepGoing = c == ISourcePin::kPicture || c == ISourcePin::kNoPicture;
            }
        }
        if (delivered) {
            // Delivery runs outside m_pinLock; the copied pointer keeps the sample pin alive if
            // SetSamplePin replaces it meanwhile.
            delivered->Deliver();
            ++m_nDelivered;
        }
        std::unique_lock lock(m_stateMutex);
        // A wake that came during this pass (a seek asking for its picture) is not undone, and
        // only a pass that began after a waiting caller asked counts as its acknowledgement.
        if (!keepGoing && m_nWakes == start) {
            m_bPaused = true;
            m_wakeCondition.notify_all();
        }
        // If the waiting call is wake 5, a pass that started at 4 answers it only when the worker
        // is pausing; otherwise the next pass, started at 5, does.
        if (start >= m_nAckWake || m_bPaused) {
            m_bAckPending = false;
            m_ackCondition.notify_all();
        }
        m_wakeCondition.wait(lock, [this] { return !m_bPaused || !m_bRunning; });
    }
}

void SourcePin::SetPaused(bool paused, bool wait) {
    std::unique_lock lock(m_stateMutex);
    ++m_nWakes;
    m_bPaused = paused;
    m_wakeCondition.notify_all();
    if (!wait || !m_bRunning) return;
    m_nAckWake = m_nWakes;
    m_bAckPending = true;
    m_ackCondition.wait(lock, [this] { return !m_bAckPending || !m_bRunning; });
}

bool SourcePin::IsPaused() {
    std::lock_guard lock(m_stateMutex);
    return m_bPaused;
}

int64_t SourcePin::GetStepPosition(bool forward) {
    std::lock_guard lock(m_pinLock);
    return m_pPin ? m_pPin->GetStepPosition(forward) : 0;
}

void SourcePin::ReadPair(render::IMediaSample& first, render::IMediaSample& second, int64_t t) {
    std::lock_guard lock(m_pinLock);
    if (!m_pPin) return;
    const std::shared_ptr<render::TitleManager> titles = m_pSamplePin ? m_pSamplePin->GetTitleManager() : nullptr;
    m_pPin->Seek(t);
    m_pPin->ReadSample(&first, {-1, -1});
    first.SetTitleManager(titles);
    // Locks m_pinLock a second time on this thread, which works only because the mutex is
    // recursive.
    const int64_t n = GetStepPosition(true);
    m_pPin->Seek(n);
    m_pPin->ReadSample(&second, {-1, -1});
    second.SetTitleManager(titles);
}

}  // namespace filters
