/*
 * Steps through one channel's frames while keeping one frame read ahead. Derived classes supply
 * the raw reads; Step, Seek and CacheNextFrame keep m_current, m_next and the source's own reading
 * position in agreement. While m_hasNext is true the source stands on m_next, one past the current
 * frame, so turning back costs an extra read. Init must run before use: it loads the first frame
 * and measures the time shift that GetIntervals later takes off.
 */
#include "fsimplementation/channelreader.h"

#include <boost/archive/archive_exception.hpp>

#include "filesystem/reading/reading_codec.h"
#include "fsimplementation/sources_log.h"
#include "fsimplementation/sourcetimes.h"
#include "platform/text/text_convert.h"

namespace Storage {

bool FrameHasData(const VideoFrame& frame) {
    return frame.m_nDataLen > 0 || frame.m_pData != nullptr || frame.m_pBuffer != nullptr;
}

std::wstring ChannelReader::DisplayName(const ChannelSettings& settings, const std::wstring& name, int32_t channel) {
    // The ANSI code page is UTF-8 here, so the settings' UTF-8 name converts straight to wide.
    std::wstring display = linuxhost::Utf8ToWide(settings.name);
    if (display.empty()) display = name;
    if (display.empty()) display = std::to_wstring(channel);
    return display;
}

ChannelReader::ChannelReader(int32_t channel, const std::wstring& name, const ChannelSettings& settings)
    : m_channel(channel), m_name(DisplayName(settings, name, channel)), m_settings(settings),
      m_timeShift(0, 0, 0, 0) {}

ChannelReader::~ChannelReader() = default;

boost::shared_ptr<ChannelReader> ChannelReader::MakeShared(ChannelReader* reader) {
    // Ownership comes first, so a throwing Init still deletes the reader; a null pointer comes
    // back empty.
    boost::shared_ptr<ChannelReader> owned(reader);
    if (owned) owned->Init();
    return owned;
}

FramePtr ChannelReader::readFrame(bool keyOnly, bool forward) {
    FramePtr f;
    try {
        for (;;) {
            f = ReadSourceFrame(forward);
            // A null frame also ends the loop, or a key-only read would spin at the end of the
            // source.
            if (!f || !keyOnly || reading::IsKeyFrame(*f)) break;
        }
    } catch (const boost::archive::archive_exception& e) {
        SourcesLog(SourcesLogLevel::Error, "ChannelReader::readFrame archive exception: channel = %d , cause = %d (%s)",
                   m_channel, static_cast<int>(e.code), e.what());
        throw InvalidArchiveException();
    } catch (const VideoFrameSerializationException& e) {
        SourcesLog(SourcesLogLevel::Error, "ChannelReader::readFrame frame exception: channel = %d (%s)", m_channel,
                   e.what());
        throw InvalidArchiveException();
    }
    // A failed backward read tells nothing about what lies ahead, so in that case m_atEnd keeps
    // its value.
    if (forward || f) m_atEnd = !f;
    if (f && SourcesLogWanted(SourcesLogLevel::Info)) {
        const TSS& t = f->m_tssTime;
        SourcesLog(SourcesLogLevel::Info, "READ FRAME : m_nFrameNumber = %d, m_tssTime = %04d-%02d-%02dT%02d:%02d:%02d.%03d",
                   static_cast<int32_t>(f->m_nFrameNumber), t.year, t.month, t.day, t.hour, t.minute, t.second,
                   static_cast<int>(t.millisecond & 0xFFFF));
    }
    return f;
}

void ChannelReader::CacheNextFrame() {
    if (m_hasNext) return;
    m_next = readFrame(false, true);
    m_hasNext = !m_atEnd;
    SourcesLog(SourcesLogLevel::Info, "CACHE NEXT FRAME, %d", m_hasNext ? 1 : 0);
}

FramePtr ChannelReader::Step(bool keyOnly, bool forward) {
    std::swap(m_current, m_next);
    const bool useAhead = forward && m_current && (!keyOnly || reading::IsKeyFrame(*m_current));
    bool realigned = false;
    // With frame 5 current and 6 read ahead, the source stands on 6: this first backward read
    // returns 5 and is dropped, so the read below yields 4.
    if (!forward && m_hasNext) {
        readFrame(false, false);
        realigned = true;
    } else if (forward && useAhead && !m_hasNext) {
        // After a plain step back from 5 to 4, m_next still holds 5 while the source stands on 4.
        // This read moves the source onto 5; its frame is dropped because m_current already has
        // it.
        readFrame(false, true);
        realigned = true;
    }
    if (!useAhead) {
        FramePtr f = readFrame(keyOnly, forward);
        if (f) {
            if (FrameHasData(*f)) m_current = f;
        } else {
            std::swap(m_current, m_next);
        }
    }
    if (!forward && !realigned && !keyOnly) {
        // next keeps the frame we stepped back from; a forward step takes it after one realigning read.
        m_hasNext = false;
    } else {
        m_hasNext = false;
        m_next.reset();
    }
    return m_current;
}

ptime ChannelReader::GetCurrentTime() const { return PtimeOfFrame(m_current.get()); }

ptime ChannelReader::GetNextTime() {
    if (!m_next || !m_hasNext) CacheNextFrame();
    if (m_next) return PtimeOfFrame(m_next.get());
    // At the end the current time stands in for the next one, which lets Seek treat later times as
    // already reached.
    if (m_current) return PtimeOfFrame(m_current.get());
    return ptime();
}

bool ChannelReader::IsEnd() {
    CacheNextFrame();
    return m_atEnd;
}

void ChannelReader::Seek(const ptime& t) {
    const ptime ct = GetCurrentTime();
    const ptime nt = GetNextTime();
    if (t.is_special()) return;
    if (!ct.is_special()) {
        if (t == ct) return;
        // With the current frame at 10:00:00.000 and the next at 10:00:00.040, a seek to
        // 10:00:00.020 stays where it is.
        if (ct <= t && !nt.is_special() && t < nt) return;
        if (!nt.is_special() && t >= nt && m_atEnd) return;
    }
    FramePtr f = SeekSource(t);
    if (f && FrameHasData(*f)) m_current = f;
    m_hasNext = false;
    m_atEnd = false;
    const ptime now = GetCurrentTime();
    if (!now.is_special() && t < now)
        ReadPrevFrame(false);
    else
        CacheNextFrame();
}

void ChannelReader::Init() {
    FramePtr f = ReadSourceFirstFrame();
    if (f && FrameHasData(*f)) m_current = f;
    CacheNextFrame();
    std::vector<boost::gregorian::date> days;
    GetDays(days);
    if (!days.empty() && m_current) {
        std::vector<time_period> intervals;
        GetIntervals(days.front(), intervals);
        // The shift is still zero while these intervals are read. An interval from 09:00 and a
        // first frame at 08:00 give one hour, and 09:00 to 10:00 is from then on reported as 08:00
        // to 09:00.
        if (!intervals.empty()) m_timeShift = intervals.front().begin() - GetCurrentTime();
    }
}

void ChannelReader::GetIntervals(const boost::gregorian::date& day, std::vector<time_period>& intervals) {
    const std::size_t from = intervals.size();
    ReadSourceIntervals(day, intervals);
    std::vector<time_period> kept(intervals.begin(), intervals.begin() + static_cast<std::ptrdiff_t>(from));
    for (std::size_t i = from; i < intervals.size(); ++i) {
        const time_period& p = intervals[i];
        if (!(p.begin() < PeriodEnd(p))) continue;
        kept.emplace_back(p.begin() - m_timeShift, p.last() - m_timeShift + boost::posix_time::microseconds(1));
    }
    intervals.swap(kept);
}

}  // namespace Storage
