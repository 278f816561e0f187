#pragma once
// One archive record file opened alone, outside any mounted archive (an exported record file):
// frame by frame, by time, and its time range.
#include <cstdint>
#include <string>
#include <utility>

#include <boost/intrusive_ptr.hpp>

#include "filesystem/reading/playinfo.h"
#include "filesystem/records/dynamicframesreader.h"
#include "misc/time/tss.h"

class VideoFrame;

class PellorVideoFile : public Storage::IPlayInfo {
public:
    using FramePtr = boost::intrusive_ptr<VideoFrame>;
    enum EndState : int32_t { NoEnd = 0, AtFirst = 1, AtLast = 2 };

    PellorVideoFile();
    ~PellorVideoFile() override;

    bool Open(const std::string& path);
    // Camera of a file name "<number>._<tag>"; -1 when the name holds no camera tag.
    static int32_t ParseCameraNumber(const std::string& path);
    // (creation, last write) as local time; both empty when they cannot be read.
    static std::pair<TSS, TSS> ReadFileTimes(const std::string& path);

    FramePtr ReadCurrentFrame(FramePtr frame);
    std::pair<FramePtr, int32_t> StepFrame(FramePtr frame, bool forward);
    FramePtr SeekTime(const TSS& time, FramePtr frame);
    bool GetTimeRange(TSS& begin, TSS& end);
    Storage::PlayInfoData GetPlayInfoData(int32_t which) override;

    uint64_t currentIndex = 0;  // the owner may set it (0 goes back to the first frame)
    int32_t Camera() const { return m_camera; }
    int32_t EndStateNow() const { return m_endState; }
    const TSS& CreationTime() const { return m_created; }
    const TSS& LastWriteTime() const { return m_written; }

private:
    template <class IndexFunction>
    FramePtr ReadAt(FramePtr frame, IndexFunction indexFunction);
    FramePtr FrameToFill(FramePtr frame);

    DynamicFramesReader m_reader{0};
    int32_t m_endState = NoEnd;
    TSS m_created{};
    TSS m_written{};
    int32_t m_camera = 0;
};
