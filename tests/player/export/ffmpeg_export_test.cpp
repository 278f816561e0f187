// The FFmpeg exporter over plain-file video sources built as the player builds them: channel
// choice, period, output name, results; the files are checked by ffprobe and ffmpeg.
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/error.h>
}

#include "ffmpeg_test_support.h"
#include "player/src/export/exporterror.h"
#include "player/src/export/ffmpegexception.h"
#include "player/src/export/ffmpegexport.h"
#include "player/src/video/videosource.h"
#include "platform/text/text_convert.h"
#include "scoped_tz.h"

namespace {

using namespace ffmpegtest;
using Storage::ExportError;
using Storage::ExportTask;
using Storage::FFmpegExport;
namespace pt = boost::posix_time;

// A macro and not a function, because GTEST_SKIP returns from the function it stands in, which
// must be the test itself. It comes before Make, which would report a missing fixture as a
// failure.
#define SKIP_WITHOUT_FFMPEG() \
    if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg and ffprobe are not installed"

// Task times are UTC; only the output file name turns them into local time.
pt::ptime At(const char* text) { return pt::time_from_string(text); }

// The record the source configuration makes of a plain file (name pattern, video duration).
VideoChannelInfo FileRecord(const std::string& file) {
    VideoChannelInfo record;
    record.filePath = file;
    // The file name without its extension carries the start time that the record is given, so the
    // fixture names matter to the tests.
    record.channelName = linuxhost::Utf8ToWide(std::filesystem::path(file).stem().string());
    // Must be null, so that avformat_open_input allocates the context itself.
    AVFormatContext* context = nullptr;
    int64_t duration = 0;
    bool hasAudio = false;
    // A file that cannot be opened is no error here: the record is then made with a duration of 0
    // and no audio.
    if (avformat_open_input(&context, file.c_str(), nullptr, nullptr) == 0) {
        avformat_find_stream_info(context, nullptr);
        const int video = av_find_best_stream(context, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        if (video >= 0) {
            const AVStream* stream = context->streams[video];
            // The duration in milliseconds. The stream counts in its own time base: 256000 units
            // of 1/12800 s are 20 s and give 20000. Where the stream states no duration, as is
            // common in Matroska, the container's is used; that one is in microseconds, hence the
            // division by 1000.
            duration = stream->duration != AV_NOPTS_VALUE
                           ? av_rescale_q(stream->duration, stream->time_base, AVRational{1, 1000})
                           : context->duration / 1000;
            hasAudio = av_find_best_stream(context, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0) >= 0;
        }
        avformat_close_input(&context);
    }
    std::vector<VideoChannelInfo> list;
    filters::AppendVideoFileRecord(record, list, duration, hasAudio);
    // With nothing appended to the list, the plain record is given back, as front() on an empty
    // vector is undefined.
    return list.empty() ? record : list.front();
}

std::shared_ptr<filters::IVideoSource> Source(const std::vector<VideoChannelInfo>& records) {
    auto source = std::make_shared<filters::VideoSource>();
    source->SetFiles(records);
    return source;
}

struct ExportRun {
    ExportError result;
    // The percents in the order they were reported, for checks of the first, the last and the rise
    // between them.
    std::vector<int> progress;
};

// Runs one export to its end and gives its result and progress. The handlers refer to locals of
// this function and stay connected after it returns, so an exporter must not be started again
// afterwards; the tests make a new one for each run. With `cancelInCopy` the run is cancelled from
// its own progress handler.
ExportRun RunExport(FFmpegExport& exporter, const std::filesystem::path& destination, const ExportTask& task,
              bool cancelInCopy = false) {
    std::mutex lock;
    std::condition_variable done;
    bool finished = false;
    ExportRun run;
    bool cancelAsked = false;
    exporter.Completed.connect([&](const Storage::IPlayerExport&, const ExportError& e) {
        std::lock_guard guard(lock);
        run.result = e;
        finished = true;
        done.notify_all();
    });
    exporter.Progress.connect([&](const Storage::IPlayerExport&, int percent, const ExportTask&) {
        // Written without the lock. The caller reads the list only after the result has come
        // through the lock and Wait has returned, when no more progress is reported.
        run.progress.push_back(percent);
        // Past 40 percent the copy is well under way, so there is an output file to remove. The
        // flag keeps later progress steps from cancelling again.
        if (cancelInCopy && percent > 40 && !cancelAsked) {
            cancelAsked = true;
            exporter.Cancel();
        }
    });
    exporter.Start(destination.string(), {task});
    std::unique_lock guard(lock);
    done.wait(guard, [&] { return finished; });
    // Released before Wait, since a handler that needed the lock while this thread held it and
    // waited would block both for good.
    guard.unlock();
    exporter.Wait();
    return run;
}

class FFmpegExportTest : public ::testing::Test {
protected:
    std::string Make(const std::string& kind, const std::string& sub) {
        // A fatal ASSERT works only in functions that return void, so this one reports a missing
        // fixture and goes on; the tests check the returned name again to stop there.
        const std::string file = MakeFixture(kind, m_folder.Path() / sub);
        EXPECT_FALSE(file.empty()) << "fixture " << kind;
        return file;
    }
    // Two levels that do not exist yet, so a successful export has to make both.
    std::filesystem::path Destination() const { return m_folder.Path() / "out" / "nested"; }
    std::vector<std::string> Written() const {
        std::vector<std::string> names;
        std::error_code error;
        // The overload with an error code gives an empty range for a folder that does not exist,
        // so a run that left no folder reads as one that wrote nothing. The order of the names is
        // not defined.
        for (const auto& entry : std::filesystem::directory_iterator(Destination(), error))
            names.push_back(entry.path().filename().string());
        return names;
    }

    // Output names use local time; with UTC they show the same clock time as the task.
    ScopedTz m_tz{"UTC"};
    TempFolder m_folder;
};

// A null `from` or `to` leaves that end of the period unset, which takes the record's own start or
// end.
ExportTask Task(std::vector<std::string> channels, const char* from, const char* to, std::string prefix = "Exported 1") {
    ExportTask task;
    task.ChannelIds = std::move(channels);
    if (from) task.FromTime = At(from);
    if (to) task.ToTime = At(to);
    task.PrefixFileName = std::move(prefix);
    return task;
}

TEST_F(FFmpegExportTest, ExportsTheWindowOfTheChannelIntoANamedFile) {
    SKIP_WITHOUT_FFMPEG();
    const std::string in = Make("mp4", "a");
    ASSERT_FALSE(in.empty());
    FFmpegExport exporter({Source({FileRecord(in)})});
    // The record starts at 13:45:00, so this window is seconds 5 to 10 of the file, the slice that
    // the checks below cut out of the source.
    const ExportRun run =
        RunExport(exporter, Destination(), Task({"1"}, "2025-12-16 13:45:05", "2025-12-16 13:45:10"));
    ASSERT_EQ(run.result.kind, 0) << run.result.text;
    EXPECT_EQ(run.result.value, 0);
    // The same words as the native export's success.
    EXPECT_EQ(run.result.text, "The operation completed successfully.");
    const std::string out = (Destination() / "Exported 1 2025-12-16 13-45-05_000000.mp4").string();
    ASSERT_TRUE(std::filesystem::exists(out)) << ::testing::PrintToString(Written());
    EXPECT_EQ(StreamList(out), "0,h264,video\n");
    // The first packet is a key frame; without one the file could not be decoded from its start.
    EXPECT_EQ(FirstVideoPacketFlags(out), "K_");
    // Five seconds at 25 frames a second are 125 packets.
    EXPECT_EQ(PacketCountAndDuration(out), "125 5.000000 ");
    // Equal packet hashes show that the video was copied and not encoded anew; the next check
    // compares the decoded pictures as well.
    EXPECT_EQ(VideoPacketHashes(out), ExpectedSlice(in, "5.0", "10.0"));
    EXPECT_EQ(Sha256OfVideo("-i " + Quote(out)), Sha256OfVideo("-ss 5 -i " + Quote(in) + " -t 5"));
    EXPECT_EQ(DecodeErrors(out), "");
    ASSERT_FALSE(run.progress.empty());
    EXPECT_EQ(run.progress.front(), 6);
    EXPECT_EQ(run.progress.back(), 100);
    // Strictly greater: a percent is never reported twice.
    for (std::size_t i = 1; i < run.progress.size(); ++i) EXPECT_GT(run.progress[i], run.progress[i - 1]);
}

TEST_F(FFmpegExportTest, OpenPeriodTakesTheWholeRecordAndItsStart) {
    SKIP_WITHOUT_FFMPEG();
    const std::string in = Make("mp4", "a");
    ASSERT_FALSE(in.empty());
    FFmpegExport exporter({Source({FileRecord(in)})});
    const ExportRun run = RunExport(exporter, Destination(), Task({"1"}, nullptr, nullptr, "Whole"));
    ASSERT_EQ(run.result.kind, 0) << run.result.text;
    // With no start in the task, the name takes the record's start, 13:45:00.
    const std::string out = (Destination() / "Whole 2025-12-16 13-45-00_000000.mp4").string();
    ASSERT_TRUE(std::filesystem::exists(out)) << ::testing::PrintToString(Written());
    EXPECT_EQ(VideoPacketHashes(out), VideoPacketHashes(in));
}

TEST_F(FFmpegExportTest, PeriodBeyondTheRecordIsClampedToItsEnd) {
    SKIP_WITHOUT_FFMPEG();
    const std::string in = Make("mp4", "a");
    ASSERT_FALSE(in.empty());
    FFmpegExport exporter({Source({FileRecord(in)})});
    // The start lies 15 s into the record, which is 20 s long, while the end is far beyond it;
    // what remains is seconds 15 to 20, and this is no error.
    const ExportRun run = RunExport(exporter, Destination(), Task({"1"}, "2025-12-16 13:45:15", "2025-12-16 14:00:00"));
    ASSERT_EQ(run.result.kind, 0) << run.result.text;
    const std::string out = (Destination() / "Exported 1 2025-12-16 13-45-15_000000.mp4").string();
    EXPECT_EQ(VideoPacketHashes(out), ExpectedSlice(in, "15.0", "20.0"));
}

TEST_F(FFmpegExportTest, MatroskaRecordGivesVideoItsAudioAndItsTitles) {
    SKIP_WITHOUT_FFMPEG();
    const std::string in = Make("mkv", "a");
    ASSERT_FALSE(in.empty());
    VideoChannelInfo record = FileRecord(in);
    record.audio = StreamInfo{"Mic", 1};
    TextSourceInfo embedded;
    embedded.stream = StreamInfo{"Titles", 3};
    TextSourceInfo external;
    external.stream = StreamInfo{"Titles", 2};  // a file beside the video: never a stream here
    external.external = true;
    // Both entries have the same title, so only the external flag tells them apart. The embedded
    // titles are entered as stream 3 and come out as stream 2, because the output numbers its
    // streams without gaps.
    record.subtitles = {embedded, external};
    FFmpegExport exporter({Source({record})});
    const ExportRun run = RunExport(exporter, Destination(), Task({"1"}, "2025-12-16 13:45:05", "2025-12-16 13:45:10"));
    ASSERT_EQ(run.result.kind, 0) << run.result.text;
    const std::string out = (Destination() / "Exported 1 2025-12-16 13-45-05_000000.mkv").string();
    EXPECT_EQ(StreamList(out), "0,h264,video,Video\n1,aac,audio,Mic\n2,subrip,subtitle,Titles\n");
    EXPECT_EQ(DecodeErrors(out), "");
}

TEST_F(FFmpegExportTest, ChannelOfAnotherFileIsSkipped) {
    SKIP_WITHOUT_FFMPEG();
    const std::string first = Make("mkv", "a");
    const std::string other = Make("mkv", "b");
    ASSERT_FALSE(first.empty());
    ASSERT_FALSE(other.empty());
    // The channel id follows from the file name: the new name gives channel 2, while the fixture's
    // own name gives channel 1. Without the rename both sources would hold the same channel.
    const std::string renamed = (std::filesystem::path(other).parent_path() / "Cam 2 2025-12-16 13-45-00_000.mkv").string();
    std::filesystem::rename(other, renamed);
    VideoChannelInfo second = FileRecord(renamed);
    second.audio = StreamInfo{"Mic", 1};
    // The test means nothing unless the two channels differ, so this is checked before the export.
    ASSERT_EQ(second.channelId, L"2");
    FFmpegExport exporter({Source({FileRecord(first)}), Source({second})});
    const ExportRun run =
        RunExport(exporter, Destination(), Task({"1", "2"}, "2025-12-16 13:45:05", "2025-12-16 13:45:10"));
    ASSERT_EQ(run.result.kind, 0) << run.result.text;
    // The second channel's audio title would pick the first file's "Mic" stream if it were taken.
    EXPECT_EQ(StreamList((Destination() / "Exported 1 2025-12-16 13-45-05_000000.mkv").string()), "0,h264,video,Video\n");
}

TEST_F(FFmpegExportTest, UnknownChannelIsNothingToExport) {
    SKIP_WITHOUT_FFMPEG();
    const std::string in = Make("mp4", "a");
    ASSERT_FALSE(in.empty());
    FFmpegExport exporter({Source({FileRecord(in)})});
    const ExportRun run = RunExport(exporter, Destination(), Task({"99"}, "2025-12-16 13:45:05", "2025-12-16 13:45:10"));
    EXPECT_EQ(run.result.kind, Storage::ExportNothingFound);
    EXPECT_EQ(run.result.value, 1168);
    // The lookup fails before any output is made, so there is no empty file left behind.
    EXPECT_TRUE(Written().empty());
}

TEST_F(FFmpegExportTest, NoSourceIsNothingToExport) {
    // Needs no fixture and no ffprobe, so this test runs even where ffmpeg is not installed.
    FFmpegExport exporter({});
    const ExportRun run = RunExport(exporter, Destination(), Task({"1"}, nullptr, nullptr));
    EXPECT_EQ(run.result.kind, Storage::ExportNothingFound);
    EXPECT_EQ(run.result.value, 1168);
}

TEST_F(FFmpegExportTest, CancelDuringTheCopyEndsInterruptedAndRemovesTheFile) {
    SKIP_WITHOUT_FFMPEG();
    const std::string in = Make("mp4", "a");
    ASSERT_FALSE(in.empty());
    FFmpegExport exporter({Source({FileRecord(in)})});
    const ExportRun run = RunExport(exporter, Destination(), Task({"1"}, nullptr, nullptr), true);
    EXPECT_EQ(run.result.kind, Storage::ExportInterrupted);
    EXPECT_EQ(run.result.value, 240);
    EXPECT_EQ(run.result.text, "Export interrupted");
    // The cancel comes after part of the file was written, so an empty folder listing means the
    // partial file was removed.
    EXPECT_TRUE(Written().empty()) << ::testing::PrintToString(Written());
}

TEST_F(FFmpegExportTest, PrefixThatNamesAFolderIsRefused) {
    SKIP_WITHOUT_FFMPEG();
    const std::string in = Make("mp4", "a");
    ASSERT_FALSE(in.empty());
    // With either prefix the refusal comes before a file is made, although a start time would
    // follow it in the name.
    for (const char* prefix : {".", ".."}) {
        FFmpegExport exporter({Source({FileRecord(in)})});
        const ExportRun run = RunExport(exporter, Destination(), Task({"1"}, nullptr, nullptr, prefix));
        EXPECT_EQ(run.result.kind, 7) << prefix;
        // The value is FFmpeg's own error code here, a negated errno, and not one of the positive
        // values that the other failures carry.
        EXPECT_EQ(run.result.value, AVERROR(EINVAL)) << prefix;
    }
    EXPECT_TRUE(Written().empty());
}

// Re-exporting part of an earlier export into its folder with the same start would write over
// the source itself.
TEST_F(FFmpegExportTest, ExportOverItsOwnSourceIsRefusedAndLeavesItWhole) {
    SKIP_WITHOUT_FFMPEG();
    const std::string made = Make("mp4", "a");
    ASSERT_FALSE(made.empty());
    std::filesystem::create_directories(Destination());
    // Exactly the name an export with prefix "Exported 1" and start 13:45:04 would write. The
    // record's start is read from this name too, so the period below begins at the first frame.
    const std::filesystem::path in = Destination() / "Exported 1 2025-12-16 13-45-04_000000.mp4";
    std::filesystem::rename(made, in);
    // The checksum is taken before the run, as an output opened for writing would cut the source
    // to nothing even if the export then failed.
    const std::string before = Sh("sha256sum " + Quote(in.string()));
    FFmpegExport exporter({Source({FileRecord(in.string())})});
    const ExportRun run =
        RunExport(exporter, Destination(), Task({"1"}, "2025-12-16 13:45:04", "2025-12-16 13:45:08"));
    EXPECT_EQ(run.result.kind, Storage::ExportSamePath) << run.result.text;
    EXPECT_EQ(run.result.value, 143);
    EXPECT_NE(run.result.text.find("is the source file"), std::string::npos) << run.result.text;
    EXPECT_EQ(Sh("sha256sum " + Quote(in.string())), before);
    // The export did not turn to the next free name either: meeting the source itself is a
    // failure, unlike meeting an earlier export.
    EXPECT_EQ(Written(), std::vector<std::string>{in.filename().string()});
}

// A second export of the channel with the same start, shorter or longer, keeps the first file
// and says which name it wrote.
TEST_F(FFmpegExportTest, SecondExportWithTheSameStartTakesTheNextFreeName) {
    SKIP_WITHOUT_FFMPEG();
    const std::string in = Make("mp4", "a");
    ASSERT_FALSE(in.empty());
    std::vector<std::string> reported;
    // The three periods last 10, 2 and 4 seconds, which is 250, 50 and 100 packets. As the lengths
    // differ, the counts below show which run wrote which file and that none was overwritten.
    for (const char* to : {"2025-12-16 13:45:15", "2025-12-16 13:45:07", "2025-12-16 13:45:09"}) {
        FFmpegExport exporter({Source({FileRecord(in)})});
        // Connected before RunExport, which starts the export and waits for its end.
        exporter.Written.connect([&](const Storage::IPlayerExport&, const std::string& path) { reported.push_back(path); });
        const ExportRun run = RunExport(exporter, Destination(), Task({"1"}, "2025-12-16 13:45:05", to));
        EXPECT_EQ(run.result.kind, 0) << run.result.text;
    }
    const std::string base = (Destination() / "Exported 1 2025-12-16 13-45-05_000000").string();
    EXPECT_EQ(reported, (std::vector<std::string>{base + ".mp4", base + " 1.mp4", base + " 2.mp4"}));
    EXPECT_EQ(PacketCountAndDuration(base + ".mp4"), "250 10.000000 ");
    EXPECT_EQ(PacketCountAndDuration(base + " 1.mp4"), "50 2.000000 ");
    EXPECT_EQ(PacketCountAndDuration(base + " 2.mp4"), "100 4.000000 ");
}

// A failed or cancelled export leaves no folder it made; one that was there stays.
TEST_F(FFmpegExportTest, FailedExportRemovesTheFoldersItMade) {
    SKIP_WITHOUT_FFMPEG();
    const std::string in = Make("mp4", "a");
    ASSERT_FALSE(in.empty());
    {
        FFmpegExport exporter({Source({FileRecord(in)})});
        const ExportRun run = RunExport(exporter, Destination(), Task({"1"}, nullptr, nullptr), true);
        EXPECT_EQ(run.result.kind, Storage::ExportInterrupted);
        // The export made both levels, "out" and "nested", so both must go.
        EXPECT_FALSE(std::filesystem::exists(m_folder.Path() / "out")) << "made by the export";
    }
    // Now the outer folder exists beforehand, so only the inner one belongs to the export and may
    // be removed.
    std::filesystem::create_directories(m_folder.Path() / "out");
    {
        FFmpegExport exporter({Source({FileRecord(in)})});
        const ExportRun run = RunExport(exporter, Destination(), Task({"1"}, nullptr, nullptr), true);
        EXPECT_EQ(run.result.kind, Storage::ExportInterrupted);
        EXPECT_FALSE(std::filesystem::exists(Destination()));
        EXPECT_TRUE(std::filesystem::is_directory(m_folder.Path() / "out")) << "there before the export";
    }
}

// A source cut short while it is copied gives a shortened file: a failure, and nothing is kept.
TEST_F(FFmpegExportTest, SourceThatShrinksDuringTheExportFailsIt) {
    SKIP_WITHOUT_FFMPEG();
    const std::string in = Make("mkv", "a");
    ASSERT_FALSE(in.empty());
    FFmpegExport exporter({Source({FileRecord(in)})});
    bool cut = false;
    // Runs in addition to the progress handler that RunExport connects to the same signal.
    exporter.Progress.connect([&](const Storage::IPlayerExport&, int percent, const ExportTask&) {
        // At 40 percent the copy is past the first third, so cutting the file there leaves the
        // reader beyond its end. The flag makes this happen once; otherwise each later step would
        // cut the file to a third again.
        if (percent >= 40 && !cut) {
            cut = true;
            std::filesystem::resize_file(in, std::filesystem::file_size(in) / 3);
        }
    });
    const ExportRun run = RunExport(exporter, Destination(), Task({"1"}, nullptr, nullptr));
    // Without this a run that never reached the cut could fail for another reason and still look
    // right.
    EXPECT_TRUE(cut);
    EXPECT_EQ(run.result.kind, Storage::ExportFailed) << run.result.text;
    EXPECT_EQ(run.result.value, 1006);
    EXPECT_FALSE(std::filesystem::exists(m_folder.Path() / "out"));
}

struct NameCase {
    const char* name;
    // A std::string and not a plain pointer, as one case holds a NUL inside the prefix.
    std::string prefix;
    const char* from;
    const char* zone;
    const char* extension;
    const char* expected;
};

class OutputName : public ::testing::TestWithParam<NameCase> {};

TEST_P(OutputName, IsPrefixLocalStartAndExtension) {
    const NameCase& c = GetParam();
    // Set before the path is made, since the start is turned into local time during that call.
    ScopedTz zone(c.zone);
    TempFolder folder;
    const std::filesystem::path destination = folder.Path() / "made" / "here";
    ExportTask task;
    task.PrefixFileName = c.prefix;
    task.FromTime = At(c.from);
    const std::string path = FFmpegExport::MakeOutputPath(task, destination, c.extension);
    EXPECT_EQ(path, (destination / c.expected).string());
    // MakeOutputPath does more than build a name: it also creates the missing folders, here two
    // levels.
    EXPECT_TRUE(std::filesystem::is_directory(destination));
}

// In "LocalTime" the zone "CET-1" is one hour ahead of UTC, as POSIX counts hours west of
// Greenwich, so 12:45 becomes 13-45. The fraction always has six digits. Each slash turns into an
// underscore, so "../up/x" becomes ".._up_x" and stays one file name. The prefix with a NUL needs
// its length of 3, or the string would end after "a".
INSTANTIATE_TEST_SUITE_P(
    Names, OutputName,
    ::testing::Values(
        NameCase{"Plain", "Cam", "2025-12-16 13:45:00", "UTC", ".mp4", "Cam 2025-12-16 13-45-00_000000.mp4"},
        NameCase{"LocalTime", "Cam", "2025-12-16 12:45:00", "CET-1", ".mkv", "Cam 2025-12-16 13-45-00_000000.mkv"},
        NameCase{"Fraction", "Cam", "2025-12-16 13:45:00.123456", "UTC", ".avi",
                 "Cam 2025-12-16 13-45-00_123456.avi"},
        NameCase{"SlashBecomesUnderscore", "../up/x", "2025-12-16 13:45:00", "UTC", ".mp4",
                 ".._up_x 2025-12-16 13-45-00_000000.mp4"},
        NameCase{"EmptyPrefixGivesNoLeadingBlank", "", "2025-12-16 13:45:00", "UTC", ".mp4",
                 "2025-12-16 13-45-00_000000.mp4"},
        NameCase{"NulBecomesUnderscore", std::string("a\0b", 3), "2025-12-16 13:45:00", "UTC", ".mp4",
                 "a_b 2025-12-16 13-45-00_000000.mp4"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(OutputNameRefused, DotPrefixesFailAsNoOutput) {
    TempFolder folder;
    // Only a prefix that is nothing but dots naming a folder is refused; "../up/x" in the table
    // above is accepted once its slashes are replaced.
    for (const char* prefix : {".", ".."}) {
        ExportTask task;
        task.PrefixFileName = prefix;
        task.FromTime = At("2025-12-16 13:45:00");
        try {
            FFmpegExport::MakeOutputPath(task, folder.Path(), ".mp4");
            // Reached only if nothing was thrown. It records the failure without leaving the loop,
            // so the other prefix is still tried.
            ADD_FAILURE() << "accepted " << prefix;
        } catch (const utils::FFmpegException& e) {
            EXPECT_EQ(e.FailureKind(), utils::FFmpegException::OutputContextNotCreated);
        }
    }
}

}  // namespace
