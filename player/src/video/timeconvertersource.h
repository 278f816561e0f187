/*
 * Wraps a video source and forwards calls to it, replacing its intervals and times with time-line
 * values from a shared converter.
 */
#pragma once
// A source seen on the gap-free time line: every time of the wrapped source is mapped through the
// converter between source time and time-line position.
#include <memory>

#include "player/src/video/ivideosource.h"
#include "player/src/video/timeconverter.h"

namespace filters {

// Most calls are plain forwards without a null check; they rely on the constructor having refused
// empty pointers.
class TimeConverterSource : public IVideoSource {
public:
    // Throws std::invalid_argument ("Invalid arguments") when either is missing.
    TimeConverterSource(std::shared_ptr<IVideoSource> source, std::shared_ptr<utils::TimeConverter> converter);

    const std::wstring& GetName() const override { return m_pSource->GetName(); }
    const std::wstring& GetId() const override { return m_pSource->GetId(); }
    // Refers to the shared converter's own list, so a Rebuild there shows through this reference.
    const Intervals& GetIntervals() const override { return m_pConverter->m_timeline; }
    int64_t GetCurrentTime() override;
    int64_t GetNextTime() override;
    // The frame is handed on as it is: a time stored inside it is not mapped to the time line.
    VideoFrame* GetCurrentFrame() override { return m_pSource->GetCurrentFrame(); }
    VideoFrame* NextFrame() override { return m_pSource->NextFrame(); }
    VideoFrame* PrevFrame() override { return m_pSource->PrevFrame(); }
    void Seek(int64_t position) override;
    bool IsEnd() override { return m_pSource->IsEnd(); }
    Storage::IPlayInfo* GetPlayInfo() override { return m_pSource->GetPlayInfo(); }
    bool IsWatermarked() override { return m_pSource->IsWatermarked(); }
    void SetTitleManager(std::shared_ptr<render::TitleManager> manager) override { m_pSource->SetTitleManager(manager); }
    void UpdateTitles() override { m_pSource->UpdateTitles(); }
    const CameraSettings& GetCameraSettings() const override { return m_pSource->GetCameraSettings(); }
    const FrameInfo* GetFrameInfo() override { return m_pSource->GetFrameInfo(); }
    // Taken from the source; the converter's own m_nTimeZone is not consulted.
    int32_t GetTimeZone() const override { return m_pSource->GetTimeZone(); }

    const std::shared_ptr<IVideoSource>& Source() const { return m_pSource; }

private:
    std::shared_ptr<IVideoSource> m_pSource;
    // Shared, so its holders see the same mapping; both of its lists must match before times are
    // asked for.
    std::shared_ptr<utils::TimeConverter> m_pConverter;
};

}  // namespace filters
