// The plug-in file loaded by the real codec-pack host from its folder: discovery, routing of
// wavelet frames, refusals, and repeated loading and unloading while decoding.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "plugin_harness.h"
#include "temp_folder.h"
#include "wavelet_frames.h"

namespace {

using plugintest::CountingLogger;
using plugintest::FakeCompressedBuffer;
using plugintest::FakeFrameFactory;
using plugintest::FakePlanarBuffer;

class HostPluginTest : public ::testing::Test {
protected:
    std::string Folder() { return m_folder / "host"; }
    TempFolder m_folder;
};

TEST_F(HostPluginTest, HostFindsThePluginAndDecodesWaveletFramesThroughIt) {
    CountingLogger logger(0);
    FakeFrameFactory factory;
    plugintest::WaveletEncoder encoder(320, 240, true);
    const auto frame = encoder.Encode(plugintest::MakePicture(320, 240, true, 0), true);
    {
        plugintest::TestHost host(plugintest::BinDir(), Folder(), {"Quarn.DTDecoder.so", "libKelplib3_64.so"}, &logger);
        ASSERT_TRUE(host.IsReady()) << host.Error();
        EXPECT_EQ(logger.CountText("[HOST] plug-in Quarn.DTDecoder.so: Dovetail 3.5 3.5.0 offers VNDR.0.7->YUV4xx"), 1);
        for (const char* preferred : {"Dovetail 3.5", ""}) {
            MCSDK::IMediaConverter* converter = host.CreateConverter(&factory, preferred);
            ASSERT_NE(converter, nullptr);
            FakeCompressedBuffer input(frame, 320, 240, 0);
            MFF::IMultimediaBuffer* out = converter->Convert(&input, 0);
            ASSERT_NE(out, nullptr) << preferred;
            EXPECT_STREQ(out->GetTypeName(), "YUV420");
            auto* planar = static_cast<MFF::IPlanarBuffer*>(out->QueryContract("MFF::IPlanarBuffer"));
            EXPECT_EQ(planar->GetWidth(), 320);
            out->Release();
            // A damaged frame: null and the plug-in's text, through the host's logger.
            std::vector<uint8_t> damaged(frame.begin(), frame.begin() + 100);
            FakeCompressedBuffer bad(damaged, 320, 240, 0);
            EXPECT_EQ(converter->Convert(&bad, 0), nullptr);
            converter->Release();
        }
        EXPECT_GE(logger.CountText("][name: DTDecoder] Dovetail 3.5 unexpected error in method: CDTDecoder::Convert(). "
                                   "Incorrect frame"),
                  2);
    }
    EXPECT_EQ(factory.Live(), 0);
}

TEST_F(HostPluginTest, PluginWithoutTheWaveletLibraryRefusesEveryFrameWithTextFour) {
    CountingLogger logger(0);
    FakeFrameFactory factory;
    plugintest::WaveletEncoder encoder(320, 240, true);
    const auto frame = encoder.Encode(plugintest::MakePicture(320, 240, true, 0), true);
    plugintest::TestHost host(plugintest::BinDir(), Folder(), {"Quarn.DTDecoder.so"}, &logger);
    ASSERT_TRUE(host.IsReady()) << host.Error();
    MCSDK::IMediaConverter* converter = host.CreateConverter(&factory, "Dovetail 3.5");
    ASSERT_NE(converter, nullptr);
    FakeCompressedBuffer input(frame, 320, 240, 0);
    EXPECT_EQ(converter->Convert(&input, 0), nullptr);
    converter->Release();
    EXPECT_EQ(logger.CountText("[WAVELET][3.5] Failed to load Kelplib3dll. Error: "), 1);
    EXPECT_EQ(logger.CountText("Dovetail 3.5 unexpected error in method: CDTDecoder::Convert(). Failed to Initialize Decoder"),
              1);
}

// The host, the plug-in and the codec library loaded and unloaded again and again, decoding
// each time; the sanitizer's leak check at exit sees anything left behind.
TEST_F(HostPluginTest, TwoHundredLoadCyclesWhileDecoding) {
    // FFmpeg stays loaded in the process, as in the player.
    ASSERT_NE(avcodec_version(), 0u);
    FakeFrameFactory factory;
    plugintest::WaveletEncoder encoder(64, 48, true);
    const auto frame = encoder.Encode(plugintest::MakePicture(64, 48, true, 0), true);
    int pictures = 0;
    for (int cycle = 0; cycle < 200; ++cycle) {
        CountingLogger logger(3);
        plugintest::TestHost host(plugintest::BinDir(), Folder(), cycle == 0 ? std::vector<std::string>{"Quarn.DTDecoder.so", "libKelplib3_64.so"}
                                                                             : std::vector<std::string>{},
                                  &logger);
        ASSERT_TRUE(host.IsReady()) << host.Error();
        MCSDK::IMediaConverter* converter = host.CreateConverter(&factory, "Dovetail 3.5");
        ASSERT_NE(converter, nullptr);
        FakeCompressedBuffer input(frame, 64, 48, 0);
        if (MFF::IMultimediaBuffer* out = converter->Convert(&input, 0)) {
            ++pictures;
            out->Release();
        }
        converter->Release();
        EXPECT_EQ(logger.Count(3), 0) << cycle;
    }
    EXPECT_EQ(pictures, 200);
    EXPECT_EQ(factory.Live(), 0);
}

// A host held by an object that goes away at exit only after the plug-in's own static objects
// were torn down (as the player's decoder registry does): releasing the plug-in then must still
// find its module converter alive.
TEST_F(HostPluginTest, HostReleasedAtExitAfterThePluginStatics) {
    const std::string folder = Folder();
    EXPECT_EXIT(
        {
            static plugintest::TestHost* host = nullptr;
            static FakeFrameFactory factory;
            std::atexit([] { delete host; });
            host = new plugintest::TestHost(plugintest::BinDir(), folder, {"Quarn.DTDecoder.so", "libKelplib3_64.so"},
                                            nullptr);
            MCSDK::IMediaConverter* converter = host->CreateConverter(&factory, "Dovetail 3.5");
            plugintest::WaveletEncoder encoder(64, 48, true);
            FakeCompressedBuffer input(encoder.Encode(plugintest::MakePicture(64, 48, true, 0), true), 64, 48, 0);
            if (MFF::IMultimediaBuffer* out = converter ? converter->Convert(&input, 0) : nullptr) out->Release();
            if (converter) converter->Release();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
