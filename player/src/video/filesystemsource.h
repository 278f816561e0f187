#pragma once
// One archive channel as a video source: compressed frames through the channel's reader, the
// channel's recorded intervals, and the text carried in its frames turned into titles.
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>

#include <boost/intrusive_ptr.hpp>
#include <boost/shared_ptr.hpp>

#include "player/src/video/ivideosource.h"

namespace Storage {
class IChannelReader;
class ISentaraFileSystem;
}  // namespace Storage

namespace filters {

// The channel has no reader; the message names the channel.
class ChannelSourceError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class FileSystemSource : public IVideoSource {
public:
    // Throws ChannelSourceError when the file system gives no reader for the channel.
    FileSystemSource(const std::shared_ptr<Storage::ISentaraFileSystem>& fileSystem, const std::wstring& id);
    ~FileSystemSource() override;

    const std::wstring& GetName() const override { return m_sName; }
    const std::wstring& GetId() const override { return m_sId; }
    const Intervals& GetIntervals() const override { return m_intervals; }
    int64_t GetCurrentTime() override;
    int64_t GetNextTime() override;
    VideoFrame* GetCurrentFrame() override;
    VideoFrame* NextFrame() override;
    VideoFrame* PrevFrame() override;
    void Seek(int64_t time) override;
    bool IsEnd() override;
    Storage::IPlayInfo* GetPlayInfo() override;
    bool IsWatermarked() override { return false; }
    void SetTitleManager(std::shared_ptr<render::TitleManager> manager) override;
    void UpdateTitles() override;
    const CameraSettings& GetCameraSettings() const override { return m_cameraSettings; }
    const FrameInfo* GetFrameInfo() override { return nullptr; }
    int32_t GetTimeZone() const override { return 0; }

    // The reader failed; the channel has no more frames until a seek reads again.
    bool HasFailed() const { return m_bFailed; }

    // Intervals of one day's (begin, end included) pairs, joined when they touch or overlap.
    static void AppendInterval(Intervals& list, const Interval& interval);

private:
    std::string GetTitleKey(const std::string& identifier);
    bool SetTitleText(const std::string& text, const std::string& name);
    // Runs a reader call; an exception from the reader ends the channel's frames.
    template <class Call>
    bool Guarded(const char* operation, Call&& call);

    std::wstring m_sId;
    std::wstring m_sName;
    boost::shared_ptr<Storage::IChannelReader> m_pReader;
    Intervals m_intervals;
    std::shared_ptr<render::TitleManager> m_titleManager;
    std::string m_sLastText;
    std::map<std::string, std::string> m_titleKeys;
    CameraSettings m_cameraSettings;
    // The frame last handed out, so that its pointer stays valid until the source moves on.
    boost::intrusive_ptr<VideoFrame> m_pFrame;
    bool m_bFailed = false;
};

}  // namespace filters
