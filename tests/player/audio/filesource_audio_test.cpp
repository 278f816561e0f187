// A file source's play information, turned into requests as the players controller turns it,
// feeds the renderer: each file's own audio plays and the clock follows it across the files.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "audio_fixtures.h"
#include "fake_audio_sink.h"
#include "manual_ticks.h"
#include "player/src/audio/audiorenderer.h"
#include "player/src/video/externalclock.h"
#include "player/src/video/videosource.h"

using audio::AudioFormat;
using audio::AudioRenderer;
using audio::PlayRequest;

namespace {

// The whole period of the record, from its own start.
PlayRequest RequestFrom(const Storage::PlayInfoData& info) {
    if (info.FilePath.empty()) return {};
    const auto length = (info.Interval.end() - info.Interval.begin()).total_milliseconds();
    return PlayRequest{info.FilePath, StreamInfo{info.Text, info.Number}, info.Value / 1000, length};
}

VideoChannelInfo Record(const std::string& path, const std::wstring& name) {
    VideoChannelInfo record;
    record.filePath = path;
    record.channelName = name;
    record.channelId = name;
    record.audio.index = -1;
    return record;
}

TEST(FileSourceAudio, EachFilesAudioPlaysAndTheClockFollowsAcrossTheFiles) {
    REQUIRE_FFMPEG();
    audiotest::CoreApplication();
    mediatest::MediaFolder folder;
    // Two 2 s recordings end to end, each with a picture and a tone of its own pitch.
    const auto make = [&](const std::string& name, int frequency) {
        return folder.Make(name, "-f lavfi -i testsrc=size=160x120:rate=25 -f lavfi -i sine=f=" +
                                     std::to_string(frequency) + ":r=48000 -t 2 -ac 2 -c:v mpeg4 -c:a aac");
    };
    const std::string first = make("Cam 1 2021-03-04 05-06-07_000.mkv", 440);
    const std::string second = make("Cam 1 2021-03-04 05-06-09_000.mkv", 660);
    std::vector<VideoChannelInfo> files;
    filters::AppendVideoFileRecord(Record(first, L"Cam 1 2021-03-04 05-06-07_000"), files, 2000, true);
    filters::AppendVideoFileRecord(Record(second, L"Cam 1 2021-03-04 05-06-09_000"), files, 2000, true);
    filters::VideoSource source;
    source.SetFiles(files);
    const PlayRequest current = RequestFrom(source.GetPlayInfoData(0));
    const PlayRequest next = RequestFrom(source.GetPlayInfoData(1));
    ASSERT_EQ(current, (PlayRequest{first, {"", -1}, 0, 2000}));
    ASSERT_EQ(next, (PlayRequest{second, {"", -1}, 0, 2000}));

    auto ticks = std::make_shared<ManualTicks>();
    auto log = std::make_shared<audiotest::SinkLog>();
    AudioRenderer::Options options;
    options.ticks = ticks;
    options.manualPasses = true;
    options.sinkFactory = [ticks, log](const AudioFormat& format) {
        return std::make_unique<audiotest::FakeAudioSink>(format, ticks, audiotest::SinkSettings{}, log);
    };
    AudioRenderer renderer(options);
    const int64_t start = renderer.GetExternalClock()->GetTime();
    audiotest::Queue(renderer, {current, next});
    // Pass by pass until the clock runs on its own again (a 1 ms step of the ticks moves it).
    int64_t last = start;
    int64_t end = -1;
    for (int passes = 0; passes < 1000 && end < 0; ++passes) {
        ticks->Advance(16);
        renderer.RunPass();
        const int64_t now = renderer.GetExternalClock()->GetTime();
        ASSERT_GE(now, last);
        last = now;
        ticks->Advance(1);
        if (audiotest::RequestCount(renderer) == 0 && renderer.GetExternalClock()->GetTime() == now + 1)
            end = now - start;
    }
    // The clock stood where the second file's audio ended.
    EXPECT_NEAR(static_cast<double>(end), 4000.0, 50.0);
    ASSERT_EQ(log->Formats(), (std::vector<AudioFormat>{{2, 48000, 2, true}}));
    // Both files' audio, as ffmpeg decodes it (the encoder's padding aside).
    const std::string expected = audiotest::DecodedByFfmpeg(first, "s16le") + audiotest::DecodedByFfmpeg(second, "s16le");
    EXPECT_NEAR(static_cast<double>(log->TotalBytes()), static_cast<double>(expected.size()), 48000 * 4 * 0.05);
}

}  // namespace
