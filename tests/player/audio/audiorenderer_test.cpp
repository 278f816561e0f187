/*
 * Drives an AudioRenderer by hand through generated tones and checks which bytes reach the output,
 * in which format it is opened and how the external clock moves. Time comes from ManualTicks
 * shared by the renderer and its fake outputs, so clock expectations can be exact multiples of a
 * pass. A test changes m_settings if it needs to, then makes the renderer, queues requests and
 * steps. The fake outputs leave what they received in m_log, and ffmpeg's own decoding of the same
 * file gives the samples to compare with.
 */
#include "player/src/audio/audiorenderer.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "audio_fixtures.h"
#include "decode_fakes.h"
#include "fake_audio_sink.h"
#include "manual_ticks.h"
#include "platform/crash/signal_stack.h"
#include "program_run.h"
#include "player/src/video/externalclock.h"

using audio::AudioFormat;
using audio::AudioRenderer;
using audio::PlayRequest;
using audiotest::FakeAudioSink;
using audiotest::Queue;
using audiotest::RequestCount;

namespace {

// Ticks per pass. At 48 kHz stereo 16-bit a pass plays 768 frames or 3072 bytes, less than the
// fake output's default period of 3840 bytes (20 ms).
constexpr uint32_t kStepMs = 16;

class AudioRendererTest : public ::testing::Test {
protected:
    // Does not make the renderer: a test may still have to change m_settings, which Make() copies.
    void SetUp() override {
        REQUIRE_FFMPEG();
        audiotest::CoreApplication();
    }
    // Members are destroyed in reverse order, which would take m_folder before m_renderer. The
    // reset here ends the renderer while the folder and the log still exist.
    void TearDown() override { m_renderer.reset(); }

    // Call it after any change to m_settings and before the first Queue, Step or Clock, which all
    // use m_renderer.
    void Make() {
        AudioRenderer::Options options;
        options.ticks = m_ticks;
        options.manualPasses = true;
        // The settings are captured by value, so later changes to m_settings do not reach the
        // outputs. Ticks and log are shared pointers: outputs and test see the same time and the
        // same record.
        options.sinkFactory = [ticks = m_ticks, settings = m_settings, log = m_log](const AudioFormat& format) {
            return std::make_unique<FakeAudioSink>(format, ticks, settings, log);
        };
        m_renderer = std::make_unique<AudioRenderer>(options);
    }

    int64_t Clock() { return m_renderer->GetExternalClock()->GetTime(); }

    // The ticks move before the pass, so the renderer and its output see the 16 ms as already gone
    // by.
    void Step(int passes = 1) {
        for (int i = 0; i < passes; ++i) {
            m_ticks->Advance(kStepMs);
            m_renderer->RunPass();
        }
    }

    // Steps until the renderer has let go of the output (the audio ended) or `limit` passes.
    // Ended() moves the ticks by 1 ms once it is true.
    void PlayOut(int limit = 2000) {
        for (int i = 0; i < limit; ++i) {
            if (Ended()) return;
            Step();
        }
        // FAIL leaves this helper only; the calling test goes on to its own checks with the
        // failure already recorded.
        FAIL() << "the audio did not end";
    }
    // Tells from outside whether audio still drives the clock: a tick without a pass moves the
    // clock by 1 only when it runs on the ticks. Once the list is empty each call advances the
    // ticks, even when the answer is false, so the next pass then covers 17 ms.
    bool Ended() {
        if (RequestCount(*m_renderer) != 0) return false;
        // Idle: the clock runs with the ticks again.
        const int64_t before = Clock();
        m_ticks->Advance(1);
        const bool internal = Clock() == before + 1;
        // Without the count of outputs, a renderer that has not opened one yet would look
        // finished.
        return internal && m_log->created > 0;
    }

    // Bytes taken by one output, numbered in order of creation. An output that was never made
    // gives an empty string, so a comparison fails instead of reading past the list.
    std::string Written(std::size_t sink) {
        std::lock_guard lock(m_log->mutex);
        if (sink >= m_log->sinks.size()) return {};
        const auto& bytes = m_log->sinks[sink]->bytes;
        return std::string(bytes.begin(), bytes.end());
    }

    std::shared_ptr<ManualTicks> m_ticks = std::make_shared<ManualTicks>(0xFFFFF000u);  // wraps during the test
    std::shared_ptr<audiotest::SinkLog> m_log = std::make_shared<audiotest::SinkLog>();
    audiotest::SinkSettings m_settings;
    std::unique_ptr<AudioRenderer> m_renderer;
    mediatest::MediaFolder m_folder;
};

// One decoded sample format: the codec that gives it, and what plays.
struct FormatRow {
    const char* name;
    const char* codec;
    const char* extension;
    int rate;
    int channels;
    // In the rows the values run: channels, sample rate, bytes per sample, signed.
    AudioFormat played;
    const char* rawFormat;  // ffmpeg's raw output of the same samples
    // Zero asks for identical bytes; any other value has the samples read as 16-bit, so such a row
    // needs s16le as its raw format.
    int tolerance;          // per 16-bit sample, for a conversion from float
};

class SampleFormats : public AudioRendererTest, public ::testing::WithParamInterface<FormatRow> {};

TEST_P(SampleFormats, PlayTheDecodedSamplesInTheirFormat) {
    const FormatRow& row = GetParam();
    const std::string file = audiotest::MakeTone(m_folder, std::string("tone.") + row.extension, row.codec, row.rate,
                                                 row.channels, 0.5);
    Make();
    // A request holds the file, the stream, the start within the file and the length, the last two
    // in ms.
    Queue(*m_renderer, {PlayRequest{file, {"", -1}, 0, 500}});
    PlayOut();

    ASSERT_EQ(m_log->Formats(), std::vector<AudioFormat>{row.played});
    const std::string expected = audiotest::DecodedByFfmpeg(file, row.rawFormat);
    const std::string got = Written(0);
    // If ffmpeg gave nothing, an output that got nothing would pass all the checks below.
    ASSERT_FALSE(expected.empty());
    // A stream without a stated duration ends at its last packet's start; ffmpeg also gives the
    // encoder's padding after the end.
    ASSERT_LE(got.size(), expected.size());
    // Half a second of 48 kHz stereo 16-bit is 96000 bytes, so against that length at least 91200
    // must have been played.
    ASSERT_GE(got.size(), expected.size() * 95 / 100);
    if (row.tolerance == 0) {
        // Compared inside EXPECT_TRUE so that a mismatch does not print the whole sample data.
        EXPECT_TRUE(got == expected.substr(0, got.size())) << "the samples differ from ffmpeg's";
        return;
    }
    // From float: ffmpeg rounds x * 32768, we truncate x * 32767.
    const std::size_t count = std::min(got.size(), expected.size()) / 2;
    // For x = 0.5 ffmpeg gives 16384 and we give 16383. Scale, rounding and truncation together
    // can part the two by 2 at most, which is the tolerance of the float row.
    int worst = 0;
    for (std::size_t i = 0; i < count; ++i) {
        int16_t a, b;
        // Copied rather than cast, since a char buffer promises no alignment for int16_t. The
        // subtraction below is done in int and cannot overflow.
        std::memcpy(&a, got.data() + 2 * i, 2);
        std::memcpy(&b, expected.data() + 2 * i, 2);
        worst = std::max(worst, std::abs(a - b));
    }
    EXPECT_LE(worst, row.tolerance);
}

// The signed 8-bit planar codec decodes to unsigned samples, so its row expects an unsigned format
// and compares with u8. The row names become part of the test names, where GoogleTest takes only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    AudioRenderer, SampleFormats,
    ::testing::Values(FormatRow{"PlanarFloat", "aac", "m4a", 48000, 2, {2, 48000, 2, true}, "s16le", 2},
                      FormatRow{"PackedUnsigned8", "pcm_u8", "wav", 22050, 1, {1, 22050, 1, false}, "u8", 0},
                      FormatRow{"PlanarUnsigned8", "pcm_s8_planar", "nut", 48000, 2, {2, 48000, 1, false}, "u8", 0},
                      FormatRow{"PackedSigned16", "pcm_s16le", "wav", 44100, 2, {2, 44100, 2, true}, "s16le", 0},
                      FormatRow{"PlanarSigned16", "pcm_s16le_planar", "nut", 48000, 2, {2, 48000, 2, true}, "s16le", 0},
                      FormatRow{"PackedSigned32", "pcm_s32le", "wav", 48000, 2, {2, 48000, 4, true}, "s32le", 0}),
    [](const ::testing::TestParamInfo<FormatRow>& info) { return std::string(info.param.name); });

TEST_F(AudioRendererTest, TheClockFollowsThePlayedAudio) {
    const std::string file = audiotest::MakeTone(m_folder, "tone.wav", "pcm_s16le", 48000, 2, 1);
    Make();
    Step();
    const int64_t start = Clock();
    Queue(*m_renderer, {PlayRequest{file, {"", -1}, 0, 1000}});
    Step();  // the back buffer fills
    Step();  // the buffers swap and the output starts; nothing played yet
    EXPECT_EQ(Clock(), start);
    // Forty passes are 640 ms, well inside the 1000 ms of audio, so the end of the file plays no
    // part here.
    for (int k = 1; k <= 40; ++k) {
        Step();
        ASSERT_EQ(Clock(), start + k * static_cast<int64_t>(kStepMs)) << "pass " << k;
    }
    // Whole periods only, none bigger than the output's.
    const auto sink = m_log->Last();
    ASSERT_NE(sink, nullptr);
    // The fake records the size it was offered, not what it took, so this checks the renderer's
    // own choice of write size.
    for (int64_t size : sink->writeSizes) EXPECT_LE(size, m_settings.periodBytes);
    // A record starts with volume -1, so 1.0 shows that the renderer set it without being asked.
    EXPECT_EQ(sink->volume, 1.0);
}

// A request longer than its file's audio: by 300 ms the clock is stretched over the request; by
// 600 ms the audio runs 1:1 and the requests after it go. A 200 ms request follows.
struct StretchRow {
    const char* name;
    int64_t length;
    // Clock advance in ms over both requests. Stretched: 1300 + 200 = 1500. Too long to stretch:
    // 1000 for the audio alone, as the next request is dropped. Exact: 1000 + 200 = 1200.
    int64_t clockAtEnd;
    bool nextPlays;
};

class Stretching : public AudioRendererTest, public ::testing::WithParamInterface<StretchRow> {};

TEST_P(Stretching, RequestLongerThanTheFile) {
    const StretchRow& row = GetParam();
    const std::string file = audiotest::MakeTone(m_folder, "tone.wav", "pcm_s16le", 48000, 2, 1);
    const std::string next = audiotest::MakeTone(m_folder, "next.wav", "pcm_s16le", 48000, 2, 0.2);
    Make();
    Step();
    const int64_t start = Clock();
    Queue(*m_renderer, {PlayRequest{file, {"", -1}, 0, row.length}, PlayRequest{next, {"", -1}, 0, 200}});
    int64_t last = Clock();
    double worstRate = 0;
    // Steps by itself instead of using PlayOut so that the clock is checked at each pass; PlayOut
    // then drains what is left once the list is empty.
    for (int i = 0; i < 2000 && RequestCount(*m_renderer) != 0; ++i) {
        Step();
        ASSERT_GE(Clock(), last);
        worstRate = std::max(worstRate, static_cast<double>(Clock() - last) / kStepMs);
        last = Clock();
    }
    PlayOut();
    // The extra 1 is the tick Ended() adds when it finds the audio over.
    EXPECT_EQ(Clock() - start, row.clockAtEnd + 1);
    // Stretched by 1.3 at most, plus the pass where the files meet.
    EXPECT_LE(worstRate, 2.0);
    const int64_t bytesPerSecond = 48000 * 4;
    // Stretching changes the clock, not the samples: 192000 bytes for the first file, and with the
    // 200 ms one 192000 * 6 / 5 = 230400.
    EXPECT_EQ(m_log->TotalBytes(), row.nextPlays ? bytesPerSecond * 6 / 5 : bytesPerSecond);
}

INSTANTIATE_TEST_SUITE_P(AudioRenderer, Stretching,
                         ::testing::Values(StretchRow{"By300ms", 1300, 1500, true},
                                           StretchRow{"By600ms", 1600, 1000, false},
                                           StretchRow{"Exact", 1000, 1200, true}),
                         [](const ::testing::TestParamInfo<StretchRow>& info) { return std::string(info.param.name); });

TEST_F(AudioRendererTest, ALongerFileIsCutToTheRequestAndSqueezed) {
    const std::string file = audiotest::MakeTone(m_folder, "tone.wav", "pcm_s16le", 48000, 2, 3);
    Make();
    Step();
    const int64_t start = Clock();
    Queue(*m_renderer, {PlayRequest{file, {"", -1}, 500, 1000}});
    PlayOut();
    EXPECT_EQ(Clock() - start, 1000 + 1);  // one tick advanced by Ended()
    EXPECT_EQ(m_log->TotalBytes(), 48000 * 4);
    // It starts 500 ms into the file.
    const std::string expected = audiotest::DecodedByFfmpeg(file, "s16le").substr(48000 * 2, 48000 * 4);
    // At 192 bytes per ms the slice skips 500 * 192 = 96000 bytes, a whole number of 4-byte
    // frames, and takes the 192000 bytes of the requested second.
    EXPECT_TRUE(Written(0) == expected);
}

TEST_F(AudioRendererTest, ASampleRateChangeReopensTheOutputAndKeepsTheClock) {
    const std::string first = audiotest::MakeTone(m_folder, "a.wav", "pcm_s16le", 44100, 1, 0.5);
    const std::string second = audiotest::MakeTone(m_folder, "b.wav", "pcm_s16le", 48000, 2, 0.5);
    Make();
    Step();
    const int64_t start = Clock();
    Queue(*m_renderer, {PlayRequest{first, {"", -1}, 0, 500}, PlayRequest{second, {"", -1}, 0, 500}});
    int64_t last = Clock();
    for (int i = 0; i < 2000 && !Ended(); ++i) {
        Step();
        // Never backwards, never more than a pass ahead of real time.
        ASSERT_GE(Clock(), last);
        ASSERT_LE(Clock() - last, 2 * static_cast<int64_t>(kStepMs));
        last = Clock();
    }
    ASSERT_TRUE(Ended());
    // Ended() has run at least twice by now, adding its own ticks, so the total is checked with a
    // margin rather than exactly.
    EXPECT_NEAR(static_cast<double>(Clock() - start), 1000.0, 40.0);
    ASSERT_EQ(m_log->Formats(), (std::vector<AudioFormat>{{1, 44100, 2, true}, {2, 48000, 2, true}}));
    // Whole files are compared, so a sample lost or repeated where the outputs change would show.
    EXPECT_TRUE(Written(0) == audiotest::DecodedByFfmpeg(first, "s16le"));
    EXPECT_TRUE(Written(1) == audiotest::DecodedByFfmpeg(second, "s16le"));
}

TEST_F(AudioRendererTest, AfterAnEndTheNextListFollowsItsOwnAudioInAnotherFormat) {
    const std::string first = audiotest::MakeTone(m_folder, "a.wav", "pcm_s16le", 44100, 1, 0.3);
    const std::string second = audiotest::MakeTone(m_folder, "b.wav", "pcm_s16le", 48000, 2, 0.5);
    const std::string third = audiotest::MakeTone(m_folder, "c.wav", "pcm_s16le", 48000, 2, 0.5);
    Make();
    Queue(*m_renderer, {PlayRequest{first, {"", -1}, 0, 300}});
    PlayOut();
    // Played out into an output that stays open; the next lists count from their own start.
    for (const std::string& file : {second, third}) {
        // 80 ms of idle time in which the clock runs on the ticks. The start is read after it, so
        // the gap must not be counted into the next list.
        Step(5);
        const int64_t start = Clock();
        Queue(*m_renderer, {PlayRequest{file, {"", -1}, 0, 500}});
        PlayOut();
        EXPECT_EQ(Clock() - start, 500 + 1);
    }
    // Three lists but two outputs: the third has the format of the second and plays into the
    // output already open.
    EXPECT_EQ(m_log->Formats(), (std::vector<AudioFormat>{{1, 44100, 2, true}, {2, 48000, 2, true}}));
}

TEST_F(AudioRendererTest, AfterTheLastBufferTheClockRunsOnFromWhereTheAudioLeftIt) {
    const std::string file = audiotest::MakeTone(m_folder, "tone.wav", "pcm_s16le", 48000, 2, 0.3);
    Make();
    Step();
    const int64_t start = Clock();
    Queue(*m_renderer, {PlayRequest{file, {"", -1}, 0, 300}});
    PlayOut();
    const int64_t reached = Clock() - start;
    EXPECT_EQ(reached, 300 + 1);
    Step(10);
    EXPECT_EQ(Clock() - start, reached + 10 * static_cast<int64_t>(kStepMs));
}

TEST_F(AudioRendererTest, StopLeavesTheClockRunningFromTheAudioPosition) {
    const std::string file = audiotest::MakeTone(m_folder, "tone.wav", "pcm_s16le", 48000, 2, 2);
    Make();
    Step();
    const int64_t start = Clock();
    Queue(*m_renderer, {PlayRequest{file, {"", -1}, 0, 2000}});
    Step(22);
    // Of the 22 passes the first two fill the buffer and start the output, which leaves 20 * 16 =
    // 320 ms played.
    EXPECT_EQ(Clock() - start, 20 * static_cast<int64_t>(kStepMs));
    m_renderer->Stop();
    const int64_t stopped = Clock();
    Step(10);
    EXPECT_EQ(Clock(), stopped + 10 * static_cast<int64_t>(kStepMs));
    EXPECT_EQ(RequestCount(*m_renderer), 0u);
    // Nothing more goes to the output.
    const int64_t bytes = m_log->TotalBytes();
    Step(10);
    EXPECT_EQ(m_log->TotalBytes(), bytes);
}

TEST_F(AudioRendererTest, VolumeReachesTheOutput) {
    const std::string file = audiotest::MakeTone(m_folder, "tone.wav", "pcm_s16le", 48000, 2, 1);
    Make();
    Queue(*m_renderer, {PlayRequest{file, {"", -1}, 0, 1000}});
    // Last() gives null until an output has been made, so these passes must come before the volume
    // check.
    Step(2);
    m_renderer->SetVolume(0.25);
    Step();
    EXPECT_EQ(m_log->Last()->volume, 0.25);
}

// Packed float is the format refused here; the planar float of the aac row above is played.
TEST_F(AudioRendererTest, AnUnknownSampleFormatLeavesOnlyThatRequestOut) {
    decodefakes::LogLines log;
    const std::string floats = audiotest::MakeTone(m_folder, "float.wav", "pcm_f32le", 48000, 2, 0.2);
    const std::string good = audiotest::MakeTone(m_folder, "good.wav", "pcm_s16le", 48000, 2, 0.2);
    Make();
    Queue(*m_renderer, {PlayRequest{floats, {"", -1}, 0, 200}, PlayRequest{good, {"", -1}, 0, 200}});
    PlayOut();
    EXPECT_EQ(log.Count("Unknown format"), 1);
    // No output was opened for the refused request, so output 0 belongs to the good file.
    ASSERT_EQ(m_log->Formats().size(), 1u);
    EXPECT_TRUE(Written(0) == audiotest::DecodedByFfmpeg(good, "s16le"));
}

TEST_F(AudioRendererTest, AMissingFileEndsTheFillingAndTheNextRequestPlays) {
    const std::string good = audiotest::MakeTone(m_folder, "good.wav", "pcm_s16le", 48000, 2, 0.2);
    Make();
    Queue(*m_renderer, {PlayRequest{m_folder.File("missing.wav"), {"", -1}, 0, 200}, PlayRequest{good, {"", -1}, 0, 200}});
    PlayOut();
    EXPECT_TRUE(Written(0) == audiotest::DecodedByFfmpeg(good, "s16le"));
}

TEST_F(AudioRendererTest, AnOutputThatCannotStartWarnsOncePerRequestListAndTheClockRunsOn) {
    decodefakes::LogLines log;
    // The fake enters itself in the log when constructed, before Start(), so a failed output still
    // counts as created but takes no bytes.
    m_settings.startFails = true;
    const std::string file = audiotest::MakeTone(m_folder, "tone.wav", "pcm_s16le", 48000, 2, 1);
    const std::string other = audiotest::MakeTone(m_folder, "other.wav", "pcm_s16le", 48000, 2, 1);
    Make();
    Step();
    Queue(*m_renderer, {PlayRequest{file, {"", -1}, 0, 1000}, PlayRequest{other, {"", -1}, 0, 1000}});
    // By the end of these passes the start has failed and the clock is back on the ticks; the next
    // 20 passes must then move it by exactly 320 ms.
    Step(3);
    const int64_t now = Clock();
    Step(20);
    EXPECT_EQ(Clock(), now + 20 * static_cast<int64_t>(kStepMs));
    EXPECT_EQ(log.Count("audio output cannot start"), 1);
    EXPECT_EQ(RequestCount(*m_renderer), 0u);
    Queue(*m_renderer, {PlayRequest{file, {"", -1}, 0, 1000}});
    Step(20);
    // The count covers the whole test: one warning for the first list in spite of its two
    // requests, and one for this list.
    EXPECT_EQ(log.Count("audio output cannot start"), 2);
    EXPECT_EQ(m_log->TotalBytes(), 0);
}

// The renderer's thread makes its outputs; a crash there (a stack overflow too) must still reach
// the crash handler, so the thread runs on an alternate signal stack of its own. Checked in a fresh
// run of this program where the address sanitizer gives threads none of its own.
TEST_F(AudioRendererTest, DISABLED_OutputsAreMadeOnAThreadWithAnAlternateSignalStack) {
    // Stays -1 if no output was ever made, which a failure then tells apart from 0, a thread
    // without the stack. Atomic because the factory runs on the renderer's thread.
    auto onStack = std::make_shared<std::atomic<int>>(-1);
    const std::string file = audiotest::MakeTone(m_folder, "tone.wav", "pcm_s16le", 48000, 2, 0.2);
    AudioRenderer::Options options;
    options.ticks = m_ticks;
    options.manualPasses = true;
    options.sinkFactory = [ticks = m_ticks, settings = m_settings, log = m_log, onStack](const AudioFormat& format) {
        // An alternate signal stack belongs to a single thread, so the question has to be asked
        // inside the factory.
        onStack->store(linuxhost::HasAlternateSignalStack() ? 1 : 0);
        return std::make_unique<FakeAudioSink>(format, ticks, settings, log);
    };
    m_renderer = std::make_unique<AudioRenderer>(options);
    Queue(*m_renderer, {PlayRequest{file, {"", -1}, 0, 200}});
    Step(5);
    EXPECT_EQ(onStack->load(), 1);
}

TEST_F(AudioRendererTest, TheRendererThreadHasAnAlternateSignalStack) {
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    int status = -1;
    // Runs this same program again with just the disabled test. The shell expansion keeps options
    // already set and adds the colon only if there are some; stderr is merged so that a failure
    // message can show it.
    const std::string said = program_run::Output(
        "ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}use_sigaltstack=0\" " + program_run::Quote(self) +
            " --gtest_also_run_disabled_tests"
            " --gtest_filter=AudioRendererTest.DISABLED_OutputsAreMadeOnAThreadWithAnAlternateSignalStack 2>&1",
        &status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << said;
    // A filter that matches nothing also exits with 0, so the passed count is needed to notice a
    // renamed or skipped test.
    EXPECT_NE(said.find("[  PASSED  ] 1 test"), std::string::npos) << said;
}

TEST_F(AudioRendererTest, APeriodOfZeroLosesTheAudioNotTheClock) {
    // With no period size nothing is written, yet PlayOut must still see the list emptied and the
    // clock back on the ticks.
    m_settings.periodBytes = 0;
    const std::string file = audiotest::MakeTone(m_folder, "tone.wav", "pcm_s16le", 48000, 2, 0.5);
    Make();
    Step();
    Queue(*m_renderer, {PlayRequest{file, {"", -1}, 0, 500}});
    PlayOut();
    EXPECT_EQ(m_log->TotalBytes(), 0);
}

// An output that stops advancing while it holds our bytes acts as Stop: 1.5 s before its first
// advance, 0.5 s after it.
struct StallRow {
    const char* name;
    // Audio the fake plays before it hangs; 0 means it never advances.
    int32_t playsForMs;
    // How long the renderer waits without progress before it gives up, in ms.
    int64_t limit;
};

class Stalls : public AudioRendererTest, public ::testing::WithParamInterface<StallRow> {};

TEST_P(Stalls, TheClockGoesOnAndTheStallIsLogged) {
    const StallRow& row = GetParam();
    decodefakes::LogLines log;
    m_settings.playsForMs = row.playsForMs;
    // Five seconds of audio outlast both stalls, so the file's own end cannot be what stops the
    // playing.
    const std::string file = audiotest::MakeTone(m_folder, "tone.wav", "pcm_s16le", 48000, 2, 5);
    Make();
    Step();
    Queue(*m_renderer, {PlayRequest{file, {"", -1}, 0, 5000}});
    Step();  // the output starts
    int64_t waited = 0;
    // Bounded, so a stall that is never reported fails the checks below instead of looping
    // forever.
    while (waited < 5000 && log.Count("audio output stalled") == 0) {
        Step();
        waited += kStepMs;
    }
    EXPECT_EQ(log.Count("audio output stalled"), 1);
    EXPECT_GE(waited, row.playsForMs + row.limit);
    // Three passes of slack: NeverAdvances must be reported between 1500 and 1548 ms, HangsLater
    // between 700 and 748.
    EXPECT_LE(waited, row.playsForMs + row.limit + 3 * static_cast<int64_t>(kStepMs));
    EXPECT_EQ(RequestCount(*m_renderer), 0u);
    const int64_t now = Clock();
    Step(10);
    EXPECT_EQ(Clock(), now + 10 * static_cast<int64_t>(kStepMs));
    // Ten more passes must not repeat the report.
    EXPECT_EQ(log.Count("audio output stalled"), 1);
}

INSTANTIATE_TEST_SUITE_P(AudioRenderer, Stalls,
                         ::testing::Values(StallRow{"NeverAdvances", 0, 1500}, StallRow{"HangsLater", 200, 500}),
                         [](const ::testing::TestParamInfo<StallRow>& info) { return std::string(info.param.name); });

}  // namespace
