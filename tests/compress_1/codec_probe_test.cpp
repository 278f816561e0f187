// codec_probe over clips in containers made by ffmpeg: every picture, in order, against
// ffmpeg's own framemd5 of the same file.
#include <sys/wait.h>

#include "host_fixture.h"

namespace {

using codectest::HostTest;

class CodecProbeTest : public HostTest {
protected:
    // The md5 column of framemd5 lines.
    static std::vector<std::string> Md5Column(const std::string& text) {
        std::vector<std::string> md5;
        for (const auto& line : codectest::Lines(text)) {
            if (line.empty() || line[0] == '#') continue;
            md5.push_back(line.substr(line.find_last_of(',') + 1));
            md5.back().erase(0, md5.back().find_first_not_of(' '));
        }
        return md5;
    }
    std::vector<std::string> Ffmpeg(const std::string& clip) {
        const std::string out = m_dir + "/ffmpeg.framemd5";
        EXPECT_EQ(codectest::Run("ffmpeg -nostdin -v error -y -i " + clip + " -f framemd5 " + out), 0);
        return Md5Column(codectest::ReadText(out));
    }
    std::vector<std::string> Probe(const std::string& clip, const std::string& tag) {
        const std::string out = m_dir + "/probe.framemd5";
        EXPECT_EQ(codectest::Run(codectest::BinDir() + "/codec_probe " + clip + " --tag " + tag + " --framemd5 > " + out +
                                 " 2> " + m_dir + "/probe.err"),
                  0)
            << codectest::ReadText(m_dir + "/probe.err");
        return Md5Column(codectest::ReadText(out));
    }
};

TEST_F(CodecProbeTest, ContainersWithHeadersApartAndReorderedPicturesGiveEveryPicture) {
    struct Row {
        const char* tag;
        const char* encoder;
        const char* file;
    };
    const Row rows[] = {
        {"MPEG4", "mpeg4 -bf 0", "p2.mp4"},
        {"MPEG4", "mpeg4 -bf 0", "p2.mkv"},
        {"XVID", "mpeg4 -bf 0 -vtag xvid", "x.avi"},
        {"MPEG4", "mpeg4 -bf 2", "p2b.mkv"},
        {"H264", "libx264 -pix_fmt yuv420p -bf 3", "b.mp4"},
        {"H264", "libx264 -pix_fmt yuv420p -bf 3", "b.mkv"},
        {"H265", "libx265 -pix_fmt yuv420p -x265-params log-level=none:bframes=3", "b.mp4"},
        {"MPEG2", "mpeg2video -g 12 -bf 2 -b:v 4M", "m2b.m2v"},
        {"MPEG2", "mpeg2video -g 12 -bf 2 -b:v 4M", "m2b.mkv"},
    };
    for (const auto& row : rows) {
        const std::string clip = m_dir + "/" + row.tag + "_" + row.file;
        ASSERT_EQ(codectest::Run(std::string("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=s=320x240:r=25 -frames:v 30 "
                                             "-c:v ") + row.encoder + " " + clip),
                  0)
            << clip;
        const auto expected = Ffmpeg(clip);
        ASSERT_EQ(expected.size(), 30u) << clip;
        EXPECT_EQ(Probe(clip, row.tag), expected) << clip;
    }
}

// A PNG folder that is missing or cannot be written ends the run with one error that names it,
// not one line per picture. /proc/self is a folder no one may create files in, root included.
TEST_F(CodecProbeTest, PngFolderThatCannotBeWrittenIsOneErrorNamingIt) {
    const std::string clip = m_dir + "/png_source.mp4";
    ASSERT_EQ(codectest::Run("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=s=160x120:r=25 -frames:v 20 -c:v mpeg4 " + clip),
              0);
    for (const std::string folder : {m_dir + "/nodir", std::string("/proc/self")}) {
        const std::string err = m_dir + "/png.err";
        const int status = codectest::Run(codectest::BinDir() + "/codec_probe " + clip + " --tag MPEG4 --png " + folder +
                                          " > /dev/null 2> " + err);
        ASSERT_TRUE(WIFEXITED(status)) << folder;
        EXPECT_EQ(WEXITSTATUS(status), 1) << folder;
        int naming = 0;
        for (const auto& line : codectest::Lines(codectest::ReadText(err)))
            if (line.find(folder) != std::string::npos) ++naming;
        EXPECT_EQ(naming, 1) << folder << ":\n" << codectest::ReadText(err);
    }
}

// A codec name the tool does not know is named with what it should have been.
TEST_F(CodecProbeTest, UnknownTagIsNamedWithTheKnownOnes) {
    const std::string err = m_dir + "/tag.err";
    const int status = codectest::Run(codectest::BinDir() + "/codec_probe " + m_dir + "/any.mp4 --tag h264 > /dev/null 2> " + err);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2);
    const std::string said = codectest::ReadText(err);
    EXPECT_NE(said.find("'h264'"), std::string::npos) << said;
    EXPECT_NE(said.find("H264"), std::string::npos) << said;
}

}  // namespace
