#pragma once
// Test archive writer, whole archives: volumes, hour folders, record files, hour indexes, the
// fast index and the fault variants, laid out over the record and catalogue writers. The same
// options always give the same bytes (the process TZ must be the archive's zone).
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "archive_writer/picture_payloads.h"

namespace archive_writer {

// Payloads (trailer included) of one record file's stamped frames, for codecs made outside the
// writer; empty with `error` set on failure.
using PayloadMaker =
    std::function<std::vector<std::vector<uint8_t>>(const std::vector<StampedFrame>&, int camera, std::string& error)>;

struct ArchiveOptions {
    std::string out;
    std::string tz = "UTC";
    std::string start = "2026-09-02 09:00";  // local time of `tz`
    int64_t startUtcMs = -1;                 // when 0 or more, the start in UTC ms (`start` unused)
    int volumes = 1;
    int cameras = 2;
    int hours = 2;
    int fps = 2;
    int fileSeconds = 600;
    int filesPerHour = 0;  // skeleton: records per camera-hour (0: from fileSeconds)
    int fileFrames = 0;    // frames of a record from its begin (0: as its span holds, 2 with filesPerHour)
    int frameBytes = 256;
    int gop = 10;
    std::string codec = "synthetic";  // synthetic, h264, or any other name made by `payloads`
    PayloadMaker payloads;             // when set, makes the payloads of every codec but synthetic
    int width = kStampWidth;           // picture size the frame headers give
    int height = kStampHeight;
    std::vector<int> indexMix{1, 0, 0};  // weights of record-file index kinds none, 1, 2
    std::string hourIndex = "43777";     // 43777, 43776, 43775, ndx, none
    bool fastIndex = true;
    std::set<std::string> extras;  // hidden, settings, prefix, companions
    std::set<std::string> faults;
    uint32_t seed = 1;
    bool skeleton = false;
    bool noVideoSubfolder = false;
    bool creationTimes = true;  // store the first frame's time as the creation time
};

// One record as the engine must list it.
struct ExpectedRecord {
    int64_t begin = 0;  // UTC ms
    int64_t end = 0;
    uint32_t fileNumber = 0;
    int volume = 0;
    int flags = 0;  // 1 hidden, 2 protected
    std::string path;  // relative to the output folder
};

struct ArchiveResult {
    std::map<int, std::vector<ExpectedRecord>> cameras;
    std::vector<std::string> files;  // every file written, relative to the output folder
    std::vector<std::string> volumeRoots;  // relative; what `archive_tool` takes, joined with '|'
    std::string error;
};

// Every fault name that --faults accepts ("all" stands for all of them).
const std::vector<std::string>& FaultNames();
ArchiveResult WriteArchive(const ArchiveOptions& options);
// UTC ms of a local "YYYY-MM-DD HH:MM" in the process TZ; -1 when unreadable.
int64_t ParseLocalStart(const std::string& text);

}  // namespace archive_writer
