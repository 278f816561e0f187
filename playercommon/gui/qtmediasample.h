#pragma once
// A picture sample in a QImage: the decoder fills it like any sample, and it makes the finished
// still image of screenshots, frame captures, prints and thumbnails, corrected to the display
// aspect, with the subtitle titles drawn in and rotated.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <QImage>
#include <QSize>

#include "render/mediasample.h"
#include "render/titlelayout.h"

// The size a picture is shown at: half-height field pictures doubled, 704 x 576 widened to 768.
QSize DisplaySizeOf(const QSize& size);

class QtMediaSample : public render::IMediaSample {
public:
    // The current profile's "ShowTitles"; the player installs the lookup into its settings, and
    // without one subtitles are drawn, as the settings' default has it.
    using ShowTitlesLookup = std::function<bool()>;
    static void SetShowTitlesLookup(ShowTitlesLookup lookup);

    QtMediaSample() = default;

    uint8_t* LockBuffer(const QSize& size, int& pitch, bool planar) override;
    void UnlockBuffer() override {}
    void SetTime(int64_t time) override { m_nTime = time; }
    int64_t GetTime() const override { return m_nTime; }
    void SetTitleManager(std::shared_ptr<render::TitleManager> manager) override;
    void SetWatermarked(bool) override {}
    bool AcceptFrame(boost::intrusive_ptr<VideoFrame>) override { return false; }
    bool TakesPlanes() const override { return false; }
    void SetTimeZone(int seconds) override { m_nTimeZone = seconds; }
    int GetTimeZone() const override { return m_nTimeZone; }

    // The still image, turned counter-clockwise on screen by rotation degrees.
    QImage RenderImage(int rotation) const;

    QImage m_image;
    int64_t m_nTime = 0;
    std::vector<render::TitleLayout> m_titles;
    int m_nTimeZone = 0;
};
