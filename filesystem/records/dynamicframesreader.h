#pragma once
// The frames reader that users hold: it classifies every file it opens, switches to the reader of
// that file's type, and falls back to the scanning reader when the typed reader refuses the file.
#include <cstdint>
#include <memory>

#include "filesystem/records/iframesreader.h"

// type 0 null, 1 scanning, 2 indexed (binary archive), 3 indexed (portable archive); other types
// give an empty pointer. The reader is closed before it is destroyed.
std::shared_ptr<IFramesReader> MakeFramesReader(int type, int cacheKeyFrames);

class DynamicFramesReader : public IFramesReader {
public:
    explicit DynamicFramesReader(int cacheKeyFrames);

    bool Open(const std::string& path, int32_t expectedCode) override;
    void Close() override { m_reader->Close(); }
    bool IsOpen() override { return m_reader->IsOpen(); }
    uint64_t FindIndexByTime(VideoFrame& frame, const TSS& time, bool keyOnly, bool withData) override {
        return m_reader->FindIndexByTime(frame, time, keyOnly, withData);
    }
    uint64_t ReadFrame(VideoFrame& frame, uint64_t index, bool keyOnly, bool withData, double speed, bool backward,
                       int32_t rate) override {
        return m_reader->ReadFrame(frame, index, keyOnly, withData, speed, backward, rate);
    }
    TSS TimeOfIndex(uint64_t index) override { return m_reader->TimeOfIndex(index); }
    std::pair<TSS, TSS> GetRecordInterval(const TSS& day, bool beginOnly) override {
        return m_reader->GetRecordInterval(day, beginOnly);
    }
    std::string GetFileName() override { return m_reader->GetFileName(); }
    std::string GetFilePath() override { return m_reader->GetFilePath(); }
    uint64_t GetFrameCount() override { return m_reader->GetFrameCount(); }
    int64_t GetPosition() override { return m_reader->GetPosition(); }
    int32_t GetAccessState() override { return m_reader->GetAccessState(); }
    int32_t GetClosedFlag() override { return m_reader->GetClosedFlag(); }
    // Answers 0 whatever reader it holds.
    int32_t GetType() override { return 0; }
    boost::intrusive_ptr<VideoFrame> GetFirstFrame() override { return m_reader->GetFirstFrame(); }
    void Refresh() override { m_reader->Refresh(); }
    void SetTimeHint(std::optional<int64_t> firstFrameUtcMs) override;
    uint64_t FindIndexByUtc(VideoFrame& frame, int64_t utcMs, bool keyOnly, bool withData) override {
        return m_reader->FindIndexByUtc(frame, utcMs, keyOnly, withData);
    }
    int64_t UtcTimeOfIndex(uint64_t index) override { return m_reader->UtcTimeOfIndex(index); }

    // The type of the reader in use (what GetType does not tell).
    int32_t CurrentReaderType() { return m_reader->GetType(); }
    IFramesReader& CurrentReader() { return *m_reader; }

private:
    std::shared_ptr<IFramesReader> m_reader;
    int m_cacheKeyFrames;
    std::optional<int64_t> m_timeHint;
};
