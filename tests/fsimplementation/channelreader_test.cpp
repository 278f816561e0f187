// The reader core over a source made by hand: read-ahead, stepping, key-only reads, seeking and
// the time shift.
#include <gtest/gtest.h>

#include "filesystem/reading/reading_codec.h"
#include "fsimplementation/channelreader.h"
#include "source_fixture.h"

namespace {

using namespace source_test;
using Storage::FramePtr;
using Storage::time_period;

// Frames in a row; a read past either end gives nothing and stays put.
class ListSource : public Storage::ChannelReader {
public:
    // The base class gets fixed channel settings, so a test varies only the frames and the
    // intervals. The vector holds pointers, so the reader hands back the very frames that the test
    // keeps for comparison.
    ListSource(std::vector<FramePtr> frames, std::vector<time_period> intervals = {})
        : ChannelReader(1, L"", ChannelSettings::MakeDefault(1)), m_frames(std::move(frames)),
          m_intervals(std::move(intervals)) {}

    void GetDays(std::vector<boost::gregorian::date>& days) override {
        if (!m_frames.empty()) days.push_back(Storage::PtimeOfFrame(m_frames.front().get()).date());
    }
    Storage::IPlayInfo* GetPlayInfo() override { return nullptr; }
    void AppendChannelFiles(const time_period&, std::deque<std::string>&) override {}

    // Counts calls of `ReadSourceFrame` only, including those that run past an end; seeks and the
    // first-frame read are not counted.
    int reads = 0;
    // Index of the frame handed out last; -1 means that nothing has been read, so a forward step
    // would give frame 0.
    int position = -1;
    std::vector<ptime> seeks;

protected:
    void ReadSourceIntervals(const boost::gregorian::date&, std::vector<time_period>& out) override {
        out.insert(out.end(), m_intervals.begin(), m_intervals.end());
    }
    // A failed step counts as a read but leaves `position` alone, so a step the other way starts
    // from the last valid frame.
    FramePtr ReadSourceFrame(bool forward) override {
        ++reads;
        const int next = position + (forward ? 1 : -1);
        if (next < 0 || next >= static_cast<int>(m_frames.size())) return {};
        position = next;
        return m_frames[static_cast<std::size_t>(position)];
    }
    // Needs a non-empty list, as does `ReadSourceFirstFrame`. Each call is logged, which lets
    // tests prove that a seek never reached the source.
    FramePtr SeekSource(const ptime& t) override {
        seeks.push_back(t);
        // The first frame at or after t, else the last one.
        position = static_cast<int>(m_frames.size()) - 1;
        for (std::size_t i = 0; i < m_frames.size(); ++i)
            if (Storage::PtimeOfFrame(m_frames[i].get()) >= t) {
                position = static_cast<int>(i);
                break;
            }
        return m_frames[static_cast<std::size_t>(position)];
    }
    FramePtr ReadSourceFirstFrame() override {
        position = 0;
        return m_frames.front();
    }

private:
    std::vector<FramePtr> m_frames;
    std::vector<time_period> m_intervals;
};

const ptime kT0 = At("2026-09-02 10:00:00");

// Frames lie one second apart from `kT0`, and every `gop`-th one is a key frame: `Frames(9, 4)`
// has keys at 0, 4 and 8. The default of 1 makes them all keys.
std::vector<FramePtr> Frames(int count, int gop = 1) {
    std::vector<FramePtr> frames;
    for (int i = 0; i < count; ++i)
        frames.push_back(MakeFrame(kT0 + boost::posix_time::seconds(i), static_cast<uint32_t>(i), i % gop == 0));
    return frames;
}

boost::shared_ptr<ListSource> Make(std::vector<FramePtr> frames, std::vector<time_period> intervals = {}) {
    return Storage::ChannelReader::Create<ListSource>(std::move(frames), std::move(intervals));
}

class ChannelReaderTest : public ::testing::Test {
protected:
    // Key-only reads depend on this test being installed, so it is done before any reader is made.
    void SetUp() override { reading::InstallKeyFrameTest(); }
};

TEST_F(ChannelReaderTest, ReadsAheadAndStopsAtTheEnd) {
    const std::vector<FramePtr> f = Frames(3);
    auto r = Make(f);
    EXPECT_EQ(r->GetCurrentFrame(), f[0]);
    EXPECT_EQ(r->reads, 1);  // the read-ahead of B
    EXPECT_EQ(r->ReadNextFrame(false), f[1]);
    // The count shows that taking the read-ahead does not refill it at once; the next source read
    // waits for the following call.
    EXPECT_EQ(r->reads, 1);  // B came from the read-ahead
    EXPECT_EQ(r->ReadNextFrame(false), f[2]);
    EXPECT_EQ(r->reads, 2);
    EXPECT_EQ(r->ReadNextFrame(false), f[2]);
    EXPECT_TRUE(r->IsEnd());
}

TEST_F(ChannelReaderTest, BackwardRightAfterInitReadsTwiceAndStaysOnTheFirstFrame) {
    const std::vector<FramePtr> f = Frames(3);
    auto r = Make(f);
    const int before = r->reads;
    EXPECT_EQ(r->ReadPrevFrame(false), f[0]);
    // The read-ahead has left the source on frame 1. The first step back gives frame 0, the one
    // already current; the second runs past the start, gives nothing and leaves the source at 0.
    EXPECT_EQ(r->reads - before, 2);
    EXPECT_EQ(r->position, 0);
    // Forward again takes B, the source in step.
    EXPECT_EQ(r->ReadNextFrame(false), f[1]);
    EXPECT_EQ(r->position, 1);
}

TEST_F(ChannelReaderTest, ForwardAndBackStepsReturnTheSameFrames) {
    const std::vector<FramePtr> f = Frames(6);
    auto r = Make(f);
    for (int i = 1; i < 5; ++i) EXPECT_EQ(r->ReadNextFrame(false), f[static_cast<std::size_t>(i)]) << i;
    // The direction turns at frame 4 and again at frame 0. A frame repeated or skipped at either
    // turn would put all later indexes out.
    for (int i = 3; i >= 0; --i) EXPECT_EQ(r->ReadPrevFrame(false), f[static_cast<std::size_t>(i)]) << i;
    for (int i = 1; i < 6; ++i) EXPECT_EQ(r->ReadNextFrame(false), f[static_cast<std::size_t>(i)]) << i;
}

TEST_F(ChannelReaderTest, KeyOnlySkipsDifferenceFrames) {
    const std::vector<FramePtr> f = Frames(9, 4);  // keys 0, 4, 8
    ASSERT_TRUE(reading::IsKeyFrame(*f[4]));
    ASSERT_FALSE(reading::IsKeyFrame(*f[1]));
    auto r = Make(f);
    EXPECT_EQ(r->ReadNextFrame(true), f[4]);
    EXPECT_EQ(r->ReadNextFrame(true), f[8]);
}

TEST_F(ChannelReaderTest, SeekInsideTheCurrentStepDoesNothing) {
    const std::vector<FramePtr> f = Frames(4);
    auto r = Make(f);
    // Frame 0 is current and frame 1 is one second later, so 500 ms still belongs to frame 0. The
    // not-a-date and infinite times below are ignored as well.
    r->Seek(kT0 + boost::posix_time::milliseconds(500));
    r->Seek(kT0);
    r->Seek(ptime());
    r->Seek(ptime(boost::posix_time::pos_infin));
    EXPECT_TRUE(r->seeks.empty());
    EXPECT_EQ(r->GetCurrentFrame(), f[0]);
}

TEST_F(ChannelReaderTest, SeekBetweenFramesEndsOnTheFrameBefore) {
    const std::vector<FramePtr> f = Frames(5);
    auto r = Make(f);
    // The source answers 2.5 s with frame 3, the first at or after it. That is past the target, so
    // the reader has to settle on frame 2 and still give frame 3 next.
    r->Seek(kT0 + boost::posix_time::milliseconds(2500));
    ASSERT_EQ(r->seeks.size(), 1u);
    EXPECT_EQ(r->GetCurrentFrame(), f[2]);
    EXPECT_EQ(r->ReadNextFrame(false), f[3]);
}

TEST_F(ChannelReaderTest, SeekOntoAFrameKeepsItAndReadsAhead) {
    const std::vector<FramePtr> f = Frames(5);
    auto r = Make(f);
    r->Seek(kT0 + boost::posix_time::seconds(3));
    EXPECT_EQ(r->GetCurrentFrame(), f[3]);
    // The time of frame 4 is known without a step, and the current frame stays 3.
    EXPECT_EQ(r->GetNextTime(), kT0 + boost::posix_time::seconds(4));
}

TEST_F(ChannelReaderTest, TimeShiftMovesIntervalsAndDropsEmptyOnes) {
    const std::vector<FramePtr> f = Frames(3);
    // The intervals start at 11:00 while the first frame says 10:00. The shift is the difference,
    // one hour, and is taken off each interval: 11:00-11:05 comes out as 10:00-10:05. The second
    // period has equal ends and is dropped.
    const ptime indexBegin = kT0 + boost::posix_time::hours(1);
    std::vector<time_period> source{time_period(indexBegin, indexBegin + boost::posix_time::minutes(5)),
                                    time_period(indexBegin, indexBegin)};
    auto r = Make(f, source);
    EXPECT_EQ(r->TimeShift(), boost::posix_time::hours(1));
    std::vector<time_period> out;
    r->GetIntervals(kT0.date(), out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].begin(), kT0);
    EXPECT_EQ(Storage::PeriodEnd(out[0]), kT0 + boost::posix_time::minutes(5));
}

TEST_F(ChannelReaderTest, NameFromSettingsThenGivenNameThenNumber) {
    ChannelSettings named = ChannelSettings::MakeDefault(7);
    named.name = "Gate \xc3\xa9";
    EXPECT_EQ(Storage::ChannelReader::DisplayName(named, L"x", 7), L"Gate \u00e9");
    ChannelSettings unnamed = named;
    unnamed.name.clear();
    EXPECT_EQ(Storage::ChannelReader::DisplayName(unnamed, L"x", 7), L"x");
    EXPECT_EQ(Storage::ChannelReader::DisplayName(unnamed, L"", 7), L"7");
}

}  // namespace
