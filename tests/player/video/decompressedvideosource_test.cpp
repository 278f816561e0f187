#include "player/src/video/decompressedvideosource.h"

#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "decode_fakes.h"
#include "scoped_tz.h"

using decodefakes::kBase;
using decodefakes::ScriptedSource;
using filters::DecompressedVideoSource;

namespace {

class DecodeAhead : public ::testing::Test {
protected:
    std::shared_ptr<ScriptedSource> MakeInner(const std::vector<ScriptedSource::Row>& rows) {
        inner = std::make_shared<ScriptedSource>(rows);
        return inner;
    }
    // Luma of a decoded frame's first pixel: the scripted frame it came from.
    static int Luma(const VideoFrame* frame) { return frame && frame->m_pData ? frame->m_pData[0] : -1; }
    static int64_t Time(const VideoFrame* frame) {
        return static_cast<int64_t>(CalendarTime::ToMilliseconds(frame->m_tssTime)) -
               static_cast<int64_t>(CalendarTime::kUnixEpochMs);
    }

    ScopedTz tz{"UTC"};
    decodefakes::LogLines log;
    decodefakes::FakeRegistry fakes;
    std::shared_ptr<ScriptedSource> inner;
};

TEST_F(DecodeAhead, UnprimedSourceAnswersWithoutWaitingAndDecodesNothing) {
    DecompressedVideoSource source(MakeInner(ScriptedSource::Regular(10)), 5);
    EXPECT_EQ(source.GetCurrentFrame(), nullptr);
    EXPECT_EQ(source.NextFrame(), nullptr);
    EXPECT_EQ(source.GetNextTime(), 0);
    EXPECT_FALSE(source.IsEnd());
    EXPECT_EQ(source.GetCurrentTime(), kBase);  // the inner source's
    EXPECT_EQ(source.GetFrameInfo(), nullptr);
    EXPECT_EQ(source.Queued(), 0u);
}

TEST_F(DecodeAhead, SeekPrimesAndFramesComeOutDecodedInOrder) {
    DecompressedVideoSource source(MakeInner(ScriptedSource::Regular(10)), 5);
    source.Seek(kBase + 85);
    VideoFrame* frame = source.GetCurrentFrame();
    ASSERT_NE(frame, nullptr);
    EXPECT_NE(frame->m_nFormat, VideoFrame::kFormatCompressed);
    EXPECT_EQ(Luma(frame), 12);
    EXPECT_EQ(source.GetCurrentTime(), kBase + 80);
    EXPECT_EQ(source.GetNextTime(), kBase + 120);
    for (int i = 3; i < 10; ++i) {
        frame = source.NextFrame();
        ASSERT_NE(frame, nullptr) << i;
        EXPECT_EQ(Luma(frame), 10 + i);
        EXPECT_EQ(Time(frame), kBase + 40 * i);
    }
    EXPECT_TRUE(source.IsEnd());
}

TEST_F(DecodeAhead, DepthIsKeptWithinItsBounds) {
    const struct {
        int32_t asked;
        int32_t kept;
    } rows[] = {{-3, 2}, {0, 2}, {1, 2}, {2, 2}, {5, 5}, {64, 64}, {1000, 64}};
    for (const auto& row : rows) {
        DecompressedVideoSource source(MakeInner(ScriptedSource::Regular(3)), row.asked);
        EXPECT_EQ(source.Depth(), row.kept) << row.asked;
    }
}

// A queue one frame deep could never offer the two frames a step waits for.
TEST_F(DecodeAhead, DepthOneStillSteps) {
    DecompressedVideoSource source(MakeInner(ScriptedSource::Regular(6)), 1);
    source.Seek(kBase);
    for (int i = 1; i < 6; ++i) EXPECT_EQ(Luma(source.NextFrame()), 10 + i);
}

TEST_F(DecodeAhead, SeekAmongQueuedFramesOnlyDropsFrames) {
    // Each row: prime at `from` (the queue then holds five frames from there), seek to `to`.
    const struct {
        const char* name;
        int64_t from;
        int64_t to;
        bool innerSeeked;
        int64_t current;
    } rows[] = {
        {"oldest queued frame", 0, 0, false, 0},
        {"just after one", 0, 41, false, 40},
        {"just before the newest", 0, 159, false, 120},
        {"the newest", 0, 160, true, 160},
        {"beyond the newest", 0, 500, true, 480},
        {"before the oldest", 400, 200, true, 200},
        {"past the last interval", 0, 100000, true, 19 * 40},
    };
    for (const auto& row : rows) {
        DecompressedVideoSource source(MakeInner(ScriptedSource::Regular(20)), 5);
        source.Seek(kBase + row.from);
        ASSERT_EQ(source.GetCurrentTime(), kBase + row.from) << row.name;
        const int seeks = inner->seekCalls;
        source.Seek(kBase + row.to);
        EXPECT_EQ(inner->seekCalls - seeks, row.innerSeeked ? 1 : 0) << row.name;
        EXPECT_EQ(source.GetCurrentTime(), kBase + row.current) << row.name;
        EXPECT_EQ(Time(source.GetCurrentFrame()), kBase + row.current) << row.name;
        EXPECT_EQ(Luma(source.GetCurrentFrame()), 10 + static_cast<int>(row.current / 40)) << row.name;
    }
}

TEST_F(DecodeAhead, SeekBeforeTheFirstIntervalStartsAtIt) {
    DecompressedVideoSource source(MakeInner(ScriptedSource::Regular(5)), 3);
    source.Seek(kBase - 100000);
    EXPECT_EQ(inner->lastSeek, kBase);
    EXPECT_EQ(source.GetCurrentTime(), kBase);
}

TEST_F(DecodeAhead, NextFrameAtTheEndGivesTheLastFrameAgain) {
    DecompressedVideoSource source(MakeInner(ScriptedSource::Regular(3)), 5);
    source.Seek(kBase);
    EXPECT_FALSE(source.IsEnd());
    EXPECT_EQ(Luma(source.NextFrame()), 11);
    VideoFrame* last = source.NextFrame();
    EXPECT_EQ(Luma(last), 12);
    EXPECT_TRUE(source.IsEnd());
    EXPECT_EQ(source.NextFrame(), last);
    EXPECT_EQ(source.GetNextTime(), kBase + 80);  // the only frame's
    EXPECT_TRUE(source.IsEnd());
}

TEST_F(DecodeAhead, PrevFrameUnprimesUntilTheNextSeek) {
    DecompressedVideoSource source(MakeInner(ScriptedSource::Regular(10)), 4);
    source.Seek(kBase + 200);
    ASSERT_EQ(source.GetCurrentTime(), kBase + 200);
    VideoFrame* previous = source.PrevFrame();
    ASSERT_NE(previous, nullptr);
    EXPECT_EQ(previous->m_nFormat, VideoFrame::kFormatCompressed);  // the inner source's own frame
    EXPECT_EQ(previous->m_pData[1], 14);
    EXPECT_EQ(source.GetCurrentFrame(), nullptr);
    EXPECT_EQ(source.GetCurrentTime(), kBase + 160);
    EXPECT_EQ(source.NextFrame(), nullptr);
    source.Seek(kBase + 200);
    EXPECT_EQ(Luma(source.GetCurrentFrame()), 15);
}

TEST_F(DecodeAhead, SeekOntoANonKeyFrameDecodesFromTheKeyFrameBeforeAndShowsTheFrameThere) {
    // Key frames at 0, 5, 10, 15 (0, 200, 400, 600 ms): the picture is the frame that covers the
    // time, decoded from the key frame before it, never a later key frame.
    const struct {
        int64_t to;
        int64_t current;
    } rows[] = {{0, 0}, {80, 80}, {199, 160}, {200, 200}, {210, 200}, {410, 400}, {450, 440}, {730, 720}};
    for (const auto& row : rows) {
        DecompressedVideoSource source(MakeInner(ScriptedSource::Regular(20, kBase, 40, 5)), 3);
        source.Seek(kBase + row.to);
        EXPECT_EQ(source.GetCurrentTime(), kBase + row.current) << row.to;
        EXPECT_EQ(Luma(source.GetCurrentFrame()), 10 + static_cast<int>(row.current / 40)) << row.to;
        // The frames after it follow in order.
        EXPECT_EQ(Luma(source.NextFrame()), 11 + static_cast<int>(row.current / 40)) << row.to;
    }
}

TEST_F(DecodeAhead, SeekWithoutAKeyFrameBeforeStartsAtTheNextKeyFrame) {
    // The first key frame is frame 3 (120 ms): nothing before it can be decoded.
    auto rows = ScriptedSource::Regular(10, kBase, 40, 1);
    for (int i = 0; i < 10; ++i) rows[i].key = i == 3 || i == 8;
    DecompressedVideoSource source(MakeInner(rows), 3);
    source.Seek(kBase + 50);
    EXPECT_EQ(source.GetCurrentTime(), kBase + 120);
    EXPECT_EQ(Luma(source.GetCurrentFrame()), 13);
}

// Damaged frames keep their place in time without a picture; no picture is shown twice or late.
TEST_F(DecodeAhead, DamagedFramesKeepTheirPlaceWithoutAPictureAndNothingStale) {
    auto rows = ScriptedSource::Regular(8);
    rows[3].kind = rows[4].kind = 'X';
    DecompressedVideoSource source(MakeInner(rows), 3);
    source.Seek(kBase);
    std::vector<int> lumas{Luma(source.GetCurrentFrame())};
    std::vector<int64_t> times{source.GetCurrentTime()};
    while (!source.IsEnd()) {
        VideoFrame* frame = source.NextFrame();
        lumas.push_back(Luma(frame));
        times.push_back(source.GetCurrentTime());
        // Every picture carries its own frame's time.
        if (frame) EXPECT_EQ(Time(frame), times.back());
    }
    EXPECT_EQ(lumas, (std::vector<int>{10, 11, 12, -1, -1, 15, 16, 17}));
    ASSERT_EQ(times.size(), 8u);
    for (std::size_t i = 0; i < times.size(); ++i) EXPECT_EQ(times[i], kBase + 40 * static_cast<int64_t>(i));
    EXPECT_EQ(log.Count("NULL frame from decompressor!"), 1);
}

// A channel whose frames stop decoding logs the first frame of the run with its decoder's own
// lines, and how long the run was once a frame decodes again; the next run is logged again.
TEST_F(DecodeAhead, RunOfDamagedFramesIsLoggedOnce) {
    auto rows = ScriptedSource::Regular(30);
    for (int i = 2; i < 22; ++i) rows[i].kind = 'X';
    rows[25].kind = rows[26].kind = 'X';
    DecompressedVideoSource source(MakeInner(rows), 3);
    source.Seek(kBase);
    std::vector<int> lumas{Luma(source.GetCurrentFrame())};
    while (!source.IsEnd()) lumas.push_back(Luma(source.NextFrame()));
    std::vector<int> expected{10, 11};
    expected.insert(expected.end(), 20, -1);
    expected.insert(expected.end(), {32, 33, 34, -1, -1, 37, 38, 39});
    EXPECT_EQ(lumas, expected);

    EXPECT_EQ(log.Count("NULL frame from decompressor!"), 2);
    EXPECT_EQ(log.Count("Fake decompressor: frame 12 damaged"), 1);
    EXPECT_EQ(log.Count("Fake decompressor: frame 35 damaged"), 1);
    EXPECT_EQ(log.Count("damaged"), 2);
    EXPECT_EQ(log.Count("Decode-ahead: 20 frames in a row did not decode"), 1);
    EXPECT_EQ(log.Count("Decode-ahead: 2 frames in a row did not decode"), 1);
    // The frame that ends a run keeps its decoder's lines.
    EXPECT_EQ(log.Count("Fake decompressor: picture 32"), 1);
    EXPECT_EQ(log.Count("Fake decompressor: picture"), 8);
}

// A seek does not wait for a decoder that is failing: the thread is held inside its second
// failing decode, and the seek still returns.
TEST_F(DecodeAhead, SeekDoesNotWaitForFramesThatDoNotDecode) {
    auto rows = ScriptedSource::Regular(100);
    for (int i = 3; i < 100; ++i) rows[i].kind = 'X';
    DecompressedVideoSource source(MakeInner(rows), 5);
    fakes.gate->Hold(5);
    source.Seek(kBase);
    fakes.gate->WaitEntered(5);
    auto seek = std::async(std::launch::async, [&] { source.Seek(kBase + 40 * 50); });
    const bool returned = seek.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    fakes.gate->Open();
    seek.wait();
    EXPECT_TRUE(returned);
    EXPECT_EQ(source.GetCurrentFrame(), nullptr);
    source.Seek(kBase + 40);
    EXPECT_EQ(Luma(source.GetCurrentFrame()), 11);
}

// Seeking again and again into frames that never decode adds nothing to the log after the first.
TEST_F(DecodeAhead, SeeksIntoFramesThatNeverDecodeLogOnce) {
    auto rows = ScriptedSource::Regular(40);
    for (auto& row : rows) row.kind = 'X';
    DecompressedVideoSource source(MakeInner(rows), 3);
    for (int i = 0; i < 10; ++i) {
        source.Seek(kBase + 40 * ((i * 7) % 40));
        EXPECT_EQ(source.GetCurrentFrame(), nullptr) << i;
    }
    EXPECT_EQ(log.Count("NULL frame from decompressor!"), 1);
    EXPECT_EQ(log.Count("damaged"), 1);
    EXPECT_EQ(log.Count("in a row did not decode"), 0);
}

// A channel whose frames never decode (a codec this machine lacks) moves on frame by frame like
// any other: every query answers from the frames decoded so far, with no picture and each frame's
// own time, instead of waiting while the thread scans the rest of the recording. The fifth decode
// is held: answers that needed a sixth frame, or the end, would never come.
TEST_F(DecodeAhead, FramesThatNeverDecodeAnswerFrameByFrameWithoutScanningAhead) {
    auto rows = ScriptedSource::Regular(2000);
    for (auto& row : rows) row.kind = 'X';
    DecompressedVideoSource source(MakeInner(rows), 3);
    fakes.gate->Hold(5);
    auto answers = std::async(std::launch::async, [&] {
        source.Seek(kBase);
        std::vector<int64_t> times{source.GetCurrentTime()};
        EXPECT_EQ(source.GetCurrentFrame(), nullptr);
        EXPECT_EQ(source.GetNextTime(), kBase + 40);
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(source.NextFrame(), nullptr);
            times.push_back(source.GetCurrentTime());
        }
        EXPECT_FALSE(source.IsEnd());
        return times;
    });
    const bool answered = answers.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    EXPECT_TRUE(answered) << "the queries waited for frames that never decode";
    fakes.gate->Open();
    EXPECT_EQ(answers.get(), (std::vector<int64_t>{kBase, kBase + 40, kBase + 80}));
    // The thread keeps its depth of frames ready and no more.
    source.Seek(kBase + 40 * 3);
    EXPECT_LE(inner->nextCalls.load(), 3 + 3 + 1);
    EXPECT_EQ(log.Count("NULL frame from decompressor!"), 1);
}

// With nothing left that decodes, the queries answer instead of waiting for ever: each frame
// in its turn, without a picture, and the end after the last.
TEST_F(DecodeAhead, NothingDecodableAfterTheSeekAnswersEachFrameWithoutAPicture) {
    const struct {
        const char* name;
        std::vector<ScriptedSource::Row> rows;
        std::vector<int> lumas;
    } cases[] = {
        {"every frame damaged", {{kBase, 10, true, 'X'}, {kBase + 40, 11, true, 'X'}, {kBase + 80, 12, true, 'X'}},
         {-1, -1, -1}},
        {"last frames damaged", {{kBase, 10, true, 'G'}, {kBase + 40, 11, true, 'X'}, {kBase + 80, 12, true, 'X'}},
         {10, -1, -1}},
    };
    for (const auto& c : cases) {
        DecompressedVideoSource source(MakeInner(c.rows), 5);
        source.Seek(kBase);
        std::vector<int> lumas{Luma(source.GetCurrentFrame())};
        std::vector<int64_t> times{source.GetCurrentTime()};
        for (int i = 0; i < 4 && !source.IsEnd(); ++i) {
            lumas.push_back(Luma(source.NextFrame()));
            times.push_back(source.GetCurrentTime());
        }
        EXPECT_EQ(lumas, c.lumas) << c.name;
        EXPECT_EQ(times, (std::vector<int64_t>{kBase, kBase + 40, kBase + 80})) << c.name;
        EXPECT_TRUE(source.IsEnd()) << c.name;
        EXPECT_EQ(source.NextFrame(), nullptr) << c.name;  // the last frame, held
        EXPECT_EQ(source.GetCurrentTime(), kBase + 80) << c.name;
    }
}

TEST_F(DecodeAhead, FailingReaderEndsThisChannelOnly) {
    auto failing = MakeInner(ScriptedSource::Regular(10));
    failing->failAt = 4;
    DecompressedVideoSource broken(failing, 3);
    DecompressedVideoSource healthy(MakeInner(ScriptedSource::Regular(10)), 3);
    broken.Seek(kBase);
    healthy.Seek(kBase);
    std::vector<int> lumas{Luma(broken.GetCurrentFrame())};
    for (int i = 0; i < 6; ++i) lumas.push_back(Luma(broken.NextFrame()));
    EXPECT_EQ(lumas, (std::vector<int>{10, 11, 12, 13, 13, 13, 13}));
    for (int i = 1; i < 10; ++i) EXPECT_EQ(Luma(healthy.NextFrame()), 10 + i);
}

// A frame taken before a step back is decoded but neither queued nor allowed to move the inner
// source, which the step back has placed.
TEST_F(DecodeAhead, FrameDecodedAcrossAStepBackIsDropped) {
    DecompressedVideoSource source(MakeInner(ScriptedSource::Regular(10)), 3);
    source.Seek(kBase);
    fakes.gate->WaitEntered(3);
    fakes.gate->Hold();
    EXPECT_EQ(Luma(source.NextFrame()), 11);  // the thread takes frame 3 and is held inside its decode
    fakes.gate->WaitEntered(4);
    VideoFrame* previous = source.PrevFrame();  // back from frame 1
    ASSERT_NE(previous, nullptr);
    EXPECT_EQ(previous->m_pData[1], 10);
    fakes.gate->Open();
    fakes.gate->WaitLeft(4);
    EXPECT_EQ(source.GetCurrentTime(), kBase);  // still where the step back left it
    EXPECT_EQ(source.PrevFrame(), nullptr);     // nothing before the first frame
    source.Seek(kBase + 80);
    std::vector<int64_t> times{Time(source.GetCurrentFrame())};
    while (!source.IsEnd()) times.push_back(Time(source.NextFrame()));
    EXPECT_EQ(times.size(), 8u);
    for (std::size_t i = 0; i < times.size(); ++i) EXPECT_EQ(times[i], kBase + 80 + 40 * static_cast<int64_t>(i));
}

// The frame still being decoded is not the end, even when the inner source already is.
TEST_F(DecodeAhead, EndWaitsForTheLastFrameToBeDecoded) {
    DecompressedVideoSource source(MakeInner(ScriptedSource::Regular(3)), 5);
    fakes.gate->Hold(3);
    source.Seek(kBase);
    fakes.gate->WaitEntered(3);  // the last frame is being decoded
    EXPECT_EQ(Luma(source.NextFrame()), 11);
    EXPECT_FALSE(source.IsEnd());
    fakes.gate->Open();
    EXPECT_EQ(Luma(source.NextFrame()), 12);
    EXPECT_TRUE(source.IsEnd());
}

TEST_F(DecodeAhead, StopWhileDecodingFinishesThatFrameOnlyAndLeaksNothing) {
    auto source = std::make_unique<DecompressedVideoSource>(MakeInner(ScriptedSource::Regular(20)), 5);
    source->Seek(kBase);
    fakes.gate->WaitEntered(5);
    fakes.gate->Hold();
    source->NextFrame();  // the thread takes frame 5 and is held inside its decode
    fakes.gate->WaitEntered(6);
    std::thread stopper([&] { source.reset(); });
    fakes.gate->Open();
    stopper.join();
    EXPECT_EQ(fakes.gate->calls.load(), 6);  // nothing decoded after the stop
    EXPECT_EQ(inner.use_count(), 1);          // the inner source was released
}

TEST_F(DecodeAhead, StopWhenIdleOrUnprimedReturns) {
    {
        DecompressedVideoSource unprimed(MakeInner(ScriptedSource::Regular(5)), 5);
    }
    {
        DecompressedVideoSource full(MakeInner(ScriptedSource::Regular(20)), 5);
        full.Seek(kBase);
        full.Seek(kBase);  // waits for a full queue
        EXPECT_EQ(full.Queued(), 5u);
    }
    {
        DecompressedVideoSource ended(MakeInner(ScriptedSource::Regular(2)), 5);
        ended.Seek(kBase);
        EXPECT_TRUE(ended.NextFrame());
    }
    EXPECT_EQ(inner.use_count(), 1);
}

TEST_F(DecodeAhead, FrameInfoDescribesTheOldestCompressedFrame) {
    DecompressedVideoSource source(MakeInner(ScriptedSource::Regular(10, kBase, 40, 2)), 3);
    source.Seek(kBase);
    source.GetCurrentFrame();  // the frame info does not wait for frames
    const filters::FrameInfo* info = source.GetFrameInfo();
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->codec, "H264");
    EXPECT_EQ(info->size, 8);
    EXPECT_TRUE(info->key);
    source.NextFrame();
    info = source.GetFrameInfo();  // NextFrame waited for two
    ASSERT_NE(info, nullptr);
    EXPECT_FALSE(info->key);
}

TEST_F(DecodeAhead, OtherQueriesGoToTheInnerSource) {
    DecompressedVideoSource source(MakeInner(ScriptedSource::Regular(4)), 3);
    EXPECT_EQ(source.GetName(), L"scripted");
    EXPECT_EQ(source.GetId(), L"cam-1");
    EXPECT_EQ(source.GetIntervals(), (filters::Intervals{{kBase, 160}}));
    EXPECT_EQ(source.GetTimeZone(), 3600);
    EXPECT_FALSE(source.IsWatermarked());
    EXPECT_EQ(source.GetPlayInfo(), nullptr);
    source.UpdateTitles();
    EXPECT_EQ(inner->titleUpdates, 1);
}

TEST_F(DecodeAhead, EachSourceDecodesThroughItsOwnDecompressor) {
    auto& registry = filters::DecompressorRegistry::Instance();
    {
        DecompressedVideoSource a(MakeInner(ScriptedSource::Regular(3)), 3);
        DecompressedVideoSource b(MakeInner(ScriptedSource::Regular(3)), 3);
        a.Seek(kBase);
        b.Seek(kBase);
        a.GetCurrentFrame();
        b.GetCurrentFrame();
        EXPECT_EQ(registry.Size(), 2u);
    }
    EXPECT_EQ(registry.Size(), 1u);  // the last one stays until the program empties the registry
}

}  // namespace
