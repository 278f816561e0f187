// srcinfo SOURCE: opens a source text as the player does (drives or an archive folder, a folder
// of exported record files, one record file, several roots joined by "|", plain video files and
// folders of them) and prints, per channel, its name, days,
// intervals (begin and end) and the first and last three frame times, each time as local time and
// UTC milliseconds.
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <cstring>
#include <string>
#include <vector>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "fsimplementation/channelreader.h"
#include "fsimplementation/sentarafilesystem.h"
#include "fsimplementation/sourcetimes.h"
#include "platform/text/text_convert.h"
#include "misc/time/timetext.h"
#include "player/src/controller/filesources.h"
#include "player/src/controller/sourceconfiguration.h"
#include "player/src/video/ivideosource.h"
#include "tools/common/tool_cli.h"

namespace {

const char* kUsage =
    "usage: srcinfo [--window FROM TO] SOURCE\n"
    "  SOURCE  what the player opens: an archive folder (holding VIDEO or INDEX), volume folders\n"
    "          joined with '|', a folder of exported record files, one record file, or plain video\n"
    "          files (MP4, MKV, AVI, ASF, FLV, MOV) and folders of them\n"
    "  --window FROM TO  load only the hours between these times\n"
    "  -h, --help        this text\n"
    "Prints on stdout: 'source KIND ROOTS' (KIND drives, folder, file or video-files), then per\n"
    "channel 'channel ID NAME', 'day YYYY-MM-DD' (local), 'interval BEGIN END' (end = last frame),\n"
    "'first T T T' and 'last T T T'. Every time T is written 'YYYY-MM-DD HH:MM:SS.mmm utc_ms=N':\n"
    "the local time, then the UTC milliseconds since 1970. A channel ID is what lv-export and\n"
    "Lumenview --channels take. Messages go to stderr.\n";

constexpr const char* kProgram = "srcinfo";

// Intervals printed, so a window that matches nothing is told apart from a listing.
int g_intervalsPrinted = 0;
// The asked window, when one was given (the source loads whole hours around it).
boost::posix_time::ptime g_from;
boost::posix_time::ptime g_to;

// Both ends count as inside: an interval that ends exactly at FROM or begins exactly at TO still
// matches. With no window given the two globals stay special (not a date time), and every interval
// passes.
bool InWindow(const boost::posix_time::ptime& begin, const boost::posix_time::ptime& end) {
    return g_from.is_special() || g_to.is_special() || (end >= g_from && begin <= g_to);
}

// A UTC instant as listings print it: local time, then the UTC milliseconds.
std::string Shown(int64_t utcMs) { return CalendarTime::ListingTimeText(utcMs); }

std::string Shown(const boost::posix_time::ptime& utc) {
    // A special value such as not-a-date-time has no millisecond count, so it must be caught
    // before the conversion.
    if (utc.is_special()) return "none";
    return Shown(Storage::UnixMsOfPtime(utc));
}

const char* KindName(const Storage::ISentaraFileSystem& source) {
    // The kind comes from the object's dynamic type, not from the source text, so it tells which
    // implementation was really opened. A new file system class prints "unknown" until it gets a
    // line here.
    if (dynamic_cast<const Storage::SentaraDrivesFS*>(&source)) return "drives";
    if (dynamic_cast<const Storage::SentaraFolderFS*>(&source)) return "folder";
    if (dynamic_cast<const Storage::SentaraFileFS*>(&source)) return "file";
    return "unknown";
}

// The reader's times are the frames' own (the recorder's wall clock); what is printed is the instant.
boost::posix_time::time_duration TimeShiftOf(const Storage::IChannelReader& reader) {
    const auto* base = dynamic_cast<const Storage::ChannelReader*>(&reader);
    // A reader of another class gets a zero shift, so its times are printed as they are.
    return base ? base->TimeShift() : boost::posix_time::time_duration(0, 0, 0, 0);
}

// Prefers the frame's own time, which is printed without the shift. Only when there is no frame,
// or its time is 0, does it fall back to the reader's position, and that needs the shift added.
std::string CurrentShown(Storage::IChannelReader& reader) {
    const Storage::FramePtr frame = reader.GetCurrentFrame();
    if (frame && frame->GetTimeMs() != 0) return Shown(frame->GetTimeMs());
    return Shown(reader.GetCurrentTime() + TimeShiftOf(reader));
}

// Works on a freshly created reader. The first frames are read from where the reader stands after
// creation, with no seek, so they must be taken before the Seek that looks for the last ones.
void PrintChannel(Storage::IChannelReader& reader, const std::string& id) {
    std::printf("channel %s %s\n", id.c_str(), linuxhost::WideToUtf8(reader.GetName()).c_str());
    std::vector<boost::gregorian::date> days;
    reader.GetDays(days);
    const boost::posix_time::time_duration shift = TimeShiftOf(reader);
    // Starts as not-a-date-time, which marks "no interval seen"; the "last" line then stays empty
    // and no seek is made.
    boost::posix_time::ptime lastEnd;
    for (const auto& day : days) {
        std::printf("day %s\n", boost::gregorian::to_iso_extended_string(day).c_str());
        std::vector<boost::posix_time::time_period> intervals;
        reader.GetIntervals(day, intervals);
        for (const auto& p : intervals) {
            std::printf("interval %s %s\n", Shown(p.begin() + shift).c_str(), Shown(Storage::PeriodEnd(p) + shift).c_str());
            // The test uses shifted times because the window is held in UTC. An interval outside
            // the window is still printed but not counted, which lets main tell that nothing
            // matched.
            if (InWindow(p.begin() + shift, Storage::PeriodEnd(p) + shift)) ++g_intervalsPrinted;
            // Kept without the shift, because it is handed back to Seek, which takes the reader's
            // own times. Taking the maximum means the order of days and intervals does not matter.
            if (lastEnd.is_special() || Storage::PeriodEnd(p) > lastEnd) lastEnd = Storage::PeriodEnd(p);
        }
    }
    std::vector<std::string> first;
    if (reader.GetCurrentFrame()) {
        first.push_back(CurrentShown(reader));
        // One frame is already stored, so at most two more make three; a channel of two frames
        // stops early at IsEnd.
        for (int i = 0; i < 2 && !reader.IsEnd(); ++i) {
            reader.ReadNextFrame(false);
            first.push_back(CurrentShown(reader));
        }
    }
    std::printf("first");
    for (const auto& t : first) std::printf(" %s", t.c_str());
    std::printf("\n");
    std::vector<std::string> last;
    if (!lastEnd.is_special()) {
        reader.Seek(lastEnd);
        // Whatever follows the last interval's end still belongs to the channel.
        while (!reader.IsEnd()) reader.ReadNextFrame(false);
        boost::posix_time::ptime previous;
        // Walks backwards from the final frame, up to three steps.
        for (int i = 0; i < 3 && reader.GetCurrentFrame(); ++i) {
            const boost::posix_time::ptime t = reader.GetCurrentTime();
            // The same time twice means that stepping back did not move, as at the channel's first
            // frame. Without this check a channel with one frame would list it three times.
            if (!previous.is_special() && t == previous) break;
            // Inserted at the front, so frames met in the order 30, 20, 10 are printed as 10, 20,
            // 30.
            last.insert(last.begin(), CurrentShown(reader));
            previous = t;
            reader.ReadPrevFrame(false);
        }
    }
    std::printf("last");
    for (const auto& t : last) std::printf(" %s", t.c_str());
    std::printf("\n");
}

int NothingInWindow(const boost::posix_time::ptime& from, const boost::posix_time::ptime& to) {
    // Pushes out the listing so far, so that it comes before the message when both streams go to
    // the same place.
    std::fflush(stdout);
    return ToolCli::Failure(kProgram, "nothing is recorded between " +
                                          Shown(from) + " and " + Shown(to));
}

// Plain video files as the player reads them: one source per channel, times in UTC ms.
int PrintVideoFiles(const std::string& sourceText, const boost::posix_time::ptime& from,
                    const boost::posix_time::ptime& to) {
    // Filled in by MakeVideoFileSources and printed as the ROOTS part of the "source" line.
    std::string absolute;
    const std::vector<std::shared_ptr<filters::IVideoSource>> sources = MakeVideoFileSources(sourceText, absolute);
    if (sources.empty()) return ToolCli::Failure(kProgram, "'" + sourceText + "' holds no archive and no video file that opens");
    std::printf("source video-files %s\n", absolute.c_str());
    // The window's ends are converted only when both are set; the zeros used otherwise are never
    // compared, since each use tests this flag first.
    const bool windowed = !from.is_special() && !to.is_special();
    const int64_t fromMs = windowed ? Storage::UnixMsOfPtime(from) : 0;
    const int64_t toMs = windowed ? Storage::UnixMsOfPtime(to) : 0;
    for (const auto& source : sources) {
        std::printf("channel %s %s\n", linuxhost::WideToUtf8(source->GetId()).c_str(),
                    linuxhost::WideToUtf8(source->GetName()).c_str());
        std::string lastDay;
        for (const filters::Interval& i : source->GetIntervals()) {
            // Skips only intervals wholly outside the window. With fromMs 1000, one ending at 1000
            // is kept and one ending at 999 is dropped. Those that overlap in part are printed
            // whole, not cut to the window.
            if (windowed && (i.End() < fromMs || i.start > toMs)) continue;
            // The first ten characters of the local time text are its date, YYYY-MM-DD. An
            // interval that runs past midnight is listed under the day it starts.
            const std::string day = CalendarTime::LocalTimeText(i.start).substr(0, 10);
            if (day != lastDay) std::printf("day %s\n", day.c_str());
            lastDay = day;
            std::printf("interval %s %s\n", Shown(i.start).c_str(), Shown(i.End()).c_str());
            ++g_intervalsPrinted;
        }
        std::printf("first");
        if (!source->GetIntervals().empty()) {
            source->Seek(source->GetIntervals().front().start);
            // Prints before it advances, so a source with a single frame still shows that one.
            for (int n = 0; n < 3 && source->GetCurrentFrame(); ++n) {
                std::printf(" %s", Shown(source->GetCurrentTime()).c_str());
                if (source->IsEnd() || !source->NextFrame()) break;
            }
        }
        std::printf("\n");
    }
    // The counter is still 0 on entry, because main comes here only before it has printed any
    // archive channel. Without a window, an empty listing is a success.
    if (windowed && g_intervalsPrinted == 0) return NothingInWindow(from, to);
    return ToolCli::kExitOk;
}

bool IsPlainVideoPath(const std::string& sourceText) {
    std::stringstream paths(sourceText);
    // One plain video file among the joined paths is enough to send the whole text to the
    // video-file sources. Empty pieces, as in "a||b", are skipped.
    for (std::string path; std::getline(paths, path, '|');)
        if (!path.empty() && SourceConfiguration::FileKind(QFileInfo(QString::fromStdString(path))) == 0) return true;
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (ToolCli::WantsHelp(argc, argv)) return ToolCli::PrintHelp(kUsage, true);
    std::string sourceText;
    boost::posix_time::ptime from;
    boost::posix_time::ptime to;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--window") {
            // Both values must follow: with --window at index 1, TO sits at index 3, so argc has
            // to be at least 4.
            if (i + 2 >= argc) return ToolCli::UsageError(kProgram, "--window needs FROM and TO");
            int64_t fromMs = 0;
            int64_t toMs = 0;
            std::string error;
            // Each ++i consumes one argument, and || evaluates left to right, so FROM is read
            // before TO and a bad FROM stops the parsing there.
            if (!CalendarTime::ParseTimeText(argv[++i], fromMs, error) ||
                !CalendarTime::ParseTimeText(argv[++i], toMs, error))
                return ToolCli::UsageError(kProgram, "--window: " + error);
            if (toMs < fromMs) return ToolCli::UsageError(kProgram, "--window: TO is before FROM");
            // The locals steer main and PrintVideoFiles, while the globals are what InWindow
            // reads; the two pairs must stay equal.
            from = g_from = Storage::PtimeOfUnixMs(fromMs);
            to = g_to = Storage::PtimeOfUnixMs(toMs);
            continue;
        }
        if (!a.empty() && a[0] == '-') return ToolCli::UnknownOption(kProgram, a);
        if (!sourceText.empty()) return ToolCli::UsageError(kProgram, "one SOURCE only; unexpected '" + a + "'");
        sourceText = a;
    }
    if (sourceText.empty()) return ToolCli::UsageError(kProgram, "no SOURCE given");
    {
        std::stringstream paths(sourceText);
        for (std::string path; std::getline(paths, path, '|');) {
            // The error_code overload makes exists return false on a failure instead of throwing
            // out of main.
            std::error_code error;
            if (!path.empty() && !std::filesystem::exists(path, error))
                return ToolCli::Failure(kProgram, "SOURCE '" + path + "' does not exist");
        }
    }
    // A plain video file is no archive: the player reads it through its video-file sources.
    if (IsPlainVideoPath(sourceText)) return PrintVideoFiles(sourceText, from, to);
    std::shared_ptr<Storage::ISentaraFileSystem> source = Storage::CreateFileSystem(sourceText);
    if (!source) return PrintVideoFiles(sourceText, from, to);
    // Has to come before Open, which does the loading that the window limits.
    if (!from.is_special() && !to.is_special()) source->SetTimeWindow(boost::posix_time::time_period(from, to));
    // Stays -1 if Opened never fires, and the check after Open then treats the source as not
    // opened.
    int code = -1;
    std::string message;
    // Connected before Open so that the result is not missed. The handler writes to locals by
    // reference, and both are read right after Open returns.
    source->Opened.connect([&](const Storage::ISentaraFileSystem&, const boost::system::system_error& result) {
        code = result.code().value();
        message = result.what();
    });
    try {
        source->Open(false);
    } catch (const std::exception& e) {
        // An exception must never look like success, so -1 or 0 becomes 22; a positive code that
        // the handler already stored is kept.
        code = code <= 0 ? 22 : code;
        message = e.what();
    }
    if (code != 0 || !source->IsReady()) {
        // A folder that holds no archive may hold video files, as the player finds.
        if (std::filesystem::is_directory(sourceText)) {
            // Lets go of the failed archive source before the same folder is opened as video
            // files.
            source.reset();
            const int status = PrintVideoFiles(sourceText, from, to);
            if (status == ToolCli::kExitOk) return status;
        }
        std::fprintf(stderr, "srcinfo: cannot open '%s': %s (error %d)\n", sourceText.c_str(), message.c_str(), code);
        return ToolCli::kExitFailure;
    }
    std::printf("source %s %s\n", KindName(*source), source->GetRootText().c_str());
    std::vector<std::string> ids;
    source->GetChannelIds(ids);
    for (const std::string& id : ids) {
        boost::shared_ptr<Storage::IChannelReader> reader = source->CreateChannelReader(id);
        if (!reader) {
            // A channel that cannot be read, or that throws below, gets a line of its own and the
            // others are still listed; the exit status does not change for it.
            std::printf("channel %s unreadable\n", id.c_str());
            continue;
        }
        try {
            PrintChannel(*reader, id);
        } catch (const std::exception& e) {
            std::printf("channel %s failed: %s\n", id.c_str(), e.what());
        }
    }
    if (!from.is_special() && !to.is_special() && g_intervalsPrinted == 0) return NothingInWindow(from, to);
    return ToolCli::kExitOk;
}
