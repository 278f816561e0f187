// The wavelet plug-in's converter: level tables, the frame check, stream reopening, output
// layouts, decoding against the library called directly, and refused input.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "plugin_harness.h"
#include "plugins/common/exports.h"
#include "plugins/wavelet/dtdecoder.h"
#include "wavelet_frames.h"

namespace {

using plugintest::CountingLogger;
using plugintest::FakeCompressedBuffer;
using plugintest::FakeFrameFactory;
using plugintest::FakePlanarBuffer;

struct ConverterDeleter {
    void operator()(DTDecoder::CDTDecoder* converter) const { converter->Release(); }
};
using ConverterPtr = std::unique_ptr<DTDecoder::CDTDecoder, ConverterDeleter>;

struct OutputDeleter {
    void operator()(MFF::IMultimediaBuffer* buffer) const {
        if (buffer) buffer->Release();
    }
};
using OutputPtr = std::unique_ptr<MFF::IMultimediaBuffer, OutputDeleter>;

constexpr const char* kText3 = "Dovetail 3.5 unexpected error in method: CDTDecoder::Convert(). Incorrect frame";
constexpr const char* kText4 = "Dovetail 3.5 unexpected error in method: CDTDecoder::Convert(). Failed to Initialize Decoder";
constexpr const char* kText5 = "Dovetail 3.5 unexpected error in method: CDTDecoder::Convert(). Failed to Allocate Frame";
constexpr const char* kText6 = "Dovetail 3.5 unexpected error in method: CDTDecoder::Convert(). Second frame is incorrect.";
constexpr const char* kText7 = "Dovetail 3.5 bad complex frame";

class DTDecoderTest : public ::testing::Test {
protected:
    void SetUp() override { SetLogger(&m_logger); }
    void TearDown() override { SetLogger(nullptr); }

    ConverterPtr Make() { return ConverterPtr(new DTDecoder::CDTDecoder(&m_factory)); }

    // The error lines that reached the logger, without their prefix.
    std::vector<std::string> Errors() {
        std::vector<std::string> out;
        for (const auto& line : m_logger.Lines()) {
            if (line.level != 3) continue;
            const auto cut = line.message.find("] ");
            out.push_back(cut == std::string::npos ? line.message : line.message.substr(cut + 2));
        }
        return out;
    }
    bool LastErrorIs(const std::string& text) {
        const auto errors = Errors();
        return !errors.empty() && errors.back() == text;
    }

    MFF::IMultimediaBuffer* Convert(DTDecoder::CDTDecoder& converter, const std::vector<uint8_t>& frame, int w, int h,
                                    int colour, uint32_t requested = 0) {
        FakeCompressedBuffer input(frame, w, h, colour);
        return converter.Convert(&input, requested);
    }

    CountingLogger m_logger{0};
    FakeFrameFactory m_factory;
};

struct LevelRow {
    int width, height;
    bool is420;
    uint16_t flags;
    std::vector<std::array<int, 2>> levels;  // level 0 first
};

TEST_F(DTDecoderTest, LevelTablesFollowTheStreamSize) {
    const LevelRow rows[] = {
        {1280, 720, false, 0x106, {{1280, 720}, {20, 11}, {40, 22}, {80, 45}, {160, 90}, {320, 180}, {640, 360}}},
        {1280, 720, true, 0x116, {{1280, 720}, {20, 11}, {40, 22}, {80, 45}, {160, 90}, {320, 180}, {640, 360}}},
        {1920, 800, false, 0x10E,
         {{1920, 800}, {15, 12}, {30, 25}, {60, 50}, {120, 100}, {240, 200}, {480, 400}, {960, 800}}},
        {320, 240, true, 0x114, {{320, 240}, {20, 15}, {40, 30}, {80, 60}, {160, 120}}},
        {640, 320, true, 0x11D, {{640, 320}, {10, 10}, {20, 20}, {40, 40}, {80, 80}, {160, 160}, {320, 320}}},
    };
    for (const auto& row : rows) {
        plugintest::WaveletEncoder encoder(row.width, row.height, row.is420);
        const auto frame = encoder.Encode(plugintest::MakePicture(row.width, row.height, row.is420, 0), true);
        auto converter = Make();
        OutputPtr out(Convert(*converter, frame, row.width, row.height, row.is420 ? 0 : 1));
        ASSERT_TRUE(out) << row.width << "x" << row.height;
        EXPECT_EQ(converter->StreamHeader()[4] | (converter->StreamHeader()[5] << 8), row.flags) << row.width;
        ASSERT_EQ(converter->Levels().size(), row.levels.size()) << row.width;
        for (size_t l = 0; l < row.levels.size(); ++l) {
            EXPECT_EQ(converter->Levels()[l].level, l);
            EXPECT_EQ(converter->Levels()[l].width, row.levels[l][0]) << row.width << " level " << l;
            EXPECT_EQ(converter->Levels()[l].height, row.levels[l][1]) << row.width << " level " << l;
            EXPECT_EQ(converter->Levels()[l].pitch, row.levels[l][0]);
        }
    }
}

TEST_F(DTDecoderTest, RequestedWidthPicksTheNearestLevelAndTiesGoToTheSmaller) {
    plugintest::WaveletEncoder encoder(1280, 720, true);
    const auto frame = encoder.Encode(plugintest::MakePicture(1280, 720, true, 0), true);
    struct Row {
        uint32_t requested;
        int width, height;
    };
    const Row rows[] = {{480, 320, 180}, {0, 1280, 720}, {1280, 1280, 720}, {5000, 1280, 720},
                        {700, 640, 360}, {1, 20, 11},     {100, 80, 45},     {480, 320, 180}};
    auto converter = Make();
    for (const auto& row : rows) {
        OutputPtr out(Convert(*converter, frame, 1280, 720, 0, row.requested));
        ASSERT_TRUE(out) << row.requested;
        auto* planar = static_cast<MFF::IPlanarBuffer*>(out->QueryContract("MFF::IPlanarBuffer"));
        ASSERT_TRUE(planar);
        EXPECT_EQ(planar->GetWidth(), row.width) << row.requested;
        EXPECT_EQ(planar->GetHeight(), row.height) << row.requested;
        EXPECT_EQ(planar->GetPitch0(), static_cast<uint32_t>(row.width));
        EXPECT_EQ(planar->GetPitch1(), static_cast<uint32_t>(row.width / 2));
    }
}

TEST_F(DTDecoderTest, PlanesEqualTheLibraryDecodingTheSameFramesDirectly) {
    struct Row {
        int width, height;
        bool is420;
        uint32_t requested;
        uint32_t reduction;
    };
    const Row rows[] = {{1280, 720, true, 0, 0}, {1280, 720, false, 0, 0}, {1280, 720, true, 480, 5},
                        {320, 240, true, 0, 0},  {320, 240, false, 160, 4}};
    for (const auto& row : rows) {
        plugintest::WaveletEncoder encoder(row.width, row.height, row.is420);
        std::vector<std::vector<uint8_t>> frames;
        for (int i = 0; i < 4; ++i)
            frames.push_back(encoder.Encode(plugintest::MakePicture(row.width, row.height, row.is420, i), i == 0));
        // The library on its own, into generous planes.
        const auto header = plugintest::PluginStreamHeader(row.width, row.height, row.is420);
        void* direct = DLL_VideoOpen(header.data());
        ASSERT_TRUE(direct);
        auto converter = Make();
        for (size_t i = 0; i < frames.size(); ++i) {
            std::vector<uint8_t> planes[3];
            for (auto& plane : planes) plane.assign(size_t(row.width + 16) * (row.height + 4), 0);
            uint8_t* ptrs[3] = {planes[0].data(), planes[1].data(), planes[2].data()};
            const uint32_t size = DLL_VideoDecode(direct, ptrs, frames[i].data(), 0, row.reduction);
            const uint32_t w = size & 0xFFFF, h = size >> 16;
            const uint32_t ch = row.is420 ? h / 2 : h;

            OutputPtr out(Convert(*converter, frames[i], row.width, row.height, row.is420 ? 0 : 1, row.requested));
            ASSERT_TRUE(out) << row.width << " frame " << i;
            auto* planar = static_cast<FakePlanarBuffer*>(static_cast<MFF::IPlanarBuffer*>(out->QueryContract("MFF::IPlanarBuffer")));
            ASSERT_EQ(static_cast<uint32_t>(planar->GetWidth()), w);
            ASSERT_EQ(static_cast<uint32_t>(planar->GetHeight()), h);
            EXPECT_STREQ(planar->GetTypeName(), row.is420 ? "YUV420" : "YUV422");
            EXPECT_EQ(planar->GetTimestamp(), 1000u);
            EXPECT_EQ(planar->Rows(0, w, h), std::vector<uint8_t>(planes[0].begin(), planes[0].begin() + w * h));
            for (int p = 1; p < 3; ++p)
                EXPECT_EQ(planar->Rows(p, w / 2, ch),
                          std::vector<uint8_t>(planes[p].begin(), planes[p].begin() + (w / 2) * ch))
                    << row.width << " plane " << p;
        }
        DLL_VideoClose(direct);
    }
    EXPECT_EQ(m_factory.Live(), 0);
    EXPECT_TRUE(Errors().empty());
}

TEST_F(DTDecoderTest, ColourValueAndGreyFlagChooseTheOutputLayout) {
    struct Row {
        bool is420;
        int colour;
        bool grey;
        const char* type;
        uint32_t chromaPitch;
    };
    const Row rows[] = {{true, 0, false, "YUV420", 160}, {false, 1, false, "YUV422", 160},
                        {true, 0, true, "GRAY", 0},      {false, 1, true, "GRAY", 0}};
    for (const auto& row : rows) {
        plugintest::WaveletEncoder encoder(320, 240, row.is420);
        auto frame = encoder.Encode(plugintest::MakePicture(320, 240, row.is420, 0), true);
        if (row.grey) frame[20] |= 0x4;
        auto converter = Make();
        const size_t before = m_factory.Requests().size();
        OutputPtr out(Convert(*converter, frame, 320, 240, row.colour));
        ASSERT_EQ(m_factory.Requests().size(), before + 1);
        const auto& request = m_factory.Requests().back();
        EXPECT_EQ(request.type, row.type);
        EXPECT_EQ(request.pitches[0], 320u);
        EXPECT_EQ(request.pitches[1], row.chromaPitch);
        EXPECT_EQ(request.pitches[2], row.chromaPitch);
        EXPECT_GE(request.sizes[0], 320u * 240u);
        if (row.grey) {
            EXPECT_EQ(request.sizes[1], 0u);
            EXPECT_EQ(converter->ColourMode(), 0);
        } else {
            EXPECT_GE(request.sizes[1], row.is420 ? 320u * 240u / 4 : 320u * 240u / 2);
        }
    }
}

TEST_F(DTDecoderTest, HeightChangeAndResetReopenTheStream) {
    plugintest::WaveletEncoder small(320, 240, true);
    plugintest::WaveletEncoder tall(320, 256, true);
    const auto a = small.Encode(plugintest::MakePicture(320, 240, true, 0), true);
    const auto b = tall.Encode(plugintest::MakePicture(320, 256, true, 0), true);
    auto converter = Make();
    OutputPtr(Convert(*converter, a, 320, 240, 0));
    OutputPtr(Convert(*converter, a, 320, 240, 0));
    EXPECT_EQ(m_logger.CountText("initializing"), 1);
    OutputPtr out(Convert(*converter, b, 320, 256, 0));
    ASSERT_TRUE(out);
    EXPECT_EQ(m_logger.CountText("deinitializing."), 1);
    EXPECT_EQ(m_logger.CountText("initializing: color 1 width: 320 height: 256"), 1);
    converter->Reset();
    EXPECT_FALSE(converter->IsOpen());
    EXPECT_EQ(m_logger.CountText("deinitializing."), 2);
    OutputPtr again(Convert(*converter, b, 320, 256, 0));
    ASSERT_TRUE(again);
    EXPECT_EQ(m_logger.CountText("initializing: color 1 width: 320 height: 256"), 2);
    // A colour change reopens as well.
    OutputPtr colour(Convert(*converter, b, 320, 256, 1));
    EXPECT_EQ(m_logger.CountText("initializing: color 2 width: 320 height: 256"), 1);
}

TEST_F(DTDecoderTest, StreamHeaderInTheBufferGivesSizeAndColour) {
    plugintest::WaveletEncoder encoder(320, 240, false);
    const auto frame = encoder.Encode(plugintest::MakePicture(320, 240, false, 0), true);
    std::vector<uint8_t> bytes = encoder.Header();
    bytes.insert(bytes.end(), frame.begin(), frame.end());
    auto converter = Make();
    FakeCompressedBuffer input(bytes, 0, 0, 7, /*geometry=*/false);
    OutputPtr out(converter->Convert(&input, 0));
    ASSERT_TRUE(out);
    EXPECT_STREQ(out->GetTypeName(), "YUV422");
    // Chroma bits the plug-in does not know are refused, whatever the requested width.
    bytes[4] = static_cast<uint8_t>((bytes[4] & 0x0F) | 0x30);
    FakeCompressedBuffer odd(bytes, 0, 0, 7, false);
    EXPECT_EQ(converter->Convert(&odd, 2), nullptr);
    EXPECT_TRUE(LastErrorIs(kText3));
}

TEST_F(DTDecoderTest, ComplexFrameShowsItsSecondFrame) {
    plugintest::WaveletEncoder encoder(320, 240, true);
    const auto first = encoder.Encode(plugintest::MakePicture(320, 240, true, 0), true);
    const auto second = encoder.Encode(plugintest::MakePicture(320, 240, true, 5), false);
    const auto joined = plugintest::JoinComplex(first, second);

    void* direct = DLL_VideoOpen(plugintest::PluginStreamHeader(320, 240, true).data());
    std::vector<uint8_t> y(336 * 244, 0), u(336 * 244, 0), v(336 * 244, 0);
    uint8_t* ptrs[3] = {y.data(), u.data(), v.data()};
    DLL_VideoDecode(direct, ptrs, first.data(), 0, 0);
    DLL_VideoDecode(direct, ptrs, second.data(), 0, 0);
    DLL_VideoClose(direct);

    auto converter = Make();
    OutputPtr out(Convert(*converter, joined, 320, 240, 0));
    ASSERT_TRUE(out) << (Errors().empty() ? "" : Errors().back());
    auto* planar = static_cast<FakePlanarBuffer*>(static_cast<MFF::IPlanarBuffer*>(out->QueryContract("MFF::IPlanarBuffer")));
    EXPECT_EQ(planar->Rows(0, 320, 240), std::vector<uint8_t>(y.begin(), y.begin() + 320 * 240));
}

// Frames that must give null with the error text, and never a read past the buffer (the fake
// buffers hold exactly their bytes).
TEST_F(DTDecoderTest, DamagedFramesAreRefusedWithTheirText) {
    plugintest::WaveletEncoder encoder(320, 240, true);
    const auto good = encoder.Encode(plugintest::MakePicture(320, 240, true, 0), true);
    const auto second = encoder.Encode(plugintest::MakePicture(320, 240, true, 1), false);
    const uint32_t goodWords = plugintest::GetWord(good.data() + 4) >> 2;
    auto with = [](std::vector<uint8_t> bytes, size_t at, uint32_t word) {
        plugintest::PutWord(bytes.data() + at, word);
        return bytes;
    };
    auto cut = [](std::vector<uint8_t> bytes, size_t size) {
        bytes.resize(size);
        return bytes;
    };
    std::vector<uint8_t> minimal(28, 0);
    plugintest::PutWord(minimal.data(), 0xFFFFFFFF);
    plugintest::PutWord(minimal.data() + 4, 7 * 4);
    const auto complex = plugintest::JoinComplex(good, second);
    const uint32_t n1 = plugintest::GetWord(complex.data() + 4);
    struct Row {
        const char* what;
        std::vector<uint8_t> bytes;
        const char* text;
        const char* detail;
    };
    const Row rows[] = {
        {"empty buffer", {}, kText3, "CheckCRC: Too small buffer passed for CRC checking."},
        {"23 bytes", cut(good, 23), kText3, "CheckCRC: Too small buffer passed for CRC checking."},
        {"1 byte", cut(good, 1), kText3, "CheckCRC: Too small buffer passed for CRC checking."},
        {"guard", with(good, 0, 0x12345678), kText3, "CheckCRC: GUARD (305419896) section missed."},
        {"6 words", with(minimal, 4, 6 * 4), kText3, "CheckCRC: frameSize(6) < HeadOffset( 6)"},
        {"300001 words", with(good, 4, 300001 * 4), kText3, "CheckCRC: frameSize(300001) > 300000"},
        {"inner size past the buffer", cut(good, good.size() - 8), kText3, "CheckCRC: frameSize("},
        {"size word with a high byte", with(good, 4, 0x01000000 | (goodWords * 4)), kText3, "> 300000"},
        {"second frame past the buffer", with(complex, 4, static_cast<uint32_t>(complex.size())), kText6, "Too small buffer"},
        {"second frame too small", cut(complex, n1 + 4 + 20), kText6, "Too small buffer"},
        {"second frame guard", with(complex, n1 + 4, 0), kText6, "GUARD (0)"},
        {"lying second size", with(complex, n1 + 8, plugintest::GetWord(complex.data() + n1 + 8) - 4), kText7,
         nullptr},
        {"first size lies low", with(complex, 4, n1 - 8), kText6, nullptr},
    };
    auto converter = Make();
    for (const auto& row : rows) {
        m_logger.Clear();
        EXPECT_EQ(Convert(*converter, row.bytes, 320, 240, 0), nullptr) << row.what;
        EXPECT_TRUE(LastErrorIs(row.text)) << row.what << ": " << (Errors().empty() ? "" : Errors().back());
        if (row.detail) {
            EXPECT_GE(m_logger.CountText(row.detail), 1) << row.what;
        }
    }
    EXPECT_EQ(m_factory.Live(), 0);
    // The stream survives: a good frame still decodes.
    OutputPtr out(Convert(*converter, good, 320, 240, 0));
    EXPECT_TRUE(out);
}

TEST_F(DTDecoderTest, FrameCheckLimits) {
    struct Row {
        uint32_t words;
        int64_t size;
        bool passes;
    };
    const Row rows[] = {{7, 28, true},   {6, 28, false},          {300000, 1200000, true}, {300001, 1200004, false},
                        {7, 0, false},   {7, 27, false},          {100, 399, false},       {100, 400, true},
                        {7, 23, false},  {7, -4, false}};
    std::vector<uint8_t> frame(1200004, 0);
    plugintest::PutWord(frame.data(), 0xFFFFFFFF);
    CountingLogger silent(5);
    SetLogger(&silent);
    DTDecoder::CDTDecoder* raw = new DTDecoder::CDTDecoder(&m_factory);
    ConverterPtr converter(raw);
    for (const auto& row : rows) {
        plugintest::PutWord(frame.data() + 4, row.words * 4);
        EXPECT_EQ(DTDecoder::CheckFrame(*converter, frame.data(), row.size), row.passes) << row.words << " " << row.size;
    }
    SetLogger(&m_logger);
}

TEST_F(DTDecoderTest, OtherRefusalsKeepTheirTexts) {
    plugintest::WaveletEncoder encoder(320, 240, true);
    const auto good = encoder.Encode(plugintest::MakePicture(320, 240, true, 0), true);
    auto converter = Make();
    // Not a compressed buffer at all.
    int live = 0;
    plugintest::FakeOtherBuffer* other = new plugintest::FakeOtherBuffer(&live);
    EXPECT_EQ(converter->Convert(other, 0), nullptr);
    other->Release();
    EXPECT_TRUE(LastErrorIs("Dovetail 3.5 unexpected error in method: CDTDecoder::Convert(). Unsupported Interface[ICompressedBuffer]"));
    FakeCompressedBuffer bare(good, 320, 240, 0, /*geometry=*/false);
    EXPECT_EQ(converter->Convert(&bare, 0), nullptr);
    EXPECT_TRUE(LastErrorIs("Dovetail 3.5 unexpected error in method: CDTDecoder::Convert(). Unsupported Interface[ICompressedGeometryColorSpaceBuffer]"));
    // A colour space that is neither 0 nor 1, and sizes past the codec layer's limit.
    EXPECT_EQ(Convert(*converter, good, 320, 240, 2, 0), nullptr);
    EXPECT_TRUE(LastErrorIs(kText3));
    EXPECT_EQ(Convert(*converter, good, 40000, 240, 0), nullptr);
    EXPECT_TRUE(LastErrorIs(kText3));
    // A factory that refuses, or gives no planar buffer.
    m_factory.SetMode(FakeFrameFactory::Mode::Refuse);
    EXPECT_EQ(Convert(*converter, good, 320, 240, 0), nullptr);
    EXPECT_TRUE(LastErrorIs(kText5));
    m_factory.SetMode(FakeFrameFactory::Mode::WrongKind);
    EXPECT_EQ(Convert(*converter, good, 320, 240, 0), nullptr);
    EXPECT_TRUE(LastErrorIs(kText5));
    EXPECT_EQ(m_factory.Live(), 0);
}

TEST_F(DTDecoderTest, MissingLibraryGivesTextFourOnEveryFrame) {
    plugintest::WaveletEncoder encoder(320, 240, true);
    const auto good = encoder.Encode(plugintest::MakePicture(320, 240, true, 0), true);
    ConverterPtr converter(new DTDecoder::CDTDecoder(&m_factory, "/nonexistent/libKelplib3_64.so"));
    EXPECT_FALSE(converter->IsBound());
    EXPECT_GE(m_logger.CountText("[WAVELET][3.5] Failed to load Kelplib3dll. Error: "), 1);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(Convert(*converter, good, 320, 240, 0), nullptr);
        EXPECT_TRUE(LastErrorIs(kText4));
    }
    // A library without the codec's exports is refused as well.
    ConverterPtr wrong(new DTDecoder::CDTDecoder(&m_factory, plugintest::BinDir() + "/MediaConverterManager.so"));
    EXPECT_FALSE(wrong->IsBound());
    EXPECT_GE(m_logger.CountText("[WAVELET][3.5] Failed to load functions in Kelplib3dll. Error: "), 1);
    EXPECT_EQ(Convert(*wrong, good, 320, 240, 0), nullptr);
    EXPECT_TRUE(LastErrorIs(kText4));
}

// The stand-in library always reports the stream's full size, so a reduced picture comes back
// with a size that differs from its buffer: text 9, and the picture is not handed out.
TEST_F(DTDecoderTest, DecodedSizeThatDiffersFromThePictureGivesTextNine) {
    plugintest::WaveletEncoder encoder(1280, 720, true);
    const auto good = encoder.Encode(plugintest::MakePicture(1280, 720, true, 0), true);
    ConverterPtr converter(new DTDecoder::CDTDecoder(&m_factory, plugintest::BinDir() + "/fake_kelplib35/libKelplib3_64.so"));
    ASSERT_TRUE(converter->IsBound());
    OutputPtr whole(Convert(*converter, good, 1280, 720, 0));
    EXPECT_TRUE(whole);
    whole.reset();
    for (uint32_t requested : {480u, 640u}) {
        m_logger.Clear();
        EXPECT_EQ(Convert(*converter, good, 1280, 720, 0, requested), nullptr) << requested;
        EXPECT_TRUE(LastErrorIs("Dovetail 3.5 failed to decode frame")) << (Errors().empty() ? "" : Errors().back());
    }
    EXPECT_EQ(m_factory.Live(), 0);
    EXPECT_TRUE(converter->IsOpen());
}

TEST_F(DTDecoderTest, LifeCycleLinesAreDetailsWithTheAddress) {
    auto converter = Make();
    const std::string address = LoggerDecorator::AddressText(converter.get());
    EXPECT_EQ(m_logger.CountText("Dovetail 3.5 0x" + address + " created."), 1);
    converter.reset();
    EXPECT_EQ(m_logger.CountText("Dovetail 3.5 0x" + address + " destroyed."), 1);
    for (const auto& line : m_logger.Lines()) EXPECT_EQ(line.level, 0u) << line.message;
}

}  // namespace
