// The Intel plug-in's decoder over a scripted Media SDK and VA-API device: sessions and their
// refusal, the header, the decode loop's statuses, statistics, the bounded input queue, and the
// picture copied out of the surface.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "fake_intel_sdk.h"
#include "plugin_harness.h"
#include "plugins/intel/decoder.h"
#include "platform/settings/settings_store.h"
#include "temp_registry.h"

namespace {

using inteltest::FakeIntelSdk;
using plugintest::CountingLogger;
using plugintest::FakeFrameFactory;
using plugintest::FakePlanarBuffer;

// A compressed frame with a codec name.
class TypedFrame final : public MFF::ICompressedBuffer {
public:
    // The strings and bytes are owned by the frame, and Release() below does nothing, so a test
    // can keep the frame on its stack and pass its address to Convert.
    TypedFrame(std::vector<uint8_t> bytes, const char* type = "H264") : m_bytes(std::move(bytes)), m_sType(type) {}
    void* QueryContract(const char* name) override {
        if (name && !std::strcmp(name, MFF::kContractCompressed)) return static_cast<MFF::ICompressedBuffer*>(this);
        if (name && !std::strcmp(name, MFF::kContractMultimedia)) return static_cast<MFF::IMultimediaBuffer*>(this);
        return nullptr;
    }
    uint64_t GetTimestamp() override { return 0; }
    const char* GetTypeName() override { return m_sType.c_str(); }
    int GetKind() override { return MFF::kKindCompressed; }
    void Release() override {}
    // An empty vector may return any pointer from data(), so the frame reports null together with
    // size 0.
    uint8_t* GetData() override { return m_bytes.empty() ? nullptr : m_bytes.data(); }
    uint32_t GetSize() override { return static_cast<uint32_t>(m_bytes.size()); }
    int GetFlags() override { return 1; }

private:
    std::vector<uint8_t> m_bytes;
    std::string m_sType;
};

// Converters are given back through their own Release(), never by delete. Resetting or leaving the
// scope of a Converter is therefore what triggers the closing calls and final log lines that tests
// check afterwards.
struct ConverterDeleter {
    void operator()(MCSDK::IMediaConverter3* c) const {
        if (c) c->Release();
    }
};
using Converter = std::unique_ptr<MCSDK::IMediaConverter3, ConverterDeleter>;

// The assertion sits in a helper, so a failed write marks the test as failed but returns from this
// function alone; the test body goes on.
void SetText(const char* name, const std::string& text) {
    namespace s = linuxhost::settings;
    ASSERT_EQ(s::SetValueWithFallback(s::View::View32, "SOFTWARE\\Halvik\\Sentara\\Video", name, s::Value::Text(text)),
              0);
}

// Converters are locals of the test bodies, so they are released before these members are
// destroyed. That order matters because each converter is created with raw pointers to the logger
// and the factory.
class IntelDecoderTest : public ::testing::Test {
protected:
    // The fake starts by refusing sessions. A test that wants a decoder calls AllowHardware() or
    // fills initResults before Make().
    void SetUp() override { m_sdk.Install(); }

    Converter Make(const char* codec = "H264") {
        return Converter(intelqs::CreateConverter(codec, &m_logger, &m_factory));
    }
    // The frame dies when this returns, so bytes that a later call still needs must have been
    // copied into the decoder's queue. A non-null result belongs to the caller, who has to
    // Release() it.
    MFF::IMultimediaBuffer* Feed(MCSDK::IMediaConverter3& c, size_t bytes, const char* type = "H264") {
        TypedFrame frame(std::vector<uint8_t>(bytes, 0x42), type);
        return c.Convert(&frame, 0);
    }
    // The cast result is dereferenced unchecked, so call this after ASSERT_TRUE on the converter.
    static intelqs::IntelMediaSDKDecoder& Decoder(const Converter& c) {
        return *dynamic_cast<intelqs::IntelMediaSDKDecoder*>(c.get());
    }

    TempRegistry m_registry;
    FakeIntelSdk m_sdk;
    CountingLogger m_logger;
    FakeFrameFactory m_factory;
};

// With nothing allowed, creation walks the whole list: plain hardware, hardware through VA-API,
// then software. Each try returns -3, and all of them end up in a single log entry.
TEST_F(IntelDecoderTest, EverySessionRefusedGivesNullWithTheReasonAndTheTriedImplementations) {
    EXPECT_FALSE(Make("H264"));
    ASSERT_EQ(m_sdk.initCalls.size(), 3u);
    EXPECT_EQ(m_sdk.initCalls[1], MFX_IMPL_HARDWARE_ANY | MFX_IMPL_VIA_VAAPI);
    EXPECT_EQ(m_sdk.initCalls[2], MFX_IMPL_SOFTWARE);
    EXPECT_EQ(m_logger.CountText("Trying to initialize MFXVideoSession. Using 'MFX_IMPL_HARDWARE_ANY' impl, result: -3. "
                                 "Using 'MFX_IMPL_HARDWARE_ANY | MFX_IMPL_VIA_VAAPI' impl, result: -3. Cannot initialize "
                                 "any hardware implementation!! Not support for any implementation, result = -3"),
              1);
    EXPECT_EQ(m_logger.CountText("Can't create IntelMediaSDKDecoder. Reason : Decoder initialization failed"), 1);
}

TEST_F(IntelDecoderTest, HardwareWarningsCountAsFailureAndTheSoftwareSessionIsTheLastTry) {
    // A warning is a positive status, here 4, and the session behind it does exist. It still has
    // to be closed before the next implementation is tried, which accounts for the first close
    // call below.
    m_sdk.initResults[MFX_IMPL_HARDWARE_ANY] = MFX_WRN_PARTIAL_ACCELERATION;
    m_sdk.initResults[MFX_IMPL_HARDWARE_ANY | MFX_IMPL_VIA_VAAPI] = MFX_ERR_UNSUPPORTED;
    m_sdk.initResults[MFX_IMPL_SOFTWARE] = MFX_ERR_NONE;
    {
        auto c = Make("MPEG2");
        ASSERT_TRUE(c);
        EXPECT_EQ(m_sdk.initCalls.size(), 3u);
        EXPECT_EQ(m_sdk.closeCalls, 1);  // the session that only warned
        EXPECT_EQ(m_sdk.userLoadCalls, 0);  // the HEVC component only for H265
    }
    // Leaving the scope released the decoder and closed its software session: one close for the
    // session that warned plus one for this makes two.
    EXPECT_EQ(m_sdk.closeCalls, 2);
    EXPECT_EQ(m_logger.CountText("Using 'MFX_IMPL_HARDWARE_ANY' impl, result: 4. "), 1);
    EXPECT_EQ(m_logger.CountText("Cannot initialize any hardware implementation!! Using 'MFX_IMPL_SOFTWARE' impl, "
                                 "result = 0"),
              1);
}

TEST_F(IntelDecoderTest, UnknownCodecIsRefusedByName) {
    // The codec name is checked before any session is opened, hence the empty list of init calls.
    EXPECT_FALSE(Make("MPEG4"));
    EXPECT_EQ(m_logger.CountText("Can't create IntelMediaSDKDecoder. Reason : Unsupported codec: MPEG4"), 1);
    EXPECT_TRUE(m_sdk.initCalls.empty());
}

TEST_F(IntelDecoderTest, NoRenderNodeFailsWithDeviceFailedOnStderrOnly) {
    m_sdk.AllowHardware();
    // 999 lies beyond the nodes that are probed, so every open fails. The search gives up after
    // eight nodes, the last being renderD135.
    m_sdk.firstWorkingNode = 999;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(Make());
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out, "");
    EXPECT_NE(err.find("\nReturn on error: error code -17,\t"), std::string::npos) << err;
    EXPECT_EQ(m_sdk.openedNodes.size(), 8u);
    EXPECT_EQ(m_sdk.openedNodes.back(), "/dev/dri/renderD135");
    EXPECT_EQ(m_sdk.closeCalls, 1);  // the session made is closed again
}

TEST_F(IntelDecoderTest, FirstWorkingRenderNodeIsUsedAndItsDisplayHandedToTheSession) {
    m_sdk.AllowHardware();
    // The nodes before 130 fail and the search goes on to the first that works. After the scope
    // ends, the display, the node and the session must each have been closed exactly once.
    m_sdk.firstWorkingNode = 130;
    {
        auto c = Make("H265");
        ASSERT_TRUE(c);
        EXPECT_EQ(m_sdk.handle, static_cast<mfxHDL>(&m_sdk));
        EXPECT_EQ(m_sdk.userLoadCalls, 1);  // the HEVC component
        // This is the status a new converter reports until its first Convert call.
        EXPECT_EQ(c->LastStatus(), -10);
    }
    EXPECT_EQ(m_sdk.terminateCalls, 1);
    EXPECT_EQ(m_sdk.nodeCloses, 1);
    EXPECT_EQ(m_sdk.closeCalls, 1);
}

TEST_F(IntelDecoderTest, HeaderSplitOverTwoBuffersGivesNullWithStatusOneThenPictures) {
    m_sdk.AllowHardware();
    // Five bytes are short of the eight-byte header, so the first call returns null with status 1
    // and the decoder is not yet initialised. The bytes stay queued: the second call sees 5 + 200
    // = 205 and can read the header, initialise and decode a picture, all in one call.
    m_sdk.headerBytes = 8;
    auto c = Make();
    ASSERT_TRUE(c);
    // The captured text is thrown away; capturing just keeps it out of the test output.
    testing::internal::CaptureStderr();
    EXPECT_EQ(Feed(*c, 5), nullptr);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(c->LastStatus(), 1);
    EXPECT_EQ(m_sdk.decodeInitCalls, 0);
    MFF::IMultimediaBuffer* picture = Feed(*c, 200);
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(c->LastStatus(), 0);
    EXPECT_EQ(m_sdk.decodeInitCalls, 1);
    EXPECT_EQ(m_sdk.initParams.IOPattern, MFX_IOPATTERN_OUT_VIDEO_MEMORY);
    EXPECT_EQ(m_sdk.initParams.AsyncDepth, 1);
    picture->Release();
    picture = Feed(*c, 100);  // 205 - 100 left, plus 100: the next picture
    ASSERT_NE(picture, nullptr);
    picture->Release();
}

TEST_F(IntelDecoderTest, InputThatCompletesNoPictureGivesNullAndMinusOneCountedAsMoreData) {
    m_sdk.AllowHardware();
    auto c = Make();
    ASSERT_TRUE(c);
    // Fifty bytes are enough for the header but not for a picture of 100, so the status is -1 and
    // not the 1 of an unreadable header.
    EXPECT_EQ(Feed(*c, 50), nullptr);
    EXPECT_EQ(c->LastStatus(), -1);
    EXPECT_EQ(Decoder(c).Statistics().at(MFX_ERR_MORE_DATA), 1u);
}

TEST_F(IntelDecoderTest, AllSurfacesBusyGivesNullAndAnAbortedEntry) {
    m_sdk.AllowHardware();
    // Each decode call takes a surface that then stays busy and answers MORE_SURFACE. Once the
    // pool is used up the loop must stop by itself, and it records the abort without another
    // decode call. With 500 bytes queued, lack of input cannot be what ends it.
    m_sdk.holdEveryWorkSurface = true;
    auto c = Make();
    ASSERT_TRUE(c);
    EXPECT_EQ(Feed(*c, 500), nullptr);
    EXPECT_EQ(c->LastStatus(), -1);
    const auto& stats = Decoder(c).Statistics();
    EXPECT_EQ(stats.at(MFX_ERR_ABORTED), 1u);
    EXPECT_EQ(stats.at(MFX_ERR_MORE_SURFACE), Decoder(c).PoolSize());
    EXPECT_EQ(m_sdk.decodeCalls, static_cast<int>(Decoder(c).PoolSize()));
}

TEST_F(IntelDecoderTest, BusyDeviceAndParameterChangeAreWaitedThrough) {
    m_sdk.AllowHardware();
    auto c = Make();
    ASSERT_TRUE(c);
    // The fake answers with these statuses in order before it decodes normally. One Convert must
    // therefore loop through four decode calls, and the final MFX_ERR_NONE is the one that yields
    // the picture.
    m_sdk.queued = {MFX_WRN_DEVICE_BUSY, MFX_WRN_VIDEO_PARAM_CHANGED, MFX_ERR_MORE_SURFACE};
    MFF::IMultimediaBuffer* picture = Feed(*c, 100);
    ASSERT_NE(picture, nullptr);
    picture->Release();
    EXPECT_EQ(c->LastStatus(), 0);
    const auto& stats = Decoder(c).Statistics();
    EXPECT_EQ(stats.at(MFX_WRN_DEVICE_BUSY), 1u);
    EXPECT_EQ(stats.at(MFX_WRN_VIDEO_PARAM_CHANGED), 1u);
    EXPECT_EQ(stats.at(MFX_ERR_NONE), 1u);
}

TEST_F(IntelDecoderTest, StatisticsEveryThousandCallsAndTheRestAtRelease) {
    m_sdk.AllowHardware();
    // One byte is both a full header and a full picture, so every Feed of one byte stands for
    // exactly one decoded frame and the loop counts below are frame counts.
    m_sdk.headerBytes = 1;
    m_sdk.frameBytes = 1;
    auto c = Make();
    ASSERT_TRUE(c);
    for (int i = 0; i < 999; ++i) {
        MFF::IMultimediaBuffer* picture = Feed(*c, 1);
        ASSERT_NE(picture, nullptr);
        picture->Release();
    }
    EXPECT_EQ(m_logger.CountText("Get statistics on"), 0);
    m_sdk.queued = {MFX_ERR_DEVICE_LOST};
    EXPECT_EQ(Feed(*c, 1), nullptr);  // the thousandth call fails
    EXPECT_EQ(m_logger.CountText("Internal decoder processed 1000 frames.\nGet statistics on 1000 frames\n"
                                 "\tError, sts = -13(MFX_ERR_DEVICE_LOST) was repeated 1 times.\n"
                                 "\tNormal, frames 999 processed without error.\n"
                                 "See information about error or warning here: "),
              1);
    // A report empties the counters, so the next one covers just the calls made since.
    EXPECT_TRUE(Decoder(c).Statistics().empty());
    // Calls 1001 to 2500: the second report comes at 2000 and leaves 500 calls unreported.
    for (int i = 0; i < 1500; ++i) {
        MFF::IMultimediaBuffer* picture = Feed(*c, 1);
        if (picture) picture->Release();
    }
    EXPECT_EQ(m_logger.CountText("Get statistics on 1000 frames"), 2);
    c.reset();
    // Release reports the remainder. The first number is the total since creation, 2500, while the
    // statistics cover the 500 calls after the last report.
    EXPECT_EQ(m_logger.CountText("Internal decoder processed 2500 frames.\nGet statistics on 500 frames\n"
                                 "\tNormal, frames 500 processed without error.\n"),
              1);
}

TEST_F(IntelDecoderTest, DefaultAdditionalSurfacesAreSix) {
    m_sdk.AllowHardware();
    auto c = Make();
    ASSERT_TRUE(c);
    // The decoder is initialised when the first header has been read, so a picture is fed before
    // the pool figures are checked.
    MFF::IMultimediaBuffer* picture = Feed(*c, 100);
    ASSERT_NE(picture, nullptr);
    picture->Release();
    // The extra surfaces are added to the minimum as well as to the suggested count, and the pool
    // is sized from the suggested one.
    EXPECT_EQ(Decoder(c).PoolRequest().NumFrameMin, m_sdk.ioMin + 6);
    EXPECT_EQ(Decoder(c).PoolSize(), m_sdk.ioSuggested + 6u);
    EXPECT_EQ(m_logger.CountText("Additional video frames count: 6"), 1);
}

// The count is read once per process: ctest runs this case in a process of its own.
TEST_F(IntelDecoderTest, ZeroAdditionalSurfacesGivesOneWithTheWarning) {
    // This must be written before the first decoder of the process reads the count. A later write
    // would have no effect and the pool would keep its earlier size.
    SetText("IQS_ADDITIONTAL_VIDEO_FRAMES_COUNT", "0");
    m_sdk.AllowHardware();
    auto c = Make();
    ASSERT_TRUE(c);
    MFF::IMultimediaBuffer* picture = Feed(*c, 100);
    ASSERT_NE(picture, nullptr);
    picture->Release();
    EXPECT_EQ(Decoder(c).PoolSize(), m_sdk.ioSuggested + 1u);
    EXPECT_EQ(m_logger.CountText("Passed incorrect zero value! Will be used value '1' as additional video frames count."),
              1);
    EXPECT_EQ(m_logger.Count(2), 1);
}

TEST_F(IntelDecoderTest, OutputPlanesAreTheSurfaceCropConvertedFromNv12) {
    m_sdk.AllowHardware();
    // 61 x 45 becomes 60 x 44, because each chroma plane has half the width and height. The U and
    // V planes are then 30 x 22.
    m_sdk.cropW = 61;  // odd sizes are cut to even
    m_sdk.cropH = 45;
    auto c = Make();
    ASSERT_TRUE(c);
    MFF::IMultimediaBuffer* out = Feed(*c, 100);
    ASSERT_NE(out, nullptr);
    auto* planar = static_cast<FakePlanarBuffer*>(out->QueryContract(MFF::kContractPlanar));
    ASSERT_NE(planar, nullptr);
    EXPECT_STREQ(planar->GetTypeName(), "YUV420");
    const uint32_t w = 60, h = 44;
    EXPECT_EQ(planar->GetWidth(), 60);
    EXPECT_EQ(planar->GetHeight(), 44);
    // The fake's pixel values depend on the surface as well as on the position, so the expected
    // planes have to be built from the surface that was really output.
    const VASurfaceID s = m_sdk.LastOutputSurface();
    std::vector<uint8_t> y, u, v;
    for (uint32_t r = 0; r < h; ++r)
        for (uint32_t x = 0; x < w; ++x) y.push_back(FakeIntelSdk::Luma(s, x, r));
    for (uint32_t r = 0; r < h / 2; ++r)
        for (uint32_t x = 0; x < w / 2; ++x) {
            // NV12 keeps U and V interleaved in one plane, while the output has a plane for each.
            // Building both lists here would expose swapped or shifted chroma.
            u.push_back(FakeIntelSdk::ChromaU(s, x, r));
            v.push_back(FakeIntelSdk::ChromaV(s, x, r));
        }
    EXPECT_EQ(planar->Rows(0, w, h), y);
    EXPECT_EQ(planar->Rows(1, w / 2, h / 2), u);
    EXPECT_EQ(planar->Rows(2, w / 2, h / 2), v);
    out->Release();
    // The surface was unmapped at once and is free for the next picture.
    EXPECT_EQ(m_sdk.liveMaps, 0);
    EXPECT_EQ(m_sdk.liveImages, 0);
    // The pool lives as long as the converter, so surfaces can reach zero only after this reset.
    // The picture was released earlier and no longer counts in the factory.
    c.reset();
    EXPECT_EQ(m_sdk.LiveSurfaces(), 0u);
    EXPECT_EQ(m_factory.Live(), 0);
}

TEST_F(IntelDecoderTest, FactoryWithoutABufferGivesNullAndFreesTheSurface) {
    m_sdk.AllowHardware();
    m_factory.SetMode(FakeFrameFactory::Mode::Refuse);
    auto c = Make();
    ASSERT_TRUE(c);
    // Every call decodes a full picture and then gets no buffer for it. Repeating this makes a
    // surface lost per call add up until the pool is empty, which would show as an aborted entry.
    for (int i = 0; i < 20; ++i) EXPECT_EQ(Feed(*c, 100), nullptr);
    EXPECT_EQ(m_sdk.liveMaps, 0);
    EXPECT_EQ(Decoder(c).Statistics().count(MFX_ERR_ABORTED), 0u);  // surfaces never ran out
}

TEST_F(IntelDecoderTest, NeverDecodingInputKeepsTheQueueWithinThirtyMebibytes) {
    m_sdk.AllowHardware();
    m_sdk.headerBytes = UINT32_MAX;  // the header never completes
    auto c = Make();
    ASSERT_TRUE(c);
    testing::internal::CaptureStderr();
    std::vector<int> dropsAt;
    // The queue is full after call 30. Call 31 overflows and leaves 15 MiB, calls 32 to 46 fill it
    // again, and call 47 overflows next, so drops come every 16 calls.
    for (int i = 1; i <= 100; ++i) {
        EXPECT_EQ(Feed(*c, 1 << 20), nullptr);
        EXPECT_LE(Decoder(c).Queue().Capacity(), 30u << 20);
        if (c->LastStatus() == -1) dropsAt.push_back(i);
        else EXPECT_EQ(c->LastStatus(), 1);  // the header is still not readable
    }
    testing::internal::GetCapturedStderr();
    // Full at 30 MiB; each drop keeps the newest 15 MiB.
    EXPECT_EQ(dropsAt, (std::vector<int>{31, 47, 63, 79, 95}));
    // The drop at call 95 left 15 MiB and calls 96 to 100 added five more.
    EXPECT_EQ(Decoder(c).Queue().Pending(), 20u << 20);
    EXPECT_EQ(Decoder(c).Statistics().at(MFX_ERR_UNKNOWN), 5u);
}

TEST_F(IntelDecoderTest, OverflowAfterTheHeaderResetsTheQueue) {
    m_sdk.AllowHardware();
    // The header can be read here, so an overflow keeps no older input: after call 31 just that
    // call's 1 MiB is queued, and the next overflow comes 30 calls later.
    m_sdk.frameBytes = UINT32_MAX;  // no picture ever completes
    auto c = Make();
    ASSERT_TRUE(c);
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(Feed(*c, 1 << 20), nullptr);
        EXPECT_LE(Decoder(c).Queue().Capacity(), 30u << 20);
    }
    EXPECT_EQ(c->LastStatus(), -1);
    // The reset at call 91 left 1 MiB, and the nine calls after it bring the queue to 10 MiB.
    EXPECT_EQ(Decoder(c).Queue().Pending(), 10u << 20);  // reset at 31, 61 and 91 MiB
    EXPECT_EQ(Decoder(c).Statistics().at(MFX_ERR_UNKNOWN), 3u);
}

TEST_F(IntelDecoderTest, InterlacedMotionJpegInitialisesTopFieldFirstAtDoubleHeight) {
    m_sdk.AllowHardware();
    m_sdk.cropH = 45;
    auto c = Make("MJPEG");
    ASSERT_TRUE(c);
    // A stray byte comes first, then the JPEG start marker, an APP0 segment with the tag AVI1, and
    // polarity 1, meaning top field first. The zeros added below supply enough input for a whole
    // picture.
    std::vector<uint8_t> jpeg = {0x00, 0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'A', 'V', 'I', '1', 0x01};
    jpeg.resize(200, 0);
    TypedFrame frame(jpeg, "MJPEG");
    MFF::IMultimediaBuffer* picture = c->Convert(&frame, 0);
    ASSERT_NE(picture, nullptr);
    picture->Release();
    EXPECT_EQ(m_sdk.initParams.mfx.FrameInfo.PicStruct, MFX_PICSTRUCT_FIELD_TFF);
    // One field has 45 lines, so the frame has 90. The allocated height is aligned upwards, from
    // 90 to 96.
    EXPECT_EQ(m_sdk.initParams.mfx.FrameInfo.CropH, 90);
    EXPECT_EQ(m_sdk.initParams.mfx.FrameInfo.Height, 96);
}

TEST(IntelSurfaceBufferTest, ReleaseWithoutUseAndSecondUseRaise) {
    // The in-use mark is strict: taking and releasing must alternate. A refused call leaves the
    // mark as it was, so MarkUsed still works after the failed Release, and Release after the
    // failed second MarkUsed.
    intelqs::SurfaceBuffer buffer;
    try {
        buffer.Release();
        // Reached when nothing was thrown; without it a missing exception would let the test pass.
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Release without use");
    }
    buffer.MarkUsed();
    EXPECT_TRUE(buffer.InUse());
    try {
        buffer.MarkUsed();
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Already used");
    }
    buffer.Release();
    EXPECT_FALSE(buffer.InUse());
}

// One input with the status and the picture structure that must come out of it.
struct FieldOrderCase {
    std::vector<uint8_t> bytes;
    mfxStatus status;
    mfxU16 picStruct;
};

class JpegFieldOrderTest : public ::testing::TestWithParam<FieldOrderCase> {};

TEST_P(JpegFieldOrderTest, MarkerGivesThePictureStructure) {
    // The parameter is const but mfxBitstream wants a writable pointer, so the test works on a
    // copy that outlives the call.
    std::vector<uint8_t> bytes = GetParam().bytes;
    mfxBitstream bs{};
    bs.Data = bytes.empty() ? nullptr : bytes.data();
    bs.DataLength = static_cast<mfxU32>(bytes.size());
    bs.MaxLength = bs.DataLength;
    // No case expects this value, so a reader that returns without setting the structure is
    // caught, also when it asks for more data.
    bs.PicStruct = 0x77;
    EXPECT_EQ(intelqs::CDecodingMediaSDK::ReadJpegFieldOrder(bs), GetParam().status);
    EXPECT_EQ(bs.PicStruct, GetParam().picStruct);
}

// The leading byte is not part of the JPEG, so the search must skip it to find the start marker.
std::vector<uint8_t> Avi1(uint8_t polarity) {
    return {0x12, 0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'A', 'V', 'I', '1', polarity, 0};
}

// An unknown polarity, another segment or another tag is a complete answer: MFX_ERR_NONE with an
// unknown structure. Input that ends before the question is settled gives MFX_ERR_MORE_DATA, such
// as an AVI1 tag with no polarity byte after it.
INSTANTIATE_TEST_SUITE_P(
    Table, JpegFieldOrderTest,
    ::testing::Values(FieldOrderCase{Avi1(0), MFX_ERR_NONE, MFX_PICSTRUCT_PROGRESSIVE},
                      FieldOrderCase{Avi1(1), MFX_ERR_NONE, MFX_PICSTRUCT_FIELD_TFF},
                      FieldOrderCase{Avi1(2), MFX_ERR_NONE, MFX_PICSTRUCT_FIELD_BFF},
                      FieldOrderCase{Avi1(3), MFX_ERR_NONE, MFX_PICSTRUCT_UNKNOWN},
                      FieldOrderCase{{0xFF, 0xD8, 0xFF, 0xDB, 0, 0}, MFX_ERR_NONE, MFX_PICSTRUCT_UNKNOWN},
                      FieldOrderCase{{0xFF, 0xD8, 0xFF, 0xE0, 0, 0x10, 'J', 'F', 'I', 'F', 0}, MFX_ERR_NONE,
                                     MFX_PICSTRUCT_UNKNOWN},
                      FieldOrderCase{{0xFF, 0xD8, 0xFF, 0xE0, 0, 0x10, 'A', 'V', 'I', '1'}, MFX_ERR_MORE_DATA,
                                     MFX_PICSTRUCT_UNKNOWN},
                      FieldOrderCase{{0xFF, 0xD8, 0xFF, 0xE0, 0}, MFX_ERR_MORE_DATA, MFX_PICSTRUCT_UNKNOWN},
                      FieldOrderCase{{0x00, 0x01, 0xFF}, MFX_ERR_MORE_DATA, MFX_PICSTRUCT_UNKNOWN},
                      FieldOrderCase{{}, MFX_ERR_MORE_DATA, MFX_PICSTRUCT_UNKNOWN}));

TEST_F(IntelDecoderTest, IsSupportedByTypeName) {
    m_sdk.AllowHardware();
    auto c = Make();
    ASSERT_TRUE(c);
    EXPECT_FALSE(c->IsSupported(nullptr, 0));
    // The converter was created for H264, yet all four types are accepted: the answer follows the
    // frame's type name and not the codec of the converter.
    for (const char* type : {"MJPEG", "MPEG2", "H264", "H265"}) {
        TypedFrame frame({1}, type);
        EXPECT_TRUE(c->IsSupported(&frame, 0)) << type;
    }
    TypedFrame mpeg4({1}, "MPEG4");
    EXPECT_FALSE(c->IsSupported(&mpeg4, 0));
}

TEST_F(IntelDecoderTest, ConvertOnFourThreadsIsSerialised) {
    m_sdk.AllowHardware();
    m_sdk.headerBytes = 1;
    m_sdk.frameBytes = 10;
    auto c = Make();
    ASSERT_TRUE(c);
    // Each thread appends to its own list, and the outer vector is sized beforehand, so the lists
    // need no lock. The thread number is captured by value because the loop goes on changing it.
    std::vector<std::thread> threads;
    // The fake factory is not thread-safe: pictures are released after the threads end.
    std::vector<std::vector<MFF::IMultimediaBuffer*>> pictures(4);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                TypedFrame frame(std::vector<uint8_t>(10, 1));
                if (MFF::IMultimediaBuffer* out = c->Convert(&frame, 0)) pictures[t].push_back(out);
                (void)c->LastStatus();
            }
        });
    for (auto& thread : threads) thread.join();
    size_t count = 0;
    for (auto& list : pictures) {
        count += list.size();
        for (auto* picture : list) picture->Release();
    }
    // Every frame carries the ten bytes of one picture, so 4 x 200 calls must give 800 pictures.
    // Calls that mixed up the shared queue or the surfaces could lose some.
    EXPECT_EQ(count, 800u);
}

}  // namespace
