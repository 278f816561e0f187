#pragma once
// Channel reader of one exported archive record file, read through a PellorVideoFile of its own.
#include <memory>
#include <string>

#include "filesystem/reading/pellorvideofile.h"
#include "filesystem/records/dynamicframesreader.h"
#include "fsimplementation/channelreader.h"

namespace Storage {

class SentaraSettingsLoader;

class SentaraFileChannelReader : public ChannelReader {
public:
    // Throws std::runtime_error "failed to open videofile" when the file is no record file.
    SentaraFileChannelReader(const std::string& filePath, const std::string& name,
                             std::shared_ptr<SentaraSettingsLoader> settingsLoader);
    ~SentaraFileChannelReader() override;

    void GetDays(std::vector<boost::gregorian::date>& days) override;
    IPlayInfo* GetPlayInfo() override { return &m_file; }
    void AppendChannelFiles(const time_period& period, std::deque<std::string>& files) override;

    const std::string& FilePath() const { return m_path; }
    // The file's first and last frame times; false when the file holds no valid range.
    bool GetRange(ptime& begin, ptime& end);

protected:
    void ReadSourceIntervals(const boost::gregorian::date& day, std::vector<time_period>& intervals) override;
    FramePtr ReadSourceFrame(bool forward) override;
    FramePtr SeekSource(const ptime& t) override;
    FramePtr ReadSourceFirstFrame() override;

private:
    // The file's records of one local day: (first, last frame time), both empty when none.
    std::pair<TSS, TSS> DayInterval(const boost::gregorian::date& day);

    std::string m_path;
    PellorVideoFile m_file;
    std::shared_ptr<SentaraSettingsLoader> m_settingsLoader;
    // Per-day record intervals; opened on the same file when first asked.
    DynamicFramesReader m_intervalReader{0};
};

}  // namespace Storage
