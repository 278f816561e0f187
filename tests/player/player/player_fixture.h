#pragma once
// Players on the recording device, with the shared clock and the render loop on hand-stepped
// ticks, over synthetic sources whose frame times the tests know.
#include <memory>
#include <vector>

#include "player/src/player/playgroup.h"
#include "player/src/video/timeconverter.h"
#include "player/src/video/timesynchronizer.h"
#include "player/src/video/waitableclock.h"
#include "renderer_fixture.h"
#include "synthetic_video_source.h"

// 2024-01-01 00:00:00 UTC.
constexpr int64_t kT0 = 1704067200000;
constexpr int64_t kHourMs = 3'600'000;

struct PlayerRig {
    explicit PlayerRig(std::shared_ptr<linuxhost::Ticks> clockTicks = {}) {
        rig.Start(QRect(0, 0, 1600, 1200));
        group = std::make_unique<PlayGroup>(*rig.renderer, clockTicks ? clockTicks : rig.ticks);
    }
    ~PlayerRig() { group.reset(); }

    std::shared_ptr<SyntheticVideoSource> Add(filters::Intervals intervals, int64_t phase = 0) {
        SyntheticVideoSource::Options options;
        options.intervals = std::move(intervals);
        options.phase = phase;
        options.name = L"ch" + std::to_wstring(sources.size());
        auto source = std::make_shared<SyntheticVideoSource>(options);
        sources.push_back(source);
        return source;
    }
    void Load() {
        std::vector<std::shared_ptr<filters::IVideoSource>> list(sources.begin(), sources.end());
        group->Load(list);
    }
    render::MediaSamplePin& SamplePin(int i) {
        return static_cast<render::MediaSamplePin&>(*rig.renderer->GetPin(i));
    }
    // The source time of the picture channel i shows.
    int64_t Shown(int i) { return SamplePin(i).Sample().GetTime(); }

    RendererRig rig;
    std::vector<std::shared_ptr<SyntheticVideoSource>> sources;
    std::unique_ptr<PlayGroup> group;
};

// The time of the last frame at or before t; the first frame when t is before it.
inline int64_t LastAtOrBefore(const SyntheticVideoSource& source, int64_t t) {
    int64_t found = source.FrameTime(0);
    for (std::size_t i = 0; i < source.FrameCount() && source.FrameTime(i) <= t; ++i) found = source.FrameTime(i);
    return found;
}
