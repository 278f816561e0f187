// Play, stop, seek, steps, rate, end of data and the audio hand-off of the players controller.
#include <fstream>
#include <iterator>
#include <regex>

#include <gtest/gtest.h>

#include "controller_fixture.h"
#include "gui/custombutton.h"
#include "gui/playcontrolpanel.h"
#include "gui/timelinecontrol.h"
#include "gui/timeselector.h"
#include "layer/controlsguilayer.h"
#include "platform/process/debug_output.h"
#include "render/title.h"
#include "render/titlemanager.h"

// LeakSanitizer looks this hook up by its plain C name, so it needs C linkage and has to stay
// outside the unnamed namespace. Each returned line is one suppression; this one drops leaks whose
// stack passes through libfontconfig.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\n"; }

namespace {

// Five channels: 25 fps from kT0; 25 fps with a 7 ms phase; one that starts 4 s later; one with an
// hour-long gap after 3 s; two files (intervals 60 ms apart) one after the other. The time line
// starts at kT0, so positions below 10 000 are t - kT0.
struct SeekRig : ControllerRig {
    // The order of the Add calls fixes the channel numbers 0 to 4 that the tests and the columns
    // of SeekRow::shown use. Load() comes last so that it sees all five.
    SeekRig() {
        Add({{kT0, 10'000}});
        // Frames lie at 7, 47, 87 and so on, so at most times this channel shows another frame
        // time than channel 0.
        Add({{kT0, 10'000}}, 7);
        Add({{kT0 + 4'000, 6'000}});
        // The second interval begins an hour after the first one ends, which leaves positions from
        // 3'000 up to the end of the other channels inside the gap.
        Add({{kT0, 3'000}, {kT0 + 3'000 + kHourMs, 3'000}});
        // The first file ends at 5'000 and the second starts at 5'060, off the 40 ms grid of the
        // first. 5'060 + 4'940 gives the same end, 10'000, as channel 0.
        Add({{kT0, 5'000}, {kT0 + 5'060, 4'940}});
        Load();
    }
};

// One seek and the frame times expected after it. shown[i] belongs to channel i of SeekRig, so a
// channel added or moved there needs its column changed here.
struct SeekRow {
    const char* name;
    int64_t position;
    int64_t shown[5];  // ms after kT0 each channel shows
};

// Typed from the rule: the last frame at or before the time; a channel that has not started yet
// shows its first frame.
const SeekRow kSeekRows[] = {
    {"on a frame", 2'000, {2'000, 1'967, 4'000, 2'000, 2'000}},
    {"1 ms after a frame", 2'001, {2'000, 1'967, 4'000, 2'000, 2'000}},
    {"39 ms after a frame", 2'039, {2'000, 2'007, 4'000, 2'000, 2'000}},
    {"before a channel that starts later", 1'500, {1'480, 1'487, 4'000, 1'480, 1'480}},
    {"in a channel's gap", 3'500, {3'480, 3'487, 4'000, 2'960, 3'480}},
    {"across a file boundary", 5'070, {5'040, 5'047, 5'040, 2'960, 5'060}},
    {"first frame", 0, {0, 7, 4'000, 0, 0}},
};

class SeekTable : public testing::TestWithParam<SeekRow> {};

// For 2'039 channel 0 is still on 50 * 40 = 2'000, while channel 1 has reached 7 + 50 * 40 =
// 2'007. For 3'500 channel 3 keeps the last frame of its first interval, 74 * 40 = 2'960, because
// the next one at 3'000 is already outside. For 5'070 channel 2 counts from its own start: 4'000 +
// 26 * 40 = 5'040.
TEST_P(SeekTable, SetPositionShowsTheLastFrameAtOrBeforeTheTime) {
    SeekRig rig;
    const SeekRow& row = GetParam();
    rig.controller->SetPosition(row.position, false);
    for (int i = 0; i < 5; ++i) {
        // A channel outside its recording must hold a sample too: it shows its nearest allowed
        // frame, not an empty picture.
        EXPECT_TRUE(rig.SamplePin(i).HasSample()) << row.name << " channel " << i;
        EXPECT_EQ(rig.Shown(i) - kT0, row.shown[i]) << row.name << " channel " << i;
    }
    EXPECT_FALSE(rig.controller->IsPlaying());
}

// The index serves as the test name because the row names hold spaces and an apostrophe, which
// GoogleTest does not accept in names. The row name is in the failure messages instead.
INSTANTIATE_TEST_SUITE_P(Seeks, SeekTable, testing::ValuesIn(kSeekRows),
                         [](const testing::TestParamInfo<SeekRow>& info) { return std::to_string(info.index); });

TEST(ControllerSeek, FirstFrameThenAStepBackStaysOnTheFirstFrame) {
    SeekRig rig;
    rig.controller->SetPosition(0, false);
    ASSERT_EQ(rig.Shown(0), kT0);
    // No frame lies before position 0, so the step back must leave the picture where it is, and
    // the following step forward must count from 0 and reach 40.
    rig.controller->StepBackward();
    EXPECT_EQ(rig.Shown(0), kT0);
    rig.controller->StepForward();
    EXPECT_EQ(rig.Shown(0), kT0 + 40);
    // The 7 ms channel has no frame between 7 and 47.
    EXPECT_EQ(rig.Shown(1), kT0 + 7);
}

TEST(ControllerSeek, SetTimelinePositionTakesSourceTime) {
    SeekRig rig;
    // The argument is an absolute source time, not an offset. It comes to position 5'070, and the
    // expected frames equal those of the "across a file boundary" row.
    rig.controller->SetTimelinePosition(kT0 + 5'070);
    EXPECT_EQ(rig.Shown(4), kT0 + 5'060);
    EXPECT_EQ(rig.Shown(0), kT0 + 5'040);
}

TEST(ControllerSeek, PausedSeekFadesThePreviousFramesPlayingSeekDoesNot) {
    SeekRig rig;
    QPropertyAnimation& fade = rig.controller->Layer().PrevFrameAlphaAnimation();
    // A fade still running from loading would satisfy the Running check below, so it is ended
    // first.
    fade.stop();
    rig.controller->SetTimelinePosition(kT0 + 3'000);
    EXPECT_EQ(fade.state(), QAbstractAnimation::Running);
    EXPECT_EQ(fade.startValue().toInt(), 255);
    EXPECT_EQ(fade.endValue().toInt(), 0);
    EXPECT_EQ(fade.duration(), 500);
    // Stopping an animation leaves its property at the last value, so the alpha is checked apart
    // from the state: at 0 no remainder of the old frame stays blended over the playing video.
    rig.controller->Play();
    EXPECT_EQ(fade.state(), QAbstractAnimation::Stopped);
    EXPECT_EQ(rig.controller->m_pRenderer->GetPrevFrameAlpha(), 0);
    rig.controller->SetTimelinePosition(kT0 + 1'000);
    EXPECT_NE(fade.state(), QAbstractAnimation::Running);
    EXPECT_TRUE(rig.controller->IsPlaying());
    // Playback is ended first, so that in the next seek the silent argument alone can keep the
    // fade from starting.
    rig.controller->Stop();
    // A silent re-seek (the pending one) does not fade either.
    rig.controller->SetPosition(2'000, true);
    EXPECT_NE(fade.state(), QAbstractAnimation::Running);
}

// Whole seconds decide: a channel is shaded once the time's second lies outside its interval's.
TEST(ControllerShading, AChannelOutsideItsRecordingIsShadedAndInsideAgainIsNot) {
    SeekRig rig;
    rig.controller->SetPosition(2'000, false);
    EXPECT_FALSE(rig.controller->IsChannelShaded(0));
    EXPECT_TRUE(rig.controller->IsChannelShaded(2));  // starts at 4 s
    EXPECT_FALSE(rig.controller->IsChannelShaded(3));
    rig.controller->SetPosition(3'000, false);
    EXPECT_FALSE(rig.controller->IsChannelShaded(3));  // its first interval ends at 3 s
    EXPECT_TRUE(rig.controller->IsChannelShaded(2));
    // 3.5 s counts as second 4. Channel 3 ended in second 3 and becomes shaded, while channel 2 is
    // clear 500 ms before its first frame because it starts in second 4.
    rig.controller->SetPosition(3'500, false);
    EXPECT_TRUE(rig.controller->IsChannelShaded(3));  // 4 s is past the end's second
    EXPECT_FALSE(rig.controller->IsChannelShaded(2));  // 4 s is its start's second
    rig.controller->SetPosition(5'000, false);
    EXPECT_FALSE(rig.controller->IsChannelShaded(2));
    EXPECT_TRUE(rig.controller->IsChannelShaded(3));
}

TEST(ControllerTime, TheTimePushReachesBothTimeLinesAndTheSelector) {
    SeekRig rig;
    // The selector holds source time, so position 7'320 arrives as kT0 + 7'320. No event loop runs
    // in between: the push has to happen inside SetPosition.
    rig.controller->SetPosition(7'320, false);
    EXPECT_EQ(rig.controller->Layer().m_pTimeSelector->Time(), kT0 + 7'320);
}

TEST(ControllerTitles, VisibilityIsSavedOneMapPerPlayer) {
    SeekRig rig;
    auto& titles = *rig.controller->m_players[1]->m_titleManager;
    // One title is hidden and the other left as created, so the saved map has to show both values,
    // with the untouched title as visible.
    titles.CreateTitle(render::kTitleSource, "English", false)->SetVisible(false);
    titles.CreateTitle(render::kTitleSource, "Deutsch", false);
    rig.controller->SaveTitlesVisibility();
    const auto saved = QApplicationSettings::instance().GetTitlesSettings();
    // The list is indexed by player, so a player without titles still needs its empty map; without
    // it the entry of player 1 would slip to index 0.
    ASSERT_EQ(saved.size(), 5u);
    EXPECT_TRUE(saved[0].empty());
    EXPECT_EQ(saved[1], (std::map<std::string, bool>{{"Deutsch", true}, {"English", false}}));
}

TEST(ControllerSeek, EverySetPositionWritesItsDurationToTheDebuggerOutput) {
    SeekRig rig;
    const std::string sink = rig.folder / "debug.txt";
    ::setenv("HALVIK_DEBUG_OUTPUT", sink.c_str(), 1);
    // A change of the environment variable takes effect through this call, so it follows both the
    // setenv and the unsetenv.
    linuxhost::ReloadDebugOutputSetting();
    rig.controller->SetPosition(1'000, false);
    rig.controller->SetPosition(2'000, true);
    ::unsetenv("HALVIK_DEBUG_OUTPUT");
    // Reloading after the variable is gone keeps later tests in the same process from writing to
    // this test's file.
    linuxhost::ReloadDebugOutputSetting();
    std::ifstream in(sink);
    // The extra parentheses around the first argument keep the compiler from reading this line as
    // the declaration of a function named text.
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The duration differs from run to run, so any number of milliseconds matches. The two matches
    // expected below come from one normal and one silent seek.
    const std::regex line("PlayersController::SetPosition : [0-9]+ ms\n");
    const auto count = std::distance(std::sregex_iterator(text.begin(), text.end(), line), std::sregex_iterator());
    EXPECT_EQ(count, 2) << text;
}

TEST(ControllerPlay, PlayTwiceChangesNothing) {
    SeekRig rig;
    rig.controller->Play();
    ASSERT_TRUE(rig.controller->IsPlaying());
    // A second Play is not counted: the single Stop below must be enough to end playback.
    rig.controller->Play();
    EXPECT_TRUE(rig.controller->IsPlaying());
    rig.controller->Stop();
    EXPECT_FALSE(rig.controller->IsPlaying());
}

TEST(ControllerPlay, PlayingMovesTheMasterOn) {
    SeekRig rig;
    rig.controller->Play();
    // The position follows real time, so the test waits for at least 200 ms to be reached instead
    // of comparing an exact value.
    EXPECT_TRUE(ControllerRig::SpinUntil([&] { return rig.controller->m_pMaster->GetPosition() >= 200; }));
    rig.controller->Pause();
    EXPECT_FALSE(rig.controller->IsPlaying());
}

// A short channel so that the end comes soon: 400 ms.
struct ShortRig : ControllerRig {
    ShortRig() {
        Add({{kT0, 400}});
        Load();
    }
    QCustomButton& PlayButton() { return *controller->Layer().m_pPlayControlPanel->m_pPlayPause; }
};

// The 16 ms timer finds the end while the event loop runs.
TEST(ControllerEnd, WithPlayCycleRestartsAtTheStartAndKeepsPlaying) {
    ShortRig rig;
    rig.controller->SetMode(true);
    EXPECT_TRUE(QApplicationSettings::instance().PlayCycle);
    rig.controller->Play();
    // Position 0 at the start would already satisfy p < 200. The flag demands a position of 300 or
    // more first: 0, then 320, then 16 counts as a restart, while 0 and 16 alone do not.
    bool late = false;
    ASSERT_TRUE(ControllerRig::SpinUntil([&] {
        const int64_t p = rig.controller->m_pMaster->GetPosition();
        late = late || p >= 300;
        return late && p < 200;
    }));
    EXPECT_TRUE(rig.controller->IsPlaying());
    rig.controller->Stop();
}

TEST(ControllerEnd, WithoutPlayCycleStopsAndReleasesThePlayButton) {
    ShortRig rig;
    rig.controller->SetMode(false);
    // Play() is called on the controller and not through a click, so the button is checked by
    // hand; otherwise its release at the end could not be seen.
    rig.PlayButton().setChecked(true);
    rig.controller->Play();
    ASSERT_TRUE(ControllerRig::SpinUntil([&] { return !rig.controller->IsPlaying(); }));
    // The end is found by a timer tick, which may come a little after 400 ms, hence at least and
    // not equal.
    EXPECT_GE(rig.controller->m_pMaster->GetPosition(), 400);
    EXPECT_FALSE(rig.PlayButton().isChecked());
}

TEST(ControllerEnd, ADragSuspendsTheEndAndTheTimePushUntilTheRelease) {
    ShortRig rig;
    QControlsGuiLayer& layer = rig.controller->Layer();
    rig.controller->SetMode(false);
    // Calling the signal directly plays the part of a drag on the time line; the drag lasts until
    // m_sigPositionSelected.
    layer.m_pUnitedTimeLine->m_sigPositionPreview(kT0 + 100);
    EXPECT_TRUE(rig.controller->IsTimelineDrag());
    rig.controller->Play();
    ASSERT_TRUE(ControllerRig::SpinUntil([&] { return rig.controller->m_pMaster->GetPosition() >= 400; }));
    // 100 ms past the end leaves room for about six ticks of the 16 ms timer, any of which would
    // stop playback or overwrite the previewed time if the drag did not hold them back.
    ControllerRig::Spin(100);
    EXPECT_TRUE(rig.controller->IsPlaying());
    EXPECT_EQ(layer.m_pTimeSelector->Time(), kT0 + 100);
    // The release both ends the drag and seeks to 100, which takes the master back before the end.
    // Playback then runs the remaining 300 ms and stops.
    layer.m_pUnitedTimeLine->m_sigPositionSelected(kT0 + 100);
    EXPECT_FALSE(rig.controller->IsTimelineDrag());
    EXPECT_LT(rig.controller->m_pMaster->GetPosition(), 400);
    // Released: the end is found again.
    ASSERT_TRUE(ControllerRig::SpinUntil([&] { return !rig.controller->IsPlaying(); }));
}

TEST(ControllerDrag, ShowsTheTimeWithoutMovingTheVideoAndTheReleaseSeeks) {
    SeekRig rig;
    QControlsGuiLayer& layer = rig.controller->Layer();
    rig.controller->SetPosition(1'000, false);
    ASSERT_EQ(rig.Shown(0), kT0 + 1'000);
    layer.m_pSelectedTimeLine->m_sigPositionPreview(kT0 + 6'010);
    EXPECT_EQ(layer.m_pTimeSelector->Time(), kT0 + 6'010);
    EXPECT_EQ(rig.Shown(0), kT0 + 1'000);
    EXPECT_EQ(rig.controller->m_pMaster->GetPosition(), 1'000);
    // The timer's time push waits for the release.
    rig.controller->onFinishedPlay();
    EXPECT_EQ(layer.m_pTimeSelector->Time(), kT0 + 6'010);
    // 6'010 falls back to frame 150 * 40 = 6'000, and channel 2 reaches the same time as 4'000 +
    // 50 * 40. The selector keeps the requested 6'010, not the frame's time.
    layer.m_pSelectedTimeLine->m_sigPositionSelected(kT0 + 6'010);
    EXPECT_EQ(rig.Shown(0), kT0 + 6'000);
    EXPECT_EQ(rig.Shown(2), kT0 + 6'000);
    EXPECT_EQ(layer.m_pTimeSelector->Time(), kT0 + 6'010);
}

// ---- rate and audio ----

struct AudioRig : ControllerRig {
    // The file data is filled in before Load(). The two files meet at 5 s: a time_period does not
    // include its end, so 5 s belongs to b.mp4 alone.
    AudioRig() {
        source = Add({{kT0, 10'000}}, 0, 40, true);
        namespace pt = boost::posix_time;
        const pt::ptime t0 = pt::ptime(boost::gregorian::date(2024, 1, 1));
        source->info.data[0].FilePath = folder / "a.mp4";
        source->info.data[0].Interval = pt::time_period(t0, t0 + pt::seconds(5));
        source->info.data[0].Value = 0;
        source->info.data[1].FilePath = folder / "b.mp4";
        source->info.data[1].Interval = pt::time_period(t0 + pt::seconds(5), t0 + pt::seconds(10));
        Load();
    }
    // The queue is read under the audio object's mutex, and the paths are copied so that callers
    // can compare them after the lock is released.
    std::vector<std::string> Files() {
        std::lock_guard lock(controller->m_pAudio->Mutex());
        std::vector<std::string> files;
        for (const audio::PlayRequest& r : controller->m_pAudio->Requests()) files.push_back(r.filePath);
        return files;
    }
    std::shared_ptr<TestSource> source;
};

TEST(ControllerAudio, PlayQueuesTheMastersCurrentAndNextFile) {
    AudioRig rig;
    rig.controller->SetPosition(1'000, false);
    rig.controller->Play();
    const std::vector<std::string> want = {rig.folder / "a.mp4", rig.folder / "b.mp4"};
    EXPECT_EQ(rig.Files(), want);
    {
        // The lock covers the whole block because first refers into the queue. The block closes
        // before Stop(), which empties that queue.
        std::lock_guard lock(rig.controller->m_pAudio->Mutex());
        const audio::PlayRequest& first = rig.controller->m_pAudio->Requests().front();
        // At least the 1 s the master is into the file, from the file's own start.
        EXPECT_GE(first.start, 1'000);
        // The length is that of the whole file, 5'000, and not the 4'000 left after the start
        // offset.
        EXPECT_EQ(first.length, 5'000);
    }
    rig.controller->Stop();
    EXPECT_TRUE(rig.Files().empty());
}

TEST(ControllerAudio, RateTwoStopsTheAudioAndOneQueuesItAgain) {
    AudioRig rig;
    rig.controller->Play();
    ASSERT_FALSE(rig.Files().empty());
    // Audio is queued for rate 1 alone. Playback itself goes on, so the return to 1.0 has to
    // refill the queue without another Play().
    rig.controller->SetRate(2.0);
    EXPECT_DOUBLE_EQ(rig.controller->GetRate(), 2.0);
    EXPECT_TRUE(rig.Files().empty());
    rig.controller->SetRate(1.0);
    EXPECT_EQ(rig.Files().size(), 2u);
    rig.controller->Stop();
}

TEST(ControllerAudio, VolumeZeroStopsTheAudioAndAVolumeAgainQueuesIt) {
    AudioRig rig;
    rig.controller->Play();
    ASSERT_FALSE(rig.Files().empty());
    rig.controller->Layer().m_pPlayControlPanel->OnVolumeChanged(0);
    EXPECT_DOUBLE_EQ(rig.controller->m_pAudio->GetVolume(), 0.0);
    EXPECT_TRUE(rig.Files().empty());
    // The panel passes a percentage and the audio holds a fraction, so 50 becomes 0.5. Leaving
    // zero during playback must queue both files again.
    rig.controller->Layer().m_pPlayControlPanel->OnVolumeChanged(50);
    EXPECT_DOUBLE_EQ(rig.controller->m_pAudio->GetVolume(), 0.5);
    EXPECT_EQ(rig.Files().size(), 2u);
    rig.controller->Stop();
}

TEST(ControllerAudio, NewFileOfAnotherChannelChangesNothing) {
    AudioRig rig;
    rig.Add({{kT0, 10'000}});
    rig.Load();
    {
        std::lock_guard lock(rig.controller->m_pAudio->Mutex());
        // This made-up request is a marker: any rebuild or clearing of the queue would remove it,
        // so finding it afterwards proves that the queue was not touched.
        rig.controller->m_pAudio->Requests().push_back({"kept.mp4", {}, 0, 1});
    }
    rig.controller->Layer().m_sigNewFile(1);
    EXPECT_EQ(rig.Files(), std::vector<std::string>{"kept.mp4"});
    // The master's new file while paused: nothing plays, so the audio stops.
    rig.controller->Layer().m_sigNewFile(0);
    EXPECT_TRUE(rig.Files().empty());
}

TEST(ControllerAudio, AFileThatStartsLaterIsAskedForWhenThePlayReachesIt) {
    ControllerRig rig;
    auto source = rig.Add({{kT0, 10'000}}, 0, 40, true);
    namespace pt = boost::posix_time;
    const pt::ptime t0 = pt::ptime(boost::gregorian::date(2024, 1, 1));
    source->info.data[0].FilePath = rig.folder / "late.mp4";
    // The video covers 0 to 10 s but its first file entry starts at 2 s, so at position 1'000
    // there is no file to hand to the audio yet.
    source->info.data[0].Interval = pt::time_period(t0 + pt::seconds(2), t0 + pt::seconds(6));
    rig.Load();
    rig.controller->SetPosition(1'000, false);
    rig.controller->Play();
    // Nothing to play before 2 s: the queue is rebuilt there.
    EXPECT_EQ(rig.controller->AudioResync(), 2'000);
    {
        std::lock_guard lock(rig.controller->m_pAudio->Mutex());
        EXPECT_TRUE(rig.controller->m_pAudio->Requests().empty());
    }
    // Stopping must also drop the planned rebuild; 0 stands for none.
    rig.controller->Stop();
    EXPECT_EQ(rig.controller->AudioResync(), 0);
}

TEST(ControllerAudio, ARateWithoutPlayersIsOne) {
    ControllerRig rig;
    EXPECT_DOUBLE_EQ(rig.controller->GetRate(), 1.0);
    // With no channel loaded there is nothing to step, and the call must simply return. Play and
    // Stop still switch the playing state.
    rig.controller->StepForward();
    rig.controller->Play();
    EXPECT_TRUE(rig.controller->IsPlaying());
    rig.controller->Stop();
}

}  // namespace
