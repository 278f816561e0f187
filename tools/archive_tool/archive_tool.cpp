// archive_tool: mounts an archive through the engine and prints its progress, state, cameras,
// days, intervals and records. It changes nothing on disk unless --maintenance is given.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <sstream>
#include <string>
#include <vector>

#include <boost/date_time/gregorian/gregorian.hpp>
#include <nlohmann/json.hpp>

#include "client/videofrm.h"
#include "tool_mount.h"
#include "misc/time/timetext.h"
#include "tools/common/tool_cli.h"
#include "filesystem/engine/filesystem.h"
#include "filesystem/records/dynamicframesreader.h"

namespace {

// The verbs named here are also listed in main, in archiveCommands and commands, so a new verb has
// to be added in both the text and the matching set.
const char* kUsage =
    "usage: archive_tool VERB [options] SOURCE\n"
    "\n"
    "Listing verbs (read only unless --maintenance):\n"
    "  mount       progress, state, cameras, days and intervals\n"
    "  cameras     the cameras the archive holds\n"
    "  days        the days each camera has recordings on\n"
    "  intervals   the recorded periods of one camera (--camera N)\n"
    "  records     the record files of one camera (--camera N)\n"
    "Other verbs (each has its own --help):\n"
    "  read        read frames by position or time: archive_tool read SOURCE --camera N STEP...\n"
    "  mask        put, update, erase or get privacy masks\n"
    "  delete | protect | unprotect | hide | unhide | bookmark | unbookmark | unbookmark-period |\n"
    "  write-bookmarks | reindex   one archive command (archive_tool VERB --help)\n"
    "\n"
    "SOURCE: an archive folder (holding VIDEO/ or, with --no-video-subfolder, the hour folders), or\n"
    "        several volume folders joined with '|' (\"DIR/vol1|DIR/vol2\").\n"
    "\n"
    "Options of the listing verbs:\n"
    "  --channels N[,N...]   cameras to show (default: all); mount, cameras, days\n"
    "  --camera N            the one camera of intervals and records\n"
    "  --day YYYY-MM-DD      intervals and records of that day only (default: every day)\n"
    "  --async               start on the engine's start thread\n"
    "  --maintenance         archive write level 2: re-index and checks may write (tools only)\n"
    "  --no-video-subfolder  the volume folder itself holds the archive (else its VIDEO folder)\n"
    "  --read-all            open every listed record file and read its first and last frame\n"
    "  --fire-timers         run the statistics, age-limit and daily-cleanup tasks once\n"
    "  --json                print the result as one JSON document (times as UTC ms)\n"
    "  -h, --help            this text\n"
    "\n"
    "Prints on stdout: \"state S\", \"cameras N...\", \"days CAM YYYY-MM-DD...\",\n"
    "  \"interval CAM DAY BEGIN utc_ms=N END utc_ms=N\",\n"
    "  \"record CAM BEGIN utc_ms=N END utc_ms=N PATH\" (BEGIN, END in local time);\n"
    "progress (\"progress P\") and errors go to stderr.\n";

constexpr const char* kProgram = "archive_tool";

// Holds the command line of the listing verbs only; the other verbs are handed the raw arguments
// before one of these is filled.
struct Options {
    std::string command;
    std::string source;
    bool async = false;
    bool maintenance = false;
    bool noVideoSubfolder = false;
    bool readAll = false;
    bool fireTimers = false;
    bool json = false;
    // -1 means not given, which the checks in main rely on, as 0 is a valid camera number.
    int camera = -1;
    std::vector<int32_t> channels;
    bool channelsGiven = false;
    // Empty means every day. It stays text and is compared with each date's ISO form, which is why
    // main insists on exactly that form.
    std::string day;
};

// Empty parts are dropped, so "a||b|" gives a and b, and "|" gives an empty list, which
// SourceExists then reports.
std::vector<std::string> SplitSource(const std::string& text) {
    std::vector<std::string> parts;
    std::stringstream stream(text);
    std::string part;
    while (std::getline(stream, part, '|'))
        if (!part.empty()) parts.push_back(part);
    return parts;
}

// Subtracts the Unix epoch without any zone conversion, so the time passed in has to be UTC
// already.
int64_t UnixMs(const boost::posix_time::ptime& time) {
    static const boost::posix_time::ptime epoch(boost::gregorian::date(1970, 1, 1));
    return (time - epoch).total_milliseconds();
}

// A record row carries the time of day only; its day is the one the rows were asked for. An end
// before its begin ran past midnight.
int64_t RecordUtcMs(const boost::gregorian::date& day, const TSS& timeOfDay, int64_t notBefore) {
    TSS local = timeOfDay;
    local.year = static_cast<int16_t>(day.year());
    local.month = static_cast<uint16_t>(day.month());
    local.day = static_cast<uint16_t>(day.day());
    // Only the low 16 bits are used as milliseconds; the upper bits would otherwise be added to
    // the time.
    local.millisecond &= 0xFFFF;
    int64_t ms = static_cast<int64_t>(CalendarTime::ToMilliseconds(local)) -
                 static_cast<int64_t>(CalendarTime::kUnixEpochMs);
    if (notBefore > 0 && ms < notBefore) {
        const boost::gregorian::date next = day + boost::gregorian::days(1);
        return RecordUtcMs(next, timeOfDay, 0);
    }
    return ms;
}

// Returns the numbers that did parse even when ok is false, so callers must look at ok first.
// Order and duplicates are kept. "1,,2" is refused for its empty part, while "1,2," passes, since
// getline yields nothing after the last comma.
std::vector<int32_t> ParseChannels(const std::string& text, bool& ok) {
    std::vector<int32_t> out;
    std::stringstream stream(text);
    std::string part;
    // With empty text the loop does not run at all, so that case has to be refused here.
    ok = !text.empty();
    while (std::getline(stream, part, ',')) {
        char* end = nullptr;
        const long value = std::strtol(part.c_str(), &end, 10);
        if (part.empty() || *end != '\0' || value < 0 || value > 100000) ok = false;
        else out.push_back(static_cast<int32_t>(value));
    }
    return out;
}

// Reads the first and last frame of a record file; false when it does not open or a frame
// does not read (a damaged record makes the reader throw).
bool ReadRecord(const std::string& path) {
    try {
        DynamicFramesReader reader(0);
        if (!reader.Open(path, 0)) return false;
        const uint64_t count = reader.GetFrameCount();
        // An empty record that opens counts as readable. Without this test, count - 1 would wrap
        // round to the largest uint64_t. With a single frame, index 0 is read twice.
        if (count > 0) {
            auto frame = VideoFrame::NewDefault();
            reader.ReadFrame(*frame, 0, false, true, 1.0, false, 0);
            reader.ReadFrame(*frame, count - 1, false, true, 1.0, false, 0);
        }
        reader.Close();
        return true;
    } catch (const std::exception& e) {
        std::cerr << "unreadable " << path << ": " << e.what() << std::endl;
        return false;
    }
}

}  // namespace

int RunReadCommand(int argc, char** argv);
int RunMaskCommand(int argc, char** argv);
int RunArchiveCommand(int argc, char** argv);

// Hands read, mask and the archive commands to their own functions; the rest is the listing verbs.
// For those it parses and checks the options, mounts the archive, walks each camera's days once
// and prints as it goes, while the same data is gathered in doc for --json.
int main(int argc, char** argv) {
    // Verbs with their own function are looked for before the help option, so "archive_tool read
    // --help" reaches the help of read. They are recognised only as the first argument.
    if (argc > 1 && std::string(argv[1]) == "read") return RunReadCommand(argc, argv);
    if (argc > 1 && std::string(argv[1]) == "mask") return RunMaskCommand(argc, argv);
    if (argc > 1) {
        const std::set<std::string> archiveCommands{"delete", "protect", "unprotect", "hide", "unhide", "bookmark",
                                                    "unbookmark", "unbookmark-period", "write-bookmarks", "reindex"};
        if (archiveCommands.count(argv[1])) return RunArchiveCommand(argc, argv);
    }
    if (ToolCli::WantsHelp(argc, argv)) return ToolCli::PrintHelp(kUsage, true);
    Options o;
    // The first bare word is the verb and the second is SOURCE; options may stand before, between
    // or after them.
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (a == "--async") o.async = true;
        else if (a == "--maintenance") o.maintenance = true;
        else if (a == "--no-video-subfolder") o.noVideoSubfolder = true;
        else if (a == "--read-all") o.readAll = true;
        else if (a == "--fire-timers") o.fireTimers = true;
        else if (a == "--json") o.json = true;
        else if (a == "--camera" || a == "--channels" || a == "--day") {
            if (!hasValue) return ToolCli::MissingValue(kProgram, a);
            const std::string value = argv[++i];
            if (a == "--day") {
                o.day = value;
                continue;
            }
            bool ok = false;
            const std::vector<int32_t> list = ParseChannels(value, ok);
            // --camera goes through the same parser as --channels, so "--camera 1,2" parses well
            // and is refused here for its length.
            if (!ok || (a == "--camera" && list.size() != 1))
                return ToolCli::UsageError(kProgram, a + " takes " + (a == "--camera" ? "one camera number" : "camera numbers joined by ','") +
                                                         ", not '" + value + "'");
            if (a == "--camera") o.camera = list[0];
            else o.channels = list, o.channelsGiven = true;
        } else if (!a.empty() && a[0] == '-') {
            return ToolCli::UnknownOption(kProgram, a);
        } else if (o.command.empty()) o.command = a;
        else if (o.source.empty()) o.source = a;
        else return ToolCli::UsageError(kProgram, "one SOURCE only; unexpected '" + a + "'");
    }
    const std::set<std::string> commands{"mount", "cameras", "days", "intervals", "records"};
    if (o.command.empty()) return ToolCli::UsageError(kProgram, "no verb given");
    if (!commands.count(o.command)) return ToolCli::UsageError(kProgram, "unknown verb '" + o.command + "'");
    if (o.source.empty()) return ToolCli::UsageError(kProgram, "no SOURCE given");
    // intervals and records work on exactly one camera, the other verbs on a list. The wrong
    // option is refused with a hint at the right one instead of being ignored.
    const bool oneCamera = o.command == "intervals" || o.command == "records";
    if (oneCamera && o.channelsGiven)
        return ToolCli::UsageError(kProgram, o.command + " lists one camera: use --camera N, not --channels");
    if (!oneCamera && o.camera >= 0)
        return ToolCli::UsageError(kProgram, o.command + " takes a list of cameras: use --channels N[,N...], not --camera");
    if (oneCamera && o.camera < 0) return ToolCli::UsageError(kProgram, o.command + " needs --camera N");
    if (!o.day.empty()) {
        boost::gregorian::date parsed;
        bool dayOk = o.day.size() == 10;
        try {
            if (dayOk) parsed = boost::gregorian::from_simple_string(o.day);
            // Printing the parsed date again must give back the same text, which pins down the
            // form: 2024/03/05 has ten characters too but is refused. A day that does not exist,
            // such as 2024-02-30, makes the parser throw and ends up in the same error.
            dayOk = dayOk && !parsed.is_special() && boost::gregorian::to_iso_extended_string(parsed) == o.day;
        } catch (const std::exception&) {
            dayOk = false;
        }
        if (!dayOk) return ToolCli::UsageError(kProgram, "--day takes a date YYYY-MM-DD, not '" + o.day + "'");
    }
    const std::vector<std::string> parts = SplitSource(o.source);
    if (!SourceExists(kProgram, parts)) return ToolCli::kExitFailure;

    // Read as the player reads it at start; the folder is checked, never emptied.
    Volume::InitTempWritingDir();
    auto engine = std::make_shared<FileSystem>("Player", nullptr, 50000);
    // Set before Init so that the mount itself already runs at the chosen level.
    engine->SetArchiveWriteLevel(o.maintenance ? FileSystem::WritesMaintenance : FileSystem::WritesCommands);
    const FileSystem::DriveSet drives(parts.begin(), parts.end());
    nlohmann::ordered_json doc;
    nlohmann::ordered_json progress = nlohmann::ordered_json::array();
    // Guards progress, state and done, which the engine's callbacks may change from its start
    // thread while main waits.
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    int state = 0;
    // The callbacks hold references to locals of main, so main must not return while the start is
    // still running.
    auto onProgress = [&](int32_t percent) {
        std::lock_guard lock(mutex);
        progress.push_back(percent);
        if (!o.json) std::cerr << "progress " << percent << std::endl;
    };
    if (o.async) {
        engine->Init(drives, onProgress,
                     [&](FileSystem::EInitializeState s, const FileSystem::DriveSet&) {
                         std::lock_guard lock(mutex);
                         state = s;
                         done = true;
                         finished.notify_all();
                     },
                     o.noVideoSubfolder);
        std::unique_lock lock(mutex);
        // The predicate covers a completion that came before the wait began: done is then already
        // true and the wait returns at once.
        finished.wait(lock, [&] { return done; });
    } else {
        engine->Init(drives, onProgress, nullptr, o.noVideoSubfolder);
        // No completion receiver is passed in this case, so the state is asked from the engine
        // after Init returns.
        state = engine->GetInitState();
    }
    // The completion receiver runs before the state is stored; wait for the stored state too.
    while (engine->GetInitState() == FileSystem::Starting) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (!o.json) std::cout << "state " << state << std::endl;
    doc["progress"] = progress;
    doc["state"] = state;
    if (state != FileSystem::Started) {
        // With --json a failed mount still prints a document, holding just the progress and the
        // state.
        if (o.json) std::cout << doc.dump() << std::endl;
        std::cerr << kProgram << ": the archive in '" << o.source << "' did not mount (state " << state << ")\n";
        return ToolCli::kExitFailure;
    }

    const std::vector<int32_t> present = engine->ListCameras();
    // Without a choice all cameras of the archive are shown. A choice replaces the list, and its
    // first unknown number ends the command with the known ones named in the message.
    std::vector<int32_t> cameras = present;
    if (o.camera >= 0) cameras = {o.camera};
    if (o.channelsGiven) cameras = o.channels;
    for (int32_t c : cameras) {
        if (std::find(present.begin(), present.end(), c) != present.end()) continue;
        std::string list;
        for (int32_t p : present) list += " " + std::to_string(p);
        return ToolCli::Failure(kProgram, "camera " + std::to_string(c) + " is not in the archive (cameras:" +
                                              (list.empty() ? std::string(" none") : list) + ")");
    }
    doc["cameras"] = cameras;
    if (!o.json && (o.command == "mount" || o.command == "cameras")) {
        std::cout << "cameras";
        for (int32_t c : cameras) std::cout << " " << c;
        std::cout << std::endl;
    }
    nlohmann::ordered_json days = nlohmann::ordered_json::object();
    nlohmann::ordered_json intervals = nlohmann::ordered_json::object();
    nlohmann::ordered_json records = nlohmann::ordered_json::object();
    // Counts the records that --read-all could not read. The number goes into the JSON document
    // and does not change the exit status.
    int unreadable = 0;
    // Set once any of the cameras has the asked day, so a camera without it is no error as long as
    // another one has it.
    bool dayFound = false;
    for (int32_t camera : cameras) {
        std::vector<boost::gregorian::date> dates;
        engine->GetDates(camera, dates);
        nlohmann::ordered_json dayList = nlohmann::ordered_json::array();
        nlohmann::ordered_json perDay = nlohmann::ordered_json::object();
        nlohmann::ordered_json recordList = nlohmann::ordered_json::array();
        for (const auto& date : dates) {
            const std::string text = boost::gregorian::to_iso_extended_string(date);
            if (!o.day.empty() && text != o.day) continue;
            dayFound = true;
            dayList.push_back(text);
            std::vector<boost::posix_time::time_period> periods;
            engine->GetIntervals(camera, date, periods);
            nlohmann::ordered_json list = nlohmann::ordered_json::array();
            // Two numbers in braces become a JSON array, so each period is stored as [begin, end]
            // in UTC milliseconds.
            for (const auto& p : periods) list.push_back({UnixMs(p.begin()), UnixMs(p.end())});
            perDay[text] = list;
            if (!o.json && (o.command == "mount" || o.command == "intervals"))
                for (const auto& p : periods)
                    std::cout << "interval " << camera << " " << text << " "
                              << CalendarTime::ListingTimeText(UnixMs(p.begin())) << " "
                              << CalendarTime::ListingTimeText(UnixMs(p.end())) << std::endl;
            // --read-all needs the record list under every verb, so records are gathered for it
            // too, but their text lines are printed for the records verb alone.
            if (o.command == "records" || o.readAll) {
                Halvik_FS::RecordsQuery query;
                query.camera = camera;
                char dateText[32];
                std::snprintf(dateText, sizeof dateText, "%02d.%02d.%04d", static_cast<int>(date.day()),
                              static_cast<int>(date.month()), static_cast<int>(date.year()));
                query.date = dateText;
                for (const auto& row : engine->QueryRecords(query)) {
                    const int64_t begin = RecordUtcMs(date, row.begin, 0);
                    // The begin is passed along so that an end after midnight is moved to the next
                    // day.
                    const int64_t end = RecordUtcMs(date, row.end, begin);
                    recordList.push_back({{"begin", CalendarTime::LocalTimeText(begin)},
                                          {"end", CalendarTime::LocalTimeText(end)},
                                          {"begin_utc_ms", begin},
                                          {"end_utc_ms", end},
                                          {"path", row.path},
                                          {"protected", row.isProtected},
                                          {"hidden", row.isHidden}});
                    if (!o.json && o.command == "records")
                        std::cout << "record " << camera << " " << CalendarTime::ListingTimeText(begin) << " "
                                  << CalendarTime::ListingTimeText(end) << " " << row.path << std::endl;
                    if (o.readAll && !ReadRecord(row.path)) ++unreadable;
                }
            }
        }
        // JSON object keys must be strings, hence the camera number as text. A camera without
        // recordings still gets its entry, with an empty list.
        days[std::to_string(camera)] = dayList;
        intervals[std::to_string(camera)] = perDay;
        if (o.command == "records" || o.readAll) records[std::to_string(camera)] = recordList;
        if (!o.json && (o.command == "mount" || o.command == "days")) {
            std::cout << "days " << camera;
            // Streaming the JSON value itself would print the day in quotes, so the plain string
            // is taken out first.
            for (const auto& d : dayList) std::cout << " " << d.get<std::string>();
            std::cout << std::endl;
        }
    }
    // ordered_json keeps the order of insertion, so the order of these assignments is the order of
    // the keys in the printed document.
    doc["days"] = days;
    doc["intervals"] = intervals;
    if (o.command == "records" || o.readAll) doc["records"] = records;
    if (o.readAll) doc["unreadable"] = unreadable;
    // The tasks run after the listing was gathered, so what is printed shows the archive as it was
    // before them.
    if (o.fireTimers) {
        engine->FireTimersNow();
        doc["timers"] = "fired";
        if (!o.json) std::cerr << "timers fired" << std::endl;
    }
    // The document goes out before the check of the day, so a caller that asked for a day without
    // recordings still gets it along with the error.
    if (o.json) std::cout << doc.dump() << std::endl;
    // An archive without cameras is left out of this check and ends as a success with empty lists.
    if (!o.day.empty() && !dayFound && !cameras.empty())
        return ToolCli::Failure(kProgram, "no recordings on " + o.day + " for the camera(s) asked");
    return ToolCli::kExitOk;
}
