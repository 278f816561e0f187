// srcinfo SOURCE: opens a source text (drives or an archive folder, a folder of exported record
// files, one record file, several roots joined by "|") and prints, per channel, its name, days,
// intervals (begin and end, UTC) and the first and last three frame times.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "fsimplementation/channelreader.h"
#include "fsimplementation/sentarafilesystem.h"
#include "fsimplementation/sourcetimes.h"
#include "platform/text/text_convert.h"

namespace {

const char* kUsage =
    "usage: srcinfo [--window FROM TO] SOURCE\n"
    "  SOURCE  an archive folder (holding VIDEO or INDEX), roots joined by '|', a folder of\n"
    "          exported record files, or one record file\n"
    "  --window FROM TO  load only these hours (ISO times, UTC)\n"
    "Prints: 'source KIND ROOTS', then per channel 'channel ID NAME', 'day DATE',\n"
    "'interval BEGIN END' (UTC, end = last frame), 'first T T T' and 'last T T T'.\n"
    "Exit status: 0 listed, 1 the source did not open, 2 usage.\n";

std::string Iso(const boost::posix_time::ptime& t) {
    if (t.is_special()) return "none";
    const std::string text = boost::posix_time::to_iso_extended_string(t);  // ...T..:..:..[.ffffff]
    const std::size_t dot = text.find('.');
    if (dot == std::string::npos) return text + ".000";
    return text.substr(0, dot + 4);
}

const char* KindName(const Storage::ISentaraFileSystem& source) {
    if (dynamic_cast<const Storage::SentaraDrivesFS*>(&source)) return "drives";
    if (dynamic_cast<const Storage::SentaraFolderFS*>(&source)) return "folder";
    if (dynamic_cast<const Storage::SentaraFileFS*>(&source)) return "file";
    return "unknown";
}

// The reader's times are the frames' own (the recorder's wall clock); what is printed is UTC.
boost::posix_time::time_duration TimeShiftOf(const Storage::IChannelReader& reader) {
    const auto* base = dynamic_cast<const Storage::ChannelReader*>(&reader);
    return base ? base->TimeShift() : boost::posix_time::time_duration(0, 0, 0, 0);
}

std::string CurrentUtc(Storage::IChannelReader& reader) {
    const Storage::FramePtr frame = reader.GetCurrentFrame();
    if (frame && frame->GetTimeMs() != 0) return Iso(Storage::PtimeOfUnixMs(frame->GetTimeMs()));
    return Iso(reader.GetCurrentTime() + TimeShiftOf(reader));
}

void PrintChannel(Storage::IChannelReader& reader, const std::string& id) {
    std::printf("channel %s %s\n", id.c_str(), linuxhost::WideToUtf8(reader.GetName()).c_str());
    std::vector<boost::gregorian::date> days;
    reader.GetDays(days);
    const boost::posix_time::time_duration shift = TimeShiftOf(reader);
    boost::posix_time::ptime lastEnd;
    for (const auto& day : days) {
        std::printf("day %s\n", boost::gregorian::to_iso_extended_string(day).c_str());
        std::vector<boost::posix_time::time_period> intervals;
        reader.GetIntervals(day, intervals);
        for (const auto& p : intervals) {
            std::printf("interval %s %s\n", Iso(p.begin() + shift).c_str(), Iso(Storage::PeriodEnd(p) + shift).c_str());
            if (lastEnd.is_special() || Storage::PeriodEnd(p) > lastEnd) lastEnd = Storage::PeriodEnd(p);
        }
    }
    std::vector<std::string> first;
    if (reader.GetCurrentFrame()) {
        first.push_back(CurrentUtc(reader));
        for (int i = 0; i < 2 && !reader.IsEnd(); ++i) {
            reader.ReadNextFrame(false);
            first.push_back(CurrentUtc(reader));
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
        for (int i = 0; i < 3 && reader.GetCurrentFrame(); ++i) {
            const boost::posix_time::ptime t = reader.GetCurrentTime();
            if (!previous.is_special() && t == previous) break;
            last.insert(last.begin(), CurrentUtc(reader));
            previous = t;
            reader.ReadPrevFrame(false);
        }
    }
    std::printf("last");
    for (const auto& t : last) std::printf(" %s", t.c_str());
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv) {
    std::string sourceText;
    boost::posix_time::ptime from;
    boost::posix_time::ptime to;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (a == "--window" && i + 2 < argc) {
            try {
                from = boost::posix_time::from_iso_extended_string(argv[++i]);
                to = boost::posix_time::from_iso_extended_string(argv[++i]);
            } catch (const std::exception&) {
                std::fputs(kUsage, stderr);
                return 2;
            }
            continue;
        }
        if (!sourceText.empty() || a.empty() || a[0] == '-') {
            std::fputs(kUsage, stderr);
            return 2;
        }
        sourceText = a;
    }
    if (sourceText.empty()) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    std::shared_ptr<Storage::ISentaraFileSystem> source = Storage::CreateFileSystem(sourceText);
    if (!source) {
        std::fprintf(stderr, "srcinfo: the kind of '%s' cannot be told\n", sourceText.c_str());
        return 1;
    }
    if (!from.is_special() && !to.is_special()) source->SetTimeWindow(boost::posix_time::time_period(from, to));
    int code = -1;
    std::string message;
    source->Opened.connect([&](const Storage::ISentaraFileSystem&, const boost::system::system_error& result) {
        code = result.code().value();
        message = result.what();
    });
    source->Open(false);
    if (code != 0 || !source->IsReady()) {
        std::fprintf(stderr, "srcinfo: cannot open '%s': %s (error %d)\n", sourceText.c_str(), message.c_str(), code);
        return 1;
    }
    std::printf("source %s %s\n", KindName(*source), source->GetRootText().c_str());
    std::vector<std::string> ids;
    source->GetChannelIds(ids);
    for (const std::string& id : ids) {
        boost::shared_ptr<Storage::IChannelReader> reader = source->CreateChannelReader(id);
        if (!reader) {
            std::printf("channel %s unreadable\n", id.c_str());
            continue;
        }
        try {
            PrintChannel(*reader, id);
        } catch (const std::exception& e) {
            std::printf("channel %s failed: %s\n", id.c_str(), e.what());
        }
    }
    return 0;
}
