// The plug-in file in the real codec-pack host: here it declines H.264 once, the host remembers
// that and decodes with libavcodec.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "plugin_harness.h"
#include "temp_folder.h"
#include "temp_registry.h"

namespace {

using plugintest::CountingLogger;
using plugintest::FakeFrameFactory;

// Makes a one-picture H.264 clip with ffmpeg, reads it into memory and pushes it through a plug-in
// host whose list names just the Intel plug-in. Two converters are created one after the other
// from the same host, so the log counts at the end show that the refusal is reported once although
// a decoder is asked for twice. The host lives in an inner scope: the logger and factory it works
// with outlive it, and the final checks run after it is gone.
TEST(IntelHostTest, HostRecordsTheRefusalOnceAndDecodesWithLibavcodec) {
    // FFmpeg stays loaded for the process, as in the player (see host_plugin_test.cpp).
    ASSERT_NE(avcodec_version(), 0u);
    TempRegistry registry;
    TempFolder folder;
    const std::string clip = folder / "one.h264";
    const std::string command = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=s=64x48:r=25 -frames:v 1 "
                                "-c:v libx264 -pix_fmt yuv420p -f h264 " + clip;
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::ifstream in(clip, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(bytes.empty());

    CountingLogger logger;
    FakeFrameFactory factory;
    {
        plugintest::TestHost host(plugintest::BinDir(), folder / "host", {"Quarn.IntelAcceleratedDecoder.so"}, &logger);
        ASSERT_TRUE(host.IsReady()) << host.Error();
        int pictures = 0;
        for (int round = 0; round < 2; ++round) {
            MCSDK::IMediaConverter* converter = host.CreateConverter(&factory, "");
            ASSERT_NE(converter, nullptr);
            // A decoder may hold a picture back, so a null result is no failure here. The same
            // frame goes in three times per converter, and of these six calls at least two must
            // give a picture.
            for (int i = 0; i < 3; ++i) {
                plugintest::FakeCodecBuffer frame("H264", bytes);
                if (MFF::IMultimediaBuffer* out = converter->Convert(&frame, 0)) {
                    EXPECT_EQ(static_cast<MFF::IPlanarBuffer*>(out->QueryContract(MFF::kContractPlanar))->GetWidth(), 64);
                    ++pictures;
                    out->Release();
                }
            }
            converter->Release();
        }
        EXPECT_GE(pictures, 2);
    }
    EXPECT_EQ(logger.CountText("Intel Quick Sync cannot decode H264 here; trying the next decoder"), 1);
    EXPECT_EQ(logger.CountText("Can't create IntelMediaSDKDecoder. Reason : Decoder initialization failed"), 1);
    // Zero after the host's teardown means that each picture the factory made was released, handed
    // out or not.
    EXPECT_EQ(factory.Live(), 0);
}

}  // namespace
