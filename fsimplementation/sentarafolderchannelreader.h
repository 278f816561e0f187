#pragma once
// Channel reader of a folder source: the exported files of one camera played as one channel,
// switching from file to file at the file boundaries. The manager keeps the file list, the file
// being played and a file channel reader on it, and is the channel's play information.
#include <map>
#include <memory>
#include <string>

#include <boost/shared_ptr.hpp>

#include "filesystem/reading/playinfo.h"
#include "fsimplementation/channelreader.h"

namespace Storage {

// Recording interval (begin, last) to file path, in the time_period order.
using FolderFileList = std::map<time_period, std::string>;

class SentaraFolderReadersManager : public IPlayInfo {
public:
    explicit SentaraFolderReadersManager(const FolderFileList& files);

    PlayInfoData GetPlayInfoData(int32_t which) override;
    virtual void AppendFiles(const time_period& period, std::deque<std::string>& files);

    void OpenEntry(FolderFileList::const_iterator entry);
    boost::shared_ptr<ChannelReader> CreateFileReader(FolderFileList::const_iterator entry, bool signal = true);
    FramePtr CurrentFrame();
    FramePtr NextFrameOfFile();
    FramePtr PrevFrameOfFile();
    FramePtr OpenPreviousFile();

    const FolderFileList& Files() const { return m_files; }
    FolderFileList::const_iterator Current() const { return m_current; }
    void SetCurrent(FolderFileList::const_iterator entry) { m_current = entry; }
    const boost::shared_ptr<ChannelReader>& Reader() const { return m_reader; }
    void SetReader(boost::shared_ptr<ChannelReader> reader) { m_reader = std::move(reader); }

private:
    const FolderFileList m_files;
    FolderFileList::const_iterator m_current;
    boost::shared_ptr<ChannelReader> m_reader;
};

class SentaraFolderChannelReader : public ChannelReader {
public:
    SentaraFolderChannelReader(const FolderFileList& files, int32_t channel, const std::wstring& name,
                               const ChannelSettings& settings);

    void GetDays(std::vector<boost::gregorian::date>& days) override;
    IPlayInfo* GetPlayInfo() override { return m_manager.get(); }
    void AppendChannelFiles(const time_period& period, std::deque<std::string>& files) override {
        m_manager->AppendFiles(period, files);
    }

protected:
    void ReadSourceIntervals(const boost::gregorian::date& day, std::vector<time_period>& intervals) override;
    FramePtr ReadSourceFrame(bool forward) override;
    FramePtr SeekSource(const ptime& t) override;
    FramePtr ReadSourceFirstFrame() override;

private:
    boost::shared_ptr<SentaraFolderReadersManager> m_manager;
};

}  // namespace Storage
