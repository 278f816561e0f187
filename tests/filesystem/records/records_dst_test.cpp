// The hour repeated when the clocks go back: frame headers carry local time without a
// daylight-saving mark, and the same frames must read the same UTC times whichever index the file
// carries.
#include <gtest/gtest.h>

#include "records_test_support.h"
#include "scoped_tz.h"
#include "filesystem/records/dynamicframesreader.h"
#include "filesystem/records/localtimeresolver.h"

namespace {

using archive_writer::IndexKind;
using archive_writer::RecordFileSpec;
using recordstest::TempFolder;

// 2026-10-25 00:30 UTC = 02:30 CEST, the first of the two 02:30s in Europe/Berlin.
constexpr int64_t kFirstHalfPastTwo = 1792888200000;
constexpr int64_t kHour = 3600000;

// Two frames a minute from 02:30 CEST to 02:29 CET: through both 02:xx hours.
RecordFileSpec AcrossTheRepeatedHour(IndexKind kind, bool withBias) {
    RecordFileSpec spec;
    spec.frames = recordstest::Frames(kFirstHalfPastTwo, 240, 30000, 10);
    if (withBias) {
        for (auto& frame : spec.frames) frame.bias = frame.utcMs < kFirstHalfPastTwo + kHour / 2 ? -120 : -60;
    }
    spec.index = kind;
    return spec;
}

TEST(RepeatedHour, TheTwoInstantsOfALocalTime) {
    ScopedTz tz("Europe/Berlin");
    records::LocalTimeResolver resolver;
    TSS local{};
    local.year = 2026;
    local.month = 10;
    local.day = 25;
    local.hour = 2;
    local.minute = 30;
    const auto both = resolver.CandidatesOf(local);
    EXPECT_EQ(both.first, kFirstHalfPastTwo);
    ASSERT_TRUE(both.second.has_value());
    EXPECT_EQ(*both.second, kFirstHalfPastTwo + kHour);
    local.hour = 3;
    EXPECT_FALSE(resolver.CandidatesOf(local).second.has_value());
    EXPECT_EQ(resolver.Resolve(local, 0, std::nullopt, std::nullopt), kFirstHalfPastTwo + 2 * kHour);  // 03:30 CET
    local.hour = 2;
    EXPECT_EQ(resolver.Resolve(local, -120, std::nullopt, std::nullopt), kFirstHalfPastTwo);
    EXPECT_EQ(resolver.Resolve(local, -60, std::nullopt, std::nullopt), kFirstHalfPastTwo + kHour);
    EXPECT_EQ(resolver.Resolve(local, 0, kFirstHalfPastTwo + 10, std::nullopt), kFirstHalfPastTwo);
    EXPECT_EQ(resolver.Resolve(local, 0, std::nullopt, kFirstHalfPastTwo - 1000), kFirstHalfPastTwo);
    EXPECT_EQ(resolver.Resolve(local, 0, std::nullopt, kFirstHalfPastTwo + 1000), kFirstHalfPastTwo + kHour);
}

struct Variant {
    const char* name;
    bool bias;
    bool hint;
};

void PrintTo(const Variant& variant, std::ostream* out) { *out << variant.name; }

class RepeatedHourFiles : public ::testing::TestWithParam<Variant> {};

TEST_P(RepeatedHourFiles, NoIndexKindOneAndKindTwoGiveTheSameUtcTimes) {
    ScopedTz tz("Europe/Berlin");
    TempFolder folder;
    const Variant variant = GetParam();
    const IndexKind kinds[] = {IndexKind::None, IndexKind::Binary, IndexKind::Portable};
    std::vector<std::unique_ptr<DynamicFramesReader>> readers;
    for (IndexKind kind : kinds) {
        const std::string path = folder.File("berlin_" + std::to_string(static_cast<int>(kind)));
        archive_writer::WriteRecordFile(path, AcrossTheRepeatedHour(kind, variant.bias));
        auto reader = std::make_unique<DynamicFramesReader>(0);
        // The catalogue knows the first frame's UTC time; the hint is what it hands over.
        if (variant.hint) reader->SetTimeHint(kFirstHalfPastTwo);
        ASSERT_TRUE(reader->Open(path, 0));
        ASSERT_EQ(reader->CurrentReaderType(), static_cast<int>(kind) + 1);
        readers.push_back(std::move(reader));
    }
    for (uint64_t i = 0; i < 240; ++i) {
        const int64_t expected = kFirstHalfPastTwo + static_cast<int64_t>(i) * 30000;
        for (auto& reader : readers) {
            VideoFramePtr frame = VideoFrame::NewDefault();
            ASSERT_EQ(reader->ReadFrame(*frame, i, false, false, 1.0, false, 0), i);
            EXPECT_EQ(frame->m_nTimeMs, expected) << "frame " << i << " reader " << reader->CurrentReaderType();
            EXPECT_EQ(reader->UtcTimeOfIndex(i), expected);
        }
    }
    // 02:45 CET (the second one) is frame 150 for the indexed readers (first not before) and the
    // scanning reader (latest not after) alike.
    for (auto& reader : readers) {
        VideoFramePtr frame = VideoFrame::NewDefault();
        EXPECT_EQ(reader->FindIndexByUtc(*frame, kFirstHalfPastTwo + kHour + 15 * 60000, false, false), 150u);
        EXPECT_EQ(frame->m_nTimeMs, kFirstHalfPastTwo + kHour + 15 * 60000);
    }
}

INSTANTIATE_TEST_SUITE_P(Sources, RepeatedHourFiles,
                         ::testing::Values(Variant{"hint", false, true}, Variant{"bias", true, false},
                                           Variant{"both", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A file recorded in another zone: its header times are that zone's wall clock. The archive's UTC
// time for the file (the hint) or the header's bias gives the recorder's offset.
struct Foreign {
    const char* name;
    const char* writer;
    const char* reader;
    int64_t firstUtcMs;
    int16_t bias;  // 0: none in the headers
    bool hint;
};

void PrintTo(const Foreign& f, std::ostream* out) { *out << f.name; }

class ForeignZoneFiles : public ::testing::TestWithParam<Foreign> {};

TEST_P(ForeignZoneFiles, FramesReadTheSameUtcTimesAsWritten) {
    const Foreign& f = GetParam();
    TempFolder folder;
    std::vector<std::string> paths;
    {
        ScopedTz writer(f.writer);
        for (IndexKind kind : {IndexKind::None, IndexKind::Binary, IndexKind::Portable}) {
            RecordFileSpec spec;
            spec.frames = recordstest::Frames(f.firstUtcMs, 120, 60000, 10);  // two hours, a frame a minute
            for (auto& frame : spec.frames) frame.bias = f.bias;
            spec.index = kind;
            paths.push_back(folder.File(std::string(f.name) + std::to_string(static_cast<int>(kind))));
            archive_writer::WriteRecordFile(paths.back(), spec);
        }
    }
    ScopedTz reader(f.reader);
    for (const std::string& path : paths) {
        DynamicFramesReader file(0);
        if (f.hint) file.SetTimeHint(f.firstUtcMs);
        ASSERT_TRUE(file.Open(path, 0));
        for (uint64_t i = 0; i < 120; ++i) {
            VideoFramePtr frame = VideoFrame::NewDefault();
            ASSERT_EQ(file.ReadFrame(*frame, i, false, false, 1.0, false, 0), i);
            ASSERT_EQ(frame->m_nTimeMs, f.firstUtcMs + static_cast<int64_t>(i) * 60000)
                << path << " frame " << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Zones, ForeignZoneFiles,
    ::testing::Values(
        // 2026-09-02 09:00 UTC
        Foreign{"UtcInBerlin", "UTC", "Europe/Berlin", 1788339600000, 0, true},
        Foreign{"BerlinInUtc", "Europe/Berlin", "UTC", 1788339600000, 0, true},
        Foreign{"KolkataInStJohns", "Asia/Kolkata", "America/St_Johns", 1788339600000, 0, true},
        Foreign{"BerlinInKolkataByBias", "Europe/Berlin", "Asia/Kolkata", 1788339600000, -120, false},
        // through the hour Berlin repeats: 2026-10-25 00:00 UTC = 02:00 CEST, read in UTC
        Foreign{"BerlinRepeatedHourInUtc", "Europe/Berlin", "UTC", kFirstHalfPastTwo - 1800000, 0, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
