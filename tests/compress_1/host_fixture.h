#pragma once
// A folder with a copy of the host and chosen test plug-ins, named by the "Modules" setting, and
// a small H.264 stream made by ffmpeg.
#include <filesystem>
#include <string>
#include <vector>

#include "codec_test_support.h"
#include "compress_1/src/halvikvantrix.h"
#include "tools/codec_probe/packet_reader.h"

namespace codectest {

class HostTest : public CodecTest {
protected:
    void SetUp() override {
        CodecTest::SetUp();
        m_events = m_dir + "/events.txt";
        ::setenv("FAKE_PLUGIN_EVENTS", m_events.c_str(), 1);
        HalvikVantrix::SetProgramFolderOverride("");
    }
    void TearDown() override {
        ::unsetenv("FAKE_PLUGIN_EVENTS");
        HalvikVantrix::SetProgramFolderOverride("");
        CodecTest::TearDown();
    }

    // Copies the host and the plug-ins into `folder` (made when missing).
    static void PlaceHost(const std::string& folder, const std::vector<std::string>& plugins = {}) {
        std::filesystem::create_directories(folder);
        std::filesystem::copy_file(BinDir() + "/MediaConverterManager.so", folder + "/MediaConverterManager.so",
                                   std::filesystem::copy_options::overwrite_existing);
        for (const auto& plugin : plugins)
            std::filesystem::copy_file(std::string(HALVIK_FAKE_PLUGIN_DIR) + "/" + plugin, folder + "/" + plugin,
                                       std::filesystem::copy_options::overwrite_existing);
    }

    // The host and plug-ins in a folder of this test, found through "Modules".
    std::string UseHostWith(const std::vector<std::string>& plugins) {
        const std::string folder = m_dir + "/host";
        PlaceHost(folder, plugins);
        SetText(kAddonKey, "Modules", folder);
        return folder;
    }

    std::vector<std::string> Events() { return Lines(ReadText(m_events)); }
    int CountEvents(const std::string& text) {
        int count = 0;
        for (const auto& line : Events())
            if (line.find(text) != std::string::npos) ++count;
        return count;
    }

    // One-second H.264 stream of `w` x `h`, every packet an access unit.
    codecprobe::Stream SmallH264(int w = 64, int h = 48, int frames = 5) {
        const std::string path = m_dir + "/small.h264";
        const std::string command = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=s=" + std::to_string(w) + "x" +
                                    std::to_string(h) + ":r=25 -frames:v " + std::to_string(frames) +
                                    " -g 25 -bf 0 -c:v libx264 -pix_fmt yuv420p -f h264 " + path;
        EXPECT_EQ(codectest::Run(command), 0);
        codecprobe::Stream stream;
        std::string error;
        EXPECT_TRUE(codecprobe::ReadStream(path, stream, error)) << error;
        return stream;
    }

    std::string m_events;
};

}  // namespace codectest
