// Read-back of the frame nearest a time from a record file that a (fake) recorder is writing.
#include <gtest/gtest.h>

#include "archive_writer/records/records_writer.h"
#include "filesystem/reading/filerecorder.h"
#include "filesystem/reading/readerengine.h"
#include "misc/files/cfilebuffered.h"
#include "reading_test_support.h"

using namespace readingtest;

namespace {

// Epoch milliseconds in UTC. Berlin is two hours ahead in September, so the recorded text 09:00:00
// is 07:00:00 UTC.
constexpr int64_t kStart = 1788332400000;  // 2026-09-02 09:00:00 Berlin

// Has no volumes and no channel folders, so a frame that the tests below get back can come only
// from the file the fixture has opened.
class NoEngine : public IReaderEngine {
public:
    std::string GetName() const override { return "Recorder"; }
    int32_t Kind() const override { return 0; }
    std::shared_ptr<SentaraFileSystem::Dir> FindChannelDir(int32_t) override { return {}; }
    std::string FileName(const SentaraFileSystem::DirEntry&, int32_t) const override { return {}; }
    std::string EntryFileName(int32_t, const SentaraFileSystem::DirEntry&, bool, char) const override { return {}; }
    std::string CameraObjectType(int32_t) const override { return "CAM"; }
    std::vector<Volume> Volumes() const override { return {}; }
    std::size_t GetVolumesCount() const override { return 0; }
};

// A recorder writing frames of 200 ms, a key frame every fifth, "H264" trailers; frame 7 is raw.
class RecorderFile : public ::testing::Test {
protected:
    // Members are built in the order of their declaration, not of this list: the locks, the file
    // and the engine stand above the recorder because its constructor is handed all of them. Keep
    // that order when adding members.
    RecorderFile()
        : tz("Europe/Berlin"),
          folder(PrivateFolder("rec")),
          file(4096, 1 << 20, 0, false),
          recorder(3, &engine, {}, fileLock, writerLock, file) {
        // The wide path is made by widening byte by byte, which is right for ASCII only, so the
        // private folder's name has to stay ASCII.
        path = (folder / "1._03").string();
        // Opened for reading as well as writing, since the recorder reads back through the same
        // file object that writes.
        file.Open(std::wstring(path.begin(), path.end()),
                  Platform::IO::File::Mode{Platform::IO::kGenericRead | Platform::IO::kGenericWrite,
                                           Platform::IO::kFileShareRead, Platform::IO::kOpenAlways});
        std::vector<uint8_t> bytes;
        for (int i = 0; i < kFrames; ++i) {
            archive_writer::FrameSpec frame;
            // Frame i lies at i * 200 ms, so the twelve frames cover 0 to 2200 ms.
            frame.utcMs = kStart + i * 200;
            // Key frames are 0, 5 and 10; the last frame, 11, is therefore a difference frame.
            frame.key = i % 5 == 0;
            frame.payload = archive_writer::SyntheticPayload(static_cast<uint32_t>(i), 30, frame.key);
            // Frame 7 is no key frame (7 % 5 = 2), so a test can tell "answered because the codec
            // needs no other frame" from "answered because it is a key frame".
            if (i == 7) frame.format = 0;
            const auto header = archive_writer::FrameHeader(frame, static_cast<uint32_t>(i), 0);
            bytes.insert(bytes.end(), header.begin(), header.end());
            bytes.insert(bytes.end(), frame.payload.begin(), frame.payload.end());
        }
        file.WriteToFile(bytes.data(), static_cast<uint32_t>(bytes.size()));
        written = bytes.size();
        // Set by hand because the bytes went straight into the file, past the recorder; the tests
        // expect this number back as the frame's total.
        recorder.frameCount = kFrames;
        // A decoder that turns every frame but the undecodable ones into a grey 32 x 16 picture
        // whose luma carries the frame's index, so the picture kept can be told.
        recorder.SetDecoder([this](VideoFrame& frame) -> boost::intrusive_ptr<VideoFrame> {
            // Noted before the failure check, so the list also holds frames whose decoding was
            // refused.
            decoded.push_back(frame.GetTimeMs());
            if (failDecoding) return nullptr;
            // The false keeps the pointer from adding a reference: it takes over the one the new
            // object starts with. With true the picture would never be freed.
            boost::intrusive_ptr<VideoFrame> picture(new VideoFrame("", 3), false);
            picture->m_nWidth = 32;
            picture->m_nHeight = 16;
            picture->m_bColor = true;
            picture->m_nFormat = VideoFrame::kFormatYuv420;
            // 4:2:0 needs one and a half bytes a pixel: 512 of luma and twice 128 of chroma, 768
            // in all.
            picture->AllocateData(32 * 16 * 3 / 2);
            // Luma is 16 + 10 * index: frame 2 gives 36 and frame 11 gives 126, so the value stays
            // within a byte.
            std::memset(picture->m_pData, static_cast<int>(16 + (frame.GetTimeMs() - kStart) / 200 * 10), 32 * 16);
            // 128 is the neutral chroma value, which makes the picture grey.
            std::memset(picture->m_pData + 32 * 16, 128, 32 * 16 / 2);
            return picture;
        });
    }
    ~RecorderFile() override {
        // The file is closed before its folder goes. The error_code form of remove_all reports
        // failure without throwing, which a destructor must not do.
        file.Close();
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
    // Sends a time request for camera 3 and returns the same frame object, which ReadFrame fills
    // in place. The result is optional because some tests look at the frame or the file position
    // alone.
    boost::intrusive_ptr<VideoFrame> Ask(int64_t utcMs, bool* result = nullptr) {
        auto frame = Request(3, TimeWord(utcMs, "time") + " x 0");
        const bool r = recorder.ReadFrame(*frame);
        if (result) *result = r;
        return frame;
    }

    static constexpr int kFrames = 12;
    TempRegistry registry;
    ScopedTz tz;
    std::filesystem::path folder;
    std::string path;
    std::recursive_mutex fileLock;
    std::recursive_mutex writerLock;
    CFileBuffered file;
    NoEngine engine;
    FileRecorder recorder;
    uint64_t written = 0;
    std::vector<int64_t> decoded;
    // The decoder lambda reads this through the captured fixture at each call, so a test can set
    // it after the recorder is built.
    bool failDecoding = false;
};

}  // namespace

TEST_F(RecorderFile, TimeBeforeTheFirstFrameAnswersTheFirstFrame) {
    bool result = false;
    auto frame = Ask(kStart - 5000, &result);
    EXPECT_TRUE(result);
    EXPECT_EQ(frame->GetTimeMs(), kStart);
    EXPECT_EQ(frame->m_nTotalFrames, static_cast<uint32_t>(kFrames));
}

TEST_F(RecorderFile, KeyFramesAndSingleFrameCodecsAreAnsweredAsRead) {
    bool result = false;
    auto key = Ask(kStart + 5 * 200, &result);
    EXPECT_TRUE(result);
    EXPECT_EQ(key->GetTimeMs(), kStart + 1000);
    EXPECT_EQ(key->m_nFormat, 1);
    // 1350 ms lies between frame 6 (1200) and frame 7 (1400), and the answer is the first frame
    // not before the time. Being raw, it comes back unchanged without a key frame before it.
    auto raw = Ask(kStart + 7 * 200 - 50, &result);
    EXPECT_TRUE(result);
    EXPECT_EQ(raw->GetTimeMs(), kStart + 1400);
    EXPECT_EQ(raw->m_nFormat, 0);
}

TEST_F(RecorderFile, DifferenceFrameIsRebuiltAsMjpegOfTheFrameBeforeTheTime) {
    // Frame 3 (600 ms) is a difference frame that cannot be shown alone: decode 0, 1, 2 from the key frame.
    bool result = false;
    // 550 ms falls between frame 2 (400) and frame 3 (600). The decoder is fed up to frame 2,
    // while the answer carries the time of frame 3, the record at which the search stopped.
    auto frame = Ask(kStart + 3 * 200 - 50, &result);
    ASSERT_TRUE(result);
    EXPECT_EQ(decoded, (std::vector<int64_t>{kStart, kStart + 200, kStart + 400}));
    EXPECT_EQ(frame->GetTimeMs(), kStart + 600) << "the time of the record read last";
    EXPECT_EQ(frame->m_nFormat, 1);
    EXPECT_EQ(frame->m_nWidth, 32);
    EXPECT_EQ(frame->m_nHeight, 16);
    // Asserted rather than expected, since the next lines read the first bytes. FF D8 is the
    // marker that opens a JPEG stream.
    ASSERT_GT(frame->m_nDataLen, 4u);
    EXPECT_EQ(frame->m_pData[0], 0xFF);
    EXPECT_EQ(frame->m_pData[1], 0xD8) << "a JPEG picture";
    EXPECT_EQ(frame->m_nTotalFrames, static_cast<uint32_t>(kFrames));
}

TEST_F(RecorderFile, AfterTheLastFrameTheLastFrameIsRebuilt) {
    bool result = false;
    // A minute is far past the last frame at 2200 ms. Frame 11 needs its key frame, so decoding
    // starts at frame 10 (2000 ms) and not at the start of the file.
    auto frame = Ask(kStart + 60000, &result);
    ASSERT_TRUE(result);
    EXPECT_EQ(frame->GetTimeMs(), kStart + (kFrames - 1) * 200);
    EXPECT_EQ(decoded.front(), kStart + 10 * 200) << "from the last key frame";
    EXPECT_EQ(frame->m_pData[0], 0xFF);
}

TEST_F(RecorderFile, FailedDecodingLeavesNoData) {
    failDecoding = true;
    // Starts as true so that the false checked below must come from the call.
    bool result = true;
    auto frame = Ask(kStart + 3 * 200, &result);
    EXPECT_FALSE(result);
    EXPECT_EQ(frame->m_nDataLen, 0u);
}

TEST_F(RecorderFile, WritingGoesOnWhereItStood) {
    // Reader and writer share one file object and so one position. A read that did not put it back
    // would make the recorder's next write land in the middle of older frames.
    const uint64_t before = file.CurrentPosition();
    ASSERT_EQ(before, written);
    Ask(kStart + 1000);
    EXPECT_EQ(file.CurrentPosition(), before);
    const uint8_t tail[3] = {1, 2, 3};
    // The size proves the position: written at the end, three bytes make the file three longer;
    // written anywhere earlier, they would overwrite frames and the file would grow by less or not
    // at all.
    file.WriteToFile(tail, 3);
    EXPECT_EQ(std::filesystem::file_size(path), written + 3);
}

TEST_F(RecorderFile, InvalidOrMissingDateChangesNothing) {
    auto frame = Request(3, "time");
    EXPECT_FALSE(recorder.ReadFrame(*frame));
    EXPECT_EQ(frame->m_nDataLen, 0u);
    // 31 February has the right shape but is no date, so this goes past the check for a missing
    // date and fails on the value.
    auto bad = Request(3, "time 31-02-26 09:00:00 x");
    EXPECT_FALSE(recorder.ReadFrame(*bad));
    // From here the request is valid and the closed file alone makes the read fail. The fixture's
    // destructor closes once more, so Close has to bear a second call.
    file.Close();
    EXPECT_FALSE(recorder.ReadFrame(*Request(3, TimeWord(kStart))));
}

TEST_F(RecorderFile, QueueStatistics) {
    recorder.queueCapacity = 100;
    for (int i = 0; i < 3; ++i) {
        boost::intrusive_ptr<VideoFrame> frame(new VideoFrame("", 3), false);
        frame->m_nTimeMs = kStart + i * 500;
        // Half a MiB a frame: three of them give the 1.5 MiB expected below.
        frame->AllocateData(1048576 / 2);
        recorder.Enqueue(frame);
    }
    const FileRecorder::Statistics s = recorder.GetStatistics();
    EXPECT_EQ(s.camera, 3);
    EXPECT_EQ(s.queuedFrames, 3u);
    EXPECT_EQ(s.queueCapacity, 100u);
    EXPECT_DOUBLE_EQ(s.queuedMiB, 1.5);
    // The queued time is the span from the first to the last frame, 0 to 1000 ms, not three steps
    // of 500.
    EXPECT_EQ(s.queuedMs, 1000u);
    // Two calls must hand out the same object, not a new decompressor each time.
    EXPECT_EQ(recorder.GetDecompressor().get(), recorder.GetDecompressor().get());
}
