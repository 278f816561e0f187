#pragma once
// The common base of the frames readers: the open file, its footer and access prefix, its titles,
// reading one frame record, and the null reader that reads nothing.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "filesystem/records/channeltitles.h"
#include "filesystem/records/iframesreader.h"
#include "filesystem/records/localtimeresolver.h"
#include "misc/files/cfilebuffered.h"

class FramesReader : public IFramesReader {
public:
    FramesReader();
    ~FramesReader() override;

    bool Open(const std::string& path, int32_t expectedCode) override;
    void Close() override;
    bool IsOpen() override { return IsFileOpen() && HasValidFooter(); }
    std::string GetFileName() override { return m_fileName; }
    std::string GetFilePath() override { return m_filePath; }
    uint64_t GetFrameCount() override { return m_frameCount; }
    int64_t GetPosition() override;
    int32_t GetAccessState() override { return m_accessState; }
    int32_t GetClosedFlag() override { return m_closedFlag; }
    boost::intrusive_ptr<VideoFrame> GetFirstFrame() override;
    void Refresh() override {}
    void SetTimeHint(std::optional<int64_t> firstFrameUtcMs) override { m_timeHint = firstFrameUtcMs; }
    uint64_t FindIndexByTime(VideoFrame& frame, const TSS& time, bool keyOnly, bool withData) override;

    virtual bool HasValidFooter();
    virtual bool IsFileOpen();
    virtual void ClearIndex() = 0;
    virtual bool LoadIndex(int32_t expectedCode) = 0;

    // Where frame records end: before the index archive when the trailer is usable, else before
    // the footer. No record is read that starts at or past it.
    uint64_t DataEnd() const { return m_dataEnd; }

    // Reads the record at the file's current position. utcMs: the frame's UTC time as the
    // reader knows it; it goes into m_nTimeMs and picks the titles in force.
    void ReadFrameAt(VideoFrame& frame, uint64_t index, bool withData, int64_t utcMs);

    // The process-wide switch read once from the settings ("CorrectFrameNumber", default on).
    static bool CorrectFrameNumber();
    static void ResetCorrectFrameNumberForTest();

protected:
    // Marker and payload length of the record at `offset`, read without moving the position;
    // false when the header is not all there.
    struct RecordHead {
        uint32_t marker = 0;
        uint32_t length = 0;
        TSS time{};
        int32_t bias = 0;
        uint32_t frameNumber = 0;
    };
    bool PeekRecordHead(uint64_t offset, RecordHead& head);
    // The last byte a record at `offset` with this head needs, checked against DataEnd().
    bool RecordFits(uint64_t offset, const RecordHead& head) const;
    void SeekTo(uint64_t offset);
    uint64_t Position();

    uint64_t m_frameCount = 0;
    int32_t m_closedFlag = 0;
    int32_t m_accessState = 0;
    uint64_t m_dataStart = 0;
    uint64_t m_dataEnd = 0;
    uint64_t m_fileSize = 0;
    CFileBuffered m_file;
    std::string m_fileName;
    std::string m_filePath;
    std::shared_ptr<SentaraFileSystem::ChannelTitles> m_titles;
    std::optional<int64_t> m_timeHint;
    records::LocalTimeResolver m_resolver;
};

class NullFramesReader : public FramesReader {
public:
    bool Open(const std::string&, int32_t) override { return false; }
    void Close() override {}
    void ClearIndex() override {}
    uint64_t FindIndexByTime(VideoFrame&, const TSS&, bool, bool) override { return 0; }
    uint64_t FindIndexByUtc(VideoFrame&, int64_t, bool, bool) override { return 0; }
    uint64_t ReadFrame(VideoFrame&, uint64_t, bool, bool, double, bool, int32_t) override { return 0; }
    TSS TimeOfIndex(uint64_t) override { return TSS{}; }
    int64_t UtcTimeOfIndex(uint64_t) override { return 0; }
    std::pair<TSS, TSS> GetRecordInterval(const TSS&, bool) override { return {}; }
    int32_t GetType() override { return 0; }
    bool LoadIndex(int32_t) override { return true; }
};

namespace records {
// UTC milliseconds since 1970 <-> TSS local time of this host.
int64_t UtcMsOf(const TSS& local);
TSS LocalTssOf(int64_t utcMs);
// Midnight of the local day after `day`, in UTC milliseconds (calendar days, so a 23- or 25-hour
// day counts as one day).
int64_t NextDayStartUtcMs(const TSS& day);
}  // namespace records
