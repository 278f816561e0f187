// The NVDEC converter and internal decoder on the CPU-run fake driver: geometry, both memory
// roads, key-frame waiting, reconfiguration, codec changes, shutdown with work queued and the
// output queue's bound. Expected bytes come from the fake's surface rule, worked out here.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fake_nvdriver.h"
#include "plugin_harness.h"
#include "plugins/common/exports.h"
#include "plugins/nvdec/nvencdecoder.h"

namespace {

using plugintest::CountingLogger;
using plugintest::FakePlanarBuffer;

// A compressed buffer carrying a parser script.
class ScriptBuffer final : public MFF::ICompressedBuffer {
public:
    // A script is a list of steps split by semicolons. SEQ starts with width, height, coded width,
    // coded height, chroma format (1 is 4:2:0, 3 is 4:4:4) and bit depth; PIC i decodes into
    // surface i; DISP i t shows surface i with timestamp t. Flags of 1 mark a key frame and 0 a
    // delta frame.
    ScriptBuffer(std::string script, const char* type = "H264", int flags = 1, int kind = MFF::kKindCompressed)
        : m_sScript(std::move(script)), m_sType(type), m_nFlags(flags), m_nKind(kind) {}
    void* QueryContract(const char* name) override {
        // A buffer of another kind gives out no compressed contract, so the decoder finds no data
        // in it. Next relies on this to poll Convert without feeding anything.
        if (name && !std::strcmp(name, MFF::kContractCompressed) && m_nKind == MFF::kKindCompressed)
            return static_cast<MFF::ICompressedBuffer*>(this);
        return nullptr;
    }
    // Differs from the timestamps the tests expect, which come from the DISP steps, so a picture
    // stamped from its input buffer would be noticed.
    uint64_t GetTimestamp() override { return 77; }
    const char* GetTypeName() override { return m_sType.c_str(); }
    int GetKind() override { return m_nKind; }
    // The tests keep their inputs on the stack, so there is nothing to free.
    void Release() override {}
    uint8_t* GetData() override { return reinterpret_cast<uint8_t*>(m_sScript.data()); }
    uint32_t GetSize() override { return static_cast<uint32_t>(m_sScript.size()); }
    int GetFlags() override { return m_nFlags; }

private:
    std::string m_sScript, m_sType;
    int m_nFlags, m_nKind;
};

// The frame factory as the worker meets it: locked, and able to wait for a number of pictures.
class WaitingFactory final : public MFF::IMultimediaFrameFactory {
public:
    void* QueryContract(const char*) override { return nullptr; }
    MFF::IMultimediaBuffer* CreateAudioBuffer(const char*, uint32_t, uint64_t, int) override { return nullptr; }
    MFF::IMultimediaBuffer* CreatePlanarBuffer(const char* type, uint32_t s0, uint32_t s1, uint32_t s2, uint32_t p0,
                                               uint32_t p1, uint32_t p2, uint64_t timestamp, int w, int h) override {
        std::lock_guard<std::mutex> lock(m_lock);
        // Recorded before the refusal below, so Requests counts refused pictures too.
        m_requests.push_back({type, {s0, s1, s2}, {p0, p1, p2}, timestamp, w, h});
        if (m_bRefuse) {
            m_changed.notify_all();
            return nullptr;
        }
        const uint32_t sizes[3] = {s0, s1, s2}, pitches[3] = {p0, p1, p2};
        // A counter per picture: pictures are made on the worker and released on the test's thread.
        m_live.push_back(0);
        auto* picture = new FakePlanarBuffer(type, sizes, pitches, timestamp, w, h, &m_live.back());
        m_changed.notify_all();
        return picture;
    }
    MFF::IMultimediaBuffer* CreateCompositeBuffer(const char*, uint32_t, int, uint64_t, int, int) override {
        return nullptr;
    }
    MFF::IMultimediaBuffer* CreateCompressedBuffer(const char*, uint32_t, uint64_t, int) override { return nullptr; }

    bool WaitFor(size_t pictures) {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::seconds(30), [&] { return m_requests.size() >= pictures; });
    }
    std::vector<plugintest::PlanarRequest> Requests() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_requests;
    }
    // Pictures not yet released; call when no picture is being made or released.
    int Live() {
        std::lock_guard<std::mutex> lock(m_lock);
        int live = 0;
        for (int count : m_live) live += count;
        return live;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<plugintest::PlanarRequest> m_requests;
    // A deque, because each picture keeps the address of its counter: push_back on a deque leaves
    // existing elements where they are, while a growing vector would move them.
    std::deque<int> m_live;

public:
    bool m_bRefuse = false;  // set before the pipeline runs
};

// The decoders are locals of the tests, so they are gone before TearDown runs and before the
// logger and factory they use are destroyed. Pictures taken from a decoder may outlive it in
// m_pending.
class NvdecPipelineTest : public ::testing::Test {
protected:
    void SetUp() override {
        fakenv::Install();
        SetLogger(&m_logger);
    }
    void TearDown() override {
        // Must run while m_factory exists, since releasing a picture writes to a counter inside
        // it. The logger is detached afterwards because the pointer set in SetUp would otherwise
        // outlive the fixture.
        TearDownPending();
        SetLogger(nullptr);
    }

    // A decoder ends through Release, not delete, so the pointer carries its own deleter. Leaving
    // the scope therefore runs the whole shutdown, worker included.
    std::unique_ptr<nvdec::NvencDecoder, void (*)(nvdec::NvencDecoder*)> Make(const char* codec = "H264") {
        return {new nvdec::NvencDecoder(codec, &m_factory), [](nvdec::NvencDecoder* d) { d->Release(); }};
    }

    // Feeds one input; a picture it hands back waits for Next.
    void Feed(nvdec::NvencDecoder& decoder, ScriptBuffer& input) {
        // One call both feeds the input and hands out at most one picture, which may belong to an
        // earlier input because the worker delivers in its own time. Ignoring the result would
        // leak it and leave a gap in the order.
        if (MFF::IMultimediaBuffer* out = decoder.Convert(&input, 0))
            m_pending.push_back(static_cast<FakePlanarBuffer*>(out));
    }
    void TearDownPending() {
        for (FakePlanarBuffer* picture : m_pending) picture->Release();
        m_pending.clear();
    }

    // Takes the next delivered picture, feeding inputs the decoder ignores until one is there.
    FakePlanarBuffer* Next(nvdec::NvencDecoder& decoder) {
        // What Feed has already taken is older than anything still in the decoder's queue, so it
        // goes out first.
        if (!m_pending.empty()) {
            FakePlanarBuffer* picture = m_pending.front();
            m_pending.erase(m_pending.begin());
            return picture;
        }
        ScriptBuffer idle("", "", 0, MFF::kKindComposite);
        // At least 30 seconds of polling before giving up with null. The caller owns the picture
        // it gets and must release it.
        for (int i = 0; i < 30000; ++i) {
            if (MFF::IMultimediaBuffer* out = decoder.Convert(&idle, 0)) return static_cast<FakePlanarBuffer*>(out);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return nullptr;
    }

    CountingLogger m_logger{0};
    WaitingFactory m_factory;
    std::vector<FakePlanarBuffer*> m_pending;
};

struct Layout {
    // surfaceRows is the number of luma rows in the surface, not in the picture, and chroma starts
    // after them: for 1080p the first chroma row is row 1088, not 1080.
    int picture, pitch, surfaceRows;
    int bytesPerSample;
};

// Deep samples are stored low byte first, so column 5 is read from byte 11. The expected 8-bit
// value is thus the sample without its low byte.
uint8_t Sample(const Layout& l, int row, int column) {
    // High byte of a 16-bit sample, or the byte itself.
    return l.bytesPerSample == 2 ? fakenv::SurfaceByte(l.picture, row, 2 * column + 1)
                                 : fakenv::SurfaceByte(l.picture, row, column);
}

// Planes of the picture a fake surface should give, as 4:2:0 of w x h.
void ExpectPicture(FakePlanarBuffer* picture, int w, int h, const Layout& l, bool fullChroma) {
    // A failed ASSERT leaves this helper but not the test that called it, which is why
    // NvdecRoadTest checks for null again before it releases the picture.
    ASSERT_NE(picture, nullptr);
    EXPECT_STREQ(picture->GetTypeName(), "YUV420");
    ASSERT_EQ(picture->GetWidth(), w);
    ASSERT_EQ(picture->GetHeight(), h);
    const auto y = picture->Rows(0, w, h);
    const auto u = picture->Rows(1, w / 2, h / 2);
    const auto v = picture->Rows(2, w / 2, h / 2);
    // Mismatches are counted and checked once at the end. An EXPECT per sample could print over
    // three million failures for one 1080p picture.
    int wrong = 0;
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c) wrong += y[r * w + c] != Sample(l, r, c);
    for (int r = 0; r < h / 2; ++r)
        for (int c = 0; c < w / 2; ++c) {
            uint8_t eu, ev;
            if (fullChroma) {
                auto mean = [&](int base) {
                    const int a = Sample(l, base + 2 * r, 2 * c), b = Sample(l, base + 2 * r, 2 * c + 1);
                    const int d = Sample(l, base + 2 * r + 1, 2 * c), e = Sample(l, base + 2 * r + 1, 2 * c + 1);
                    // Adding 2 rounds halves up: 10, 10, 11, 11 sum to 42, and 44 / 4 gives 11,
                    // where plain division would give 10.
                    return static_cast<uint8_t>((a + b + d + e + 2) / 4);
                };
                // In 4:4:4 the U and V planes follow the luma, each surfaceRows high. With 368
                // rows U starts at row 368 and V at row 736.
                eu = mean(l.surfaceRows);
                ev = mean(2 * l.surfaceRows);
            } else {
                // Otherwise one row holds both, with U in the even and V in the odd columns.
                eu = Sample(l, l.surfaceRows + r, 2 * c);
                ev = Sample(l, l.surfaceRows + r, 2 * c + 1);
            }
            wrong += u[r * (w / 2) + c] != eu;
            wrong += v[r * (w / 2) + c] != ev;
        }
    EXPECT_EQ(wrong, 0);
}

TEST_F(NvdecPipelineTest, Nv12At1080pGoesThroughGraphicsMemoryWithPlanarChroma) {
    auto decoder = Make();
    ScriptBuffer input("SEQ 1920 1080 1920 1088 1 8 4;PIC 3;DISP 3 1234");
    Feed(*decoder, input);
    FakePlanarBuffer* picture = Next(*decoder);
    ExpectPicture(picture, 1920, 1080, {3, static_cast<int>(fakenv::SurfacePitch(1920, 1)), 1088, 1}, false);
    EXPECT_EQ(picture->GetSize0(), 2073600u);
    EXPECT_EQ(picture->GetSize1(), 518400u);
    EXPECT_EQ(picture->GetSize2(), 518400u);
    EXPECT_EQ(picture->GetPitch1(), 960u);
    EXPECT_EQ(picture->GetTimestamp(), 1234u);
    picture->Release();
    const auto record = fakenv::Snapshot();
    ASSERT_EQ(record.allocations.size(), 1u);
    // 1920 * 1080 * 3 / 2: the buffer is sized from the visible 1080 rows, not from the 1088 coded
    // ones.
    EXPECT_EQ(record.allocations[0], 3110400u);
    // The launch has the chroma's 540 rows, since luma is already a plane of its own and needs no
    // split.
    ASSERT_EQ(record.launches.size(), 1u);
    EXPECT_EQ(record.launches[0].gridX, 30u);
    EXPECT_EQ(record.launches[0].gridY, 135u);
    EXPECT_EQ(record.launches[0].width, 1920);
    EXPECT_EQ(record.launches[0].height, 540);
    EXPECT_EQ(record.lastCreate.ulWidth, 1920u);
    EXPECT_EQ(record.lastCreate.ulHeight, 1080u);
    // The surface keeps the coded height although the picture is 1080 rows high, which is why
    // ExpectPicture is given 1088 surface rows above.
    EXPECT_EQ(record.lastCreate.ulTargetHeight, 1088u);
    // Equal counts show that each mapped surface was given back to the driver.
    EXPECT_EQ(record.maps, record.unmaps);
}

// Odd widths, 4:4:4 and deep samples: the buffer's row is E, the picture the even cut, the bytes right.
struct RoadCase {
    const char* name;
    int width, height, codedWidth, codedHeight, chroma, depth;
    // Compared only when graphics is true; cases on the system-memory road leave it 0.
    size_t buffer;  // output buffer bytes
    bool graphics, fullChroma;
    // A bit mask. 0xF sets the four lowest bits, and 0x1 leaves NV12 alone, as DeepOnNv12Only
    // needs.
    unsigned short formats = 0xF;  // output formats the device offers
    int bytesPerSample = 1;        // of the surface
};

class NvdecRoadTest : public NvdecPipelineTest, public ::testing::WithParamInterface<RoadCase> {};

TEST_P(NvdecRoadTest, GivesCorrectFourTwoZeroBytes) {
    const RoadCase& c = GetParam();
    // Set before the decoder exists, so the device reports these formats from the first time it is
    // asked.
    fakenv::Configure().outputFormatMask = c.formats;
    auto decoder = Make(c.depth > 8 ? "H265" : "H264");
    ScriptBuffer input("SEQ " + std::to_string(c.width) + " " + std::to_string(c.height) + " " +
                       std::to_string(c.codedWidth) + " " + std::to_string(c.codedHeight) + " " +
                       std::to_string(c.chroma) + " " + std::to_string(c.depth) + " 4;PIC 5;DISP 5 9");
    Feed(*decoder, input);
    FakePlanarBuffer* picture = Next(*decoder);
    const int bytes = c.bytesPerSample;
    // The picture is rounded down to even sizes, so 1277 becomes 1276, while the surface rows are
    // rounded up.
    ExpectPicture(picture, c.width & ~1, c.height & ~1,
                  {5, static_cast<int>(fakenv::SurfacePitch(c.codedWidth, bytes)), (c.codedHeight + 1) & ~1, bytes},
                  c.fullChroma);
    if (picture) picture->Release();
    const auto record = fakenv::Snapshot();
    EXPECT_EQ(record.launches.size(), c.graphics ? 1u : 0u);
    if (c.graphics) {
        ASSERT_EQ(record.allocations.size(), 1u);
        EXPECT_EQ(record.allocations[0], c.buffer);
    }
    // The fallback is logged once on the system-memory road and stays out of the log on the other,
    // so a case that silently takes the wrong road fails here even if its bytes are right.
    EXPECT_EQ(m_logger.CountText("Will be used working memory (RAM)"), c.graphics ? 0 : 1);
}

// The buffer sizes are row bytes times luma and chroma rows: OddWidth has 1278 * (720 + 360),
// DeepOnNv12Only 640 * (360 + 180). The last one is a 10-bit stream with one byte per surface
// sample, so it can still be split by the kernel.
INSTANTIATE_TEST_SUITE_P(
    Roads, NvdecRoadTest,
    ::testing::Values(RoadCase{"OddWidth", 1277, 720, 1280, 720, 1, 8, 1278u * 1080u, true, false},
                      RoadCase{"Full444", 640, 360, 640, 368, 3, 8, 0, false, true},
                      RoadCase{"P016", 640, 360, 640, 368, 1, 10, 0, false, false, 0xF, 2},
                      RoadCase{"Full444Deep", 322, 180, 336, 192, 3, 12, 0, false, true, 0xF, 2},
                      // A device without P016 decodes a deep stream to 8-bit NV12.
                      RoadCase{"DeepOnNv12Only", 640, 360, 640, 368, 1, 10, 640u * 540u, true, false, 0x1, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// The buffer rounds the width up, the picture rounds it down: 1278 bytes hold 639 whole U and V
// pairs, of which the 1276-wide picture uses 638. Rounding the buffer down instead would cut into
// the last pair of the 1277-wide stream.
TEST_F(NvdecPipelineTest, OddWidthBufferRowIsTheEvenWidth) {
    auto decoder = Make();
    ScriptBuffer input("SEQ 1277 720 1280 720 1 8 4;PIC 1;DISP 1 5");
    Feed(*decoder, input);
    FakePlanarBuffer* picture = Next(*decoder);
    ASSERT_NE(picture, nullptr);
    picture->Release();
    // E = 1278: the buffer holds 720 luma and 360 chroma rows of 1278 bytes.
    EXPECT_EQ(fakenv::Snapshot().allocations.at(0), 1278u * (720u + 360u));
}

TEST_F(NvdecPipelineTest, TooLargeCodedSizeWaitsForAKeyFrame) {
    // Both limits lie below the 8192x4320 of the first sequence and above the 1920x1088 of the
    // second, so the same decoder must refuse one and accept the other.
    fakenv::Configure().maxWidth = 4096;
    fakenv::Configure().maxHeight = 2304;
    auto decoder = Make();
    ScriptBuffer big("SEQ 8192 4320 8192 4320 1 8 4");
    EXPECT_EQ(decoder->Convert(&big, 0), nullptr);
    EXPECT_EQ(m_logger.CountText("Resolution : 8192x4320\nMax Supported (wxh) : 4096x2304\n"
                                 "Resolution not supported on this GPU"),
              1);
    // These carry no key-frame flag, so they are skipped and counted while the decoder waits.
    // Their DISP steps use timestamp 1, which must not turn up on the picture checked below.
    for (int i = 0; i < 3; ++i) {
        ScriptBuffer delta("PIC 0;DISP 0 1", "H264", 0);
        EXPECT_EQ(decoder->Convert(&delta, 0), nullptr);
    }
    ScriptBuffer key("SEQ 1920 1080 1920 1088 1 8 4;PIC 0;DISP 0 2", "H264", 1);
    Feed(*decoder, key);
    EXPECT_EQ(m_logger.CountText("Got keyframe! Restore decoding process. Skipped 3 frames"), 1);
    FakePlanarBuffer* picture = Next(*decoder);
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->GetTimestamp(), 2u);
    picture->Release();
    // A single map shows that the skipped buffers never got as far as fetching a surface.
    EXPECT_EQ(fakenv::Snapshot().maps, 1);
}

TEST_F(NvdecPipelineTest, LittleFreeMemoryTakesTheSystemMemoryRoad) {
    // The cast comes first because 8 << 30 would overflow an int.
    fakenv::Configure().totalBytes = size_t(8) << 30;
    // About 8.6 million bytes, more than the 3110400 that one output buffer needs. The fallback is
    // therefore a matter of little memory being left, not of the buffer failing to fit.
    fakenv::Configure().freeBytes = (size_t(8) << 30) / 1000;  // 0.1 %
    auto decoder = Make();
    ScriptBuffer input("SEQ 1920 1080 1920 1088 1 8 4;PIC 2;DISP 2 3");
    Feed(*decoder, input);
    FakePlanarBuffer* picture = Next(*decoder);
    ExpectPicture(picture, 1920, 1080, {2, static_cast<int>(fakenv::SurfacePitch(1920, 1)), 1088, 1}, false);
    if (picture) picture->Release();
    EXPECT_EQ(m_logger.CountText("Will be used working memory (RAM), cause little amount of GPU memory"), 1);
    const auto record = fakenv::Snapshot();
    // No attempt is made in graphics memory first: neither a buffer nor a kernel launch is
    // recorded.
    EXPECT_TRUE(record.allocations.empty());
    EXPECT_TRUE(record.launches.empty());
}

TEST_F(NvdecPipelineTest, ReconfigureKeepsTheSurfaceSizeAndFramesFlow) {
    auto decoder = Make();
    ScriptBuffer first("SEQ 1920 1080 1920 1088 1 8 4;PIC 0;DISP 0 1");
    Feed(*decoder, first);
    FakePlanarBuffer* one = Next(*decoder);
    ASSERT_NE(one, nullptr);
    one->Release();
    // The new sequence is smaller than the 1920x1088 surfaces that exist, so the decoder can be
    // reconfigured instead of created again.
    ScriptBuffer second("SEQ 1280 720 1280 720 1 8 4;PIC 1;DISP 1 2");
    Feed(*decoder, second);
    FakePlanarBuffer* two = Next(*decoder);
    ASSERT_NE(two, nullptr);
    EXPECT_EQ(two->GetTimestamp(), 2u);
    two->Release();
    const auto record = fakenv::Snapshot();
    EXPECT_EQ(record.decodersCreated, 1);
    EXPECT_EQ(record.reconfigures, 1);
    EXPECT_EQ(record.lastReconfigure.ulWidth, 1280u);
    // The target stays at the size chosen on creation while the coded width follows the stream.
    EXPECT_EQ(record.lastReconfigure.ulTargetWidth, 1920u);
    EXPECT_EQ(record.lastReconfigure.ulTargetHeight, 1088u);
    EXPECT_EQ(record.allocations.size(), 2u);  // a new output buffer after the reconfiguration
}

TEST_F(NvdecPipelineTest, ChromaFormatChangeIsRefusedAndWaitsForAKeyFrame) {
    auto decoder = Make();
    ScriptBuffer first("SEQ 640 360 640 368 1 8 4");
    Feed(*decoder, first);
    // The size is unchanged and chroma goes from 1 to 3, so the chroma format is the sole reason
    // for the refusal.
    ScriptBuffer second("SEQ 640 360 640 368 3 8 4");
    Feed(*decoder, second);
    EXPECT_EQ(m_logger.CountText("Reconfigure Not supported for chroma format change"), 1);
    // Chroma is back at 1, so this differs from the first sequence in bit depth alone. The message
    // about depth shows that the refused 4:4:4 sequence did not replace the one in force.
    ScriptBuffer third("SEQ 640 360 640 368 1 10 4");
    Feed(*decoder, third);
    // The key-frame buffer restores decoding; the change of bit depth is refused in turn.
    EXPECT_EQ(m_logger.CountText("Reconfigure Not supported for bit depth change"), 1);
}

TEST_F(NvdecPipelineTest, DestroyingWithDisplayWorkQueuedDeliversItFirst) {
    std::string script = "SEQ 1920 1080 1920 1088 1 8 4";
    // Six pictures in one input, each with its index as timestamp, so a single Convert can queue
    // more than the worker has finished when the decoder is destroyed.
    for (int i = 0; i < 6; ++i) script += ";PIC " + std::to_string(i) + ";DISP " + std::to_string(i) + " " + std::to_string(i);
    {
        // The end of this scope is the step under test. The shutdown has to work off the queued
        // displays before it stops the worker, and then release the pictures nobody took. Stopping
        // at once would give fewer than six requests below.
        auto decoder = Make();
        ScriptBuffer input(script);
        // The worker may already have delivered the first picture.
        if (MFF::IMultimediaBuffer* early = decoder->Convert(&input, 0)) early->Release();
    }
    EXPECT_EQ(m_factory.Requests().size(), 6u);
    // Made but never handed out, the remaining pictures belong to the decoder, which must release
    // them itself.
    EXPECT_EQ(m_factory.Live(), 0);
    const auto record = fakenv::Snapshot();
    EXPECT_EQ(record.maps, 6);
    EXPECT_EQ(record.unmaps, 6);
    EXPECT_EQ(record.liveContexts, 0);
    EXPECT_EQ(record.liveAllocations, 0);
}

TEST_F(NvdecPipelineTest, OutputQueueHoldsAtMostSixteenPictures) {
    auto decoder = Make();
    std::vector<uint8_t> frame(16 * 8 * 3 / 2, 0x40);
    nvdec::FrameShape shape;
    shape.width = shape.evenWidth = 16;
    shape.lumaHeight = 8;
    shape.chromaHeight = 4;
    shape.chromaPlanes = 1;
    // Called directly from this thread without any stream, so no worker timing is involved and the
    // number of drops is exact: 20 - 16 = 4.
    for (int i = 0; i < 20; ++i) decoder->PassDataInSystemMemory(frame.data(), shape, 100 + i);
    EXPECT_EQ(m_logger.CountText("Output queue is full, the oldest picture is dropped"), 4);
    // A dropped picture is released as well as removed, otherwise 20 would still be live.
    EXPECT_EQ(m_factory.Live(), 16);
    // The four oldest went; the next handed out is the fifth.
    FakePlanarBuffer* picture = Next(*decoder);
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->GetTimestamp(), 104u);
    picture->Release();
}

// The worker makes pictures with the factory and queues them while Convert feeds and takes on
// this thread (run under ThreadSanitizer by scripts/tsan.sh).
TEST_F(NvdecPipelineTest, StreamWhileTheWorkerDeliversKeepsEveryPictureInOrder) {
    auto decoder = Make();
    ScriptBuffer header("SEQ 64 48 64 48 1 8 4");
    Feed(*decoder, header);
    std::vector<uint64_t> timestamps;
    for (int i = 0; i < 60; ++i) {
        // Surface indexes repeat after eight pictures, so the timestamp is what identifies each
        // picture.
        ScriptBuffer input("PIC " + std::to_string(i % 8) + ";DISP " + std::to_string(i % 8) + " " +
                           std::to_string(1000 + i));
        Feed(*decoder, input);
        // Take what is there, so that the queue never reaches its bound.
        while (!m_pending.empty()) {
            timestamps.push_back(m_pending.front()->GetTimestamp());
            m_pending.front()->Release();
            m_pending.erase(m_pending.begin());
        }
        // Keeps the feed from running far ahead of the worker. With 11 pictures taken at i = 20,
        // 19 < 20 and the test waits for one; with 12 it goes on. This holds the backlog well
        // under the sixteen the queue can keep. m_pending is empty here, so Next polls the
        // decoder.
        if (timestamps.size() + 8 < static_cast<size_t>(i)) {
            FakePlanarBuffer* picture = Next(*decoder);
            ASSERT_NE(picture, nullptr);
            timestamps.push_back(picture->GetTimestamp());
            picture->Release();
        }
    }
    // The last pictures are still on their way when the input ends. A lost one makes Next give up
    // with null, which fails the test instead of hanging it.
    while (timestamps.size() < 60) {
        FakePlanarBuffer* picture = Next(*decoder);
        ASSERT_NE(picture, nullptr);
        timestamps.push_back(picture->GetTimestamp());
        picture->Release();
    }
    // Position i must hold timestamp 1000 + i, which rules out gaps, repeats and swaps at once.
    for (size_t i = 0; i < timestamps.size(); ++i) EXPECT_EQ(timestamps[i], 1000u + i);
    EXPECT_EQ(m_logger.CountText("Output queue is full"), 0);
}

TEST_F(NvdecPipelineTest, RefusedPictureLosesTheFrameAndDecodingGoesOn) {
    m_factory.m_bRefuse = true;
    {
        // Destroying the decoder finishes the queued displays, so both have been tried by the time
        // the counts below are read.
        auto decoder = Make();
        ScriptBuffer input("SEQ 320 240 320 240 1 8 4;PIC 0;DISP 0 1;PIC 1;DISP 1 2");
        Feed(*decoder, input);
    }
    EXPECT_TRUE(m_pending.empty());
    EXPECT_EQ(m_factory.Requests().size(), 2u);
    // The factory's null is reported as bad_alloc, once for each picture. The second report shows
    // that the first failure did not end the worker.
    EXPECT_EQ(m_logger.CountText("Error has occured. Reason: std::bad_alloc"), 2);
    const auto record = fakenv::Snapshot();
    // The surface has to be unmapped on the failure path too, or the counts would differ.
    EXPECT_EQ(record.maps, record.unmaps);
    EXPECT_EQ(record.liveAllocations, 0);
}

TEST_F(NvdecPipelineTest, CodecChangesFollowTheTypeName) {
    auto decoder = Make("H264");
    ScriptBuffer same("", "H264"), empty("", ""), other("", "H265");
    Feed(*decoder, same);
    // An empty type name is not a change of codec: the parser made for H264 stays in use.
    Feed(*decoder, empty);
    EXPECT_EQ(fakenv::Snapshot().parsersCreated, 1);
    EXPECT_EQ(m_logger.CountText("Codec has changed"), 0);
    Feed(*decoder, other);
    EXPECT_EQ(fakenv::Snapshot().parsersCreated, 2);
    EXPECT_EQ(m_logger.CountText("Codec has changed from: H264, to: H265"), 1);
    // A parser failure empties the codec: the next buffer makes a new internal decoder.
    fakenv::Configure().parseResult = CUDA_ERROR_UNKNOWN;
    ScriptBuffer h265("x", "H265");
    // The failure comes back as null and a log line, not as an exception to the caller.
    EXPECT_EQ(decoder->Convert(&h265, 0), nullptr);
    EXPECT_EQ(m_logger.CountText("Error has occured, while decoding. Result: "), 1);
    fakenv::Configure().parseResult = CUDA_SUCCESS;
    ScriptBuffer h264("x", "H264");
    Feed(*decoder, h264);
    EXPECT_EQ(m_logger.CountText("Codec has changed from: , to: H264"), 1);
    // One parser for the first H264, one for H265 and one after the failure.
    EXPECT_EQ(fakenv::Snapshot().parsersCreated, 3);
}

TEST_F(NvdecPipelineTest, NullInputAndUnknownCodec) {
    auto decoder = Make();
    EXPECT_EQ(decoder->Convert(nullptr, 0), nullptr);
    EXPECT_EQ(m_logger.CountText("Passed frame pointer is invalid!"), 1);
    // The constructor throws for a codec name it doesn't know, so a decoder object never exists
    // without a codec.
    EXPECT_THROW(nvdec::NvencDecoder("XVID", &m_factory), std::runtime_error);
    EXPECT_EQ(nvdec::InternalNvencDecoder::CodecOf("H264SvcEx"), cudaVideoCodec_H264);
    EXPECT_EQ(nvdec::InternalNvencDecoder::CodecOf("MJPEG"), cudaVideoCodec_JPEG);
}

TEST_F(NvdecPipelineTest, NoDeviceDeclinesWithTheLine) {
    // Set before the module is asked for a converter, since the device count is read while the
    // decoder is being made.
    fakenv::Configure().deviceCount = 0;
    MCSDK::IModuleConverter* module = GetMediaConverter();
    // The module turns the failure into null plus one log line that names the failed driver
    // function, so the caller has just a null to check.
    EXPECT_EQ(module->CreateMediaConverter("H264", 0, &m_factory), nullptr);
    EXPECT_EQ(m_logger.CountText("[MC] Cannot create NvencDecoder object. Reason:  Function 'cuDeviceGetCount' has "
                                 "failed. Error code : 500, message: Not found GPU device for decoding!\n"),
              1);
}

}  // namespace
