#pragma once
// The indexed readers: record files that carry a frames index are read by one seek and one read
// per frame, found by time through a binary search, and played fast by picking key frames.
#include <cstdint>
#include <vector>

#include "client/videofrm.h"
#include "filesystem/records/framesindexentry.h"
#include "filesystem/records/framesreader.h"

class FramesReaderIndexed : public FramesReader {
public:
    bool LoadIndex(int32_t expectedCode) override;
    void ClearIndex() override { m_entries.clear(); }
    uint64_t FindIndexByUtc(VideoFrame& frame, int64_t utcMs, bool keyOnly, bool withData) override;
    uint64_t ReadFrame(VideoFrame& frame, uint64_t index, bool keyOnly, bool withData, double speed, bool backward,
                       int32_t rate) override;
    TSS TimeOfIndex(uint64_t index) override;
    int64_t UtcTimeOfIndex(uint64_t index) override;
    std::pair<TSS, TSS> GetRecordInterval(const TSS& day, bool beginOnly) override;

    // Decodes the index archive bytes into the entries; throws the archive's errors.
    virtual void Deserialize(const uint8_t* bytes, std::size_t size) = 0;

    const FramesIndex& Entries() const { return m_entries; }

protected:
    FramesIndex m_entries;
};

class FramesReaderIndexedSimple : public FramesReaderIndexed {
public:
    int32_t GetType() override { return 2; }
    void Deserialize(const uint8_t* bytes, std::size_t size) override;
};

class FramesReaderIndexedPortable : public FramesReaderIndexed {
public:
    int32_t GetType() override { return 3; }
    void Deserialize(const uint8_t* bytes, std::size_t size) override;
    boost::intrusive_ptr<VideoFrame> GetFirstFrame() override;

private:
    VideoFramePtr m_firstFrame;
};
