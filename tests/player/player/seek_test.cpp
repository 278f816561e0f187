// Seeks while stopped land every channel on the frame the recording has at that time: on a
// frame, just after one, before a channel starts, in a channel's gap, across a file boundary, and
// a step back from the first frame.
#include <gtest/gtest.h>

#include "player_fixture.h"

extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\n"; }

namespace {

// Four channels: 25 fps from kT0; 25 fps with a 7 ms phase; one that starts 4 s later; one with
// an hour-long gap after 3 s; and two files (intervals 60 ms apart) one after the other.
struct SeekRig : PlayerRig {
    SeekRig() {
        Add({{kT0, 10'000}});
        Add({{kT0, 10'000}}, 7);
        Add({{kT0 + 4'000, 6'000}});
        Add({{kT0, 3'000}, {kT0 + 3'000 + kHourMs, 3'000}});
        Add({{kT0, 5'000}, {kT0 + 5'060, 4'940}});
        Load();
    }
};

struct SeekRow {
    const char* name;
    int64_t time;  // source time asked for
    int64_t shown = 0;  // the time whose frames are shown, when it is not `time`
};

class SeekTable : public testing::TestWithParam<SeekRow> {};

TEST_P(SeekTable, EveryChannelShowsTheLastFrameAtOrBeforeTheTime) {
    SeekRig rig;
    const SeekRow& row = GetParam();
    rig.group->SetTimelinePosition(row.time);
    for (int i = 0; i < static_cast<int>(rig.sources.size()); ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(rig.SamplePin(i).HasSample());
        // A channel that has not started shows its first frame.
        EXPECT_EQ(rig.Shown(i), LastAtOrBefore(*rig.sources[i], row.shown ? row.shown : row.time)) << row.name;
    }
    EXPECT_FALSE(rig.group->IsPlaying());
}

INSTANTIATE_TEST_SUITE_P(Seeks, SeekTable,
                         testing::Values(SeekRow{"on a frame", kT0 + 2'000}, SeekRow{"1 ms after", kT0 + 2'001},
                                         SeekRow{"39 ms after", kT0 + 2'039},
                                         SeekRow{"before a later channel", kT0 + 1'500},
                                         SeekRow{"in a channel's gap", kT0 + 3'500},
                                         SeekRow{"across a file", kT0 + 5'070},
                                         SeekRow{"first frame", kT0}, SeekRow{"last frame", kT0 + 9'960},
                                         // Nothing is recorded then: the last frames before the gap.
                                         SeekRow{"in the gap of all channels", kT0 + 100'000, kT0 + 9'999}),
                         [](const testing::TestParamInfo<SeekRow>& info) { return std::to_string(info.index); });

TEST(Seek, StepBackAtTheFirstFrameStaysThere) {
    SeekRig rig;
    rig.group->SetTimelinePosition(kT0);
    ASSERT_EQ(rig.Shown(0), kT0);
    rig.group->Seek(false, -1);
    EXPECT_EQ(rig.Shown(0), kT0);
    EXPECT_EQ(rig.group->GetPosition(), 0);
}

TEST(Seek, StepsMoveOneFrameEachWay) {
    SeekRig rig;
    rig.group->SetTimelinePosition(kT0 + 2'010);
    ASSERT_EQ(rig.Shown(0), kT0 + 2'000);
    rig.group->Seek(true, -1);
    EXPECT_EQ(rig.Shown(0), kT0 + 2'040);
    rig.group->Seek(true, -1);
    EXPECT_EQ(rig.Shown(0), kT0 + 2'080);
    rig.group->Seek(false, -1);
    EXPECT_EQ(rig.Shown(0), kT0 + 2'040);
    // The others follow the master's step.
    EXPECT_EQ(rig.Shown(1), kT0 + 2'007);
}

TEST(Seek, ThePositionIsTheTimeAskedFor) {
    SeekRig rig;
    rig.group->SetTimelinePosition(kT0 + 2'039);
    EXPECT_EQ(rig.group->Converter()->ToSource(rig.group->GetPosition(), 0), kT0 + 2'039);
}

TEST(Player, InitWithoutARendererThrows) {
    Player player;
    try {
        player.Init(nullptr, nullptr, nullptr);
        FAIL() << "no exception";
    } catch (const std::exception& error) {
        EXPECT_STREQ(error.what(), "renderer cannot be NULL");
    }
}

TEST(Player, APlayerWithoutSourceIsInactiveAndStill) {
    PlayerRig rig;
    Player player;
    player.Init(nullptr, nullptr, rig.rig.renderer.get());
    EXPECT_FALSE(player.m_pPin->IsActive());
    EXPECT_EQ(player.GetPosition(), 0);
    EXPECT_EQ(player.PositionFor(true, -1), -1);
    player.m_worker.SetPaused(false, true);
    EXPECT_TRUE(player.m_worker.IsPaused());
    EXPECT_EQ(player.m_worker.Delivered(), 0u);
}

TEST(Player, AnEmptyChannelListPlaysNothing) {
    PlayerRig rig;
    rig.Load();
    rig.group->Play();
    rig.group->Seek(true, 1000);
    rig.group->Seek(false, -1);
    EXPECT_EQ(rig.group->GetPosition(), 0);
    EXPECT_EQ(rig.group->GetDuration(), 0);
    rig.group->Stop();
    EXPECT_EQ(rig.rig.renderer->GetCount(), 0);
}

TEST(Player, EachPlayerHasItsOwnIntervals) {
    SeekRig rig;
    const auto& players = rig.group->Players();
    ASSERT_EQ(players.size(), 5u);
    EXPECT_EQ(players[3]->m_pTimeConverter->m_source,
              (filters::Intervals{{kT0, 3'000}, {kT0 + 3'000 + kHourMs, 3'000}}));
    // Two files 60 ms apart are one stretch of recording.
    EXPECT_EQ(players[4]->m_pTimeConverter->m_source, (filters::Intervals{{kT0, 10'000}}));
    EXPECT_EQ(rig.rig.renderer->GetCount(), 5);
    // The hour-long gap is left out of the time line.
    EXPECT_EQ(rig.group->GetDuration(), 13'000);
}

}  // namespace
