// archive_tool: mounts an archive through the engine and prints its progress, state, cameras,
// days, intervals and records. It changes nothing on disk unless --maintenance is given.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <boost/date_time/gregorian/gregorian.hpp>
#include <nlohmann/json.hpp>

#include "client/videofrm.h"
#include "filesystem/engine/filesystem.h"
#include "filesystem/records/dynamicframesreader.h"

namespace {

const char* kUsage =
    "usage: archive_tool COMMAND [options] SOURCE\n"
    "  COMMAND: mount | cameras | days | intervals | records\n"
    "  SOURCE:  a volume folder, or several joined with '|' (\"DIR/vol1|DIR/vol2\")\n"
    "options:\n"
    "  --async               start on the engine's start thread (progress and state are printed)\n"
    "  --maintenance         archive write level 2: re-index and checks may write (tools only)\n"
    "  --no-video-subfolder  the volume folder itself holds the archive (else its VIDEO folder)\n"
    "  --camera N            cameras to show (default: all); intervals/records need one\n"
    "  --day YYYY-MM-DD      day of intervals; records: the day asked (default: every day)\n"
    "  --read-all            open every listed record file and read its first and last frame\n"
    "  --fire-timers         run the statistics, age-limit and daily-cleanup tasks once\n"
    "  --json                print the result as one JSON document\n";

struct Options {
    std::string command;
    std::string source;
    bool async = false;
    bool maintenance = false;
    bool noVideoSubfolder = false;
    bool readAll = false;
    bool fireTimers = false;
    bool json = false;
    int camera = -1;
    std::string day;
};

std::vector<std::string> SplitSource(const std::string& text) {
    std::vector<std::string> parts;
    std::stringstream stream(text);
    std::string part;
    while (std::getline(stream, part, '|'))
        if (!part.empty()) parts.push_back(part);
    return parts;
}

int64_t UnixMs(const boost::posix_time::ptime& time) {
    static const boost::posix_time::ptime epoch(boost::gregorian::date(1970, 1, 1));
    return (time - epoch).total_milliseconds();
}

std::string TssText(const TSS& t) {
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u %02u:%02u:%02u.%03u", t.year, t.month, t.day, t.hour, t.minute,
                  t.second, t.millisecond & 0xFFFF);
    return text;
}

// Reads the first and last frame of a record file; false when it does not open or a frame
// does not read (a damaged record makes the reader throw).
bool ReadRecord(const std::string& path) {
    try {
        DynamicFramesReader reader(0);
        if (!reader.Open(path, 0)) return false;
        const uint64_t count = reader.GetFrameCount();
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

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "read") return RunReadCommand(argc, argv);
    if (argc > 1 && std::string(argv[1]) == "mask") return RunMaskCommand(argc, argv);
    if (argc > 1) {
        const std::set<std::string> archiveCommands{"delete", "protect", "unprotect", "hide", "unhide", "bookmark",
                                                    "unbookmark", "unbookmark-period", "write-bookmarks", "reindex"};
        if (archiveCommands.count(argv[1])) return RunArchiveCommand(argc, argv);
    }
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto next = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::cerr << "missing value of " << a << "\n" << kUsage;
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--async") o.async = true;
        else if (a == "--maintenance") o.maintenance = true;
        else if (a == "--no-video-subfolder") o.noVideoSubfolder = true;
        else if (a == "--read-all") o.readAll = true;
        else if (a == "--fire-timers") o.fireTimers = true;
        else if (a == "--json") o.json = true;
        else if (a == "--camera") o.camera = std::atoi(next().c_str());
        else if (a == "--day") o.day = next();
        else if (a == "--help" || a == "-h") {
            std::cout << kUsage;
            return 0;
        } else if (!a.empty() && a[0] == '-') {
            std::cerr << "unknown option " << a << "\n" << kUsage;
            return 2;
        } else if (o.command.empty()) o.command = a;
        else if (o.source.empty()) o.source = a;
        else {
            std::cerr << kUsage;
            return 2;
        }
    }
    const std::set<std::string> commands{"mount", "cameras", "days", "intervals", "records"};
    if (!commands.count(o.command) || o.source.empty()) {
        std::cerr << kUsage;
        return 2;
    }
    if ((o.command == "intervals" || o.command == "records") && o.camera < 0) {
        std::cerr << "archive_tool " << o.command << " needs --camera N\n";
        return 2;
    }

    // Read as the player reads it at start; the folder is checked, never emptied.
    Volume::InitTempWritingDir();
    auto engine = std::make_shared<FileSystem>("Player", nullptr, 50000);
    engine->SetArchiveWriteLevel(o.maintenance ? FileSystem::WritesMaintenance : FileSystem::WritesCommands);
    const std::vector<std::string> parts = SplitSource(o.source);
    const FileSystem::DriveSet drives(parts.begin(), parts.end());
    nlohmann::ordered_json doc;
    nlohmann::ordered_json progress = nlohmann::ordered_json::array();
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    int state = 0;
    auto onProgress = [&](int32_t percent) {
        std::lock_guard lock(mutex);
        progress.push_back(percent);
        if (!o.json) std::cout << "progress " << percent << std::endl;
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
        finished.wait(lock, [&] { return done; });
    } else {
        engine->Init(drives, onProgress, nullptr, o.noVideoSubfolder);
        state = engine->GetInitState();
    }
    // The completion receiver runs before the state is stored; wait for the stored state too.
    while (engine->GetInitState() == FileSystem::Starting) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (!o.json) std::cout << "state " << state << std::endl;
    doc["progress"] = progress;
    doc["state"] = state;
    if (state != FileSystem::Started) {
        if (o.json) std::cout << doc.dump() << std::endl;
        return 1;
    }

    std::vector<int32_t> cameras = engine->ListCameras();
    if (o.camera >= 0) cameras = {o.camera};
    doc["cameras"] = cameras;
    if (!o.json && (o.command == "mount" || o.command == "cameras")) {
        std::cout << "cameras";
        for (int32_t c : cameras) std::cout << " " << c;
        std::cout << std::endl;
    }
    nlohmann::ordered_json days = nlohmann::ordered_json::object();
    nlohmann::ordered_json intervals = nlohmann::ordered_json::object();
    nlohmann::ordered_json records = nlohmann::ordered_json::object();
    int unreadable = 0;
    for (int32_t camera : cameras) {
        std::vector<boost::gregorian::date> dates;
        engine->GetDates(camera, dates);
        nlohmann::ordered_json dayList = nlohmann::ordered_json::array();
        nlohmann::ordered_json perDay = nlohmann::ordered_json::object();
        nlohmann::ordered_json recordList = nlohmann::ordered_json::array();
        for (const auto& date : dates) {
            const std::string text = boost::gregorian::to_iso_extended_string(date);
            if (!o.day.empty() && text != o.day) continue;
            dayList.push_back(text);
            std::vector<boost::posix_time::time_period> periods;
            engine->GetIntervals(camera, date, periods);
            nlohmann::ordered_json list = nlohmann::ordered_json::array();
            for (const auto& p : periods) list.push_back({UnixMs(p.begin()), UnixMs(p.end())});
            perDay[text] = list;
            if (!o.json && (o.command == "mount" || o.command == "intervals"))
                for (const auto& p : periods)
                    std::cout << "interval " << camera << " " << text << " " << UnixMs(p.begin()) << " " << UnixMs(p.end())
                              << std::endl;
            if (o.command == "records" || o.readAll) {
                Halvik_FS::RecordsQuery query;
                query.camera = camera;
                char dateText[32];
                std::snprintf(dateText, sizeof dateText, "%02d.%02d.%04d", static_cast<int>(date.day()),
                              static_cast<int>(date.month()), static_cast<int>(date.year()));
                query.date = dateText;
                for (const auto& row : engine->QueryRecords(query)) {
                    recordList.push_back({{"begin", TssText(row.begin)}, {"end", TssText(row.end)}, {"path", row.path},
                                          {"protected", row.isProtected}, {"hidden", row.isHidden}});
                    if (!o.json && o.command == "records")
                        std::cout << "record " << camera << " " << TssText(row.begin) << " " << TssText(row.end) << " "
                                  << row.path << std::endl;
                    if (o.readAll && !ReadRecord(row.path)) ++unreadable;
                }
            }
        }
        days[std::to_string(camera)] = dayList;
        intervals[std::to_string(camera)] = perDay;
        if (o.command == "records" || o.readAll) records[std::to_string(camera)] = recordList;
        if (!o.json && (o.command == "mount" || o.command == "days")) {
            std::cout << "days " << camera;
            for (const auto& d : dayList) std::cout << " " << d.get<std::string>();
            std::cout << std::endl;
        }
    }
    doc["days"] = days;
    doc["intervals"] = intervals;
    if (o.command == "records" || o.readAll) doc["records"] = records;
    if (o.readAll) doc["unreadable"] = unreadable;
    if (o.fireTimers) {
        engine->FireTimersNow();
        doc["timers"] = "fired";
        if (!o.json) std::cout << "timers fired" << std::endl;
    }
    if (o.json) std::cout << doc.dump() << std::endl;
    return 0;
}
