// Frames readers over files of the test writer: probe, scanning, indexed and dynamic readers.
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

#include "records_test_support.h"
#include "scoped_tz.h"
#include "filesystem/records/dynamicframesreader.h"
#include "filesystem/records/framesreadercached.h"
#include "filesystem/records/framesreaderindexed.h"
#include "filesystem/records/keyframetest.h"
#include "filesystem/records/recordfile.h"

namespace {

using archive_writer::IndexKind;
using archive_writer::RecordFileSpec;
using recordstest::Cat;
using recordstest::Frames;
using recordstest::Hex;
using recordstest::kStartUtcMs;
using recordstest::TempFolder;

// Fixture that runs each test in UTC with its own folder and with the key frame test that
// understands the writer's payloads. That test is set through a global function, so TearDown
// clears it again and no later test inherits it.
class Records : public ::testing::Test {
protected:
    void SetUp() override { records::SetKeyFrameTest(&recordstest::TestKeyFrameTest); }
    void TearDown() override { records::SetKeyFrameTest(nullptr); }

    // Writes the spec into the test's folder and returns the full path. A caller that passes rows
    // gets the index rows from the writer.
    std::string Write(const std::string& name, const RecordFileSpec& spec,
                      std::vector<archive_writer::IndexRow>* rows = nullptr) {
        const std::string path = m_folder.File(name);
        archive_writer::WriteRecordFile(path, spec, rows);
        return path;
    }

    ScopedTz m_tz{"UTC"};
    TempFolder m_folder;
};

// Frames 40 ms apart, so frame i lies at kStartUtcMs + i * 40, which most expected times below
// rely on. A gop of 0 gives a series without key frames.
RecordFileSpec Spec(IndexKind kind, int count = 50, int gop = 10) {
    RecordFileSpec spec;
    spec.frames = Frames(kStartUtcMs, count, 40, gop);
    spec.index = kind;
    return spec;
}

// ---- probe --------------------------------------------------------------------------------

struct ProbeCase {
    const char* name;
    std::vector<uint8_t> bytes;
    // Expected probe result: 0 for a file that is refused, 1 for one to be scanned without an
    // index, 2 and 3 for a usable index of kind 1 and kind 2.
    int type;
};

TEST_F(Records, ProbeClassifiesBySizeAndTrailer) {
    const auto validTrailer0 = Cat({Hex("00 00 00 00 02 00 00 00 FA FA FA FA"), {}});
    // The five bytes at the end are the footer, so four bytes are too few and five are enough. A
    // bad checksum or an impossible length lowers the result to 1, while a well-formed trailer
    // with the unknown kind 3 gives 0. In ltoobig the trailer claims one index byte, but nothing
    // stands before it.
    const ProbeCase cases[] = {
        {"four", std::vector<uint8_t>(4, 0), 0},
        {"five", std::vector<uint8_t>(5, 0), 1},
        {"twenty", std::vector<uint8_t>(20, 0), 1},
        {"l0kind2", Cat({archive_writer::Trailer(0, 2), Hex("01 00 00 00 01")}), 3},
        {"l0kind1", Cat({archive_writer::Trailer(0, 1), Hex("01 00 00 00 01")}), 2},
        {"kind3", Cat({archive_writer::Trailer(0, 3), Hex("01 00 00 00 01")}), 0},
        {"wrongcrc", Cat({archive_writer::Trailer(0, 2, true), Hex("01 00 00 00 01")}), 1},
        {"ltoobig", Cat({archive_writer::Trailer(1, 2), Hex("01 00 00 00 01")}), 1},
        {"example", Cat({std::vector<uint8_t>(100, 0), Hex("64 00 00 00 02 00 00 00 FA FA FA FA FA 42 C2 8B"),
                         Hex("01 00 00 00 01")}), 3},
        // A negative L fits any file; the open then refuses it and falls back.
        {"negativel", Cat({archive_writer::Trailer(-5, 2), Hex("01 00 00 00 01")}), 3},
    };
    for (const ProbeCase& row : cases) {
        const std::string path = m_folder.File(row.name);
        recordstest::WriteBytes(path, row.bytes);
        const RecordFileProbe probe = ProbeRecordFile(path);
        EXPECT_EQ(probe.type, row.type) << row.name;
        // The size is reported for refused files too, so a type of 0 does not by itself mean that
        // the file could not be opened.
        ASSERT_TRUE(probe.size.has_value()) << row.name;
        EXPECT_EQ(*probe.size, row.bytes.size()) << row.name;
        EXPECT_EQ(probe.error, 0u) << row.name;
    }
    // A file that cannot be opened differs from a refused one: it has no size, and both the failed
    // step and an error number are filled in.
    const RecordFileProbe missing = ProbeRecordFile(m_folder.File("missing"));
    EXPECT_EQ(missing.type, 0);
    EXPECT_FALSE(missing.size.has_value());
    EXPECT_EQ(missing.what, "CreateFile failed");
    EXPECT_EQ(missing.error, 2u);
}

// A device, pipe or folder standing where a record file should be is refused at once, never read.
TEST_F(Records, OnlyRegularFilesAreRecordFiles) {
    const std::string zero = m_folder.File("zero._01");
    // The link target yields zero bytes without end, so a reader that tried to read it through
    // would not come back. The check has to follow the link and look at the kind of file behind
    // it.
    std::filesystem::create_symlink("/dev/zero", zero);
    const std::string folder = m_folder.File("folder._01");
    std::filesystem::create_directory(folder);
    for (const std::string& path : {zero, folder}) {
        const RecordFileProbe probe = ProbeRecordFile(path);
        EXPECT_EQ(probe.type, 0) << path;
        EXPECT_EQ(probe.what, "CreateFile failed") << path;
        DynamicFramesReader reader(0);
        EXPECT_FALSE(reader.Open(path, 0)) << path;
    }
}

TEST_F(Records, TitlesCompanionName) {
    // The "._" before the two last characters becomes ".t", and those characters are kept as they
    // are.
    EXPECT_EQ(TitlesCompanionPath("/a/F._0A"), "/a/F.t0A");
    EXPECT_EQ(TitlesCompanionPath("/a/1A2B._05"), "/a/1A2B.t05");
    // Only the name is looked at: a folder spelled with "._" is not turned into another path.
    EXPECT_EQ(TitlesCompanionPath("/b._c/F._05"), "/b._c/F.t05");
    // The name itself has no "._", so the answer is empty even though the folder has one.
    EXPECT_EQ(TitlesCompanionPath("/b._c/F.avi"), "");
}

// ---- the same frames three ways ----------------------------------------------------------------

TEST_F(Records, SameFramesReadIdenticallyWithoutIndexAndWithEitherKind) {
    // The order matters: expectedType counts up from 1 along this list, giving 1 for no index, 2
    // for the binary and 3 for the portable one.
    const IndexKind kinds[] = {IndexKind::None, IndexKind::Binary, IndexKind::Portable};
    std::vector<std::unique_ptr<DynamicFramesReader>> readers;
    int expectedType = 1;
    for (IndexKind kind : kinds) {
        auto reader = std::make_unique<DynamicFramesReader>(0);
        const std::string path = Write("three_" + std::to_string(static_cast<int>(kind)), Spec(kind));
        ASSERT_TRUE(reader->Open(path, 0));
        EXPECT_EQ(reader->CurrentReaderType(), expectedType++);
        // GetType stays 0 whichever inner reader was picked; CurrentReaderType is what tells them
        // apart.
        EXPECT_EQ(reader->GetType(), 0);
        EXPECT_EQ(reader->GetFrameCount(), 50u);
        readers.push_back(std::move(reader));
    }
    // Read backwards first so the scanning reader has to learn the file on the way.
    for (int i = 49; i >= 0; --i) {
        // One frame per reader, in the order of the readers, so frames[r] and readers[r] belong
        // together.
        std::vector<VideoFramePtr> frames;
        for (auto& reader : readers) {
            VideoFramePtr frame = VideoFrame::NewDefault();
            EXPECT_EQ(reader->ReadFrame(*frame, i, false, true, 1.0, false, 0), static_cast<uint64_t>(i));
            frames.push_back(frame);
        }
        // Reader 0, the scanning one, is the reference for the others. Its own time is checked
        // against the written time after this loop, so three equally wrong readers would not pass.
        for (std::size_t r = 1; r < frames.size(); ++r) {
            EXPECT_TRUE(CalendarTime::IsEqual(frames[r]->m_tssTime, frames[0]->m_tssTime)) << i;
            EXPECT_EQ(frames[r]->m_nTimeMs, kStartUtcMs + i * 40) << i;
            // Must stop the test on a mismatch, because the memcmp below reads the reference
            // length from both buffers.
            ASSERT_EQ(frames[r]->m_nDataLen, frames[0]->m_nDataLen) << i;
            EXPECT_EQ(std::memcmp(frames[r]->m_pData, frames[0]->m_pData, frames[0]->m_nDataLen), 0) << i;
            EXPECT_EQ(frames[r]->m_nFrameNumber, static_cast<uint32_t>(i));
            EXPECT_EQ(readers[r]->UtcTimeOfIndex(i), readers[0]->UtcTimeOfIndex(i)) << i;
        }
        EXPECT_EQ(frames[0]->m_nTimeMs, kStartUtcMs + i * 40);
    }
}

// The two readers round differently between frames. A time 255 ms after the start lies between
// frame 6 at 240 ms and frame 7 at 280 ms: scanning answers 6, the latest not after it, and
// indexed answers 7, the first not before it. Past the end scanning answers the frame count, 20,
// and indexed the last frame, 19.
TEST_F(Records, FindIndexByTimeScanningLatestNotAfterIndexedFirstNotBefore) {
    DynamicFramesReader scanning(0), indexed(0);
    ASSERT_TRUE(scanning.Open(Write("scan", Spec(IndexKind::None, 20)), 0));
    ASSERT_TRUE(indexed.Open(Write("idx", Spec(IndexKind::Portable, 20)), 0));
    // The readers look up local calendar times, so the UTC milliseconds of the table are converted
    // first.
    auto at = [](int64_t utc) { return records::LocalTssOf(utc); };
    struct Row {
        int64_t time;
        uint64_t scanning;
        uint64_t indexed;
    };
    const Row rows[] = {
        {kStartUtcMs + 6 * 40 + 15, 6, 7},  // between frames 6 and 7
        {kStartUtcMs + 7 * 40, 7, 7},       // equal to frame 7
        {kStartUtcMs - 5000, 0, 0},         // before the first frame
        {kStartUtcMs + 19 * 40 + 1, 20, 19} // after the last frame
    };
    for (const Row& row : rows) {
        VideoFramePtr a = VideoFrame::NewDefault();
        VideoFramePtr b = VideoFrame::NewDefault();
        EXPECT_EQ(scanning.FindIndexByTime(*a, at(row.time), false, true), row.scanning) << row.time;
        EXPECT_EQ(indexed.FindIndexByTime(*b, at(row.time), false, true), row.indexed) << row.time;
        // The frame found must also have been read into the caller's object. An answer of 20 is
        // the count and not a frame, so there is nothing to compare then.
        if (row.indexed < 20) EXPECT_EQ(b->m_nTimeMs, kStartUtcMs + static_cast<int64_t>(row.indexed) * 40);
        if (row.scanning < 20) EXPECT_EQ(a->m_nTimeMs, kStartUtcMs + static_cast<int64_t>(row.scanning) * 40);
    }
    // After the last frame the scanning reader reads nothing.
    FramesReaderCached fresh(false);
    ASSERT_TRUE(fresh.Open(m_folder.File("scan"), 0));
    VideoFramePtr untouched = VideoFrame::NewDefault();
    // Reading the last frame takes the reader through the whole file first, so the lookup below
    // starts from a full cache.
    fresh.ReadFrame(*untouched, 19, false, false, 1.0, false, 0);
    VideoFramePtr none = VideoFrame::NewDefault();
    EXPECT_EQ(fresh.FindIndexByTime(*none, at(kStartUtcMs + 100000), false, true), 20u);
    // The data length still being 0 shows that the answer 20 came without a frame being read.
    EXPECT_EQ(none->m_nDataLen, 0u);
    VideoFramePtr empty = VideoFrame::NewDefault();
    // An empty time is answered with the first frame.
    EXPECT_EQ(indexed.FindIndexByTime(*empty, TSS{}, false, false), 0u);
}

// ---- scanning reader ---------------------------------------------------------------------------

TEST_F(Records, ScanningReaderLearnsAsItGoes) {
    RecordFileSpec spec = Spec(IndexKind::None, 12, 0);
    spec.accessCode = 7;
    // The key mark is set in two places: the flag in the spec and the key byte inside the payload,
    // which is the one TestKeyFrameTest looks at.
    spec.frames[1].key = true;
    spec.frames[1].payload = archive_writer::SyntheticPayload(99, 30, true);
    const std::string path = Write("learn", spec);
    FramesReaderCached reader(false);
    ASSERT_TRUE(reader.Open(path, 7));
    // State 1 means that the code given to Open matches the prefix in the file.
    EXPECT_EQ(reader.GetAccessState(), 1);
    VideoFramePtr frame = VideoFrame::NewDefault();
    EXPECT_EQ(reader.ReadFrame(*frame, 0, false, true, 1.0, false, 0), 0u);
    // The cache grows as far as reading has gone: one entry after frame 0, then six after frame 5,
    // since frames 1 to 5 are passed on the way.
    EXPECT_EQ(reader.CachedCount(), 1u);
    EXPECT_EQ(frame->m_nTimeMs, kStartUtcMs);
    EXPECT_EQ(reader.ReadFrame(*frame, 5, false, true, 1.0, false, 0), 5u);
    EXPECT_EQ(reader.CachedCount(), 6u);
    EXPECT_EQ(frame->m_nTimeMs, kStartUtcMs + 200);
    // Key-only without remembered key frames is a programming error.
    EXPECT_THROW(reader.ReadFrame(*frame, 3, true, true, 1.0, false, 0), std::logic_error);
    // Past the last frame nothing is read.
    EXPECT_EQ(reader.ReadFrame(*frame, 12, false, true, 1.0, false, 0), 12u);

    // The argument true makes the reader remember key frames, which key-only reads need.
    FramesReaderCached keyed(true);
    ASSERT_TRUE(keyed.Open(path, 0));
    // Goes back from frame 3 to the key frame at 1, whose time is 40 ms after the start.
    EXPECT_EQ(keyed.ReadFrame(*frame, 3, true, true, 1.0, false, 0), 1u);
    EXPECT_EQ(frame->m_nTimeMs, kStartUtcMs + 40);

    FramesReaderCached noKeys(true);
    RecordFileSpec plain = Spec(IndexKind::None, 6, 0);
    ASSERT_TRUE(noKeys.Open(Write("nokeys", plain), 0));
    // With no key frame at or before the wanted one, the read falls back to frame 0.
    EXPECT_EQ(noKeys.ReadFrame(*frame, 3, true, true, 1.0, false, 0), 0u);
    EXPECT_EQ(frame->m_nTimeMs, kStartUtcMs);
}

TEST_F(Records, ScanningRecordIntervalsPerDay) {
    RecordFileSpec spec;
    // 23:59:59.900 and on, 50 ms apart: frames 0, 1 on day one, the rest on day two.
    spec.frames = Frames(kStartUtcMs + 15 * 3600000 - 100, 6, 50, 1);
    const std::string path = Write("days", spec);
    FramesReaderCached reader(false);
    ASSERT_TRUE(reader.Open(path, 0));
    // The start is 09:00, so nine hours back is midnight of the first day and fifteen hours on is
    // midnight of the second.
    const TSS dayOne = records::LocalTssOf(kStartUtcMs - 9 * 3600000);
    const TSS dayTwo = records::LocalTssOf(kStartUtcMs + 15 * 3600000);
    // Nothing has been read yet, so the reader has to go through the file by itself to find the
    // limits of the day.
    const auto one = reader.GetRecordInterval(dayOne, false);
    EXPECT_TRUE(CalendarTime::IsEqual(one.first, reader.TimeOfIndex(0)));
    EXPECT_TRUE(CalendarTime::IsEqual(one.second, reader.TimeOfIndex(1)));
    const auto two = reader.GetRecordInterval(dayTwo, false);
    EXPECT_TRUE(CalendarTime::IsEqual(two.first, reader.TimeOfIndex(2)));
    EXPECT_TRUE(CalendarTime::IsEqual(two.second, reader.TimeOfIndex(5)));
    // An empty day asks for the limits of the whole file.
    const auto whole = reader.GetRecordInterval(TSS{}, false);
    EXPECT_TRUE(CalendarTime::IsEqual(whole.first, reader.TimeOfIndex(0)));
    EXPECT_TRUE(CalendarTime::IsEqual(whole.second, reader.TimeOfIndex(5)));
}

// ---- indexed readers ---------------------------------------------------------------------------

TEST_F(Records, IndexShorterThanTheFooterLowersTheFrameCount) {
    RecordFileSpec spec = Spec(IndexKind::Binary, 3);
    // The footer claims five frames while the index lists three; the smaller number has to win.
    spec.footerCount = 5;
    DynamicFramesReader reader(0);
    ASSERT_TRUE(reader.Open(Write("short", spec), 0));
    EXPECT_EQ(reader.GetFrameCount(), 3u);
    VideoFramePtr frame = VideoFrame::NewDefault();
    // An index past the end is moved to the last frame, here from 7 to 2, 80 ms after the start.
    // The scanning reader answers such a request with the index itself and reads nothing.
    EXPECT_EQ(reader.ReadFrame(*frame, 7, false, true, 1.0, false, 0), 2u);
    EXPECT_EQ(frame->m_nTimeMs, kStartUtcMs + 80);
}

TEST_F(Records, FastForwardPicksTheKeyFrameNearestTheStep) {
    // Frames 40 ms apart, a key frame every 200 ms.
    DynamicFramesReader reader(0);
    ASSERT_TRUE(reader.Open(Write("fast", Spec(IndexKind::Portable, 50, 5)), 0));
    VideoFramePtr frame = VideoFrame::NewDefault();
    // Speed 8 at 25 frames a second asks for a step of 8 * 1000 / 25 = 320 ms. The key frames
    // around it lie at 200 ms and 400 ms; 400 is 80 off and 200 is 120 off, so frame 10 is taken
    // and the duration is 400.
    EXPECT_EQ(reader.ReadFrame(*frame, 0, false, true, 8.0, false, 25), 10u);
    EXPECT_EQ(frame->GetParam("duration"), "400");
    // A key frame exactly 320 ms on is taken at once: frames 40 ms apart, key every 8th.
    DynamicFramesReader exact(0);
    ASSERT_TRUE(exact.Open(Write("exact", Spec(IndexKind::Portable, 50, 8)), 0));
    EXPECT_EQ(exact.ReadFrame(*frame, 0, false, true, 8.0, false, 25), 8u);
    EXPECT_EQ(frame->GetParam("duration"), "320");
    // From the last key frame: the start is read and the end of the file is answered.
    EXPECT_EQ(reader.ReadFrame(*frame, 45, false, true, 8.0, false, 25), 49u);
    EXPECT_EQ(frame->GetParam("duration"), "0");
    EXPECT_EQ(frame->m_nTimeMs, kStartUtcMs + 45 * 40);
}

TEST_F(Records, KeyOnlyReadWithoutAnEarlierKeyFrameReadsTheFirst) {
    RecordFileSpec spec = Spec(IndexKind::Binary, 10, 0);
    // The flag is set after the payload was made, so the payload's key byte still says no. Finding
    // frame 5 below therefore cannot rest on the payload.
    spec.frames[5].key = true;
    DynamicFramesReader reader(0);
    ASSERT_TRUE(reader.Open(Write("nokey", spec), 0));
    VideoFramePtr frame = VideoFrame::NewDefault();
    EXPECT_EQ(reader.ReadFrame(*frame, 2, true, true, 1.0, false, 0), 0u);
    EXPECT_EQ(frame->m_nTimeMs, kStartUtcMs);
    EXPECT_EQ(reader.ReadFrame(*frame, 7, true, true, 1.0, false, 0), 5u);
}

TEST_F(Records, PortableIndexFollowsTheFirstFrameHeader) {
    RecordFileSpec spec = Spec(IndexKind::None, 5);
    std::vector<archive_writer::IndexRow> rows;
    std::vector<uint8_t> bytes = archive_writer::BuildRecordFile(spec, &rows);
    // Cuts off the five-byte footer so that an index and its trailer can go between the frame
    // records and a new footer.
    bytes.resize(bytes.size() - 5);
    // Moves the index times 2.5 seconds before those in the frame headers. The reader has to shift
    // them back: row 1 says start - 2460 ms and must come out as start + 40 ms.
    for (auto& row : rows) row.time -= 2500;
    const auto index = archive_writer::EncodePortableIndex(rows);
    bytes = Cat({bytes, index, archive_writer::Trailer(static_cast<int32_t>(index.size()), 2),
                 archive_writer::Footer(5, 1)});
    const std::string path = m_folder.File("rebase");
    recordstest::WriteBytes(path, bytes);
    // The portable reader is used directly, because the dynamic one could fall back to scanning
    // and hide a failed open.
    FramesReaderIndexedPortable reader;
    ASSERT_TRUE(reader.Open(path, 0));
    for (int i = 0; i < 5; ++i) EXPECT_EQ(reader.UtcTimeOfIndex(i), kStartUtcMs + i * 40);
    ASSERT_TRUE(reader.GetFirstFrame());
    EXPECT_EQ(reader.GetFirstFrame()->m_nTimeMs, kStartUtcMs);
}

TEST_F(Records, IndexedRecordIntervalOfADayWithoutFramesIsEmpty) {
    DynamicFramesReader reader(0);
    ASSERT_TRUE(reader.Open(Write("interval", Spec(IndexKind::Binary, 10)), 0));
    const TSS day = records::LocalTssOf(kStartUtcMs - 9 * 3600000);
    const auto today = reader.GetRecordInterval(day, false);
    EXPECT_EQ(records::UtcMsOf(today.first), kStartUtcMs);
    // Ten frames 40 ms apart end 9 * 40 = 360 ms after the first.
    EXPECT_EQ(records::UtcMsOf(today.second), kStartUtcMs + 360);
    // With true as the second argument the begin is looked up and the end stays empty.
    const auto beginOnly = reader.GetRecordInterval(day, true);
    EXPECT_EQ(records::UtcMsOf(beginOnly.first), kStartUtcMs);
    EXPECT_TRUE(CalendarTime::IsEmpty(beginOnly.second));
    // The day before and the day after hold no frames, so neither limit may be borrowed from the
    // nearest frame.
    for (int64_t shift : {-86400000LL, 86400000LL}) {
        const auto other = reader.GetRecordInterval(records::LocalTssOf(kStartUtcMs - 9 * 3600000 + shift), false);
        EXPECT_TRUE(CalendarTime::IsEmpty(other.first)) << shift;
        EXPECT_TRUE(CalendarTime::IsEmpty(other.second)) << shift;
    }
}

// ---- dynamic reader and damaged files ----------------------------------------------------------

TEST_F(Records, DynamicReaderFallsBackAndRefuses) {
    DynamicFramesReader reader(0);
    ASSERT_TRUE(reader.Open(Write("good", Spec(IndexKind::Binary, 10)), 0));
    // A file of no bytes at all, too short even for the footer.
    recordstest::WriteBytes(m_folder.File("zero"), {});
    EXPECT_FALSE(reader.Open(m_folder.File("zero"), 0));
    EXPECT_EQ(reader.CurrentReaderType(), 2);  // the previous reader stays
    EXPECT_FALSE(reader.Open(m_folder.File("missing"), 0));

    struct Fault {
        const char* name;
        RecordFileSpec spec;
        // Whether Open accepts the file. Damage to the index or trailer still lets the frames be
        // scanned, while a torn file or a bad closed flag is refused.
        bool opens;
        int type;
        uint64_t frames;
    };
    RecordFileSpec boost174 = Spec(IndexKind::Binary, 10);
    boost174.boost174Shape = true;
    RecordFileSpec wrongCrc = Spec(IndexKind::Portable, 10);
    wrongCrc.wrongTrailerCrc = true;
    RecordFileSpec tooBig = Spec(IndexKind::Portable, 10);
    tooBig.indexLengthTooBig = true;
    RecordFileSpec torn = Spec(IndexKind::None, 10);
    torn.torn = true;
    RecordFileSpec badClosed = Spec(IndexKind::None, 10);
    badClosed.closedFlag = 2;
    RecordFileSpec overCount = Spec(IndexKind::None, 10);
    overCount.footerCount = 40;
    Fault faults[] = {
        {"boost174", boost174, true, 1, 10}, {"wrongcrc", wrongCrc, true, 1, 10}, {"toobig", tooBig, true, 1, 10},
        {"torn", torn, false, 1, 0},         {"closed2", badClosed, false, 1, 0}, {"overcount", overCount, true, 1, 40},
    };
    for (Fault& fault : faults) {
        DynamicFramesReader faulty(0);
        EXPECT_EQ(faulty.Open(Write(fault.name, fault.spec), 0), fault.opens) << fault.name;
        if (!fault.opens) continue;
        EXPECT_EQ(faulty.CurrentReaderType(), fault.type) << fault.name;
        uint64_t read = 0;
        VideoFramePtr frame = VideoFrame::NewDefault();
        for (;;) {
            const uint64_t got = faulty.ReadFrame(*frame, read, false, true, 1.0, false, 0);
            // The count is tested after the read because reading can lower it. The overcount file
            // claims 40 frames; the attempt at frame 10 finds no record, and the loop must then
            // stop before the time check.
            if (read >= faulty.GetFrameCount() || got != read) break;
            EXPECT_EQ(frame->m_nTimeMs, kStartUtcMs + static_cast<int64_t>(read) * 40) << fault.name;
            ++read;
        }
        // A footer that claims more frames than the file holds ends at the last real record.
        EXPECT_EQ(read, 10u) << fault.name;
        EXPECT_EQ(faulty.GetFrameCount(), 10u) << fault.name;
    }
}

TEST_F(Records, HostileLengthsAllocateNothing) {
    RecordFileSpec spec = Spec(IndexKind::None, 4);
    std::vector<uint8_t> bytes = archive_writer::BuildRecordFile(spec);
    // Frame 2's payload length says 4 GiB - 16.
    std::size_t offset = 0;
    // A record is a 52-byte header followed by its payload, so this skips frames 0 and 1. The spec
    // has no access prefix, so the first record starts at byte 0.
    for (int i = 0; i < 2; ++i) offset += 52 + spec.frames[i].payload.size();
    // The payload length is the last header field, bytes 48 to 51, lowest byte first: F0 FF FF FF
    // is 0xFFFFFFF0.
    bytes[offset + 48] = 0xF0;
    bytes[offset + 49] = bytes[offset + 50] = bytes[offset + 51] = 0xFF;
    const std::string path = m_folder.File("hostile");
    recordstest::WriteBytes(path, bytes);
    for (bool keyFrames : {false, true}) {
        FramesReaderCached reader(keyFrames);
        ASSERT_TRUE(reader.Open(path, 0));
        VideoFramePtr frame = VideoFrame::NewDefault();
        // The scan has to stop at the impossible length without asking for that much memory.
        // Frames 0 and 1 remain, so a request for frame 3 returns 2, and the frame count drops to
        // 2 as well.
        EXPECT_EQ(reader.ReadFrame(*frame, 3, false, true, 1.0, false, 0), 2u);
        EXPECT_EQ(reader.GetFrameCount(), 2u);
    }
    // Index entries that point outside the frame records send the file to the scanning reader.
    RecordFileSpec indexed = Spec(IndexKind::None, 3);
    std::vector<archive_writer::IndexRow> rows;
    std::vector<uint8_t> body = archive_writer::BuildRecordFile(indexed, &rows);
    body.resize(body.size() - 5);
    // Points 1 GiB into a file of three small records. The trailer written below is valid, so this
    // is left for the open to find.
    rows[1].offset = 1u << 30;
    const auto index = archive_writer::EncodeBinaryIndex(rows);
    recordstest::WriteBytes(m_folder.File("badoffset"),
                            Cat({body, index, archive_writer::Trailer(static_cast<int32_t>(index.size()), 1),
                                 archive_writer::Footer(3, 1)}));
    DynamicFramesReader reader(0);
    ASSERT_TRUE(reader.Open(m_folder.File("badoffset"), 0));
    EXPECT_EQ(reader.CurrentReaderType(), 1);
    // The times come from the frame headers, so the damaged row does no harm, and frame 2 is found
    // without an earlier read.
    EXPECT_EQ(reader.UtcTimeOfIndex(2), kStartUtcMs + 80);
}

TEST_F(Records, AccessPrefixStates) {
    RecordFileSpec prefixed = Spec(IndexKind::Portable, 3);
    prefixed.accessCode = 0x1234;
    const std::string withPrefix = Write("prefixed", prefixed);
    const std::string without = Write("plain", Spec(IndexKind::Portable, 3));
    struct Row {
        const std::string* path;
        int32_t code;
        int32_t state;
    };
    // State 1 stands for a matching code and also for code 0 on a prefixed file, -1 for another
    // code, and 0 for a file without a prefix whatever the code.
    const Row rows[] = {{&withPrefix, 0x1234, 1}, {&withPrefix, 0x1235, -1}, {&withPrefix, 0, 1},
                        {&without, 0x1234, 0},    {&without, 0, 0}};
    for (const Row& row : rows) {
        DynamicFramesReader reader(0);
        // A wrong code changes the state but does not make Open fail, and the first frame can
        // still be read in every row.
        ASSERT_TRUE(reader.Open(*row.path, row.code));
        EXPECT_EQ(reader.GetAccessState(), row.state) << *row.path << " " << row.code;
        VideoFramePtr frame = VideoFrame::NewDefault();
        reader.ReadFrame(*frame, 0, false, true, 1.0, false, 0);
        EXPECT_EQ(frame->m_nTimeMs, kStartUtcMs);
    }
}

TEST_F(Records, CorrectedFrameNumbersFollowTheIndex) {
    RecordFileSpec spec = Spec(IndexKind::None, 4);
    // Numbers in the headers that fit no frame of this file; the reader must replace them with the
    // position, 2, and the real count, 4.
    for (auto& frame : spec.frames) {
        frame.frameNumber = 99;
        frame.totalFrames = 77;
    }
    DynamicFramesReader reader(0);
    ASSERT_TRUE(reader.Open(Write("numbers", spec), 0));
    VideoFramePtr frame = VideoFrame::NewDefault();
    reader.ReadFrame(*frame, 2, false, true, 1.0, false, 0);
    EXPECT_EQ(frame->m_nFrameNumber, 2u);
    EXPECT_EQ(frame->m_nTotalFrames, 4u);
}

TEST_F(Records, ReopeningTheSameFileKeepsTheScanningCache) {
    const std::string path = Write("reopen", Spec(IndexKind::None, 8));
    FramesReaderCached reader(false);
    ASSERT_TRUE(reader.Open(path, 0));
    VideoFramePtr frame = VideoFrame::NewDefault();
    // Leaves frames 0 to 5 in the cache, six entries, before the same path is opened again.
    reader.ReadFrame(*frame, 5, false, false, 1.0, false, 0);
    ASSERT_TRUE(reader.Open(path, 0));
    EXPECT_EQ(reader.CachedCount(), 6u);
    // The name comes back without its folder.
    EXPECT_EQ(reader.GetFileName(), "reopen");
}

}  // namespace
