/*
 * Serves a single record file as a channel, using two readers on the same path. m_file holds the
 * reading position for frames and gives the overall time range, while m_intervalReader answers
 * per-day questions without moving that position. The constructor opens m_file and takes the
 * channel number from it, so a reader that exists has an open file.
 */
#include "fsimplementation/sentarafilechannelreader.h"

#include <stdexcept>

#include "fsimplementation/sentarasettingsloader.h"
#include "fsimplementation/sourcetimes.h"
#include "platform/text/text_convert.h"

namespace Storage {

// The base starts as channel 0 because the camera number is known only once the file is open;
// channel, name and settings are then set again in the body.
SentaraFileChannelReader::SentaraFileChannelReader(const std::string& filePath, const std::string& name,
                                                   std::shared_ptr<SentaraSettingsLoader> settingsLoader)
    : ChannelReader(0, std::wstring(), ChannelSettings::MakeDefault(0)), m_path(filePath),
      m_settingsLoader(std::move(settingsLoader)) {
    if (!m_file.Open(filePath)) throw std::runtime_error("failed to open videofile");
    m_channel = m_file.Camera();
    m_name = name.empty() ? std::to_wstring(m_channel) : linuxhost::Utf8ToWide(name);
    if (m_settingsLoader) {
        m_settings = m_settingsLoader->GetChannelSettingsRef(m_channel);
        // With a loader, the name in its settings replaces the one passed in.
        m_name = linuxhost::Utf8ToWide(m_settings.name);
    } else {
        m_settings = ChannelSettings::MakeDefault(m_channel);
    }
}

SentaraFileChannelReader::~SentaraFileChannelReader() { m_intervalReader.Close(); }

bool SentaraFileChannelReader::GetRange(ptime& begin, ptime& end) {
    TSS b{};
    TSS e{};
    m_file.GetTimeRange(b, e);
    if (!CalendarTime::IsValid(b) || !CalendarTime::IsValid(e)) return false;
    begin = PtimeOfTss(b);
    end = PtimeOfTss(e);
    return true;
}

std::pair<TSS, TSS> SentaraFileChannelReader::DayInterval(const boost::gregorian::date& day) {
    // Opened on first use; if that fails, the empty answer is returned and the next call tries
    // again.
    if (!m_intervalReader.IsOpen() && !m_intervalReader.Open(m_path, 0)) return {};
    TSS midnight{};
    midnight.year = static_cast<int16_t>(day.year());
    midnight.month = day.month();
    midnight.day = day.day();
    return m_intervalReader.GetRecordInterval(midnight, false);
}

void SentaraFileChannelReader::GetDays(std::vector<boost::gregorian::date>& days) {
    TSS b{};
    TSS e{};
    m_file.GetTimeRange(b, e);
    if (!CalendarTime::IsValid(b) || !CalendarTime::IsValid(e)) return;
    const boost::gregorian::date first(static_cast<unsigned short>(b.year), b.month, b.day);
    const boost::gregorian::date last(static_cast<unsigned short>(e.year), e.month, e.day);
    // Each day in the range is asked for, the last one included, because a file may have gaps.
    // Records on the 1st and the 3rd with none on the 2nd list just those two days, in ascending
    // order.
    for (boost::gregorian::date d = first; d <= last; d += boost::gregorian::days(1)) {
        const std::pair<TSS, TSS> answer = DayInterval(d);
        if (CalendarTime::IsValid(answer.first)) days.push_back(d);
    }
}

void SentaraFileChannelReader::ReadSourceIntervals(const boost::gregorian::date& day,
                                                   std::vector<time_period>& intervals) {
    const std::pair<TSS, TSS> answer = DayInterval(day);
    if (!CalendarTime::IsValid(answer.first) || !CalendarTime::IsValid(answer.second)) return;
    intervals.emplace_back(PtimeOfTss(answer.first), PtimeOfTss(answer.second));
}

FramePtr SentaraFileChannelReader::ReadSourceFrame(bool forward) {
    auto [frame, endState] = m_file.StepFrame(FramePtr(), forward);
    // A step that runs into either end counts as no frame, whatever came back with it.
    if (endState != PellorVideoFile::NoEnd) return {};
    return frame;
}

FramePtr SentaraFileChannelReader::SeekSource(const ptime& t) { return m_file.SeekTime(TssOfPtime(t), FramePtr()); }

FramePtr SentaraFileChannelReader::ReadSourceFirstFrame() {
    if (m_file.EndStateNow() != PellorVideoFile::NoEnd) {
        // A read past either end leaves the file refusing plain reads until it is positioned again.
        TSS b{};
        TSS e{};
        m_file.GetTimeRange(b, e);
        m_file.SeekTime(b, FramePtr());
    }
    // Set after any repositioning, so the read below starts from index 0 in both cases.
    m_file.currentIndex = 0;
    return m_file.ReadCurrentFrame(FramePtr());
}

void SentaraFileChannelReader::AppendChannelFiles(const time_period& period, std::deque<std::string>& files) {
    ptime begin;
    ptime end;
    if (!GetRange(begin, end)) return;
    const time_period file(begin, end);  // last = end minus one microsecond
    // Both sides compare inclusive last instants. A file from 10:00 to 10:30 is left out for a
    // period starting at 10:30, since its last instant is one microsecond earlier.
    if (file.begin() <= period.last() && period.begin() <= file.last()) files.push_back(m_path);
}

}  // namespace Storage
