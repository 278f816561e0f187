/*
 * Turns the frame reads of ChannelReader into engine commands and passes questions about days,
 * intervals and files straight to the engine. No reading position is kept here, so the order of
 * commands decides which frame comes next.
 */
#include "fsimplementation/sentaradriveschannelreader.h"

#include "fsimplementation/archiveengine.h"
#include "fsimplementation/sourcetimes.h"

namespace Storage {

// The engine must not be null: the base is built from its settings before the shared pointer is
// moved into m_engineRef.
SentaraDrivesChannelReader::SentaraDrivesChannelReader(std::shared_ptr<IArchiveEngine> engine, int32_t channel)
    : ChannelReader(channel, std::wstring(), engine->GetChannelSettings(channel)), m_engine(engine.get()),
      m_engineRef(std::move(engine)) {}

// The frame carries the command word in m_sFileId to the engine and the picture back; a zero
// result drops it.
FramePtr SentaraDrivesChannelReader::SendReaderCommand(int32_t mode, const std::string& command) {
    FramePtr frame(new VideoFrame("", m_channel), false);
    frame->m_sFileId = command;
    std::string error;
    if (m_engine->ExecuteCommand("", frame, mode, -1, 0, &error) == 0) return {};
    return frame;
}

FramePtr SentaraDrivesChannelReader::ReadSourceFrame(bool forward) {
    FramePtr f = SendReaderCommand(forward ? ModeNext : ModePrev, std::string());
    if (f) return f;
    // ModeFirst is also the plain first-frame read, so the word "next" tells the two apart.
    return forward ? SendReaderCommand(ModeFirst, "next") : SendReaderCommand(ModeLast, "prev");
}

FramePtr SentaraDrivesChannelReader::SeekSource(const ptime& t) {
    // Frame time goes back to index time: with a shift of one hour, a seek to 08:30 asks for
    // 09:30.
    const TSS at = TssOfPtime(t + m_timeShift);
    return SendReaderCommand(ModeTime, "time " + CalendarTime::ToString(at, true, true));
}

FramePtr SentaraDrivesChannelReader::ReadSourceFirstFrame() { return SendReaderCommand(ModeFirst, "first"); }

void SentaraDrivesChannelReader::GetDays(std::vector<boost::gregorian::date>& days) {
    m_engine->GetDates(m_channel, days);
}

void SentaraDrivesChannelReader::ReadSourceIntervals(const boost::gregorian::date& day,
                                                     std::vector<time_period>& intervals) {
    m_engine->GetIntervals(m_channel, day, intervals);
}

IPlayInfo* SentaraDrivesChannelReader::GetPlayInfo() { return m_engine->GetPlayInfo("", m_channel); }

void SentaraDrivesChannelReader::AppendChannelFiles(const time_period& period, std::deque<std::string>& files) {
    m_engine->EnumerateChannelFiles(m_channel, TssOfPtime(period.begin()), TssOfPtime(PeriodEnd(period)), files);
}

}  // namespace Storage
