// archive_tool read: reads one camera's frames through the engine's command interface, the way
// the player's channel readers do, and prints each frame's time, size, key flag and codec tag.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "client/videofrm.h"
#include "compress_1/src/codectags.h"
#include "tool_mount.h"
#include "tools/archive_tool/engine_time.h"
#include "filesystem/engine/filesystem.h"
#include "filesystem/reading/commanddispatcher.h"
#include "filesystem/reading/reading_codec.h"
#include "filesystem/records/dynamicframesreader.h"
#include "platform/text/local_time.h"
#include "misc/time/timetext.h"
#include "tools/common/tool_cli.h"

// archive_tool.cpp repeats this declaration by hand instead of sharing a header, so a change of
// signature has to be made in both places.
int RunReadCommand(int argc, char** argv);

namespace {

const char* kReadUsage =
    "usage: archive_tool read SOURCE --camera N [--no-video-subfolder] [--count K] STEP...\n"
    "  SOURCE: an archive folder, or several volume folders joined with '|'\n"
    "  --camera N            the camera to read\n"
    "  --count K             repeat the last step K times\n"
    "  --no-video-subfolder  the volume folder itself holds the archive\n"
    "  -h, --help            this text\n"
    "  STEP:   first | last | next | prev | time \"YYYY-MM-DD HH:MM:SS[.mmm]\" (local, or UTC with Z)\n"
    "          each step reads one frame\n"
    "prints on stdout, one line a frame:\n"
    "  time=YYYY-MM-DD HH:MM:SS.mmm utc_ms=N size=N key=0|1 tag=TAG frame=I/N file=PATH\n"
    "  (time in local time); a step that finds no frame is named on stderr and the status is 1.\n";

constexpr const char* kProgram = "archive_tool read";

// The codec code is only looked up for a compressed frame with data and at least four bytes; any
// other frame prints as raw. A code without a name becomes "?", so the tag field on the output
// line is not empty.
std::string Tag(const VideoFrame& frame) {
    if (frame.m_nFormat != VideoFrame::kFormatCompressed || frame.m_nDataLen < 4 || !frame.m_pData) return "raw";
    const std::string name = GetCodecName(reading::CodecCode(frame));
    return name.empty() ? "?" : name;
}

// A frame carries the recorder's wall clock, which is this machine's local time only when both
// share a zone. The engine's record list gives each record's begin in this machine's local time;
// the frame's distance from its record's first frame is the same in either clock.
class FrameClock {
public:
    FrameClock(FileSystem& engine, int32_t camera) : m_engine(engine), m_camera(camera) {}

    // Takes the record's listed begin and adds the frame's distance from the record's first frame.
    // With a first frame stamped 14:00:00.000 and this one 14:00:05.250, the result is the listed
    // begin plus 5250 ms, whatever zone the recorder is in.
    int64_t UtcOf(const VideoFrame& frame) {
        TSS wall = frame.m_tssTime;
        wall.millisecond &= 0xFFFF;
        // The listing covers all days of the camera, so it is put off until the first frame needs
        // it and then kept.
        if (!m_listed) List();
        const auto begin = m_beginUtc.find(frame.m_sFileId);
        const std::optional<TSS> first = FirstFrameTime(frame.m_sFileId);
        // Without a listed begin or a readable first frame there is nothing to measure from, so
        // the frame's own clock is taken as this machine's local time.
        if (begin == m_beginUtc.end() || !first)
            return static_cast<int64_t>(CalendarTime::ToMilliseconds(wall)) -
                   static_cast<int64_t>(CalendarTime::kUnixEpochMs);
        return begin->second + WallMs(wall) - WallMs(*first);
    }

private:
    // Counts the fields as they stand, with no zone applied. The result is no instant by itself;
    // UtcOf only uses the difference of two such values, in which the recorder's offset cancels
    // out.
    static int64_t WallMs(const TSS& t) {
        linuxhost::CivilTime civil;
        civil.year = t.year;
        civil.month = t.month;
        civil.day = t.day;
        civil.hour = t.hour;
        civil.minute = t.minute;
        civil.second = t.second;
        return linuxhost::CivilToSeconds(civil) * 1000 + (t.millisecond & 0xFFFF);
    }

    // Fills m_beginUtc by asking the engine for the records of one day after another. The date of
    // each row is overwritten with the day that was asked for, so only the row's time of day
    // counts.
    void List() {
        m_listed = true;
        std::vector<boost::gregorian::date> dates;
        m_engine.GetDates(m_camera, dates);
        for (const auto& date : dates) {
            Halvik_FS::RecordsQuery query;
            query.camera = m_camera;
            // The query takes its day as dd.mm.yyyy text, so 5 March 2024 is asked for as
            // 05.03.2024.
            char text[32];
            std::snprintf(text, sizeof text, "%02d.%02d.%04d", static_cast<int>(date.day()), static_cast<int>(date.month()),
                          static_cast<int>(date.year()));
            query.date = text;
            for (const auto& row : m_engine.QueryRecords(query)) {
                TSS local = row.begin;
                local.year = static_cast<int16_t>(date.year());
                local.month = static_cast<uint16_t>(date.month());
                local.day = static_cast<uint16_t>(date.day());
                local.millisecond &= 0xFFFF;
                m_beginUtc[row.path] = static_cast<int64_t>(CalendarTime::ToMilliseconds(local)) -
                                       static_cast<int64_t>(CalendarTime::kUnixEpochMs);
            }
        }
    }

    // Opens the record file with a reader of its own and remembers the answer for the path.
    // Failures are remembered too, as an empty value, so a file that cannot be read is not opened
    // again for every frame in it.
    std::optional<TSS> FirstFrameTime(const std::string& path) {
        const auto known = m_first.find(path);
        if (known != m_first.end()) return known->second;
        std::optional<TSS> first;
        try {
            DynamicFramesReader reader(0);
            // An empty file has no index 0, hence the count is checked before the time is asked
            // for.
            if (reader.Open(path, 0) && reader.GetFrameCount() > 0) first = reader.TimeOfIndex(0);
            reader.Close();
        } catch (const std::exception&) {
            first.reset();
        }
        m_first[path] = first;
        return first;
    }

    FileSystem& m_engine;
    int32_t m_camera;
    bool m_listed = false;
    // Keyed by the path in the record list; UtcOf looks it up with the frame's m_sFileId, so both
    // must be spelled alike to match.
    std::map<std::string, int64_t> m_beginUtc;
    std::map<std::string, std::optional<TSS>> m_first;
};

}  // namespace

// Parses and checks the whole command line before mounting, then checks the camera and the asked
// times, and only then runs the steps in order. A mistake in the arguments therefore costs no
// mount and prints no frames.
int RunReadCommand(int argc, char** argv) {
    if (ToolCli::WantsHelp(argc, argv)) return ToolCli::PrintHelp(kReadUsage, true);
    std::string source;
    int camera = -1;
    int count = 1;
    bool noVideoSubfolder = false;
    // Each step as the word shown to the user and the engine's request.
    std::vector<std::pair<std::string, std::string>> steps;
    std::vector<std::pair<std::string, int64_t>> asked;  // each time step's text and instant
    // Starts at 2 because argv[1] is the verb that led here.
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (a == "--camera" || a == "--count") {
            if (!hasValue) return ToolCli::MissingValue(kProgram, a);
            const std::string value = argv[++i];
            char* end = nullptr;
            const long number = std::strtol(value.c_str(), &end, 10);
            // The whole value must be a number: "12x" leaves end on the 'x' and is refused. A
            // count starts at 1 and a camera at 0. A value too big for long is clamped by strtol
            // and then fails the upper limit.
            if (value.empty() || *end != '\0' || number < (a == "--count" ? 1 : 0) || number > 1000000)
                return ToolCli::UsageError(kProgram, a + " takes a number, not '" + value + "'");
            (a == "--camera" ? camera : count) = static_cast<int>(number);
        } else if (a == "--no-video-subfolder") noVideoSubfolder = true;
        else if (a == "first" || a == "last" || a == "next" || a == "prev") steps.emplace_back(a, a);
        else if (a == "time") {
            if (!hasValue) return ToolCli::UsageError(kProgram, "step 'time' needs a time");
            const std::string value = argv[++i];
            int64_t utcMs = 0;
            std::string error;
            if (!CalendarTime::ParseTimeText(value, utcMs, error)) return ToolCli::UsageError(kProgram, error);
            // The first text is for messages and shows both what the user typed and how it was
            // understood; the second is what the engine receives.
            steps.emplace_back("time \"" + value + "\" (" + CalendarTime::ListingTimeText(utcMs) + ")",
                               "time " + EngineTimeText(utcMs));
            asked.emplace_back(value, utcMs);
        } else if (!a.empty() && a[0] == '-') return ToolCli::UnknownOption(kProgram, a);
        else if (source.empty()) source = a;
        else return ToolCli::UsageError(kProgram, "unknown step '" + a + "'");
    }
    if (source.empty()) return ToolCli::UsageError(kProgram, "no SOURCE given");
    if (camera < 0) return ToolCli::UsageError(kProgram, "no camera given (--camera N)");
    if (steps.empty()) return ToolCli::UsageError(kProgram, "no STEP given");
    // The last step is already in the list once, so K adds K - 1 copies: "first next" with --count
    // 3 runs first, next, next, next.
    for (int i = 1; i < count; ++i) steps.push_back(steps.back());

    auto engine = MountForTool(source, -1, noVideoSubfolder);
    if (!engine) return ToolCli::kExitFailure;
    const std::vector<int32_t> cameras = engine->ListCameras();
    if (std::find(cameras.begin(), cameras.end(), camera) == cameras.end())
        return ToolCli::Failure(kProgram, "camera " + std::to_string(camera) + " is not in the archive");
    // The engine answers a time outside the recordings with the nearest frame; that is a mistake
    // of the user's, not a frame at that time.
    if (!asked.empty()) {
        std::vector<boost::gregorian::date> dates;
        engine->GetDates(camera, dates);
        std::vector<boost::posix_time::time_period> periods;
        for (const auto& date : dates) {
            std::vector<boost::posix_time::time_period> day;
            engine->GetIntervals(camera, date, day);
            periods.insert(periods.end(), day.begin(), day.end());
        }
        static const boost::posix_time::ptime epoch(boost::gregorian::date(1970, 1, 1));
        for (const auto& [text, utcMs] : asked) {
            bool inside = false;
            for (const auto& p : periods) {
                const int64_t begin = (p.begin() - epoch).total_milliseconds();
                const int64_t end = (p.end() - epoch).total_milliseconds();
                // The end is the last frame's time; the frame shows until the next second at the most.
                if (utcMs >= begin && utcMs < end + 1000) inside = true;
            }
            if (!inside)
                return ToolCli::Failure(kProgram, "time \"" + text + "\" (" + CalendarTime::ListingTimeText(utcMs) +
                                                      ") is outside the recordings of camera " + std::to_string(camera));
        }
    }
    FrameClock clock(*engine, camera);
    int failures = 0;
    bool positioned = false;
    for (const auto& [shown, step] : steps) {
        // Each step gets a fresh frame, as the engine writes its answer into it. The false keeps
        // intrusive_ptr from adding a reference, so it takes over the one the new frame starts
        // with.
        boost::intrusive_ptr<VideoFrame> frame(new VideoFrame("", camera), false);
        std::string error;
        int32_t result = 0;
        // The player's channel readers send these codes and words.
        if (step == "first") {
            frame->m_sFileId = "first";
            result = engine->ExecuteCommand("Player", frame, 0, nullptr, -1, 0, &error);
        } else if (step == "last") {
            frame->m_sFileId = "last";
            result = engine->ExecuteCommand("Player", frame, 4, nullptr, -1, 0, &error);
        } else if (step == "next") {
            // Before any step has succeeded there is no position to move on from, so next is sent
            // as first, with code 0.
            frame->m_sFileId = positioned ? "" : "first";
            result = engine->ExecuteCommand("Player", frame, positioned ? 3 : 0, nullptr, -1, 0, &error);
        } else if (step == "prev") {
            result = engine->ExecuteCommand("Player", frame, 1, nullptr, -1, 0, &error);
            // When code 1 finds nothing, the step is tried again as code 4 with the word prev;
            // only if that fails too does the step count as failed.
            if (!result) {
                frame->m_sFileId = "prev";
                result = engine->ExecuteCommand("Player", frame, 4, nullptr, -1, 0, &error);
            }
        } else {
            frame->m_sFileId = step;
            result = engine->ExecuteCommand("Player", frame, 8, nullptr, -1, 0, &error);
        }
        if (!result) {
            // Flushed first so that the lines of earlier frames come out ahead of this message
            // when both streams go to one place.
            std::cout.flush();
            std::cerr << kProgram << ": no frame of camera " << camera << " for " << shown
                      << (error.empty() ? "" : ": " + error) << std::endl;
            // A failed step does not end the run and leaves positioned as it was, so later steps
            // are still tried; the count only decides the exit status.
            ++failures;
            continue;
        }
        positioned = true;
        const int64_t utcMs = clock.UtcOf(*frame);
        std::printf("time=%s size=%u key=%d tag=%s frame=%u/%u file=%s\n",
                    CalendarTime::ListingTimeText(utcMs).c_str(), frame->m_nDataLen,
                    reading::IsKeyFrame(*frame) ? 1 : 0, Tag(*frame).c_str(), frame->m_nFrameNumber,
                    frame->m_nTotalFrames, frame->m_sFileId.c_str());
    }
    std::fflush(stdout);
    return failures == 0 ? ToolCli::kExitOk : ToolCli::kExitFailure;
}
