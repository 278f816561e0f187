/*
 * Tables of times and interval lists check the converter between source time, which has gaps, and
 * a time line that starts at 0 and has none. Intervals are {start, length} pairs in milliseconds,
 * so {1000, 500} ends at 1500. The first tests fill a converter, rebuild its time line and map
 * times both ways; the next ones cover the searches and the three ways a list is joined, which
 * differ in how wide a gap they close. The last tests put a fake source behind the wrapper that
 * uses such a converter, and follow times out of it and seeks into it.
 */
#include "player/src/video/timeconverter.h"

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "player/src/video/timeconvertersource.h"

using filters::Interval;
using filters::Intervals;
using utils::TimeConverter;

namespace {

// SetIntervals has to come before Rebuild, which lays out m_timeline from m_source. The result is
// the shared fixture: source 1000-1500 and 5000-5300 become 0-500 and 500-800.
TimeConverter TwoIntervals() {
    TimeConverter c;
    c.SetIntervals({{1000, 500}, {5000, 300}});
    c.Rebuild();
    return c;
}

TEST(TimeConverterTest, RebuildLaysIntervalsEndToEndFromZero) {
    const TimeConverter c = TwoIntervals();
    EXPECT_EQ(c.m_source, (Intervals{{1000, 500}, {5000, 300}}));
    EXPECT_EQ(c.m_timeline, (Intervals{{0, 500}, {500, 300}}));
}

// One conversion: toTimeline picks the direction, endFlag is passed on unchanged. With flag 1 an
// interval's end gives the target's last millisecond (1500 to 499); with flag 0 the last
// millisecond already gives the target's end (1499 to 500).
struct ConvertRow {
    int64_t t;
    bool toTimeline;
    int endFlag;
    int64_t expected;
};

TEST(TimeConverterTest, ConvertMapsBetweenSourceAndTimeline) {
    const TimeConverter c = TwoIntervals();
    // Source 1000-1500 and 5000-5300; time line 0-500 and 500-800.
    const ConvertRow rows[] = {
        {1250, true, 1, 250},   {1500, true, 1, 499},  // an interval's end: last millisecond of the target
        {3000, true, 1, 499},                          // in the gap: the end of the interval before it
        {0, true, 1, 0},        {999, true, 1, 0},     // before the first: its start
        {1000, true, 1, 0},     {5000, true, 1, 500},  {5300, true, 1, 799}, {9000, true, 1, 799},
        {1499, true, 0, 500},                          // last millisecond: the target's end
        {1500, true, 0, 500},   {1498, true, 0, 498},  {5299, true, 0, 800},
        {499, false, 0, 1500},  {500, false, 0, 5000}, {250, false, 0, 1250}, {498, false, 0, 1498},
        {799, false, 0, 5300},  {800, false, 0, 5300}, {900, false, 0, 5300}, {-5, false, 0, 1000},
        {500, false, 1, 5000},  {800, false, 1, 5299}, {499, false, 1, 1499},
    };
    for (const ConvertRow& row : rows) {
        const int64_t got = row.toTimeline ? c.ToTimeline(row.t, row.endFlag) : c.ToSource(row.t, row.endFlag);
        EXPECT_EQ(got, row.expected) << "t=" << row.t << " toTimeline=" << row.toTimeline << " flag=" << row.endFlag;
    }
}

// With no intervals there is nothing to clamp to, so the answer is 0 whatever the time or flag,
// also for a converter that was never filled.
TEST(TimeConverterTest, ConvertOfEmptyListIsZero) {
    EXPECT_EQ(TimeConverter::Convert(1234, {}, {}, 1), 0);
    TimeConverter empty;
    EXPECT_EQ(empty.ToTimeline(77, 0), 0);
    EXPECT_EQ(empty.ToSource(77, 1), 0);
}

// The two searches differ in gaps. FindInterval gives the last interval that starts at or before
// t, or 0 if t precedes them; LowerBound gives the first whose end is not before t, or the list
// size if there is none. For 201, just past the end of 100-200, they answer 0 and 1; for 651 they
// answer 2 and 3.
TEST(TimeConverterTest, FindIntervalAndLowerBound) {
    const Intervals list{{100, 100}, {300, 100}, {600, 50}};
    const struct {
        int64_t t;
        std::size_t find;
        std::size_t lower;
    } rows[] = {
        {0, 0, 0}, {100, 0, 0}, {199, 0, 0}, {200, 0, 0}, {201, 0, 1}, {299, 0, 1}, {300, 1, 1},
        {400, 1, 1}, {401, 1, 2}, {650, 2, 2}, {651, 2, 3}, {10000, 2, 3},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(TimeConverter::FindInterval(row.t, list), row.find) << row.t;
        EXPECT_EQ(TimeConverter::LowerBound(list, row.t), row.lower) << row.t;
    }
    EXPECT_EQ(TimeConverter::FindInterval(5, {}), 0u);
    EXPECT_EQ(TimeConverter::LowerBound({}, 5), 0u);
}

struct SetRow {
    const char* name;
    Intervals input;
    Intervals expected;
};

// Gaps of up to 100 ms close, and a merged interval keeps the larger end, so one lying inside
// another adds nothing. In "chain", 0-1000 and 900-1200 give 0-1200, then 1300 is exactly 100 away
// and extends it to 1400, while 1501 is 101 away and starts a new interval.
TEST(TimeConverterTest, SetIntervalsMergesWithin100ms) {
    const SetRow rows[] = {
        {"empty", {}, {}},
        {"one", {{5, 10}}, {{5, 10}}},
        {"100 apart merge", {{0, 1000}, {1100, 500}}, {{0, 1600}}},
        {"101 apart stay", {{0, 1000}, {1101, 500}}, {{0, 1000}, {1101, 500}}},
        {"inside", {{0, 1000}, {500, 200}}, {{0, 1000}}},
        {"chain", {{0, 1000}, {900, 300}, {1300, 100}, {1501, 10}}, {{0, 1400}, {1501, 10}}},
        {"same start", {{0, 100}, {0, 300}}, {{0, 300}}},
    };
    for (const SetRow& row : rows) {
        TimeConverter c;
        c.m_source = {{-500, 1}};  // replaced, not appended to
        c.SetIntervals(row.input);
        EXPECT_EQ(c.m_source, row.expected) << row.name;
    }
}

struct MergeRow {
    const char* name;
    std::vector<Intervals> lists;
    Intervals expected;
};

// The same 100 ms rule applied across lists, starting from the earliest interval in whichever list
// it stands. In "cycles back", 250 is 150 ms after 0-100 and cannot join at first; 150-200 from
// the second list moves the end to 200, and then 250 is close enough, giving 0-350.
TEST(TimeConverterTest, MergeSourcesJoinsListsOfSeveralSources) {
    const MergeRow rows[] = {
        {"none", {}, {}},
        {"empty lists", {{}, {}}, {}},
        {"one list", {{{0, 10}, {500, 10}}}, {{0, 10}, {500, 10}}},
        {"three over two lists", {{{0, 1000}, {1050, 500}}, {{1500, 200}}}, {{0, 1700}}},
        {"100 apart merge", {{{0, 1000}}, {{1100, 100}}}, {{0, 1200}}},
        {"101 apart stay", {{{0, 1000}}, {{1101, 100}}}, {{0, 1000}, {1101, 100}}},
        {"passes over and stops", {{{0, 100}, {5000, 100}}, {{50, 10}, {200, 100}}}, {{0, 300}, {5000, 100}}},
        // Extending through the second list lets the first list's next interval join.
        {"cycles back", {{{0, 100}, {250, 100}}, {{150, 50}}}, {{0, 350}}},
        {"later start first", {{{2000, 100}}, {{0, 100}}, {{150, 10}}}, {{0, 160}, {2000, 100}}},
    };
    for (const MergeRow& row : rows) {
        TimeConverter c;
        c.m_source = {{-500, 1}};
        c.MergeSources(row.lists);
        EXPECT_EQ(c.m_source, row.expected) << row.name;
    }
}

struct AddRow {
    const char* name;
    Intervals list;
    Interval add;
    Intervals expected;
};

// Here the tolerance is zero: intervals join when they touch or overlap, so {250, 10} stays alone
// with 50 ms and 40 ms around it. {200, 100} touches 100-200 and 300-400 and turns the three into
// {100, 300}.
TEST(TimeConverterTest, AddIntervalInsertsAndMergesTouching) {
    const Intervals base{{100, 100}, {300, 100}};
    const AddRow rows[] = {
        {"into empty", {}, {5, 5}, {{5, 5}}},
        {"before", base, {0, 50}, {{0, 50}, {100, 100}, {300, 100}}},
        {"touches first from before", base, {50, 50}, {{50, 150}, {300, 100}}},
        {"inside first", base, {150, 10}, {{100, 100}, {300, 100}}},
        {"in the gap", base, {250, 10}, {{100, 100}, {250, 10}, {300, 100}}},
        {"touches both", base, {200, 100}, {{100, 300}}},
        {"overlaps both", base, {150, 200}, {{100, 300}}},
        {"after", base, {500, 10}, {{100, 100}, {300, 100}, {500, 10}}},
        {"touches last from after", base, {400, 10}, {{100, 100}, {300, 110}}},
        {"covers all", base, {0, 1000}, {{0, 1000}}},
    };
    for (const AddRow& row : rows) {
        // AddInterval changes the list in place, so each row works on a copy and the table stays
        // constant.
        Intervals list = row.list;
        TimeConverter::AddInterval(list, row.add);
        EXPECT_EQ(list, row.expected) << row.name;
    }
}

// A source whose times are set by the test; it records the last seek.
class FakeSource : public filters::IVideoSource {
public:
    const std::wstring& GetName() const override { return m_name; }
    const std::wstring& GetId() const override { return m_name; }
    const filters::Intervals& GetIntervals() const override { return m_intervals; }
    int64_t GetCurrentTime() override { return m_current; }
    int64_t GetNextTime() override { return m_next; }
    VideoFrame* GetCurrentFrame() override { return nullptr; }
    VideoFrame* NextFrame() override { return nullptr; }
    VideoFrame* PrevFrame() override { return nullptr; }
    void Seek(int64_t time) override { m_seek = time; }
    bool IsEnd() override { return true; }
    Storage::IPlayInfo* GetPlayInfo() override { return nullptr; }
    bool IsWatermarked() override { return true; }
    void SetTitleManager(std::shared_ptr<render::TitleManager>) override {}
    void UpdateTitles() override {}
    const CameraSettings& GetCameraSettings() const override { return m_camera; }
    const filters::FrameInfo* GetFrameInfo() override { return nullptr; }
    // An offset other than 0, like the true from IsWatermarked, shows that the wrapper passes the
    // source's own answer through and not a default.
    int32_t GetTimeZone() const override { return 3600; }

    std::wstring m_name = L"fake";
    filters::Intervals m_intervals{{1000, 500}, {5000, 300}};
    // A seek of -1 means that none has arrived yet; the test's targets are positive.
    int64_t m_current = 0, m_next = 0, m_seek = -1;
    CameraSettings m_camera;
};

TEST(TimeConverterSourceTest, RefusesMissingSourceOrConverter) {
    auto converter = std::make_shared<TimeConverter>(TwoIntervals());
    EXPECT_THROW(filters::TimeConverterSource(nullptr, converter), std::invalid_argument);
    EXPECT_THROW(filters::TimeConverterSource(std::make_shared<FakeSource>(), nullptr), std::invalid_argument);
    // EXPECT_THROW checks the type of the exception, so the text is compared in a catch of its
    // own.
    try {
        filters::TimeConverterSource(nullptr, nullptr);
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Invalid arguments");
    }
}

// Reading and seeking treat interval ends differently. A current time of 1500 reads as 499, and
// seeking to 499 sends 1500 back to the source, so the round trip closes. Inside an interval the
// offset is kept: 5100 reads as 500 + 100 = 600, and 650 seeks to 5000 + 150.
TEST(TimeConverterSourceTest, AnswersInTimelinePositions) {
    auto fake = std::make_shared<FakeSource>();
    auto converter = std::make_shared<TimeConverter>(TwoIntervals());
    filters::TimeConverterSource source(fake, converter);
    fake->m_current = 1500;  // an interval's end: last millisecond on the time line
    fake->m_next = 5100;
    EXPECT_EQ(source.GetCurrentTime(), 499);
    EXPECT_EQ(source.GetNextTime(), 600);
    source.Seek(499);  // the last millisecond: the source interval's end
    EXPECT_EQ(fake->m_seek, 1500);
    source.Seek(650);
    EXPECT_EQ(fake->m_seek, 5150);
    EXPECT_EQ(source.GetIntervals(), converter->m_timeline);
    EXPECT_EQ(source.GetTimeZone(), 3600);
    EXPECT_TRUE(source.IsWatermarked());
    EXPECT_EQ(source.GetName(), L"fake");
}

}  // namespace
