/*
 * Runs metadata::ReadFileMetadata on clips made by ffmpeg and on bare contexts that hold only a
 * comment, and checks its two outputs: a map from stream title to stream index, and one entry for
 * each channel described in the comment's XML. The return value follows the comment, not the
 * titles, so a file without a comment gives false although its titles are filled. Clip tests first
 * write the file, then open it with Open and pass the context on. Some results show only in the
 * main log, and those checks depend on it being enabled.
 */
#include "player/src/video/meta/readfilemetadata.h"

#include <cstdlib>
#include <memory>
#include <random>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

#include <gtest/gtest.h>

#include "meta_test_support.h"
#include "player/src/video/meta/filemetadata.h"
#include "player/src/video/meta/mp4metadata.h"

namespace {

using Titles = std::map<std::string, int32_t>;

struct ContextCloser {
    // avformat_close_input sets the pointer it is given to null, which here is only the deleter's
    // own copy.
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
using Context = std::unique_ptr<AVFormatContext, ContextCloser>;

Context Open(const std::string& path) {
    AVFormatContext* context = nullptr;
    // A failed open leaves no context behind, so there is nothing to close on this path.
    if (avformat_open_input(&context, path.c_str(), nullptr, nullptr) < 0) return nullptr;
    // Ownership is taken before the streams are probed, so the early return below still closes the
    // input.
    Context owned(context);
    if (avformat_find_stream_info(context, nullptr) < 0) return nullptr;
    return owned;
}

// A context with no input, holding only a "comment" entry.
Context WithComment(const std::string& comment) {
    Context context(avformat_alloc_context());
    av_dict_set(&context->metadata, "comment", comment.c_str(), 0);
    return context;
}

// A one-second clip: video titled v0, audio titled a0, SubRip subtitles titled t0, and the comment
// read from a file (the shell keeps the text whole).
bool MakeClip(const metatest::TempFolder& folder, const std::string& name, const std::string& comment) {
    const std::string xml = folder.File("comment.xml");
    const std::string srt = folder.File("subs.srt");
    metatest::WriteFile(xml, comment);
    metatest::WriteFile(srt, "1\n00:00:00,000 --> 00:00:00,500\nHello\n");
    // The length test keeps size() - 4 from wrapping on short names. An MP4 clip gets no subtitle
    // stream, so its expected titles are v0 and a0 without t0.
    const bool mp4 = name.size() > 4 && name.compare(name.size() - 4, 4, ".mp4") == 0;
    std::string command = std::string(HALVIK_FFMPEG) +
                          " -nostdin -v error -y -f lavfi -i testsrc=size=64x48:rate=5:duration=1"
                          " -f lavfi -i sine=duration=1 -i '" + srt + "' -map 0 -map 1 " + (mp4 ? "" : "-map 2 ") +
                          "-c:v mpeg4 -c:a aac " + (mp4 ? "" : "-c:s srt ") +
                          "-metadata:s:v:0 title=v0 -metadata:s:a:0 title=a0 " + (mp4 ? "" : "-metadata:s:s:0 title=t0 ");
    // With an empty comment the option is left out altogether, which gives a file with no comment
    // entry.
    if (!comment.empty()) command += "-metadata comment=\"$(cat '" + xml + "')\" ";
    command += "'" + folder.File(name) + "'";
    return std::system(command.c_str()) == 0;
}

TEST(ReadFileMetadata, MatroskaCommentAndStreamTitles) {
    metatest::TempFolder folder;
    ASSERT_TRUE(MakeClip(folder, "clip.mkv", metatest::kTwoCameras));
    const std::string path = folder.File("clip.mkv");
    Context context = Open(path);
    ASSERT_TRUE(context);
    const std::shared_ptr<metadata::parser::IFileMetadata> reader = metadata::parser::CreateFileMetadata(context.get());
    EXPECT_TRUE(std::dynamic_pointer_cast<metadata::parser::DefaultFFmpegMetadata>(reader));

    VideoChannelInfo entry;
    entry.filePath = path;
    Titles titles;
    std::vector<VideoChannelInfo> entries;
    ASSERT_TRUE(metadata::ReadFileMetadata(titles, entry, context.get(), entries));
    EXPECT_EQ(titles, (Titles{{"v0", 0}, {"a0", 1}, {"t0", 2}}));
    // The two cameras give three entries, one per video channel: v0 and v1 of the first camera and
    // main of the second. Each name joins the camera's name and the channel's with a slash.
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].channelId, L"cam1");
    EXPECT_EQ(entries[0].channelName, L"Въезд/v0");
    EXPECT_EQ(entries[1].channelName, L"Въезд/v1");
    EXPECT_EQ(entries[2].channelName, L"cam2/main");
    // An Interval holds a start and a length, hence end minus begin.
    EXPECT_EQ(entries[0].span, (filters::Interval{metatest::kCam1Begin, metatest::kCam1End - metatest::kCam1Begin}));
    EXPECT_EQ(entries[2].span, (filters::Interval{metatest::kCam2Begin, metatest::kCam2End - metatest::kCam2Begin}));
    EXPECT_EQ(entries[0].camera.Lens, 4);
    EXPECT_TRUE(entries[0].hasAudio);
    EXPECT_EQ(entries[0].audio, (StreamInfo{"a0", 1}));
    ASSERT_EQ(entries[0].subtitles.size(), 1u);
    EXPECT_EQ(entries[0].subtitles[0].stream, (StreamInfo{"t0", 2}));
    EXPECT_EQ(entries[0].filePath, path);
}

TEST(ReadFileMetadata, Mp4TakesTheBoxReaderAndItsComment) {
    metatest::TempFolder folder;
    ASSERT_TRUE(MakeClip(folder, "clip.mp4", metatest::kTwoCameras));
    Context context = Open(folder.File("clip.mp4"));
    ASSERT_TRUE(context);
    EXPECT_TRUE(std::dynamic_pointer_cast<metadata::parser::Mp4Metadata>(
        metadata::parser::CreateFileMetadata(context.get())));

    // FFmpeg does not give MP4 track titles as stream metadata; its writer keeps them in each
    // track's user data, where the box reader finds them.
    EXPECT_EQ(context->streams[1]->metadata ? av_dict_get(context->streams[1]->metadata, "title", nullptr, 0) : nullptr,
              nullptr);
    // The old entry has to be gone afterwards: a successful read replaces the map instead of
    // adding to it.
    Titles titles{{"stale", 9}};
    std::vector<VideoChannelInfo> entries;
    ASSERT_TRUE(metadata::ReadFileMetadata(titles, VideoChannelInfo{}, context.get(), entries));
    EXPECT_EQ(titles, (Titles{{"v0", 0}, {"a0", 1}}));
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_TRUE(entries[0].hasAudio);
    EXPECT_EQ(entries[0].audio, (StreamInfo{"a0", 1}));
    EXPECT_EQ(entries[1].channelName, L"Въезд/v1");
}

TEST(ReadFileMetadata, FileWithoutCommentAddsNothing) {
    metatest::TempFolder folder;
    ASSERT_TRUE(MakeClip(folder, "plain.mkv", ""));
    Context context = Open(folder.File("plain.mkv"));
    ASSERT_TRUE(context);
    Titles titles;
    std::vector<VideoChannelInfo> entries;
    // False means no entries came from a comment; the titles are still read, as the check on a0
    // shows.
    EXPECT_FALSE(metadata::ReadFileMetadata(titles, VideoChannelInfo{}, context.get(), entries));
    EXPECT_TRUE(entries.empty());
    EXPECT_EQ(titles.at("a0"), 1);
}

TEST(ReadFileMetadata, UnreadableMp4IsLoggedAndTitlesStay) {
    metatest::TempFolder folder;
    ASSERT_TRUE(MakeClip(folder, "gone.mp4", metatest::kTwoCameras));
    const std::string path = folder.File("gone.mp4");
    Context context = Open(path);
    ASSERT_TRUE(context);
    // The context was opened earlier and already holds the comment, so three entries still come
    // out and the result is true. Only the box reader needs the path again; its failure is logged
    // and leaves the titles as they were.
    std::filesystem::remove(path);
    Titles titles{{"kept", 4}};
    std::vector<VideoChannelInfo> entries;
    EXPECT_TRUE(metadata::ReadFileMetadata(titles, VideoChannelInfo{}, context.get(), entries));
    EXPECT_EQ(titles, (Titles{{"kept", 4}}));
    EXPECT_EQ(entries.size(), 3u);
    if (metatest::MainLogEnabled()) {
        EXPECT_NE(metatest::MainLogText().find("Can't open file: file=" + path + ", error="), std::string::npos);
    }
}

TEST(ReadFileMetadata, NoContextNoEntries) {
    Titles titles{{"kept", 4}};
    std::vector<VideoChannelInfo> entries;
    EXPECT_FALSE(metadata::ReadFileMetadata(titles, VideoChannelInfo{}, nullptr, entries));
    EXPECT_EQ(titles.size(), 1u);
    EXPECT_FALSE(metadata::parser::CreateFileMetadata(nullptr));
}

TEST(ReadFileMetadata, CommentCutBeforeItsClosingTagIsRead) {
    const std::string full = metatest::kTwoCameras;
    Context context = WithComment(full.substr(0, full.find("</boost_serialization>")));
    Titles titles;
    std::vector<VideoChannelInfo> entries;
    EXPECT_TRUE(metadata::ReadFileMetadata(titles, VideoChannelInfo{}, context.get(), entries));
    EXPECT_EQ(entries.size(), 3u);
}

// Over 100 characters, a comment that does not end with the closing tag gets it appended; the
// failed read logs the text as it was read.
TEST(ReadFileMetadata, ClosingTagIsAppendedToCommentsOver100Characters) {
    if (!metatest::MainLogEnabled()) GTEST_SKIP() << "the main log is switched off";
    // A random mark keeps lines from earlier runs in the same log from matching.
    const std::string mark = "m" + std::to_string(std::random_device{}()) + "_";
    auto comment = [&](std::size_t length, const std::string& tail) {
        std::string text = "<?xml version=\"1.0\"?><" + mark;
        // Fills up with x so that the whole text, tail included, is exactly the given length. The
        // length must cover the start and the tail, or the unsigned subtraction wraps.
        text.append(length - text.size() - tail.size(), 'x');
        return text + tail;
    };
    struct Row {
        std::string text;
        bool appended;
    };
    // The limit lies between 100 and 101 characters. Whitespace after the closing tag still counts
    // as ending with it, while a tag without its final bracket doesn't, so the last row gets a
    // second one. No row is a readable archive, so each read fails and logs its text.
    const Row rows[] = {
        {comment(100, ""), false},
        {comment(101, ""), true},
        {comment(101, "</boost_serialization>"), false},
        {comment(130, "</boost_serialization>\r\n \t"), false},
        {comment(130, "</boost_serialization \r\n"), true},
    };
    for (const Row& row : rows) {
        ASSERT_TRUE(row.text.size() == 100 || row.text.size() >= 101);
        Context context = WithComment(row.text);
        Titles titles;
        std::vector<VideoChannelInfo> entries;
        EXPECT_FALSE(metadata::ReadFileMetadata(titles, VideoChannelInfo{}, context.get(), entries));
        const std::string log = metatest::MainLogText();
        const std::string repaired = "Can't parse xml metaData=" + row.text + "</boost_serialization>";
        // The row's text alone is also the start of the repaired text, so the " (file:" right
        // behind it is what proves that nothing was appended.
        const std::string plain = "Can't parse xml metaData=" + row.text + " (file:";
        EXPECT_NE(log.find(row.appended ? repaired : plain), std::string::npos) << row.text.size();
        if (!row.appended) {
            EXPECT_EQ(log.find(repaired), std::string::npos) << row.text.size();
        }
    }
}

}  // namespace
