// Archives of real H.264 (and wavelet) pictures, each stamped with its camera and local time in digit cells:
// the times the engine reads are the times inside the decoded pictures, every frame of a demo
// archive decodes through the codec layer, and ffprobe counts one file's frames and key frames.
#include <array>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>

#include <gtest/gtest.h>

#include "archive_writer/picture_payloads.h"
#include "compress_1/src/decompressor.h"
#include "filesystem/reading/reading_codec.h"
#include "misc/files/properties.h"
#include "reading_test_support.h"

using namespace readingtest;

namespace {

// The helper programs and the codec library are looked for beside the running test binary, so the
// tests do not depend on the current directory.
std::string BinFolder() { return std::filesystem::read_symlink("/proc/self/exe").parent_path().string(); }

// Returns what the command prints, without line ends. The exit status is dropped, and a command
// that cannot be started looks like one that prints nothing; callers therefore check the number or
// the content of the lines.
std::vector<std::string> RunLines(const std::string& command) {
    std::vector<std::string> lines;
    // pclose as the deleter waits for the child on each way out; unique_ptr does not call it for a
    // null pipe.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    if (!pipe) return lines;
    // A line longer than 4095 characters would arrive as several entries.
    std::array<char, 4096> buffer{};
    while (std::fgets(buffer.data(), buffer.size(), pipe.get())) {
        std::string line(buffer.data());
        // The last line may come without a line end, so the character is checked before it is cut.
        if (!line.empty() && line.back() == '\n') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// "command -v" is answered by the shell itself, with status 0 when the program is found.
bool HaveProgram(const char* name) { return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0; }

// The stamp digits a picture must carry for a "dd-mm-yy HH:MM:SS.mmm" text: camera, then
// yy mm dd HH MM SS mmm.
std::string DigitsOfTimeText(int camera, const std::string& text) {
    // Characters 18 to 20 hold the milliseconds, so 21 is the least length that can be cut up. The
    // text returned here equals no digit string, which makes the caller's comparison fail with a
    // readable message.
    if (text.size() < 21) return "bad time text " + text;
    char cam[8];
    // Camera 2 at "02-09-26 09:00:00.000" becomes 02 26 09 02 09 00 00 000, that is
    // "02260902090000000", 17 digits with the year moved ahead of month and day.
    std::snprintf(cam, sizeof cam, "%02d", camera % 100);
    return std::string(cam) + text.substr(6, 2) + text.substr(3, 2) + text.substr(0, 2) + text.substr(9, 2) +
           text.substr(12, 2) + text.substr(15, 2) + text.substr(18, 3);
}

// The digits of a decoded picture; empty when there is no picture or it cannot be read.
std::string DigitsOf(const VideoFramePtr& picture) {
    // The stamp is read from the luma plane, which stands first in this format; other formats are
    // turned away because their bytes would be misread. The empty result never equals an expected
    // stamp, so a failed decode shows up as a mismatch.
    if (!picture || !picture->m_pData || picture->m_nFormat != VideoFrame::kFormatYuv420) return {};
    return archive_writer::ReadStampDigits(picture->m_pData, picture->m_nWidth, picture->m_nWidth, picture->m_nHeight);
}

// The codec host copied into a folder of the test and named by the settings, as an installed
// system finds it.
void UseCodecHost(const std::filesystem::path& folder) {
    // Needs the archive mounted first, since the callers put this folder inside the archive's own,
    // and runs before they create a decompressor.
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(BinFolder() + "/MediaConverterManager.so", folder / "MediaConverterManager.so",
                               std::filesystem::copy_options::overwrite_existing);
    properties::ReadWriteConfig("SOFTWARE\\Velmora\\Addons\\Vantrix1", 1).SetString("Modules", folder.string());
}

// Local time with milliseconds, the form that DigitsOfTimeText cuts up.
std::string TimeText(const VideoFrame& frame) { return CalendarTime::ToString(frame.m_tssTime, true, true); }

archive_writer::ArchiveOptions H264Archive(int cameras, int hours, int fps) {
    archive_writer::ArchiveOptions o;
    o.tz = "Europe/Berlin";
    o.codec = "h264";
    o.cameras = cameras;
    o.hours = hours;
    o.fps = fps;
    // Files of 600 s with a key frame every tenth frame: at 1 fps a file holds 600 frames, 60 of
    // them key frames; at 2 fps a key frame comes every 5 s.
    o.fileSeconds = 600;
    o.gop = 10;
    return o;
}

}  // namespace

TEST(ArchiveH264, StampDigitsReadBackFromThePictureItself) {
    // The last text is no possible date (month 56), so the stamp must carry bare digits without
    // checking them; it also uses each digit from 0 to 9.
    for (const std::string digits : {"01260902090000000", "99991231235959999", "12345678901234567"}) {
        const std::vector<uint8_t> picture = archive_writer::StampedPicture(digits);
        EXPECT_EQ(archive_writer::ReadStampDigits(picture.data(), archive_writer::kStampWidth, archive_writer::kStampWidth,
                                                  archive_writer::kStampHeight),
                  digits);
    }
    // A blank picture reads as nothing.
    std::vector<uint8_t> blank(archive_writer::kStampWidth * archive_writer::kStampHeight, 16);
    EXPECT_EQ(archive_writer::ReadStampDigits(blank.data(), archive_writer::kStampWidth, archive_writer::kStampWidth,
                                              archive_writer::kStampHeight),
              "");
}

TEST(ArchiveH264, ReadToolTimesEqualTheTimesInsideTheDecodedPictures) {
    const std::string tool = BinFolder() + "/archive_tool";
    if (!std::filesystem::exists(tool)) GTEST_SKIP() << "archive_tool is not built";
    // Two cameras, one hour, two frames a second. The test reads camera 2, so a stamp of the wrong
    // camera would be noticed.
    MountedArchive archive(H264Archive(2, 1, 2));
    const int camera = 2;
    const auto& r = archive.Records(camera);
    // The jump goes into the second file, so there must be one.
    ASSERT_GE(r.size(), 2u);
    // A jump lands on a key frame (every 5 s at 2 fps and a group of 10), so decoding goes on.
    const int64_t jump = r[1].begin + 125000;
    // Cuts the leading "time ", which is put back when the request is built below.
    const std::string jumpText = TimeWord(jump).substr(5);
    // One "first", 24 "next", one "time" and 12 "next" make 38 steps. TZ is set for the child
    // because the jump is given as local time, and the error stream is dropped so that the lines
    // counted are the steps.
    const std::string command = "TZ=Europe/Berlin '" + tool + "' read '" + archive.Folder().string() + "' --camera " +
                                std::to_string(camera) + " first " +
                                " next next next next next next next next next next next next next next next next "
                                "next next next next next next next next time '" +
                                LocalText(jump) + "' next next next next next next next next next next next next 2>/dev/null";
    const std::vector<std::string> lines = RunLines(command);
    ASSERT_EQ(lines.size(), 38u);

    // The same steps in this process, each frame decoded through the codec layer.
    UseCodecHost(archive.Folder() / "host");
    FileSystem& engine = archive.Engine();
    // One decompressor serves all steps, because a difference frame needs the state left by the
    // frames before it. It is created after the codec host has been set up.
    CDecompressor decompressor("");
    for (std::size_t i = 0; i < lines.size(); ++i) {
        boost::intrusive_ptr<VideoFrame> frame;
        // Code 3 moves to the next frame, 0 goes to the first and 8 to a time. These must follow
        // the tool's steps one for one, with the jump at index 25, after "first" and 24 times
        // "next".
        int32_t code = 3;
        if (i == 0) {
            frame = Request(camera, "first");
            code = 0;
        } else if (i == 25) {
            frame = Request(camera, "time " + jumpText);
            code = 8;
        } else {
            frame = Request(camera, "");
        }
        std::string error;
        ASSERT_EQ(engine.ExecuteCommand("Player", frame, code, nullptr, -1, 0, &error), 1) << i << " " << error;
        // The tool prints "YYYY-MM-DD HH:MM:SS.mmm"; the engine's text is "dd-mm-yy HH:MM:SS.mmm".
        const std::string common = lines[i].substr(5, 23);
        // "2026-09-02 09:00:00.000" becomes "02-09-26 09:00:00.000": day, month and the last two
        // digits of the year are picked out, and the rest is kept from the blank on.
        const std::string printed = common.substr(8, 2) + "-" + common.substr(5, 2) + "-" + common.substr(2, 2) +
                                    common.substr(10);
        EXPECT_EQ(lines[i].substr(0, 5), "time=");
        EXPECT_EQ(printed, TimeText(*frame)) << i;
        EXPECT_NE(lines[i].find(" tag=H264 "), std::string::npos) << lines[i];
        const VideoFramePtr picture = decompressor.Decompress(frame.get(), 0);
        // Asserted because the width is read from the picture next; a missing picture would be a
        // null access.
        ASSERT_TRUE(picture) << "frame " << i << " did not decode";
        EXPECT_EQ(picture->m_nWidth, static_cast<uint32_t>(archive_writer::kStampWidth));
        // Closes the circle: the tool's time has matched the engine's above, and here it has to
        // match the digits drawn into the picture before it was encoded.
        EXPECT_EQ(DigitsOf(picture), DigitsOfTimeText(camera, printed)) << "step " << i << ": " << lines[i];
    }
    // The jump time is exactly that of a frame, so the answer must show it without rounding to a
    // neighbour.
    EXPECT_EQ(lines[25].substr(5, 23), LocalText(jump));
}

TEST(ArchiveH264, DemoArchiveDecodesEveryFrameAndFfprobeCountsOneFile) {
    // Four cameras, three hours, one frame a second: 10,800 frames a camera.
    MountedArchive archive(H264Archive(4, 3, 1));
    UseCodecHost(archive.Folder() / "host");
    FileSystem& engine = archive.Engine();
    std::map<std::string, std::vector<uint8_t>> streams;  // file -> payloads without trailers
    // The first file of camera 1, the one whose payloads are collected for the outside count.
    const std::string probed = archive.Path(archive.Records(1)[0]);
    for (int camera = 1; camera <= 4; ++camera) {
        // A new decompressor for each camera, so that no picture of one stream serves as reference
        // for another.
        CDecompressor decompressor("");
        int frames = 0;
        int errors = 0;
        int64_t previous = -1;
        for (;;) {
            auto frame = Request(camera, frames == 0 ? "first" : "");
            std::string error;
            // Any answer but 1 ends the walk, be it the end of the archive or a read error. The
            // frame count checked after the loop tells the two apart.
            if (engine.ExecuteCommand("Player", frame, frames == 0 ? 0 : 3, nullptr, -1, 0, &error) != 1) break;
            ++frames;
            const int64_t at = UtcOf(frame->m_tssTime);
            // Frames must follow each other by exactly 1000 ms, across file borders too. The first
            // frame has no predecessor, hence the -1.
            if (previous >= 0 && at != previous + 1000) ++errors;
            previous = at;
            const VideoFramePtr picture = decompressor.Decompress(frame.get(), 0);
            if (DigitsOf(picture) != DigitsOfTimeText(camera, TimeText(*frame))) {
                ++errors;
                ADD_FAILURE() << "camera " << camera << " frame " << frames << " at " << TimeText(*frame);
            }
            if (frame->m_sFileId == probed) {
                ASSERT_GT(frame->m_nDataLen, 5u);
                auto& bytes = streams[probed];
                // The last five bytes of a record are its trailer and no part of the H.264 stream;
                // the assertion before keeps the subtraction from going below zero.
                bytes.insert(bytes.end(), frame->m_pData, frame->m_pData + frame->m_nDataLen - 5);
            }
            // Well above the 10,800 frames expected, so an engine that never reports the end fails
            // the count instead of hanging the test.
            if (frames > 20000) break;
        }
        EXPECT_EQ(frames, 3 * 3600) << "camera " << camera;
        EXPECT_EQ(errors, 0) << "camera " << camera;
    }

    const std::string path = (archive.Folder() / "one_file.h264").string();
    {
        // The enclosing block closes the stream, so all bytes are in the file before the parser
        // opens it.
        std::ofstream out(path, std::ios::binary);
        const auto& bytes = streams[probed];
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    // libavformat's parser in this process first, then ffprobe as an outside program.
    int parsed = 0;
    int parsedKeys = 0;
    std::string error;
    ASSERT_TRUE(archive_writer::CountH264Packets(path, parsed, parsedKeys, error)) << error;
    // 600 s at one frame a second give 600 packets, and groups of ten give 60 key frames.
    EXPECT_EQ(parsed, 600);
    EXPECT_EQ(parsedKeys, 60);
    // A skip at this point gives up the ffprobe part alone; the checks above have already run and
    // their failures still count.
    if (!HaveProgram("ffprobe")) GTEST_SKIP() << "ffprobe is not installed";
    // Decoded frames: ten minutes at one frame a second; key frames: a group of ten.
    const std::vector<std::string> counted = RunLines(
        "ffprobe -v error -f h264 -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 '" +
        path + "'");
    ASSERT_EQ(counted.size(), 1u);
    EXPECT_EQ(counted[0], "600");
    std::size_t keyFrames = 0;
    // One line a frame, beginning with 1 for a key frame. The empty check guards the access to the
    // first character.
    for (const auto& line : RunLines("ffprobe -v error -f h264 -select_streams v:0 -show_frames -show_entries "
                                     "frame=key_frame -of csv=p=0 '" + path + "'"))
        keyFrames += !line.empty() && line[0] == '1' ? 1 : 0;  // side data may follow on the line
    EXPECT_EQ(keyFrames, 60u);
    std::size_t keyPackets = 0;
    const std::vector<std::string> packets =
        RunLines("ffprobe -v error -f h264 -show_packets -show_entries packet=flags -of csv=p=0 '" + path + "'");
    // The flags of a key packet begin with K. Frames and packets are counted apart because the
    // first count needs decoding and this one only splits the stream.
    for (const auto& line : packets) keyPackets += !line.empty() && line[0] == 'K' ? 1 : 0;
    EXPECT_EQ(packets.size(), 600u);
    EXPECT_EQ(keyPackets, 60u);
    const std::vector<std::string> size =
        RunLines("ffprobe -v error -f h264 -show_entries stream=codec_name,width,height -of csv=p=0 '" + path + "'");
    ASSERT_EQ(size.size(), 1u);
    // With p=0 the section name is left out, so the line holds just the codec and the two sizes.
    EXPECT_EQ(size[0], "h264,240,80");
}

TEST(ArchiveH264, MakeTestArchiveWritesTheSameBytesForTheSameArguments) {
    const std::string maker = BinFolder() + "/make_test_archive";
    if (!std::filesystem::exists(maker)) GTEST_SKIP() << "make_test_archive is not built";
    const auto folder = PrivateFolder("made");
    // Runs the tool into a folder of the given name and returns the manifest's text. A manifest
    // that cannot be opened reads as empty, which the searches in the first result would catch.
    auto make = [&](const std::string& name) {
        const std::string out = (folder / name).string();
        const std::string command = "'" + maker + "' --out '" + out +
                                    "' --codec h264 --cameras 2 --hours 1 --fps 1 --gop 5 --tz Europe/Berlin 2>&1";
        // Errors are sent to the same pipe, so an empty result means that the tool neither printed
        // nor complained.
        EXPECT_TRUE(RunLines(command).empty());
        std::ifstream in(out + "/manifest.json");
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    const std::string first = make("a");
    EXPECT_NE(first.find("\"codec\": \"h264\""), std::string::npos);
    EXPECT_NE(first.find("\"sha256\""), std::string::npos);
    // The data is compared through the manifest, which lists SHA-256 sums. The two runs differ in
    // their output folder, so the manifest must not mention it.
    EXPECT_EQ(make("b"), first);
    // Refused codecs still stop the tool with its usage code.
    EXPECT_NE(std::system(("'" + maker + "' --out '" + (folder / "c").string() + "' --codec vp9 >/dev/null 2>&1").c_str()), 0);
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
}

TEST(ArchiveWavelet, EveryFrameOfAMadeArchiveDecodesToItsOwnTime) {
    const std::string maker = BinFolder() + "/make_test_archive";
    if (!std::filesystem::exists(maker)) GTEST_SKIP() << "make_test_archive is not built";
    // The settings and the time zone are replaced before the engine is made, since it reads times
    // as local ones; the zone must equal the one passed to the tool.
    TempRegistry registry;
    ScopedTz tz("Europe/Berlin");
    const auto folder = PrivateFolder("wavelet");
    ASSERT_TRUE(RunLines("'" + maker + "' --out '" + folder.string() +
                         "' --codec wavelet --cameras 1 --hours 1 --fps 1 --gop 10 --tz Europe/Berlin 2>&1")
                    .empty());
    {
        // The engine lives in a block of its own so that it is gone before the folder is removed
        // below.
        FileSystem engine("Player", nullptr, 50000);
        engine.Init({folder.string()}, nullptr, nullptr, false);
        ASSERT_EQ(engine.GetInitState(), FileSystem::Started);
        // Unlike in the H.264 tests no codec host is copied here, so wavelet frames must decode
        // without one.
        CDecompressor decompressor("");
        int frames = 0;
        int errors = 0;
        int keys = 0;
        for (;;) {
            auto frame = Request(1, frames == 0 ? "first" : "");
            std::string error;
            if (engine.ExecuteCommand("Player", frame, frames == 0 ? 0 : 3, nullptr, -1, 0, &error) != 1) break;
            ++frames;
            // Counted from the frames as the engine returns them, before decoding.
            keys += reading::IsKeyFrame(*frame) ? 1 : 0;
            if (DigitsOf(decompressor.Decompress(frame.get(), 0)) != DigitsOfTimeText(1, TimeText(*frame))) {
                ++errors;
                ADD_FAILURE() << "frame " << frames << " at " << TimeText(*frame);
            }
            if (frames > 5000) break;
        }
        EXPECT_EQ(frames, 3600);
        // One hour at one frame a second is 3600 frames, and groups of ten make 360 of them key
        // frames.
        EXPECT_EQ(keys, 360);
        EXPECT_EQ(errors, 0);
    }
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
}
