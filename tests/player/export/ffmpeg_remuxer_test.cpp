// Stream copy of a period, checked by ffprobe and ffmpeg against the source file: stream lists,
// the first packet, packet sizes and hashes of the window, clean decoding, and the failures.
#include <sys/resource.h>

#include <atomic>
#include <csignal>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include <boost/thread/thread.hpp>
#include <gtest/gtest.h>

extern "C" {
#include <libavutil/error.h>
}

#include "ffmpeg_test_support.h"
#include "player/src/export/baseplayerexport.h"
#include "player/src/export/exporterror.h"
#include "player/src/export/ffmpegexception.h"
#include "player/src/export/ffmpegremuxer.h"

namespace {

using namespace ffmpegtest;
using Storage::ExportTask;
using Storage::FFmpegRemuxer;
using Storage::RemuxInput;

// GTEST_SKIP returns from the function it stands in, so this goes first in the test body itself;
// inside a helper it would leave the helper alone and the test would run on.
#define SKIP_WITHOUT_FFMPEG() \
    if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg and ffprobe are not installed"

// The window is in milliseconds. Video and subtitle streams are asked for by index, audio by
// title: {0, 3} with {"Mic"} asks for streams 0 and 3 and for the audio track titled Mic.
RemuxInput Input(int64_t from, int64_t to, std::deque<int32_t> streams, std::deque<std::string> titles = {}) {
    RemuxInput input;
    input.from = from;
    input.to = to;
    input.streamIndexes = std::move(streams);
    input.audioTitles = std::move(titles);
    return input;
}

class RemuxFixture : public ::testing::Test {
protected:
    // Without the tools this returns before any assertion, so the test body still runs and can
    // report a skip instead of a failure.
    void SetUp() override {
        if (!HaveFfmpeg()) return;
        ASSERT_FALSE(m_folder.Path().empty());
    }
    // An ASSERT macro needs a function that returns void, so a failed fixture is recorded here and
    // the empty path goes back; each caller must assert that it is not empty before going on.
    std::string Make(const std::string& kind) {
        const std::string file = MakeFixture(kind, m_folder.Path() / ("in-" + kind));
        EXPECT_FALSE(file.empty()) << "fixture " << kind;
        return file;
    }
    // Builds a path in the test's folder and creates nothing, so tests can also use it for names
    // that must not exist.
    std::string Out(const std::string& name) { return (m_folder.Path() / name).string(); }

    // Members are destroyed in reverse order, so the remuxer is gone before the folder that holds
    // its files.
    TempFolder m_folder;
    ExportTask m_task;
    FFmpegRemuxer m_remuxer;
};

// Each bound is given twice, in milliseconds for the remuxer and as text in seconds for the
// reference commands, and the two must agree: 5300 goes with "5.3". The aligned flag also turns on
// checks whose numbers fit just the window from 5 to 10 s, so the whole-file row has it false
// although it starts at 0.
struct Window {
    const char* name;
    int64_t fromMs;
    int64_t toMs;
    const char* from;
    const char* to;
    bool aligned;
};

class WindowTable : public RemuxFixture, public ::testing::WithParamInterface<Window> {};

TEST_P(WindowTable, CopiesTheSourcePacketsOfTheWindow) {
    SKIP_WITHOUT_FFMPEG();
    const Window& w = GetParam();
    const std::string in = Make("mp4");
    ASSERT_FALSE(in.empty());
    const std::string out = Out(std::string("out-") + w.name + ".mp4");
    std::vector<double> shares;
    // Connected before the copy starts, since the first two shares are checked below as well as
    // the sum.
    m_remuxer.ShareDone.connect([&](double share, const ExportTask&) { shares.push_back(share); });

    m_remuxer.Remux(m_task, in, Input(w.fromMs, w.toMs, {0}), out);

    EXPECT_EQ(StreamList(out), "0,h264,video\n");
    // Packets before the start of an unaligned window are marked to be discarded ("KD").
    EXPECT_EQ(FirstVideoPacketFlags(out).substr(0, 1), "K");
    if (w.aligned) {
        // The second character is the discard mark. A window that starts on a key frame has
        // nothing to hide before its start, so the flags must be exactly "K_".
        EXPECT_EQ(FirstVideoPacketFlags(out), "K_");
    }
    const std::string expected = ExpectedSlice(in, w.from, w.to);
    // Two failed commands would both give an empty list and compare equal, so the reference must
    // hold packets before it is used.
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(VideoPacketHashes(out), expected);
    EXPECT_EQ(DecodeErrors(out), "");
    if (w.aligned) {
        // The source has 25 frames a second, so 5 s give 125 packets.
        EXPECT_EQ(PacketCountAndDuration(out), "125 5.000000 ");
        const std::string ours = Sha256OfVideo("-i " + Quote(out));  // the same as ffmpeg's own copy
        EXPECT_EQ(ours, Sha256OfVideo("-ss 5 -i " + Quote(in) + " -t 5"));
        // If both commands failed in the same way their outputs would be equal too; this makes
        // sure that a hash was really compared.
        EXPECT_NE(ours.find("SHA256="), std::string::npos);
    }
    double sum = 0;
    for (double s : shares) sum += s;
    // The remuxer reports parts, not a running total: 10, then 24, then the copy's shares, which
    // must add up to 60. The tolerance allows for rounding when many small parts are summed.
    EXPECT_NEAR(sum, 94.0, 1e-9);
    // Has to be fatal, because the next lines index the vector.
    ASSERT_GE(shares.size(), 3u);
    EXPECT_DOUBLE_EQ(shares[0], 10.0);
    EXPECT_DOUBLE_EQ(shares[1], 24.0);
}

INSTANTIATE_TEST_SUITE_P(Windows, WindowTable,
                         ::testing::Values(Window{"Aligned", 5000, 10000, "5.0", "10.0", true},
                                           Window{"Unaligned", 5300, 10300, "5.3", "10.3", false},
                                           Window{"Whole", 0, 20000, "0", "20", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RemuxFixture, BFramesStartWithAKeyFrameAndDecodeCleanly) {
    SKIP_WITHOUT_FFMPEG();
    const std::string in = Make("mp4-bf2");
    ASSERT_FALSE(in.empty());
    // Guards the fixture: a source without reordered frames would let this test pass without
    // testing B-frames.
    ASSERT_NE(Sh("ffprobe -v error -select_streams v:0 -show_entries stream=has_b_frames -of csv=p=0 " + Quote(in)),
              "0\n");
    const std::string out = Out("bf2.mp4");
    m_remuxer.Remux(m_task, in, Input(5000, 10000, {0}), out);
    EXPECT_EQ(StreamList(out), "0,h264,video\n");
    EXPECT_EQ(FirstVideoPacketFlags(out), "K_");
    EXPECT_EQ(DecodeErrors(out), "");
}

TEST_F(RemuxFixture, AviPacketsWithoutPtsExportAndDecodeCleanly) {
    SKIP_WITHOUT_FFMPEG();
    const std::string in = Make("avi-nopts");
    ASSERT_FALSE(in.empty());
    // grep -c prints a number even when nothing matches, so stoi below gets "0" and the assertion
    // fails with its message rather than with a conversion error.
    const std::string missing =
        Sh("ffprobe -v error -select_streams v:0 -show_entries packet=pts -of csv=p=0 " + Quote(in) + " | grep -c N/A");
    ASSERT_GT(std::stoi(missing), 0) << "the fixture must have packets without pts";
    const std::string out = Out("nopts.avi");
    m_remuxer.Remux(m_task, in, Input(5000, 10000, {0}), out);
    EXPECT_EQ(StreamList(out), "0,mpeg4,video\n");
    EXPECT_EQ(FirstVideoPacketFlags(out), "K_");
    EXPECT_EQ(DecodeErrors(out), "");
    EXPECT_EQ(VideoPacketHashes(out), ExpectedSlice(in, "5.0", "10.0"));
}

TEST_F(RemuxFixture, MatroskaKeepsVideoTitledAudioAndSubRip) {
    SKIP_WITHOUT_FFMPEG();
    const std::string in = Make("mkv");
    ASSERT_FALSE(in.empty());
    // The expected output list depends on this layout: one audio track titled Mic, one without a
    // title, and subtitles at index 3.
    ASSERT_EQ(StreamList(in), "0,h264,video,Video\n1,aac,audio,Mic\n2,aac,audio\n3,subrip,subtitle,Titles\n");
    const std::string out = Out("tracks.mkv");
    // Stream 2 is neither listed nor titled, so it drops out and the later streams close up:
    // subtitle 3 of the source becomes stream 2 of the output.
    m_remuxer.Remux(m_task, in, Input(5000, 10000, {0, 3}, {"Mic"}), out);
    EXPECT_EQ(StreamList(out), "0,h264,video,Video\n1,aac,audio,Mic\n2,subrip,subtitle,Titles\n");
    EXPECT_EQ(FirstVideoPacketFlags(out), "K_");
    EXPECT_EQ(DecodeErrors(out), "");
    EXPECT_EQ(VideoPacketHashes(out), ExpectedSlice(in, "5.0", "10.0"));
    // Subtitles of the window only: the lines of seconds 5 to 9.
    const std::string lines = Sh("ffmpeg -nostdin -v error -i " + Quote(out) + " -map 0:s:0 -f srt - | grep '^Line'");
    EXPECT_EQ(lines, "Line 5\nLine 6\nLine 7\nLine 8\nLine 9\n");
}

TEST_F(RemuxFixture, UntitledOrUnlistedAudioIsNeverCopied) {
    SKIP_WITHOUT_FFMPEG();
    const std::string in = Make("mkv");
    ASSERT_FALSE(in.empty());
    const std::string out = Out("noaudio.mkv");
    // The empty title is the edge case: it must not match the audio track that has no title.
    // "Other" matches no track at all.
    m_remuxer.Remux(m_task, in, Input(0, 3000, {0}, {"Other", ""}), out);
    EXPECT_EQ(StreamList(out), "0,h264,video,Video\n");
}

TEST_F(RemuxFixture, SubRipIsLeftOutOfMp4) {
    SKIP_WITHOUT_FFMPEG();
    const std::string in = Make("mkv");
    ASSERT_FALSE(in.empty());
    const std::string out = Out("tracks.mp4");
    // Stream 3 is asked for by index, but a stream the container cannot take is dropped without
    // failing the copy; the video and the Mic track still arrive.
    m_remuxer.Remux(m_task, in, Input(5000, 10000, {0, 3}, {"Mic"}), out);
    // The mp4 muxer keeps no per-stream title.
    EXPECT_EQ(StreamList(out), "0,h264,video\n1,aac,audio\n");
    EXPECT_EQ(DecodeErrors(out), "");
}

TEST_F(RemuxFixture, NoAcceptedStreamFailsBeforeTheFileIsMade) {
    SKIP_WITHOUT_FFMPEG();
    const std::string in = Make("mp4");
    ASSERT_FALSE(in.empty());
    const std::string out = Out("none.mp4");
    try {
        // No index is listed and the mp4 fixture has no audio titled Mic, so nothing is left to
        // copy.
        m_remuxer.Remux(m_task, in, Input(5000, 10000, {}, {"Mic"}), out);
        FAIL() << "no exception";
    } catch (const Storage::ExportFailure& e) {
        EXPECT_EQ(e.Kind(), Storage::ExportNothingFound);
        EXPECT_EQ(e.Value(), 1168);
    }
    EXPECT_FALSE(std::filesystem::exists(out));
}

TEST_F(RemuxFixture, FileThatEndsEarlyGivesAValidShorterFile) {
    SKIP_WITHOUT_FFMPEG();
    const std::string in = Make("mkv");
    ASSERT_FALSE(in.empty());
    // The mkv fixture still opens when cut in half, so the copy reaches the end of the data before
    // the end of the window. That counts as a normal end, not as an error.
    std::filesystem::resize_file(in, std::filesystem::file_size(in) / 2);
    const std::string out = Out("short.mkv");
    m_remuxer.Remux(m_task, in, Input(0, 20000, {0}), out);
    EXPECT_EQ(DecodeErrors(out), "");
    const std::string counted = PacketCountAndDuration(out);
    // stoi stops at the first space, so "125 5.000000 " would give 125, the packet count.
    const int packets = std::stoi(counted);
    EXPECT_GT(packets, 25);
    // The full 20 s at 25 frames a second would be 500 packets, so fewer shows that the file
    // really was short; more than 25 means over a second was saved.
    EXPECT_LT(packets, 500);
    EXPECT_EQ(FirstVideoPacketFlags(out), "K_");
}

TEST_F(RemuxFixture, InputThatDoesNotOpenFailsWithoutAnOutputFile) {
    SKIP_WITHOUT_FFMPEG();
    const std::string in = Make("mp4");  // its index is at the end
    ASSERT_FALSE(in.empty());
    std::filesystem::resize_file(in, std::filesystem::file_size(in) / 2);
    const std::string out = Out("broken.mp4");
    try {
        m_remuxer.Remux(m_task, in, Input(0, 20000, {0}), out);
        ADD_FAILURE() << "no exception";
    } catch (const Storage::ExportFailure& e) {
        EXPECT_EQ(e.Kind(), Storage::ExportFailed);
        EXPECT_EQ(e.Value(), 1);  // invalid data: no system error behind it
    }
    EXPECT_FALSE(std::filesystem::exists(out));
    try {
        // The second case uses a source path that was never made and the same output name, so the
        // error value must tell a missing file from a damaged one.
        m_remuxer.Remux(m_task, Out("missing.mp4"), Input(0, 20000, {0}), out);
        ADD_FAILURE() << "no exception";
    } catch (const Storage::ExportFailure& e) {
        EXPECT_EQ(e.Kind(), Storage::ExportFailed);
        EXPECT_EQ(e.Value(), 2);  // ERROR_FILE_NOT_FOUND
    }
}

TEST_F(RemuxFixture, RemuxerIsReusedForTheNextTask) {
    SKIP_WITHOUT_FFMPEG();
    const std::string in = Make("mp4");
    ASSERT_FALSE(in.empty());
    // An unknown extension fails while the output is being set up. The same remuxer must then do
    // two more copies, each with the packets of its own window: 5 s give 125 and 3 s give 75.
    EXPECT_THROW(m_remuxer.Remux(m_task, in, Input(0, 1000, {0}), Out("bad.xyz")), utils::FFmpegException);
    m_remuxer.Remux(m_task, in, Input(5000, 10000, {0}), Out("first.mp4"));
    m_remuxer.Remux(m_task, in, Input(0, 3000, {0}), Out("second.mp4"));
    EXPECT_EQ(PacketCountAndDuration(Out("first.mp4")), "125 5.000000 ");
    EXPECT_EQ(PacketCountAndDuration(Out("second.mp4")), "75 3.000000 ");
}

// Cancel during the copy: the interruption acts at the next second of video and the partial
// file goes.
TEST_F(RemuxFixture, CancelDuringTheCopyRemovesThePartialFile) {
    SKIP_WITHOUT_FFMPEG();
    const std::string in = Make("mp4");
    ASSERT_FALSE(in.empty());
    const std::string out = Out("cancelled.mp4");
    // The mutex guards the three values below, and the one condition variable serves both
    // directions: the worker announces the third share, then the test announces that it has asked
    // for the interruption.
    std::mutex lock;
    std::condition_variable changed;
    int copyShares = 0;
    bool interrupted = false;
    bool fileSeen = false;
    m_remuxer.ShareDone.connect([&](double, const ExportTask&) {
        std::unique_lock guard(lock);
        if (++copyShares == 3) {  // 10, 24, then the first share of the copy
            // Written under a hidden temporary name beside the final one.
            for (const auto& entry : std::filesystem::directory_iterator(m_folder.Path()))
                fileSeen |= entry.path().filename().string().rfind(".cancelled.mp4.", 0) == 0;
            changed.notify_all();
            // Holds the worker inside the copy until the cancel is pending. A
            // std::condition_variable is not a Boost interruption point, so the wait itself does
            // not throw and the interruption is left for the remuxer to act on.
            changed.wait(guard, [&] { return interrupted; });
        }
    });
    bool cancelled = false;
    boost::thread worker([&] {
        try {
            m_remuxer.Remux(m_task, in, Input(0, 20000, {0}), out);
        } catch (const boost::thread_interrupted&) {
            cancelled = true;
        }
    });
    {
        std::unique_lock guard(lock);
        changed.wait(guard, [&] { return copyShares >= 3; });
        // Called with the mutex held, so the worker cannot leave its wait before the interruption
        // is pending.
        worker.interrupt();
        interrupted = true;
        changed.notify_all();
    }
    // The flags below are read without the mutex, which is right once the worker has ended.
    worker.join();
    EXPECT_TRUE(fileSeen);
    EXPECT_TRUE(cancelled);
    // No further share may follow the one during which the cancel came.
    EXPECT_EQ(copyShares, 3);
    EXPECT_FALSE(std::filesystem::exists(out));
}

// A file that was there before the task is the user's: neither a failure nor a cancel removes it.
TEST_F(RemuxFixture, FileThatWasThereBeforeIsNeverRemoved) {
    SKIP_WITHOUT_FFMPEG();
    const std::string in = Make("mp4");
    ASSERT_FALSE(in.empty());
    const std::string refused = Out("there.wav");
    std::ofstream(refused) << "kept";
    // This muxer refuses the header for the video stream, so the failure comes at the output
    // stage, where a careless cleanup could delete the user's file.
    EXPECT_THROW(m_remuxer.Remux(m_task, in, Input(0, 20000, {0}), refused), utils::FFmpegException);
    EXPECT_TRUE(std::filesystem::exists(refused));

    const std::string cancelled = Out("there.mp4");
    std::ofstream(cancelled) << "kept";
    std::promise<void> go;
    std::shared_future<void> started = go.get_future().share();
    bool interrupted = false;
    boost::thread worker([&] {
        started.wait();  // not an interruption point: the cancel is pending when the copy begins
        try {
            m_remuxer.Remux(m_task, in, Input(0, 20000, {0}), cancelled);
        } catch (const boost::thread_interrupted&) {
            interrupted = true;
        }
    });
    // The interruption is requested before the worker is let go. In the other order a fast copy
    // could finish before the cancel arrived.
    worker.interrupt();
    go.set_value();
    worker.join();
    EXPECT_TRUE(interrupted);
    EXPECT_TRUE(std::filesystem::exists(cancelled));
}

// The engine's results for the remuxer's failures.
class RemuxExport : public Storage::BasePlayerExport {
public:
    // The worker calls this class's overrides and uses its fields, so it has to end before they
    // are destroyed; waiting in the base destructor would be too late.
    ~RemuxExport() override { Wait(); }
    std::string input;
    std::string output;
    RemuxInput window;
    // Counted on the worker thread and read by the test. Despite its name it counts every share,
    // including the two that come before the copy.
    std::atomic<int> copyShares{0};

protected:
    // Runs the one prepared window whatever the task holds. Each share goes into the engine's
    // progress, and exceptions pass through on purpose, since turning them into results is what
    // the tests check.
    void ProcessTask(const ExportTask& task, const std::filesystem::path&) override {
        progress.Reset();
        FFmpegRemuxer remuxer;
        remuxer.ShareDone.connect([this](double share, const ExportTask& t) {
            ++copyShares;
            progress.Add(share, t);
        });
        remuxer.Remux(task, input, window, output);
    }
    // Hands the engine's result on unchanged through Completed, which RunExport waits for.
    void Finish(int32_t kind, int32_t value, const char* text) override {
        Storage::ExportError e;
        e.kind = kind;
        e.value = value;
        e.text = text;
        Completed(*this, e);
    }
};

// Runs one export and blocks until its result is in. The slots capture locals of this call and
// stay connected after it returns, so use a fresh exporter for each call.
Storage::ExportError RunExport(RemuxExport& exporter, const std::filesystem::path& destination,
                               std::function<void(int)> onProgress = {}) {
    std::mutex lock;
    std::condition_variable done;
    bool finished = false;
    Storage::ExportError result;
    exporter.Completed.connect([&](const Storage::IPlayerExport&, const Storage::ExportError& e) {
        std::lock_guard guard(lock);
        result = e;
        finished = true;
        done.notify_all();
    });
    // An empty std::function throws when called, so no progress slot is connected without a
    // callback. The callback runs on the worker thread.
    if (onProgress)
        exporter.Progress.connect([&](const Storage::IPlayerExport&, int percent, const ExportTask&) { onProgress(percent); });
    exporter.Start(destination.string(), {ExportTask{}});
    std::unique_lock guard(lock);
    // The predicate covers an export that completes before this line is reached; its notification
    // would otherwise be missed.
    done.wait(guard, [&] { return finished; });
    guard.unlock();
    // The result can arrive while the worker is still finishing. Waiting here keeps the slots'
    // captured locals alive until it is done, and lets callers read what their callbacks wrote
    // without a lock.
    exporter.Wait();
    return result;
}

// The text is compared as a prefix, because the messages go on with paths or details that vary.
struct FailureCase {
    const char* name;
    const char* output;  // relative to the test folder; "@" stands for a regular file
    int32_t kind;
    int32_t value;
    const char* text;
};

class RemuxFailureTable : public RemuxFixture, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(RemuxFailureTable, FailureBecomesItsResultKind) {
    SKIP_WITHOUT_FFMPEG();
    const FailureCase& c = GetParam();
    RemuxExport exporter;
    exporter.input = Make("mp4");
    ASSERT_FALSE(exporter.input.empty());
    std::ofstream(Out("plain-file")) << "x";
    std::string output = c.output;
    // "@/out.mp4" becomes "plain-file/out.mp4". A regular file then stands where a folder is
    // needed, and opening the output fails with ENOTDIR.
    if (output[0] == '@') output = "plain-file" + output.substr(1);
    exporter.output = Out(output);
    exporter.window = Input(0, 20000, {0});
    // A file-size limit stands for a full disk: writes past it fail (EFBIG) as they would there.
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    const bool limited = output == "limited.mkv";
    if (limited) {
        // By default SIGXFSZ ends the process. When it is ignored, the write returns EFBIG and the
        // remuxer can report it.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit small = old;
        // Lowers the soft limit to 16 KiB and keeps the hard one, so the old value can be put
        // back. This comes after the fixture is made, which would otherwise be cut off as well.
        small.rlim_cur = 16 * 1024;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    }
    const Storage::ExportError result = RunExport(exporter, m_folder.Path());
    // The limit holds for the whole process, so it is lifted before the checks and before any
    // later test writes a file.
    if (limited) setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_EQ(result.kind, c.kind) << result.text;
    EXPECT_EQ(result.value, c.value) << result.text;
    EXPECT_EQ(result.text.rfind(c.text, 0), 0u) << result.text;
    EXPECT_FALSE(std::filesystem::exists(exporter.output));
    // The final name is not enough to look at: a copy that failed midway could leave its temporary
    // .part file behind.
    for (const auto& entry : std::filesystem::directory_iterator(m_folder.Path()))
        EXPECT_NE(entry.path().extension(), ".part") << entry.path();
}

INSTANTIATE_TEST_SUITE_P(
    Failures, RemuxFailureTable,
    ::testing::Values(
        FailureCase{"NoOutputContext", "out.xyz", 7, AVERROR(EINVAL), "FFMPEG.Not create output Context: filePath = "},
        FailureCase{"DestinationUnwritable", "@/out.mp4", 8, AVERROR(ENOTDIR),
                    "FFMPEG.Could not open output file[avio_open] '"},
        FailureCase{"HeaderRefused", "out.wav", 9, AVERROR(ENOSYS),
                    "FFMPEG.Error occurred when opening output file[avformat_write_header]:"},
        FailureCase{"PacketNotWritten", "limited.mkv", 10, AVERROR(EFBIG), "FFMPEG.Error "}),
    [](const auto& info) { return std::string(info.param.name); });

// The engine's table for the exception alone: kinds 1 to 4 give 7 to 10 with the FFmpeg code as
// value; any other kind is still a failure.
class ThrowingExport : public Storage::BasePlayerExport {
public:
    // As in RemuxExport, the worker must end while this class's override and field still exist.
    ~ThrowingExport() override { Wait(); }
    int32_t failureKind = 0;

protected:
    // Throws before any work is done, so the result depends on the exception alone. The field is
    // read on the worker and must be set before Start.
    void ProcessTask(const ExportTask&, const std::filesystem::path&) override {
        throw utils::FFmpegException("FFMPEG.failure:text", -1234, failureKind);
    }
};

TEST(FFmpegExceptionResult, KindsMapToResults) {
    // The last two rows lie just outside the range 1 to 4, below and above it, and both must give
    // the general result 11.
    const std::pair<int32_t, int32_t> table[] = {{1, 7}, {2, 8}, {3, 9}, {4, 10}, {0, 11}, {5, 11}};
    TempFolder folder;
    for (const auto& [failure, expected] : table) {
        // A new exporter and promise for each row, since a promise can be set just once.
        ThrowingExport exporter;
        exporter.failureKind = failure;
        std::promise<Storage::ExportError> done;
        exporter.Completed.connect(
            [&](const Storage::IPlayerExport&, const Storage::ExportError& e) { done.set_value(e); });
        exporter.Start(folder.Path().string(), {ExportTask{}});
        const Storage::ExportError result = done.get_future().get();
        // The promise is declared after the exporter and so is destroyed first; waiting here makes
        // sure that the worker has left the slot that uses it.
        exporter.Wait();
        EXPECT_EQ(result.kind, expected) << failure;
        EXPECT_EQ(result.value, -1234) << failure;
        EXPECT_NE(result.text.find("FFMPEG.failure:text"), std::string::npos) << result.text;
    }
}

TEST_F(RemuxFixture, CancelThroughTheEngineEndsInterruptedWithoutAFile) {
    SKIP_WITHOUT_FFMPEG();
    RemuxExport exporter;
    exporter.input = Make("mp4");
    ASSERT_FALSE(exporter.input.empty());
    exporter.output = Out("engine-cancel.mp4");
    exporter.window = Input(0, 20000, {0});
    std::atomic<bool> asked{false};
    const Storage::ExportError result = RunExport(exporter, m_folder.Path(), [&](int percent) {
        // Progress comes on the worker: past 40 % the copy runs.
        if (percent > 40 && !asked.exchange(true)) exporter.Cancel();
    });
    EXPECT_EQ(result.kind, Storage::ExportInterrupted);
    EXPECT_EQ(result.value, 240);
    EXPECT_TRUE(asked.load());
    EXPECT_LT(exporter.copyShares.load(), 20);
    EXPECT_FALSE(std::filesystem::exists(exporter.output));
}

TEST_F(RemuxFixture, ProgressThroughTheEngineReachesOneHundredOnce) {
    SKIP_WITHOUT_FFMPEG();
    RemuxExport exporter;
    exporter.input = Make("mp4");
    ASSERT_FALSE(exporter.input.empty());
    exporter.output = Out("engine.mp4");
    exporter.window = Input(5000, 10000, {0});
    std::vector<int> seen;
    // The vector needs no lock: it is written on the worker and read after RunExport has waited
    // for the worker to end.
    const Storage::ExportError result = RunExport(exporter, m_folder.Path(), [&](int p) { seen.push_back(p); });
    EXPECT_EQ(result.kind, 0) << result.text;
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.front(), 10);
    EXPECT_EQ(seen.back(), 94);  // the 6 % before the remux belongs to the exporter
    // Strictly rising values mean that no percentage is reported twice, even when several small
    // shares fall within the same whole percent.
    for (std::size_t i = 1; i < seen.size(); ++i) EXPECT_GT(seen[i], seen[i - 1]);
    EXPECT_EQ(PacketCountAndDuration(exporter.output), "125 5.000000 ");
}

}  // namespace
