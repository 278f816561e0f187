// Several FFmpeg exporters over one file at once, cancelled at seeded random moments, and a cancel
// racing with the start: every run ends with exactly one result, a finished run leaves a file that
// ffprobe reads and an interrupted one leaves none. Meant to run under ThreadSanitizer too.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include "ffmpeg_test_support.h"
#include "platform/text/text_convert.h"
#include "player/src/export/exporterror.h"
#include "player/src/export/ffmpegexport.h"
#include "player/src/video/videosource.h"
#include "scoped_tz.h"

namespace {

using namespace ffmpegtest;
using Storage::ExportError;
using Storage::ExportTask;
using Storage::FFmpegExport;
namespace pt = boost::posix_time;

// The record the source configuration makes of a plain file named with the exporter's pattern.
VideoChannelInfo FileRecord(const std::string& file) {
    VideoChannelInfo record;
    record.filePath = file;
    record.channelName = linuxhost::Utf8ToWide(std::filesystem::path(file).stem().string());
    int64_t duration = 0;
    AVFormatContext* context = nullptr;
    if (avformat_open_input(&context, file.c_str(), nullptr, nullptr) == 0) {
        avformat_find_stream_info(context, nullptr);
        duration = context->duration / 1000;
        avformat_close_input(&context);
    }
    std::vector<VideoChannelInfo> list;
    filters::AppendVideoFileRecord(record, list, duration, false);
    return list.front();
}

ExportTask Window() {
    ExportTask task;
    task.ChannelIds = {"1"};
    task.FromTime = pt::time_from_string("2025-12-16 13:45:02");
    task.ToTime = pt::time_from_string("2025-12-16 13:45:18");
    task.PrefixFileName = "Exported 1";
    return task;
}

// Counts the results of one exporter and lets a caller wait for the next one.
class ResultCounter {
public:
    explicit ResultCounter(FFmpegExport& exporter) {
        exporter.Completed.connect([this](const Storage::IPlayerExport&, const ExportError& e) {
            std::lock_guard guard(m_lock);
            m_results.push_back(e);
            m_changed.notify_all();
        });
    }
    // Waits until there are n results in all; gives them.
    std::vector<ExportError> WaitFor(std::size_t n) {
        std::unique_lock guard(m_lock);
        m_changed.wait(guard, [&] { return m_results.size() >= n; });
        return m_results;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<ExportError> m_results;
};

std::vector<std::filesystem::path> Files(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> files;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) files.push_back(entry.path());
    return files;
}

class FFmpegExportStress : public ::testing::Test {
protected:
    void SetUp() override {
        if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg and ffprobe are not installed";
        m_input = MakeFixture("mp4", m_folder.Path() / "in");
        ASSERT_FALSE(m_input.empty());
        auto source = std::make_shared<filters::VideoSource>();
        source->SetFiles({FileRecord(m_input)});
        m_source = source;
    }

    // One run's end state: a finished run wrote one readable file, a cancelled one nothing.
    void CheckRun(const ExportError& result, const std::filesystem::path& folder, const std::string& where) {
        const std::vector<std::filesystem::path> files = Files(folder);
        if (result.kind == Storage::ExportSucceeded) {
            ASSERT_EQ(files.size(), 1u) << where;
            EXPECT_EQ(Sh("ffprobe -v error -show_entries stream=codec_type -of csv=p=0 " + Quote(files[0].string())),
                      "video\n")
                << where;
        } else {
            EXPECT_EQ(result.kind, Storage::ExportInterrupted) << where << ": " << result.text;
            EXPECT_EQ(result.value, 240) << where;
            EXPECT_TRUE(files.empty()) << where << ": " << ::testing::PrintToString(files);
        }
    }

    ScopedTz m_tz{"UTC"};
    TempFolder m_folder;
    std::string m_input;
    std::shared_ptr<filters::IVideoSource> m_source;
};

TEST_F(FFmpegExportStress, ExportersOfOneFileCancelledAtRandomMomentsEachEndOnce) {
    constexpr int kExporters = 4;
    constexpr int kRuns = 6;
    std::atomic<int> finished{0};
    std::atomic<int> interrupted{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kExporters; ++t) {
        threads.emplace_back([&, t] {
            std::mt19937 random(1234u + static_cast<unsigned>(t));
            // From at once to well after the copy of a short window has ended.
            std::uniform_int_distribution<int> delayUs(0, 30000);
            for (int run = 0; run < kRuns; ++run) {
                const std::string where = "exporter " + std::to_string(t) + " run " + std::to_string(run);
                const std::filesystem::path out =
                    m_folder.Path() / ("out" + std::to_string(t) + "_" + std::to_string(run));
                FFmpegExport exporter({m_source});
                ResultCounter results(exporter);
                exporter.Start(out.string(), {Window()});
                std::this_thread::sleep_for(std::chrono::microseconds(delayUs(random)));
                exporter.Cancel();
                const ExportError result = results.WaitFor(1).front();
                exporter.Wait();
                exporter.Cancel();  // after the end: nothing more happens
                EXPECT_EQ(results.WaitFor(1).size(), 1u) << where;
                CheckRun(result, out, where);
                (result.kind == Storage::ExportSucceeded ? finished : interrupted)++;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(finished + interrupted, kExporters * kRuns);
    RecordProperty("finished", finished.load());
    RecordProperty("interrupted", interrupted.load());
}

TEST_F(FFmpegExportStress, CancelRacingWithStartEndsOnce) {
    for (int run = 0; run < 12; ++run) {
        const std::string where = "run " + std::to_string(run);
        const std::filesystem::path out = m_folder.Path() / ("race" + std::to_string(run));
        FFmpegExport exporter({m_source});
        ResultCounter results(exporter);
        std::atomic<bool> go{false};
        std::thread canceller([&] {
            while (!go.load()) std::this_thread::yield();
            for (int i = 0; i < 50; ++i) exporter.Cancel();
        });
        go.store(true);
        exporter.Start(out.string(), {Window()});
        canceller.join();
        const ExportError result = results.WaitFor(1).front();
        exporter.Wait();
        EXPECT_EQ(results.WaitFor(1).size(), 1u) << where;
        CheckRun(result, out, where);
    }
}

TEST_F(FFmpegExportStress, SecondStartWhileRunningIsRefusedAndTheFirstStillEndsOnce) {
    const std::filesystem::path out = m_folder.Path() / "twice";
    FFmpegExport exporter({m_source});
    ResultCounter results(exporter);
    exporter.Start(out.string(), {Window()});
    exporter.Start(out.string(), {Window()});
    std::vector<ExportError> both = results.WaitFor(2);
    exporter.Wait();
    both = results.WaitFor(2);
    ASSERT_EQ(both.size(), 2u);
    // Either the second start met the running export, or the first had already ended.
    const bool refused = both[0].kind == Storage::ExportFailed || both[1].kind == Storage::ExportFailed;
    if (refused) {
        const ExportError& refusal = both[0].kind == Storage::ExportFailed ? both[0] : both[1];
        const ExportError& run = both[0].kind == Storage::ExportFailed ? both[1] : both[0];
        EXPECT_EQ(refusal.value, 170);
        EXPECT_EQ(run.kind, Storage::ExportSucceeded) << run.text;
    } else {
        EXPECT_EQ(both[0].kind, Storage::ExportSucceeded) << both[0].text;
        EXPECT_EQ(both[1].kind, Storage::ExportSucceeded) << both[1].text;
    }
    // Two ended runs wrote two files: the second never takes the first one's place.
    EXPECT_EQ(Files(out).size(), refused ? 1u : 2u);
}

}  // namespace
