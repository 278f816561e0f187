// The plug-in file on a machine without the NVIDIA driver: it loads, offers nothing, refuses a
// direct request with its line, and the host decodes H.264 with libavcodec beside it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "plugin_harness.h"
#include "temp_folder.h"

namespace {

using plugintest::CountingLogger;

// Exercises the built plug-in file in two settings on a machine where the driver libraries can't
// be loaded. The first test loads the module directly, takes GetMediaConverter and SetLogger from
// it by name, and checks that enumeration reports nothing and that a direct creation returns null
// with a log line. The second puts the same file into a plug-in host and asks for a converter
// under the plug-in's name; the host must still return a working one, which turns a one-frame clip
// into a 320x240 picture.
class CountingCallback final : public MCSDK::IConversionCallback {
public:
    void AddConversion(const char*, const char*) override { ++calls; }
    int calls = 0;
};

TEST(NvdecNoDriverTest, OffersNothingAndRefusesADirectRequestWithItsLine) {
    std::string error;
    linuxhost::ModuleLoadFailure failure;
    auto plugin = linuxhost::LoadedModule::LoadPlugin(plugintest::BinDir() + "/Quarn.NvencDecoder.so", failure, error);
    auto get = reinterpret_cast<GetMediaConverterFunc>(plugin.Symbol("GetMediaConverter"));
    auto setLogger = reinterpret_cast<SetLoggerFunc>(plugin.Symbol("SetLogger"));
    ASSERT_TRUE(get && setLogger) << error;
    CountingLogger logger(0);
    setLogger(&logger);
    MCSDK::IModuleConverter* module = get();
    EXPECT_STREQ(module->GetName(), "Nvidia Nvenc");
    EXPECT_STREQ(module->GetVersion(), "1.0.0");
    CountingCallback callback;
    module->Enumerate(&callback);
    EXPECT_EQ(callback.calls, 0);
    plugintest::FakeFrameFactory factory;
    EXPECT_EQ(module->CreateMediaConverter("H264", 0, &factory), nullptr);
    const auto lines = logger.Lines();
    // The logger was set before the module was first asked for, so a single line also means that
    // Enumerate stayed silent. The line comes from the refused creation.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, 3u);
    EXPECT_EQ(lines[0].function, "ModuleConverter::CreateMediaConverter");
    EXPECT_EQ(lines[0].message,
              "[MC] Cannot create NvencDecoder object. Reason:  Function 'NvencDecoder::init' has failed. "
              "Error code : 3, message: CUDA driver libraries not available\n");
    // The module goes on using the pointer it was given, and the logger is a local of this test,
    // so it is taken back before the logger is destroyed.
    setLogger(nullptr);
}

TEST(NvdecNoDriverTest, HostDecodesH264WithLibavcodecBesideThePlugin) {
    // FFmpeg stays loaded for the whole process, as in the player, not only while the host is.
    ASSERT_NE(avcodec_version(), 0u);
    TempFolder dir;
    const std::string clip = dir / "key.h264";
    ASSERT_EQ(std::system(("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=s=320x240 -frames:v 1 -c:v libx264 "
                           "-pix_fmt yuv420p -f h264 " + clip).c_str()),
              0);
    std::ifstream in(clip, std::ios::binary);
    std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    ASSERT_FALSE(bytes.empty());
    CountingLogger logger(0);
    plugintest::FakeFrameFactory factory;
    {
        plugintest::TestHost host(plugintest::BinDir(), dir / "host", {"Quarn.NvencDecoder.so"}, &logger);
        ASSERT_TRUE(host.IsReady()) << host.Error();
        // Counted before a converter is requested, so the line comes from loading the plug-in. An
        // empty offer leaves the host ready.
        EXPECT_EQ(logger.CountText("[HOST] plug-in Quarn.NvencDecoder.so: Nvidia Nvenc 1.0.0 offers nothing"), 1);
        MCSDK::IMediaConverter* converter = host.CreateConverter(&factory, "Nvidia Nvenc");
        ASSERT_NE(converter, nullptr);
        MFF::IMultimediaBuffer* out = nullptr;
        // A decoder may return null while it buffers, so the same frame is sent up to eight times.
        // The loop stops at the first picture, which leaves exactly one to release.
        for (int i = 0; i < 8 && !out; ++i) {
            plugintest::FakeCodecBuffer frame("H264", bytes);
            out = converter->Convert(&frame, 0);
        }
        ASSERT_NE(out, nullptr);
        auto* planar = static_cast<MFF::IPlanarBuffer*>(out->QueryContract(MFF::kContractPlanar));
        ASSERT_NE(planar, nullptr);
        EXPECT_EQ(planar->GetWidth(), 320);
        EXPECT_EQ(planar->GetHeight(), 240);
        out->Release();
        converter->Release();
    }
    // Checked after the host's scope has ended, so pictures still held by the converter or the
    // host would show here.
    EXPECT_EQ(factory.Live(), 0);
}

}  // namespace
