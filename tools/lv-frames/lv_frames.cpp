// lv-frames SOURCE --channel ID --from TIME --count N [--png DIR]: opens a source as the player
// does, takes one channel through the player's own road (archive channel source with decode-ahead,
// or the file source of a plain video file; time line) and prints, frame after frame, the time-line
// position, the UTC time and the titles (a plain file's subtitles among them), writing each picture
// as a PNG when asked.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <QFileInfo>
#include <QImage>
#include <QSize>
#include <QString>

#include "client/videofrm.h"
#include "misc/time/timetext.h"
#include "platform/text/text_convert.h"
#include "player/src/controller/sourceconfiguration.h"
#include "player/src/settings/applicationsettings.h"
#include "player/src/settings/playeroptions.h"
#include "player/src/video/decoder.h"
#include "player/src/video/decompressorregistry.h"
#include "player/src/video/timeconverter.h"
#include "player/src/video/timeconvertersource.h"
#include "render/mediasample.h"
#include "render/titlemanager.h"
#include "tools/common/tool_cli.h"

namespace {

// Steps through one channel on a time line and prints a line per frame, without a window. main
// checks the arguments and gathers them in Arguments; Run puts them into the application settings,
// opens the source through SourceConfiguration and builds a TimeConverter from the chosen
// channel's intervals. That converter maps the start time onto the time line and turns each
// position back into UTC. One title manager is shared by the channel and the printing loop, and a
// Decoder fills one ImageSample when PNGs are wanted.
constexpr const char* kProgram = "lv-frames";

const char* kHelp =
    "usage: lv-frames SOURCE --channel ID --from TIME --count N [--png DIR]\n"
    "Reads one channel of SOURCE as Lumenview plays it: the archive channel's frames, decoded ahead,\n"
    "on the gap-free time line of the channel's recorded intervals. Starts at the frame shown for\n"
    "TIME and steps forward N frames (fewer at the end of the recording); a TIME at or after the end\n"
    "of the channel's recordings is an error.\n"
    "  SOURCE        an archive folder (or roots joined by '|'), a folder of exported record files, or one file\n"
    "  --channel ID  the channel's identifier, as srcinfo lists it\n"
    "  --from TIME   where to start\n"
    "  --count N     how many frames to print (1 or more)\n"
    "  --png DIR     also write each picture as DIR/frame_NNNN.png (32-bit pixels, numbered from 0000)\n"
    "  -h, --help    this text\n"
    "A plain video file (.avi .mkv .mp4 .asf .flv .mov) plays as the player plays it, with its subtitle\n"
    "streams and the SubRip files beside it (NAME.srt, NAME.LANG.srt) as titles; there --channel and\n"
    "--from may be left out (its one channel, from its first frame).\n"
    "Standard output, one line per frame:\n"
    "  frame K position=P utc=YYYY-MM-DD HH:MM:SS.mmmZ utc_ms=U number=F titles=T [png=PATH]\n"
    "P is the time-line position in ms, U the UTC time the player shows for it, F the archive's frame\n"
    "number, T the non-empty source titles as name=\"text\" separated by '; ' (or -), line breaks as\n"
    "blanks. A frame that gives no picture prints 'png=none'; one that does not decode at all also\n"
    "'number=none'.\n";

// A picture held for the PNG: the decoder writes 32-bit B,G,R,X rows into it.
class ImageSample : public render::IMediaSample {
public:
    // Gives null for planar requests and empty sizes, so only packed pixels are taken. The image
    // is made anew only when the size changes; frames of equal size overwrite the same memory. The
    // pitch is the image's bytes per line: a width of 641 gives 641 x 4 = 2564. A later call with
    // another size replaces the image that an earlier pointer leads into.
    uint8_t* LockBuffer(const QSize& size, int& pitch, bool planar) override {
        if (planar || size.isEmpty()) return nullptr;
        if (m_image.size() != size) m_image = QImage(size, QImage::Format_RGB32);
        pitch = m_image.bytesPerLine();
        return m_image.bits();
    }
    // Nothing to release: the image belongs to the sample and stays in memory between locks.
    void UnlockBuffer() override {}
    void SetTime(int64_t time) override { m_time = time; }
    int64_t GetTime() const override { return m_time; }
    // The listing reads its titles from the manager made in Run, so one offered here is dropped.
    void SetTitleManager(std::shared_ptr<render::TitleManager>) override {}
    void SetWatermarked(bool) override {}
    // Together with TakesPlanes this declines both a handed-over frame and separate planes, which
    // leaves LockBuffer as the way pixels get into the sample.
    bool AcceptFrame(boost::intrusive_ptr<VideoFrame>) override { return false; }
    bool TakesPlanes() const override { return false; }
    void SetTimeZone(int seconds) override { m_zone = seconds; }
    int GetTimeZone() const override { return m_zone; }

    // The image is null until a first buffer has been locked. After that it holds the last
    // picture, also when a later frame fails to decode.
    QImage& Image() { return m_image; }

private:
    QImage m_image;
    int64_t m_time = 0;
    int m_zone = 0;
};

// Leaves out titles without text and gives "-" when none remain, so the field is never blank.
// Titles a and b with the texts "x", line break, "y" and "z" come out as a="x y"; b="z".
std::string TitlesText(const render::TitleManager& titles) {
    std::string text;
    for (const auto& title : titles.GetTitles(true, render::kTitleSource)) {
        const std::wstring words = title->GetText();
        if (words.empty()) continue;
        if (!text.empty()) text += "; ";
        std::string line = linuxhost::WideToUtf8(words);
        // The bytes of a multi-byte UTF-8 character are all 0x80 or above, so replacing line
        // breaks byte by byte cannot damage one. A CR LF pair becomes two blanks.
        for (char& c : line)
            if (c == '\n' || c == '\r') c = ' ';
        text += title->GetName() + "=\"" + line + "\"";
    }
    return text.empty() ? "-" : text;
}

struct Arguments {
    std::string source;
    std::string channel;
    int64_t fromMs = 0;
    // Separate from fromMs because 0 is itself a valid time, the start of 1970. When false, Run
    // starts at the first recorded interval.
    bool fromGiven = false;
    int count = 0;
    std::string pngFolder;
    bool plainFile = false;
};

bool IsPlainVideoFile(const std::string& path) {
    return SourceConfiguration::FileKind(QFileInfo(QString::fromStdString(path))) == 0;
}

// The channel asked for, or the first one when none is named.
std::shared_ptr<filters::IVideoSource> ChooseChannel(const std::vector<std::shared_ptr<filters::IVideoSource>>& sources,
                                                     const std::string& channel) {
    if (channel.empty()) return sources.empty() ? nullptr : sources.front();
    // Either the id or the name may match, and the first source in the list wins, even if a later
    // one matches by id. The wide strings are converted because the argument is held as UTF-8
    // bytes.
    for (const auto& source : sources)
        if (linuxhost::WideToUtf8(source->GetId()) == channel || linuxhost::WideToUtf8(source->GetName()) == channel)
            return source;
    return nullptr;
}

// Relies on main for a count of at least 1 and, unless the source is a plain file, for a channel
// and a start time. It returns the exit status; a failure to write a PNG ends it midway, with the
// earlier frames already printed.
int Run(const Arguments& args) {
    QApplicationSettings& settings = QApplicationSettings::instance();
    PlayerOptions options;
    options.source = args.source;
    if (!args.channel.empty()) options.channels = {args.channel};
    // Applied before SourceConfiguration is built, so the shared settings already hold these
    // options when the source is opened.
    settings.ApplyOptions(options);
    SourceConfiguration configuration(options);
    // A plain file is let through without a file system, since its channel comes from GetSources.
    // For other sources an empty OpenError is reported as a path that is no archive.
    if (!configuration.GetFileSystem() && !args.plainFile) {
        const std::string why = configuration.OpenError().empty() ? "it is no archive" : configuration.OpenError();
        return ToolCli::Failure(kProgram, "cannot open '" + args.source + "': " + why);
    }
    const std::vector<std::shared_ptr<filters::IVideoSource>> sources = configuration.GetSources();
    // For an archive the wanted channel was already named in options.channels, so the first source
    // is taken. A plain file's sources are searched here instead, because its channel may be left
    // out.
    const std::shared_ptr<filters::IVideoSource> channel =
        args.plainFile ? ChooseChannel(sources, args.channel) : (sources.empty() ? nullptr : sources.front());
    if (!channel) {
        if (args.plainFile && args.channel.empty())
            return ToolCli::Failure(kProgram, "'" + args.source + "' gives no video");
        return ToolCli::Failure(kProgram, "'" + args.source + "' has no channel '" + args.channel + "'");
    }
    // The channel gets this manager now, and the loop reads the same one after each UpdateTitles.
    auto titles = std::make_shared<render::TitleManager>(0);
    channel->SetTitleManager(titles);
    auto converter = std::make_shared<utils::TimeConverter>();
    converter->MergeSources({channel->GetIntervals()});
    converter->Rebuild();
    if (converter->m_source.empty()) return ToolCli::Failure(kProgram, "channel '" + args.channel + "' has no recording");
    int64_t lastEnd = 0;
    // Looks at every interval's end and keeps the latest, so the result does not depend on which
    // interval comes last.
    for (const filters::Interval& interval : converter->m_source) lastEnd = std::max(lastEnd, interval.End());
    const int64_t fromMs = args.fromGiven ? args.fromMs : converter->m_source.front().start;
    // The end is exclusive: with recordings ending at 5000, a start of 4999 passes and 5000 is
    // refused. A start before the first recording or inside a gap also passes and is left to
    // ToTimeline.
    if (fromMs >= lastEnd)
        return ToolCli::Failure(kProgram, "channel '" + args.channel + "' has nothing recorded at or after " +
                                              CalendarTime::ListingTimeText(fromMs) + " (its recordings end at " +
                                              CalendarTime::ListingTimeText(lastEnd) + ")");
    filters::TimeConverterSource timeline(channel, converter);
    // As the player seeks a source time: onto the time line, an interval's end onto its last millisecond.
    timeline.Seek(converter->ToTimeline(fromMs, 1));
    // The folder is made only after the channel and the start time have been accepted, so a
    // refused request leaves no new folder behind. One that already exists is no error.
    if (!args.pngFolder.empty()) {
        std::error_code error;
        std::filesystem::create_directories(args.pngFolder, error);
        if (error) return ToolCli::Failure(kProgram, "cannot make '" + args.pngFolder + "': " + error.message());
    }
    filters::Decoder decoder;
    // Lives across the loop so that frames of the same size share one image instead of allocating
    // one each.
    ImageSample sample;
    int printed = 0;
    // Has no meaning on the first pass. The k > 0 test below keeps a first frame at position 0
    // from being taken for a repeat.
    int64_t previous = 0;
    for (int k = 0; k < args.count; ++k) {
        VideoFrame* frame = timeline.GetCurrentFrame();
        const int64_t position = timeline.GetCurrentTime();
        // A frame that does not decode keeps its place without a picture; no frame at all, or the
        // same place again, ends the listing.
        if (!frame && (!timeline.GetFrameInfo() || (k > 0 && position == previous))) break;
        previous = position;
        const int64_t utc = converter->ToSource(position, 0);
        // Has to come before TitlesText, which would otherwise print the titles of the frame
        // before.
        timeline.UpdateTitles();
        std::string line = "frame " + std::to_string(k) + " position=" + std::to_string(position) +
                           " utc=" + CalendarTime::UtcTimeText(utc) + " utc_ms=" + std::to_string(utc) +
                           " number=" + (frame ? std::to_string(frame->m_nFrameNumber) : std::string("none")) +
                           " titles=" + TitlesText(*titles);
        if (!args.pngFolder.empty()) {
            char name[32];
            // Pads to at least four digits: 7 gives frame_0007.png and 12345 gives
            // frame_12345.png. The count is at most 1000000, so the longest name,
            // frame_999999.png, has 16 characters and fits. k also counts frames without a
            // picture, so the numbers on disk can have holes.
            std::snprintf(name, sizeof name, "frame_%04d.png", k);
            const std::string path = (std::filesystem::path(args.pngFolder) / name).string();
            // Without a frame the decoder is not called, and the sample may still hold the
            // previous picture. Saving therefore depends on this flag and not on the image alone,
            // or an old picture would be written under a new number.
            const bool pictured =
                frame && decoder.DecodeToSample(frame, &sample, false, QSize()) && !sample.Image().isNull();
            if (pictured && !sample.Image().save(QString::fromStdString(path), "PNG"))
                return ToolCli::Failure(kProgram, "cannot write '" + path + "'");
            line += pictured ? " png=" + path : " png=none";
        }
        std::printf("%s\n", line.c_str());
        ++printed;
        // At the end there is nothing to step to. Stopping before the requested count is reached
        // is not an error.
        if (timeline.IsEnd()) break;
        timeline.NextFrame();
        // A file's last frame can be read once more before the end shows; it is not a new frame.
        if (timeline.GetCurrentTime() == position && timeline.IsEnd()) break;
    }
    std::fflush(stdout);
    // Only an empty listing fails; one shorter than the count still returns the success status.
    if (printed == 0) return ToolCli::Failure(kProgram, "no frame at or after the time given");
    return ToolCli::kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
    if (ToolCli::WantsHelp(argc, argv)) return ToolCli::PrintHelp(kHelp, true);
    Arguments args;
    bool countGiven = false;
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool takesValue = a == "--channel" || a == "--from" || a == "--count" || a == "--png";
        // Stops an option that stands last without a value, so the branches below can read
        // argv[++i].
        if (takesValue && i + 1 >= argc) return ToolCli::MissingValue(kProgram, a);
        if (a == "--channel") {
            args.channel = argv[++i];
        } else if (a == "--from") {
            std::string error;
            if (!CalendarTime::ParseTimeText(argv[++i], args.fromMs, error))
                return ToolCli::UsageError(kProgram, "--from: " + error);
            args.fromGiven = true;
        } else if (a == "--count") {
            const std::string value = argv[++i];
            char* end = nullptr;
            const long count = std::strtol(value.c_str(), &end, 10);
            // The whole text has to be a number from 1 to 1000000: "5" passes, while "0", "5x" and
            // "1000001" do not. A number too long for a long is clamped by strtol to a limit
            // outside this range and refused as well.
            if (value.empty() || *end != '\0' || count < 1 || count > 1000000)
                return ToolCli::UsageError(kProgram, "--count takes a whole number from 1, not '" + value + "'");
            args.count = static_cast<int>(count);
            countGiven = true;
        } else if (a == "--png") {
            args.pngFolder = argv[++i];
        } else if (!a.empty() && a[0] == '-') {
            return ToolCli::UnknownOption(kProgram, a);
        } else {
            positional.push_back(a);
        }
    }
    if (positional.empty()) return ToolCli::UsageError(kProgram, "SOURCE is missing");
    if (positional.size() > 1) return ToolCli::UsageError(kProgram, "one SOURCE is taken; '" + positional[1] + "' is one too many");
    args.source = positional[0];
    // Decided before the checks below, because only a plain file may leave out --channel and
    // --from. Roots joined by '|' are not one path and so never count as one.
    args.plainFile = args.source.find('|') == std::string::npos && IsPlainVideoFile(args.source);
    if (args.channel.empty() && !args.plainFile) return ToolCli::UsageError(kProgram, "--channel is missing");
    if (!args.fromGiven && !args.plainFile) return ToolCli::UsageError(kProgram, "--from is missing");
    if (!countGiven) return ToolCli::UsageError(kProgram, "--count is missing");
    // Joined roots skip both the existence check and the change to an absolute path, as each of
    // these works on a single path.
    if (args.source.find('|') == std::string::npos) {
        std::error_code error;
        // With an error code this overload does not throw; a path that cannot be queried is
        // reported as not existing.
        if (!std::filesystem::exists(args.source, error))
            return ToolCli::Failure(kProgram, "'" + args.source + "' does not exist");
        args.source = std::filesystem::absolute(args.source).string();
    }
    // The status is kept in a variable so that the clean-up below runs on every return from Run,
    // after its local decoder and sources have been destroyed.
    const int status = Run(args);
    // The decompressors go before the codec libraries do.
    filters::DecompressorRegistry::Instance().Clear();
    return status;
}
