#include "player/src/video/decompressedvideosource.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <utility>

#include "compress_1/src/codectags.h"
#include "log/halviklogger.h"
#include "platform/threads/thread_start.h"
#include "player/src/video/ffmpeglog.h"
#include "misc/time/tss.h"

namespace filters {

namespace {

int64_t FrameTimeMs(const VideoFrame& frame) {
    return static_cast<int64_t>(CalendarTime::ToMilliseconds(frame.m_tssTime)) -
           static_cast<int64_t>(CalendarTime::kUnixEpochMs);
}

bool HasData(const VideoFrame* frame) { return frame && frame->m_pData; }

}  // namespace

DecompressedVideoSource::DecompressedVideoSource(std::shared_ptr<IVideoSource> inner, int32_t depth)
    : m_pInner(std::move(inner)), m_nDepth(std::clamp(depth, kMinDepth, kMaxDepth)) {
    // FFmpeg's complaints about a damaged frame go to the log too, so a run of them is kept to
    // its first like ours.
    utils::RouteFFmpegLog();
    m_thread = linuxhost::StartThread([this] { Run(); });
}

DecompressedVideoSource::~DecompressedVideoSource() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bRunning = false;
    }
    Wake();
    if (m_thread.joinable()) m_thread.join();
    m_queue.clear();
}

void DecompressedVideoSource::Run() {
    // Frames in a row that did not decode: a channel whose pictures stop decoding logs the first
    // one, not every frame after it until one decodes again.
    int64_t undecoded = 0;
    std::unique_lock<std::mutex> lock(m_mutex);
    while (m_bRunning) {
        m_condition.wait(lock, [this] {
            return !m_bRunning ||
                   !(m_nPosition == 0 || m_queue.size() >= static_cast<std::size_t>(m_nDepth) || m_bAtEnd);
        });
        m_bSeeked = false;
        if (!m_bRunning) continue;

        VideoFramePtr compressed;
        try {
            compressed = m_pInner->GetCurrentFrame();
        } catch (const std::exception& e) {
            // A reader that fails ends this channel's frames; the other channels go on.
            HALVIK_LOG_ERROR("Decode-ahead stopped: %s", e.what());
            m_bAtEnd = true;
            continue;
        }
        lock.unlock();
        VideoFramePtr decoded;
        {
            std::optional<HalvikLog::HeldLines> held;
            if (undecoded > 0) held.emplace();
            try {
                decoded = m_decoder.Decode(compressed.get());
            } catch (const std::exception& e) {
                HALVIK_LOG_ERROR("Decode-ahead: %s", e.what());
            }
            if (HasData(decoded.get())) {
                if (held) held->Release();
                held.reset();
                if (undecoded > 1)
                    HALVIK_LOG_INFO("Decode-ahead: %lld frames in a row did not decode",
                                    static_cast<long long>(undecoded));
                undecoded = 0;
            } else {
                if (undecoded == 0) HALVIK_LOG_INFO("%s", "NULL frame from decompressor!");
                ++undecoded;
            }
        }
        lock.lock();
        if (m_bFailing != (undecoded > 0)) {
            m_bFailing = undecoded > 0;
            Wake();
        }

        // A seek (or a step back) came while decoding: the frame is stale.
        if (!m_bRunning || m_bSeeked || m_nPosition == 0) {
            lock.unlock();
            decoded.reset();
            compressed.reset();
            lock.lock();
            continue;
        }
        try {
            // A frame that gives no picture keeps its place with none: skipping it would have
            // the thread scan on, and every reader wait, until a frame decodes, which for a
            // channel of a codec this machine lacks is the end of the recording.
            if (!HasData(decoded.get())) decoded.reset();
            const VideoFrame* timed = decoded ? decoded.get() : compressed.get();
            if (timed) {
                const int64_t time = FrameTimeMs(*timed);
                if (time >= m_nPosition) {
                    m_queue.push_back(Entry{std::move(decoded), std::move(compressed), time});
                    Wake();
                }
            }
            // Nothing comes after the last frame, whether it decoded or not: stop until a seek
            // rather than stepping a source that stays at its end.
            const bool last = m_pInner->IsEnd();
            VideoFrame* next = m_pInner->NextFrame();
            if (last || !next) {
                m_bAtEnd = true;
                Wake();
            }
        } catch (const std::exception& e) {
            HALVIK_LOG_ERROR("Decode-ahead stopped: %s", e.what());
            m_bAtEnd = true;
            Wake();
        }
        lock.unlock();
        decoded.reset();
        compressed.reset();
        lock.lock();
    }
}

// Waits until n frames are queued, or the thread has queued everything up to the inner source's
// end (or up to a frame it could not read past). True when n are queued, or at least one at the
// end. Waiting for the thread rather than asking the inner source keeps the frame still being
// decoded from being mistaken for the end.
bool DecompressedVideoSource::WaitForFrames(std::unique_lock<std::mutex>& lock, std::size_t n, bool unlessFailing) {
    while (m_bRunning) {
        if (m_nPosition == 0) return false;
        if (m_queue.size() >= n || m_bAtEnd || (unlessFailing && m_bFailing)) break;
        m_condition.wait(lock);
    }
    return m_queue.size() >= n || (!m_queue.empty() && m_bAtEnd);
}

const std::wstring& DecompressedVideoSource::GetName() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_pInner->GetName();
}

const std::wstring& DecompressedVideoSource::GetId() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_pInner->GetId();
}

const Intervals& DecompressedVideoSource::GetIntervals() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_pInner->GetIntervals();
}

int64_t DecompressedVideoSource::GetCurrentTime() {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (WaitForFrames(lock, 1)) return m_queue.front().time;
    return m_pInner->GetCurrentTime();
}

int64_t DecompressedVideoSource::GetNextTime() {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!WaitForFrames(lock, 2)) return 0;
    return m_queue.size() > 1 ? m_queue[1].time : m_queue.front().time;
}

VideoFrame* DecompressedVideoSource::GetCurrentFrame() {
    std::unique_lock<std::mutex> lock(m_mutex);
    return WaitForFrames(lock, 1) ? m_queue.front().decoded.get() : nullptr;
}

VideoFrame* DecompressedVideoSource::NextFrame() {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!WaitForFrames(lock, 2)) return nullptr;
    if (m_queue.size() > 1) {
        Entry dropped = std::move(m_queue.front());
        m_queue.pop_front();
        Wake();
    }
    return m_queue.front().decoded.get();
}

VideoFrame* DecompressedVideoSource::PrevFrame() {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (WaitForFrames(lock, 1)) {
        m_nPosition = 0;
        // The frame being decoded now belongs to the old position.
        m_bSeeked = true;
        m_pInner->Seek(m_queue.front().time);
    }
    return m_pInner->PrevFrame();
}

void DecompressedVideoSource::Seek(int64_t time) {
    std::unique_lock<std::mutex> lock(m_mutex);
    const Intervals& intervals = m_pInner->GetIntervals();
    const int64_t first = intervals.empty() ? 0 : intervals.front().start;
    const int64_t last = intervals.empty() ? 0 : intervals.back().End();
    const int64_t t = time < first ? first : std::min(time, last);

    // Frames that do not decode never fill the queue: waiting for them would scan the rest of
    // the recording first.
    if (WaitForFrames(lock, static_cast<std::size_t>(m_nDepth), true)) {
        const auto after = std::find_if(m_queue.begin(), m_queue.end(), [t](const Entry& e) { return e.time > t; });
        if (after != m_queue.end() && after != m_queue.begin()) {
            m_queue.erase(m_queue.begin(), after - 1);
            Wake();
            return;
        }
    }
    m_queue.clear();
    m_pInner->Seek(t);
    m_nPosition = m_pInner->GetCurrentTime();
    m_bAtEnd = false;
    m_bSeeked = true;

    VideoFrame* frame = m_pInner->GetCurrentFrame();
    int64_t current = m_pInner->GetCurrentTime();
    // The frame at the time is decoded from the key frame before it: the thread decodes from there
    // and queues from m_nPosition on. Going on to the next key frame instead would show a later
    // picture, after a gap even one from another recording.
    while (HasData(frame) && frame->m_nFormat == VideoFrame::kFormatCompressed && !IsKeyFrame(frame)) {
        m_pInner->PrevFrame();
        const int64_t now = m_pInner->GetCurrentTime();
        if (now == current) break;  // the first frame: no key frame before it
        frame = m_pInner->GetCurrentFrame();
        current = now;
    }
    bool found = true;
    while (!HasData(frame) || (frame->m_nFormat == VideoFrame::kFormatCompressed && !IsKeyFrame(frame))) {
        m_pInner->NextFrame();
        const int64_t now = m_pInner->GetCurrentTime();
        frame = m_pInner->GetCurrentFrame();
        if (now == current) {
            found = HasData(frame) && (frame->m_nFormat != VideoFrame::kFormatCompressed || IsKeyFrame(frame));
            break;
        }
        current = now;
    }
    if (t < m_nPosition && found && frame) m_nPosition = FrameTimeMs(*frame);
    Wake();
}

bool DecompressedVideoSource::IsEnd() {
    std::unique_lock<std::mutex> lock(m_mutex);
    return WaitForFrames(lock, 1) && m_queue.size() == 1 && m_bAtEnd;
}

Storage::IPlayInfo* DecompressedVideoSource::GetPlayInfo() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_pInner->GetPlayInfo();
}

bool DecompressedVideoSource::IsWatermarked() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_pInner->IsWatermarked();
}

void DecompressedVideoSource::SetTitleManager(std::shared_ptr<render::TitleManager> manager) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pInner->SetTitleManager(std::move(manager));
}

void DecompressedVideoSource::UpdateTitles() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pInner->UpdateTitles();
}

const CameraSettings& DecompressedVideoSource::GetCameraSettings() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_pInner->GetCameraSettings();
}

const FrameInfo* DecompressedVideoSource::GetFrameInfo() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_queue.empty()) return nullptr;
    const VideoFrame* frame = m_queue.front().compressed.get();
    m_frameInfo.codec = frame ? GetCodecName(GetVideoFrameCodecCode(frame)) : std::string();
    m_frameInfo.size = frame ? static_cast<int32_t>(frame->m_nDataLen) : 0;
    if (!HasData(frame)) m_frameInfo.key = false;
    else if (frame->m_nFormat == VideoFrame::kFormatCompressed) m_frameInfo.key = IsKeyFrame(frame);
    else m_frameInfo.key = true;
    return &m_frameInfo;
}

int32_t DecompressedVideoSource::GetTimeZone() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_pInner->GetTimeZone();
}

std::size_t DecompressedVideoSource::Queued() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_queue.size();
}

}  // namespace filters
