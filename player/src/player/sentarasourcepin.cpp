/*
 * Reads one channel's frames, decodes them and holds each back until the synchronizer says it is
 * due. ReadSample does the work: it picks a frame with ReadFrame or ReadFrameFast, decodes it,
 * waits, writes the sample and updates the figures. Source times lie on the time line, while the
 * synchronizer is given times relative to its base. m_nLastCurrent and m_nLastNext remember the
 * last frame handed on, and both reading and stepping rely on them. Init must come before reading,
 * since it sets the client index used in the synchronizer calls.
 */
#include "player/src/player/sentarasourcepin.h"

#include <algorithm>
#include <cmath>

#include <boost/format.hpp>

#include "client/videofrm.h"
#include "log/halviklogger.h"
#include "misc/time/tss.h"
#include "platform/text/text_convert.h"
#include "player/src/video/iclock.h"
#include "player/src/video/ivideosource.h"
#include "player/src/video/timehelpers.h"
#include "player/src/video/timesynchronizer.h"
#include "render/mediasample.h"
#include "render/titlemanager.h"

namespace filters {

namespace {

// A backward step never needs more than this many frames; a source that keeps moving the wrong
// way must not hold the caller forever.
constexpr int kMaxBackSteps = 100000;

}  // namespace

void SentaraSourcePin::Init(std::shared_ptr<IVideoSource> source, std::shared_ptr<TimeSynchronizer> synchronizer,
                            const std::string& device) {
    m_pSource = std::move(source);
    m_pSynchronizer = synchronizer ? std::move(synchronizer) : std::make_shared<TimeSynchronizer>();
    m_nClient = m_pSynchronizer->AddClient();
    m_sDevice = device;
    if (m_pSource) Restart(true, 0);
    // With both at 0, a first frame at time 0 is recognised by m_bFresh alone.
    m_nLastNext = m_nLastCurrent = 0;
}

std::pair<int64_t, int64_t> SentaraSourcePin::Span() const {
    const Intervals& intervals = m_pSource->GetIntervals();
    if (intervals.empty()) return {0, 0};
    return {intervals.front().start, intervals.back().End()};
}

void SentaraSourcePin::SeekTo(int64_t t) {
    const auto [first, last] = Span();
    // The inner max keeps the upper bound from falling below the lower one, which std::clamp
    // requires.
    const int64_t m = std::clamp(t, first, std::max(first, last));
    m_nPosition = m;
    // With a frame from 1000 to 1040 current, a seek to 1020 leaves the source alone. A next time
    // of 0 is taken as unknown and always seeks.
    const int64_t next = m_pSource->GetNextTime();
    // Still inside the frame shown: reading on from here gives the same picture.
    if (!(next != 0 && m >= m_pSource->GetCurrentTime() && m < next)) m_pSource->Seek(m);
    // Makes ReadFrame hand out the current frame instead of stepping past it.
    m_bFresh = true;
    m_bFailing = false;
}

// Without seek the position stays and only the synchronizer is set back to it. The show count of 0
// means a paused pin gives no picture, unlike after Seek.
void SentaraSourcePin::Restart(bool seek, int64_t position) {
    if (seek) SeekTo(position);
    m_nSkipTarget = 0;
    m_nShowCount = 0;
    m_pSynchronizer->Reset(m_nClient, m_nPosition);
}

void SentaraSourcePin::Seek(int64_t position) {
    SeekTo(position);
    m_nSkipTarget = 0;
    m_nShowCount = 0;
    m_pSynchronizer->Reset(m_nClient, m_nPosition);
    // Allows one picture while paused. After a seek to 1020 the frame 1000 to 1040 uses up the
    // count; the next one, ending at 1080, lies past the target and ReadSample stops.
    m_nSkipTarget = position;
    m_nShowCount = 1;
}

bool SentaraSourcePin::Pause() { return m_pSynchronizer && m_pSynchronizer->Pause(m_nClient); }

bool SentaraSourcePin::Resume() {
    const bool paused = m_pSynchronizer && m_pSynchronizer->Resume(m_nClient);
    // Drops what Seek left for the paused state, so it cannot affect a later pause.
    m_nSkipTarget = 0;
    m_nShowCount = 0;
    return paused;
}

std::optional<SentaraSourcePin::Frame> SentaraSourcePin::ReadFrame() {
    VideoFrame* frame = m_pSource->GetCurrentFrame();
    bool stepped = false;
    uint64_t skipped = 0;
    for (;;) {
        const int64_t t = m_pSource->GetCurrentTime();
        // The current frame is handed out without stepping when it follows the last one delivered.
        // That happens when a paused ReadSample decoded a frame but did not show it: after 1000 to
        // 1040 was delivered, the source stands at 1040, and that frame must not be lost on
        // resuming.
        if ((t == m_nLastNext && t != m_nLastCurrent) || m_bFresh || stepped) break;
        // Tested only once the current frame proves to be delivered already, so the last frame
        // still goes out.
        if (m_pSource->IsEnd()) return std::nullopt;
        frame = m_pSource->NextFrame();
        if (stepped) ++skipped;
        stepped = true;
    }
    m_bFresh = false;
    if (skipped > 0) {
        std::lock_guard lock(m_figuresMutex);
        m_figures.dropped += skipped;
    }
    return Frame{frame, m_pSource->GetNextTime(), m_pSource->IsEnd()};
}

std::optional<SentaraSourcePin::Frame> SentaraSourcePin::ReadFrameFast(int64_t& time) {
    const int64_t base = m_pSynchronizer->GetBase();
    // The end of the last frame delivered, relative to the base and not below 0.
    time = std::max<int64_t>(0, m_nLastNext - base);
    const int64_t position = m_pSynchronizer->GetPosition();
    // More than 50 ms behind counts as late: with that end at 2000, a position of 2050 reads on
    // and 2100 jumps.
    if (!m_pSynchronizer->IsPaused(m_nClient) && position > time + 50) {
        // Behind the others: jump to where the time line is instead of showing every frame.
        const int64_t before = m_pSource->GetCurrentTime();
        SeekTo(position + base);
        if (m_pSource->GetCurrentTime() > before) {
            std::lock_guard lock(m_figuresMutex);
            // One jump counts once, however many frames it passed over.
            ++m_figures.dropped;
        }
    }
    std::optional<Frame> read = ReadFrame();
    if (!read) m_pSynchronizer->EndClient(m_nClient);
    return read;
}

void SentaraSourcePin::NoteFailure(const char* what) {
    // Only the first failure in a row is logged; a delivered picture or a seek arms the warning
    // again.
    if (m_bFailing) return;
    m_bFailing = true;
    HALVIK_LOG_WARNING("Channel %d: %s; its last picture stays", static_cast<int>(m_nClient), what);
}

int SentaraSourcePin::ReadSample(render::IMediaSample* sample, std::pair<int32_t, int32_t> target) {
    if (!m_pSource) return kStop;
    const std::shared_ptr<utils::IWaitableClock>& clock = m_pSynchronizer->GetClock();
    // Frames are skipped only above normal speed; at 1.0 or below each one is read even with the
    // option on.
    const bool fast = m_bSkipFrames.load() && clock->GetRate() > 1.0;
    const int64_t base = m_pSynchronizer->GetBase();
    int64_t time = 0;
    std::optional<Frame> read;
    if (fast) {
        read = ReadFrameFast(time);
    } else {
        read = ReadFrame();
        // A channel without a further frame must not hold the others' position back.
        if (!read) m_pSynchronizer->EndClient(m_nClient);
        time = m_pSource->GetCurrentTime() - base;
    }
    if (!read) {
        // Running out of frames while paused is no failure.
        if (!m_pSynchronizer->IsPaused(m_nClient)) NoteFailure("no further frame");
        return kStop;
    }
    const int64_t next = read->next - base;
    // A paused pin first uses its show count, then goes on only through frames that end at or
    // before the target. Without a target, which is 0, any frame ending later than 0 stops the
    // worker at once.
    if (m_pSynchronizer->IsPaused(m_nClient)) {
        if (m_nShowCount > 0) {
            --m_nShowCount;
        } else if (read->next > m_nSkipTarget) {
            if (m_nSkipTarget > 0) m_nPosition = m_nSkipTarget;
            // The decoder keeps its reference state for the frames that follow.
            m_decoder.Decode(read->frame);
            return kStop;
        }
    }
    // The sample is the picture on screen: it is decompressed now but written only once due.
    VideoFramePtr decoded = m_decoder.Decode(read->frame);
    // Noted as handed on before the wait, so the next ReadFrame moves past this frame.
    m_nLastCurrent = m_pSource->GetCurrentTime();
    m_nLastNext = read->next;
    // Reading never moves the position back: after a seek to 1020 the frame that starts at 1000
    // leaves it at 1020.
    m_nPosition = std::max(m_nPosition, m_nLastCurrent);

    if (fast) {
        m_pSynchronizer->WaitFast(m_nClient, time, next, read->end);
    } else {
        m_pSynchronizer->WaitNormal(m_nClient, time, next, read->end);
    }
    if (decoded) {
        const QSize size(target.first, target.second);
        // The result replaces the decoded frame, so a null here counts as undecoded below just
        // like a failed Decode.
        decoded = m_decoder.DecodeToSample(decoded.get(), sample, m_bDeinterlacing.load(), size);
    }
    if (sample) {
        sample->SetTimeZone(m_pSource->GetTimeZone());
        if (decoded)
            sample->SetTime(static_cast<int64_t>(CalendarTime::ToMilliseconds(read->frame->m_tssTime)) -
                            static_cast<int64_t>(CalendarTime::kUnixEpochMs));
    }
    {
        std::lock_guard lock(m_figuresMutex);
        if (decoded) {
            ++m_figures.delivered;
            // A paused pin shows its picture because of a seek and not because it is due, so its
            // lateness would mean nothing.
            if (!m_pSynchronizer->IsPaused(m_nClient)) {
                // Positive is late: a frame due at 40 with offset 1000, shown at clock time 1046,
                // gives 6. The clamp keeps the value within 32 bits.
                const int64_t late = clock->GetTime() - (time + m_pSynchronizer->GetOffset());
                m_figures.lateness.push_back(static_cast<int32_t>(std::clamp<int64_t>(late, -1000000, 1000000)));
            }
        } else {
            ++m_figures.undecoded;
        }
    }
    if (decoded) {
        m_bFailing = false;
    } else {
        NoteFailure("a frame gave no picture");
    }
    if (sample && m_titleManager && decoded) {
        if (m_bDebug.load())
            m_titleManager->SetTitleText("title_debug", linuxhost::Utf8ToWide(FormatStreamInfo(*decoded)));
        m_pSource->UpdateTitles();
        sample->SetWatermarked(m_pSource->IsWatermarked());
    }
    return decoded ? kPicture : kNoPicture;
}

// In normal mode the channel reports no more than the earliest next time among clients that have
// not ended: own position 120, another's next 80 and base 5000 give 5080. This is why ReadSample
// ends a client that has no further frame; its old next time would hold the minimum down.
int64_t SentaraSourcePin::GetPosition() {
    if (!m_pSynchronizer) return 0;
    int64_t p = m_pSynchronizer->GetClientPosition(m_nClient);
    {
        std::lock_guard lock(m_pSynchronizer->GetLock());
        if (m_pSynchronizer->IsNormalMode()) {
            const std::size_t count = m_pSynchronizer->GetClientCount();
            for (std::size_t i = 0; i < count; ++i) {
                const std::shared_ptr<TimeSynchronizer::Client> client =
                    m_pSynchronizer->GetClient(static_cast<int32_t>(i));
                if (client && !client->m_bEnded) p = std::min(p, client->m_nNext);
            }
        }
    }
    return p + m_pSynchronizer->GetBase();
}

int64_t SentaraSourcePin::GetDuration() {
    if (!m_pSource) return 0;
    const auto [first, last] = Span();
    return last - first;
}

// Forward is the end of the last frame delivered, where the next begins. Backward walks the source
// itself until it is before that frame: with 1080 delivered and the source already at 1120, it
// passes 1080 and returns 1040. The source stays where the walk ended, so a seek has to follow.
int64_t SentaraSourcePin::GetStepPosition(bool forward) {
    if (forward || !m_pSource) return m_nLastNext;
    int64_t s = Span().first;
    bool metStart = false;
    int64_t r = m_pSource->GetCurrentTime();
    for (int i = 0; i < kMaxBackSteps; ++i) {
        m_pSource->PrevFrame();
        r = m_pSource->GetCurrentTime();
        // Landing on the same time again means the source no longer moves. At the first frame, 0,
        // the first pass sets metStart and the second returns 0.
        if (r == s) {
            if (metStart) return r;
            metStart = true;
        }
        if (r < m_nLastCurrent) return r;
        s = r;
    }
    return r;
}

// Call it once for each picture delivered: it also feeds the rate meters, the maxima and the key
// frame count, so an extra call would distort them.
std::string SentaraSourcePin::FormatStreamInfo(const VideoFrame& decoded) {
    const FrameInfo* info = m_pSource->GetFrameInfo();
    if (!info) return {};
    m_nMaxFrameSize = std::max(m_nMaxFrameSize, info->size);
    m_frameRate.Add(1);
    m_byteRate.Add(info->size);
    // A frame time of 0 counts as not set, and the frame's calendar time is converted instead.
    const int64_t t = decoded.m_nTimeMs != 0 ? decoded.m_nTimeMs
                                             : static_cast<int64_t>(CalendarTime::ToMilliseconds(decoded.m_tssTime)) -
                                                   static_cast<int64_t>(CalendarTime::kUnixEpochMs);
    const std::string utc = utils::FormatTime(t, false);
    // The zone is in seconds: 3600 moves the time by 3600000 ms.
    const std::string src = utils::FormatTime(t + 1000 * static_cast<int64_t>(m_pSource->GetTimeZone()), true);
    ++m_nSinceKey;
    if (info->key) {
        // The counter includes the key frame itself: after 24 other frames the next key frame
        // makes the period 25.
        m_nKeyPeriod = m_nSinceKey;
        m_nSinceKey = 0;
    }
    const double fps = m_frameRate.Rate();
    const double bytes = m_byteRate.Rate();
    // The meter gives 0 until it covers more than a second, so the maximum starts from a real
    // average and not from a first burst.
    m_nMaxByteRate = std::max<uint64_t>(m_nMaxByteRate, static_cast<uint64_t>(bytes));
    std::string text;
    text += (boost::format("Size: %1%x%2%") % decoded.m_nWidth % decoded.m_nHeight).str() + "\n";
    text += (boost::format("Codec: %1% ") % info->codec).str() + "\n";
    text += (boost::format("Frame: %1% / %2%") % (decoded.m_nFrameNumber + 1) % decoded.m_nTotalFrames).str() + "\n";
    text += (boost::format("Compressed size Cur/Max: %0.1f/%0.1f kBytes") % (info->size / 1024.0) %
             (m_nMaxFrameSize / 1024.0)).str() + "\n";
    text += (boost::format("Uncompressed size: %0.1f kBytes") % (decoded.m_nDataLen / 1024.0)).str() + "\n";
    text += (boost::format("Fps: %1%") % static_cast<int>(fps)).str() + "\n";
    // Bytes per second become kilobits: 128000 is shown as 1000.0.
    text += (boost::format("Bitrate Avg/Max: %0.1f/%0.1f kBps") % (bytes * 8 / 1024.0) %
             (static_cast<double>(m_nMaxByteRate) * 8 / 1024.0)).str() + "\n";
    text += (boost::format("Key frame: %1%, period: %2%") % (info->key ? "Yes" : "No") % m_nKeyPeriod).str() + "\n";
    text += (boost::format("Timestamp UTC: %1%") % utc).str() + "\n";
    text += (boost::format("Timestamp source: %1%") % src).str() + "\n";
    text += m_sDevice;
    return text;
}

SentaraSourcePin::Figures SentaraSourcePin::GetFigures() const {
    // ReadSample changes the figures under the same lock, so the copy is consistent; the counts
    // and the lateness list are not cleared.
    std::lock_guard lock(m_figuresMutex);
    return m_figures;
}

}  // namespace filters
