#pragma once
// The source pin of every player: reads the channel's source on the gap-free time line, decodes
// each frame into the renderer's sample and waits on the shared clock until the frame is due.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "player/src/player/isourcepin.h"
#include "player/src/player/ratemeter.h"
#include "player/src/video/decoder.h"

class VideoFrame;
namespace render {
class TitleManager;
}

namespace filters {

class IVideoSource;
class TimeSynchronizer;

class SentaraSourcePin : public ISourcePin {
public:
    // What the pin did so far, for tools that report on playback.
    struct Figures {
        uint64_t delivered = 0;  // pictures written into the sample while playing or seeking
        uint64_t dropped = 0;    // frames stepped over or jumped over without being shown
        uint64_t undecoded = 0;  // frames that gave no picture
        std::vector<int32_t> lateness;  // per shown frame: clock ms between due time and release
    };

    SentaraSourcePin() = default;
    ~SentaraSourcePin() override = default;
    SentaraSourcePin(const SentaraSourcePin&) = delete;
    SentaraSourcePin& operator=(const SentaraSourcePin&) = delete;

    // Binds the pin: without a synchronizer one of its own over a new clock is made.
    void Init(std::shared_ptr<IVideoSource> source, std::shared_ptr<TimeSynchronizer> synchronizer,
              const std::string& device);

    bool IsActive() override { return m_pSource != nullptr; }
    void Restart(bool seek, int64_t position) override;
    int ReadSample(render::IMediaSample* sample, std::pair<int32_t, int32_t> target) override;
    int64_t GetPosition() override;
    int64_t GetDuration() override;
    int64_t GetStepPosition(bool forward) override;
    void Seek(int64_t position) override;
    bool Pause() override;
    bool Resume() override;

    // The stream information lines of the debug title.
    std::string FormatStreamInfo(const VideoFrame& decoded);

    void SetSkipFrames(bool skip) { m_bSkipFrames.store(skip); }
    void SetDebug(bool debug) { m_bDebug.store(debug); }
    void SetDeinterlacing(bool deinterlace) { m_bDeinterlacing.store(deinterlace); }
    void SetTitleManager(std::shared_ptr<render::TitleManager> manager) { m_titleManager = std::move(manager); }

    const std::shared_ptr<IVideoSource>& GetSource() const { return m_pSource; }
    const std::shared_ptr<TimeSynchronizer>& GetSynchronizer() const { return m_pSynchronizer; }
    int32_t GetClient() const { return m_nClient; }
    Figures GetFigures() const;

private:
    struct Frame {
        VideoFrame* frame = nullptr;
        int64_t next = 0;
        bool end = false;
    };

    void SeekTo(int64_t t);
    std::optional<Frame> ReadFrame();
    // `time` gets the relative time the frame is waited for.
    std::optional<Frame> ReadFrameFast(int64_t& time);
    // The first and last millisecond of the source's intervals (0, 0 without any).
    std::pair<int64_t, int64_t> Span() const;
    // Once per run of failures, so a broken channel does not flood the log.
    void NoteFailure(const char* what);

    std::shared_ptr<IVideoSource> m_pSource;
    bool m_bFresh = false;
    int64_t m_nPosition = 0;
    int64_t m_nLastNext = 0;
    int64_t m_nLastCurrent = 0;
    std::shared_ptr<TimeSynchronizer> m_pSynchronizer;
    int32_t m_nClient = 0;
    std::atomic<bool> m_bSkipFrames{false};
    int64_t m_nSkipTarget = 0;
    int32_t m_nShowCount = 0;
    std::shared_ptr<render::TitleManager> m_titleManager;
    Decoder m_decoder;
    RateMeter m_frameRate;
    RateMeter m_byteRate;
    uint64_t m_nMaxByteRate = 0;
    int32_t m_nMaxFrameSize = 0;
    std::string m_sDevice;
    int32_t m_nSinceKey = 0;
    int32_t m_nKeyPeriod = 0;

    std::atomic<bool> m_bDebug{false};
    std::atomic<bool> m_bDeinterlacing{false};
    bool m_bFailing = false;
    mutable std::mutex m_figuresMutex;
    Figures m_figures;
};

}  // namespace filters
