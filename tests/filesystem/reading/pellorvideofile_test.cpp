// A record file opened alone: camera from the name, file times, stepping, seeking, time range.
#include <gtest/gtest.h>

#include "archive_writer/records/records_writer.h"
#include "filesystem/reading/pellorvideofile.h"
#include "platform/files/file_io.h"
#include "platform/files/file_times.h"
#include "reading_test_support.h"

using namespace readingtest;

namespace {

constexpr int64_t kStart = 1788332400000;  // 2026-09-02 07:00:00 UTC, 09:00 in Berlin

// Builds frames at equal steps with a key frame every fifth: Frames(10, 200) runs from 0 to 1800
// ms. A negative step gives times that run backwards, which the range test uses.
archive_writer::RecordFileSpec Frames(int count, int stepMs, int64_t start = kStart) {
    archive_writer::RecordFileSpec spec;
    for (int i = 0; i < count; ++i) {
        archive_writer::FrameSpec frame;
        frame.utcMs = start + static_cast<int64_t>(i) * stepMs;
        frame.key = i % 5 == 0;
        frame.payload = archive_writer::SyntheticPayload(static_cast<uint32_t>(i), 40, frame.key);
        spec.frames.push_back(frame);
    }
    return spec;
}

// Each test writes its own file into a private folder. The zone is fixed because the expected
// texts are local times, which would otherwise depend on the machine.
class SingleFile : public ::testing::Test {
protected:
    SingleFile() : tz("Europe/Berlin"), folder(PrivateFolder("file")) {}
    ~SingleFile() override {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
    // Returns the full path, so that the call can stand directly inside Open.
    std::string Write(const std::string& name, const archive_writer::RecordFileSpec& spec) {
        const std::string path = (folder / name).string();
        archive_writer::WriteRecordFile(path, spec);
        return path;
    }

    TempRegistry registry;
    ScopedTz tz;
    std::filesystem::path folder;
};

}  // namespace

TEST(PellorVideoFileNames, CameraFromTheTag) {
    struct Row {
        const char* path;
        int32_t camera;
    };
    // The rows fit two readings of the tag. Up to 99 it is decimal; from A0 on it is hexadecimal
    // and 60 too high: 0xA0 is 160 and gives 100, 0x100 is 256 and gives 196. A tag that is empty
    // or no number, or no tag at all, gives -1, and dots in folder names do not count.
    for (const Row& row : {Row{"0F1A2._07", 7}, Row{"x._A0", 100}, Row{"x._100", 196}, Row{"x._99", 99},
                           Row{"x._G1", -1}, Row{"x.avi", -1}, Row{"/a/b.c/0F1A2._07", 7}, Row{"x._", -1},
                           Row{"x._5", 5}, Row{"x._a0", 100}})
        EXPECT_EQ(PellorVideoFile::ParseCameraNumber(row.path), row.camera) << row.path;
}

TEST_F(SingleFile, OpenTakesCameraAndLocalFileTimes) {
    const std::string path = Write("clip._05", Frames(10, 200));
    {
        // The descriptor is confined to this block, so the times are set and the handle is gone
        // before the file is opened for the test.
        int error = 0;
        auto fd = linuxhost::OpenFileFor(path, linuxhost::FileAccess::Read, linuxhost::FileCreation::OpenExisting,
                                         linuxhost::ShareMode::Shared, error);
        ASSERT_TRUE(fd);
        // These calls take nanoseconds, hence the factor of a million on milliseconds; the
        // product, about 1.8e18, still fits 64 bits.
        linuxhost::SetCreationTime(fd.Get(), kStart * 1000000);
        linuxhost::SetFileTimes(fd.Get(), std::nullopt, (kStart + 5000) * 1000000, (kStart + 5000) * 1000000);
    }
    PellorVideoFile file;
    ASSERT_TRUE(file.Open(path));
    EXPECT_EQ(file.Camera(), 5);
    // 07:00 UTC must come out as 09:00, which shows that file times are turned into local time.
    EXPECT_EQ(CalendarTime::ToString(file.CreationTime(), true, true), "02-09-26 09:00:00.000");
    EXPECT_EQ(CalendarTime::ToString(file.LastWriteTime(), true, true), "02-09-26 09:00:05.000");
    // A missing file is answered with two empty times and not with an error.
    const auto times = PellorVideoFile::ReadFileTimes((folder / "absent._05").string());
    EXPECT_TRUE(CalendarTime::IsEmpty(times.first));
    EXPECT_TRUE(CalendarTime::IsEmpty(times.second));
}

TEST_F(SingleFile, OpenFailureIsLogged) {
    LogCapture log;
    PellorVideoFile file;
    EXPECT_FALSE(file.Open((folder / "absent._05").string()));
    EXPECT_TRUE(log.Has("[FILESYSTEM] Failed to open videofile"));
    // After a failed Open the object must stay usable: each of these calls answers false or an
    // empty frame instead of touching a file that is not there.
    EXPECT_FALSE(file.SeekTime(Local(kStart), nullptr));
    EXPECT_FALSE(file.StepFrame(nullptr, true).first);
    EXPECT_FALSE(file.ReadCurrentFrame(nullptr));
}

TEST_F(SingleFile, StepsAndEnds) {
    PellorVideoFile file;
    ASSERT_TRUE(file.Open(Write("clip._03", Frames(4, 200))));
    auto first = file.ReadCurrentFrame(nullptr);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->GetTimeMs(), kStart);
    // Back from the first frame: end state 1, and the reader stays on the first frame.
    auto back = file.StepFrame(nullptr, false);
    EXPECT_EQ(back.second, PellorVideoFile::AtFirst);
    ASSERT_TRUE(back.first);
    EXPECT_EQ(back.first->GetTimeMs(), kStart);
    // The index stays at 0, so the forward steps below begin with frame 1.
    EXPECT_EQ(file.currentIndex, 0u);
    for (int i = 1; i < 4; ++i) {
        auto step = file.StepFrame(nullptr, true);
        EXPECT_EQ(step.second, PellorVideoFile::NoEnd);
        ASSERT_TRUE(step.first);
        EXPECT_EQ(step.first->GetTimeMs(), kStart + i * 200);
    }
    // The two ends differ. Stepping back from the first frame still hands out that frame, while
    // stepping past the last keeps index 3 but leaves no frame to read, so the end state has to be
    // remembered apart from the index.
    auto end = file.StepFrame(nullptr, true);
    EXPECT_EQ(end.second, PellorVideoFile::AtLast);
    EXPECT_EQ(file.currentIndex, 3u);
    EXPECT_FALSE(file.ReadCurrentFrame(nullptr)) << "no current frame at the end state";
}

TEST_F(SingleFile, SeeksToTheNearestFrameAndStopsAtTheLast) {
    PellorVideoFile file;
    ASSERT_TRUE(file.Open(Write("clip._03", Frames(10, 200))));
    // 1000 ms at 200 ms a frame is frame 5 exactly.
    auto frame = file.SeekTime(Local(kStart + 1000), nullptr);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->GetTimeMs(), kStart + 1000);
    EXPECT_EQ(file.currentIndex, 5u);
    // A time past the end is no failure: the search stops at the last frame, index 9 at 1800 ms.
    auto after = file.SeekTime(Local(kStart + 60000), nullptr);
    ASSERT_TRUE(after);
    EXPECT_EQ(file.currentIndex, 9u);
    EXPECT_EQ(after->GetTimeMs(), kStart + 1800);
    // The given frame is the one filled.
    boost::intrusive_ptr<VideoFrame> mine(new VideoFrame("", 0), false);
    // A caller's frame is filled in place and returned as the same object; with a null pointer, as
    // above, the file supplies the frame.
    auto filled = file.SeekTime(Local(kStart), mine);
    EXPECT_EQ(filled.get(), mine.get());
}

TEST_F(SingleFile, TimeRangeAndReversedRangeLogged) {
    PellorVideoFile file;
    ASSERT_TRUE(file.Open(Write("clip._03", Frames(10, 200))));
    TSS begin{}, end{};
    EXPECT_TRUE(file.GetTimeRange(begin, end));
    EXPECT_EQ(UtcOf(begin), kStart);
    // The range ends at the time of the last frame, 9 * 200 ms, with nothing added for how long
    // that frame is shown.
    EXPECT_EQ(UtcOf(end), kStart + 1800);

    // The capture starts after the first file has been read, so the count below belongs to the
    // reversed one.
    LogCapture log;
    PellorVideoFile reversed;
    // Times run 10, 9, 8 s after the start. The call still answers true and hands out begin and
    // end as they stand, not swapped, so callers have to be ready for an end before the begin.
    ASSERT_TRUE(reversed.Open(Write("back._03", Frames(3, -1000, kStart + 10000))));
    EXPECT_TRUE(reversed.GetTimeRange(begin, end));
    EXPECT_TRUE(CalendarTime::IsLess(end, begin));
    int lines = 0;
    for (const auto& line : log.Lines())
        if (line.find("Incorrect frame direction") != std::string::npos) ++lines;
    // Exactly one line: the warning must not be repeated for each frame.
    EXPECT_EQ(lines, 1);
}

TEST_F(SingleFile, PlayInformation) {
    const std::string path = Write("clip._03", Frames(10, 200));
    // The companion has the same folder and stem, with the camera digits of "_03" behind a w.
    archive_writer::WriteCompanionFile((folder / "clip.w03").string());
    PellorVideoFile file;
    ASSERT_TRUE(file.Open(path));
    Storage::PlayInfoData data = file.GetPlayInfoData(0);
    EXPECT_EQ(data.FilePath, path);
    EXPECT_EQ(data.CompanionPath, (folder / "clip.w03").string());
    EXPECT_EQ(data.Number, -1);
    // Measured from 1970 the interval gives back the UTC start, so unlike CreationTime it is not
    // in local time.
    EXPECT_EQ((data.Interval.begin() - boost::posix_time::ptime(boost::gregorian::date(1970, 1, 1))).total_milliseconds(),
              kStart);
    // A lone file has a single entry, number 0; a further one is answered with empty data, not an
    // error.
    Storage::PlayInfoData none = file.GetPlayInfoData(1);
    EXPECT_TRUE(none.FilePath.empty());
}
