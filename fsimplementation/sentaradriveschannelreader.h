#pragma once
// Channel reader of an archive on drives: every read is a command to the archive engine, whose
// file reader of (client "", channel) keeps the reading position between commands.
#include <memory>
#include <string>

#include "fsimplementation/channelreader.h"

namespace Storage {

class IArchiveEngine;

class SentaraDrivesChannelReader : public ChannelReader {
public:
    // Engine read codes and the command words they carry.
    enum ReadMode : int32_t { ModeFirst = 0, ModePrev = 1, ModeNext = 3, ModeLast = 4, ModeTime = 8 };

    SentaraDrivesChannelReader(std::shared_ptr<IArchiveEngine> engine, int32_t channel);

    void GetDays(std::vector<boost::gregorian::date>& days) override;
    IPlayInfo* GetPlayInfo() override;
    void AppendChannelFiles(const time_period& period, std::deque<std::string>& files) override;

    FramePtr SendReaderCommand(int32_t mode, const std::string& command);

protected:
    void ReadSourceIntervals(const boost::gregorian::date& day, std::vector<time_period>& intervals) override;
    FramePtr ReadSourceFrame(bool forward) override;
    FramePtr SeekSource(const ptime& t) override;
    FramePtr ReadSourceFirstFrame() override;

private:
    IArchiveEngine* m_engine;
    std::shared_ptr<IArchiveEngine> m_engineRef;
};

}  // namespace Storage
