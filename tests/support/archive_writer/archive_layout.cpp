/*
 * Writes a test archive to disk and returns what a reader of it should find: the files written and
 * the expected records of each camera. WriteArchive fixes the first hour, then writes the record
 * files hour by hour and remembers them in memory. The hour indexes, hidden-record files and fast
 * indexes are built from that memory, so they must come after the record files. Requested faults
 * are mixed in at fixed places along the way, and stray files made for them are left out of the
 * expected records. A Writer carries the options and the growing result through all steps, and a
 * failed write leaves its message in the result.
 */
#include "archive_writer/archive_layout.h"

#include <fcntl.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <optional>

#include "archive_writer/catalogue_writer.h"
#include "archive_writer/picture_payloads.h"
#include "archive_writer/records/records_writer.h"
#include "platform/files/file_times.h"
#include "platform/files/unique_fd.h"

namespace archive_writer {

namespace {

namespace fs = std::filesystem;
using catalogue::Bytes;

constexpr int64_t kHourMs = 3600000;

// WriteArchive refuses a fault name that is not listed here, so a new fault needs an entry as well
// as its Has check. The word "all" is accepted separately and is not part of the list.
const std::vector<std::string> kFaults = {
    "missing-fastindex", "stale-fastindex", "torn-fastindex", "idx-43775",      "ndx-hour",
    "orphan-idx",        "ini-in-index",    "empty-hour",     "foreign-folder", "duplicate",
    "lowercase-hex",     "one-digit-tag",   "torn-record",    "wrong-crc",      "boost174-index",
    "prefix-match",      "prefix-mismatch", "unreadable-data", "settings-syntax", "short-bookmark"};

// What the index steps need to know about one record file. Times are UTC milliseconds, and end is
// the time of the last frame, not the start of the next file.
struct HourFile {
    int camera = 0;
    uint32_t fileNumber = 0;
    int64_t begin = 0;
    int64_t end = 0;
    bool hidden = false;
};

// Holds the options by reference, so they must outlive it. Paths passed between its methods are
// relative to the output folder; Abs is applied only when the disk is touched.
struct Writer {
    const ArchiveOptions& o;
    ArchiveResult result;
    bool Has(const char* fault) const { return o.faults.count(fault) || o.faults.count("all"); }

    // A single volume lies directly in the output folder and has an empty root; with more, volume
    // 0 becomes "vol1".
    std::string Root(int volume) const { return o.volumes == 1 ? std::string() : "vol" + std::to_string(volume + 1); }
    std::string ArchiveFolder(int volume) const {
        std::string root = Root(volume);
        if (o.noVideoSubfolder) return root;
        return root.empty() ? "VIDEO" : root + "/VIDEO";
    }
    std::string Abs(const std::string& relative) const { return relative.empty() ? o.out : o.out + "/" + relative; }
    // The first part is empty for a single volume without the VIDEO subfolder; joining must then
    // not add a leading slash.
    std::string Join(const std::string& a, const std::string& b) const { return a.empty() ? b : a + "/" + b; }

    // Creates parent folders as needed, and lists the file only once it is written. Callers that
    // ignore the return value still leave the error in the result.
    bool Put(const std::string& relative, const Bytes& bytes) {
        fs::create_directories(fs::path(Abs(relative)).parent_path());
        if (!catalogue::WriteFile(Abs(relative), bytes)) {
            result.error = "cannot write " + relative;
            return false;
        }
        result.files.push_back(relative);
        return true;
    }
    bool PutText(const std::string& relative, const std::string& text) {
        return Put(relative, Bytes(text.begin(), text.end()));
    }
    // Folders made here are not listed in the result, which names files only.
    void Folder(const std::string& relative) { fs::create_directories(Abs(relative)); }

    // Must follow Put, since writing the file would change its times again. Milliseconds are
    // turned into nanoseconds, so 1500 becomes 1500000000. A file that cannot be opened keeps the
    // times it has.
    void SetTimes(const std::string& relative, int64_t begin, int64_t end) {
        linuxhost::UniqueFd fd = linuxhost::OpenFile(Abs(relative), O_RDONLY);
        if (!fd) return;
        if (o.creationTimes) linuxhost::SetCreationTime(fd.Get(), begin * 1000000);
        linuxhost::SetFileTimes(fd.Get(), std::nullopt, end * 1000000, end * 1000000);
    }

    // Builds the description of one record file without writing it. Synthetic payloads are made
    // frame by frame; for other codecs the time stamps are collected first and all payloads are
    // made in one call. On failure the error is set and the frames come back without payloads, so
    // the caller must check the error before using the result.
    RecordFileSpec Record(int64_t begin, int frames, int step, uint32_t seedBase, int indexKind, int camera = 0) {
        RecordFileSpec spec;
        std::vector<StampedFrame> stamps;
        for (int i = 0; i < frames; ++i) {
            FrameSpec frame;
            frame.utcMs = begin + static_cast<int64_t>(i) * step;
            // With a gop of 25, frames 0, 25 and 50 are key frames. The first frame of a file is a
            // key frame whatever the gop.
            frame.key = i % std::max(o.gop, 1) == 0;
            if (o.codec != "synthetic") {
                frame.width = static_cast<uint32_t>(o.width);
                frame.height = static_cast<uint32_t>(o.height);
                stamps.push_back(StampedFrame{frame.utcMs, frame.key});
            } else {
                frame.payload = SyntheticPayload(seedBase + static_cast<uint32_t>(i),
                                                 static_cast<std::size_t>(o.frameBytes), frame.key);
            }
            spec.frames.push_back(std::move(frame));
        }
        if (!stamps.empty()) {
            std::string error;
            std::vector<std::vector<uint8_t>> payloads;
            // A payload maker given in the options wins over the built-in one, even for h264.
            if (o.payloads)
                payloads = o.payloads(stamps, camera, error);
            else if (o.codec == "h264")
                payloads = EncodeH264Payloads(stamps, camera, o.fps, error);
            else
                error = "no payload maker for codec " + o.codec;
            // Success is judged by the count, because payloads are matched to frames by position.
            // The maker's own message is used when it left one.
            if (payloads.size() != spec.frames.size()) {
                result.error = error.empty() ? o.codec + " payloads missing" : error;
            } else {
                for (std::size_t i = 0; i < payloads.size(); ++i) spec.frames[i].payload = std::move(payloads[i]);
            }
        }
        spec.index = static_cast<IndexKind>(indexKind);
        return spec;
    }
};

// Spreads index kinds over the files in proportion to their weights. With weights {3, 0, 1} the
// total is 4: counters 0 to 2 give kind 0, and counter 3 drops to 0, stays at 0, then goes to -1
// and gives kind 2. Negative weights count as zero, and a mix with no positive weight gives kind
// 0.
int IndexKindOf(const std::vector<int>& mix, uint64_t counter) {
    int total = 0;
    for (int w : mix) total += std::max(w, 0);
    if (total <= 0) return 0;
    int at = static_cast<int>(counter % static_cast<uint64_t>(total));
    for (std::size_t i = 0; i < mix.size(); ++i) {
        at -= std::max(mix[i], 0);
        if (at < 0) return static_cast<int>(i);
    }
    return 0;
}

}  // namespace

const std::vector<std::string>& FaultNames() { return kFaults; }

// Reads local time and returns UTC milliseconds, or -1 when it cannot. Four fields are enough, so
// "2024-03-05 14" means 14:00.
int64_t ParseLocalStart(const std::string& text) {
    std::tm tm{};
    int year = 0, month = 0, day = 0, hour = 0, minute = 0;
    if (std::sscanf(text.c_str(), "%d-%d-%d %d:%d", &year, &month, &day, &hour, &minute) < 4) return -1;
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    // Lets mktime work out whether summer time applies on that date.
    tm.tm_isdst = -1;
    const std::time_t t = std::mktime(&tm);
    return t == static_cast<std::time_t>(-1) ? -1 : static_cast<int64_t>(t) * 1000;
}

ArchiveResult WriteArchive(const ArchiveOptions& o) {
    Writer w{o, {}};
    // Names are checked before anything is written, so a misspelt fault leaves no half-made
    // archive.
    for (const std::string& fault : o.faults)
        if (fault != "all" && std::find(kFaults.begin(), kFaults.end(), fault) == kFaults.end()) {
            w.result.error = "unknown fault: " + fault;
            return w.result;
        }
    // A UTC start of zero or more takes precedence; the text is parsed only when it is negative.
    const int64_t startMs = o.startUtcMs >= 0 ? o.startUtcMs : ParseLocalStart(o.start);
    if (startMs < 0) {
        w.result.error = "unreadable --start";
        return w.result;
    }
    // The archive begins at the start of the local hour that holds the start time, so files may
    // begin before the requested moment.
    const int64_t firstHour = static_cast<int64_t>(catalogue::LocalHourStart(static_cast<uint64_t>(startMs)));
    for (int v = 0; v < o.volumes; ++v) {
        w.result.volumeRoots.push_back(w.Root(v));
        // Made for each volume up front, so a volume that receives no hours still has its index
        // folder.
        w.Folder(w.Join(w.ArchiveFolder(v), "INDEX"));
    }
    // File numbers run separately for each camera, starting at 1 and continuing across hours and
    // volumes. fileCounter runs over all files and only drives the index mix.
    std::map<int, uint32_t> counters;
    uint64_t fileCounter = 0;
    // (volume, hour index) -> files, and (volume) -> fast index records
    std::map<std::pair<int, int>, std::vector<HourFile>> hourFiles;
    const int framesPerFile = std::max(1, o.fileSeconds * o.fps);
    // Whole milliseconds: 25 frames a second gives 40, and 30 gives 33.
    const int step = 1000 / std::max(o.fps, 1);
    std::vector<std::pair<int, int>> hourVolumes;  // (hour, volume)
    for (int h = 0; h < o.hours; ++h) {
        hourVolumes.emplace_back(h, h % o.volumes);  // hours round-robin over the volumes
    }
    for (const auto& [h, volume] : hourVolumes) {
        const int64_t hourStart = firstHour + h * kHourMs;
        const std::string folder = w.Join(w.ArchiveFolder(volume), catalogue::HourFolderName(static_cast<uint64_t>(hourStart)));
        w.Folder(folder);
        // Without a fixed count, the files fill the hour: 600-second files give 6 an hour, each
        // with a span of 600000 ms.
        const int perHour = o.filesPerHour > 0 ? o.filesPerHour : std::max(1, 3600 / std::max(o.fileSeconds, 1));
        const int64_t fileSpan = kHourMs / perHour;
        for (int c = 1; c <= o.cameras; ++c) {
            for (int f = 0; f < perHour; ++f) {
                const uint32_t number = ++counters[c];
                const int64_t begin = hourStart + f * fileSpan;
                const int spanFrames = static_cast<int>(std::max<int64_t>(1, fileSpan / step));
                // An explicit frame count is capped to what fits in the span. A fixed number of
                // files an hour gives short two-frame files. Otherwise the file is filled: 600
                // seconds at 25 frames a second is 15000 frames, the last one 599960 ms after the
                // first and 40 ms before the next file.
                const int frames = o.fileFrames > 0       ? std::min(o.fileFrames, spanFrames)
                                   : o.filesPerHour > 0 ? 2
                                                        : std::min<int64_t>(framesPerFile, fileSpan / step);
                const int64_t end = begin + static_cast<int64_t>(frames - 1) * step;
                HourFile hf{c, number, begin, end, false};
                // Hides numbers 3, 10, 17 and so on of each camera.
                hf.hidden = o.extras.count("hidden") && number % 7 == 3;
                const std::string name = catalogue::RecordFileName(number, c);
                const std::string relative = w.Join(folder, name);
                // A skeleton skips the record files only; numbering, expected records and indexes
                // go on as if they existed.
                if (!o.skeleton) {
                    RecordFileSpec spec = w.Record(begin, frames, step, o.seed * 100003u + number * 7919u + static_cast<uint32_t>(c),
                                                   IndexKindOf(o.indexMix, fileCounter), c);
                    if (!w.result.error.empty()) return w.result;
                    if (o.extras.count("prefix") && number % 5 == 0) spec.accessCode = 1;
                    // These faults are tied to fixed files of the first hour, in cameras 1 and 2,
                    // so tests know where to look. They need enough files: "prefix-mismatch"
                    // appears only if camera 2 has a third file in that hour.
                    if (h == 0 && volume == 0 && c == 1 && f == 0) {
                        if (w.Has("torn-record")) spec.torn = true;
                    }
                    if (h == 0 && volume == 0 && c == 1 && f == 1 && w.Has("wrong-crc")) spec.wrongTrailerCrc = true;
                    if (h == 0 && volume == 0 && c == 2 && f == 0 && w.Has("boost174-index")) {
                        // Replaces the kind chosen by the mix.
                        spec.index = IndexKind::Binary;
                        spec.boost174Shape = true;
                    }
                    if (h == 0 && volume == 0 && c == 2 && f == 1 && w.Has("prefix-match")) spec.accessCode = 1;
                    if (h == 0 && volume == 0 && c == 2 && f == 2 && w.Has("prefix-mismatch")) spec.accessCode = 7;
                    if (!w.Put(relative, BuildRecordFile(spec))) return w.result;
                    w.SetTimes(relative, begin, end);
                    if (o.extras.count("companions")) w.Put(w.Join(folder, catalogue::RecordFileName(number, c).substr(0, name.find('.')) + "." + catalogue::CameraTag(c, 'w')), Bytes(16, 0));
                }
                ++fileCounter;
                hourFiles[{volume, h}].push_back(hf);
                w.result.cameras[c].push_back(ExpectedRecord{begin, end, number, volume, hf.hidden ? 1 : 0, relative});
            }
        }
    }
    // Files the engine must not list (faults in the first hour, camera 1).
    if (!o.skeleton && o.hours > 0) {
        const std::string folder = w.Join(w.ArchiveFolder(0), catalogue::HourFolderName(static_cast<uint64_t>(firstHour)));
        // The first file of the first hour was added first, so it is at the front before any
        // sorting. The stray files below take their times from it.
        const auto& first = w.result.cameras[1].front();
        if (w.Has("duplicate")) {
            // Takes the next free number so that no real file is overwritten. The copy starts with
            // the first record and ends halfway: two frames, a half length apart.
            const uint32_t number = ++counters[1];
            const std::string relative = w.Join(folder, catalogue::RecordFileName(number, 1));
            const int64_t end = first.begin + (first.end - first.begin) / 2;
            w.Put(relative, BuildRecordFile(w.Record(first.begin, 2, static_cast<int>(end - first.begin), number, 0, 1)));
            w.SetTimes(relative, first.begin, end);
        }
        if (w.Has("lowercase-hex")) {
            const std::string relative = w.Join(folder, "ab._01");
            w.Put(relative, BuildRecordFile(w.Record(first.begin + 1000, 2, 500, 0xab, 0, 1)));
            w.SetTimes(relative, first.begin + 1000, first.begin + 1500);
        }
        if (w.Has("one-digit-tag")) {
            const std::string relative = w.Join(folder, "AC._5");
            w.Put(relative, BuildRecordFile(w.Record(first.begin + 2000, 2, 500, 0xac, 0, 1)));
            w.SetTimes(relative, first.begin + 2000, first.begin + 2500);
        }
    }
    // Hour indexes, hidden records and fast indexes. The hour that repeats when the clocks go
    // back has one local name for two UTC hours: its index and hidden-records file hold both.
    struct NamedHour {
        int firstHour = 0;
        // These point into hourFiles, which must not change while they are in use.
        std::vector<const HourFile*> files;
    };
    std::map<std::pair<int, std::string>, NamedHour> namedHours;
    std::map<int, std::vector<catalogue::FastIndexRecord>> fast;
    for (const auto& [key, files] : hourFiles) {
        const auto [volume, h] = key;
        const int64_t hourStart = firstHour + h * kHourMs;
        const std::string hourKey = catalogue::HourKey(static_cast<uint64_t>(hourStart));
        // Hours are visited in rising order within a volume, so the first visit, when the list is
        // still empty, stores the lowest hour index for that name.
        NamedHour& named = namedHours[{volume, hourKey}];
        if (named.files.empty()) named.firstHour = h;
        std::map<int, bool> cameraHidden;
        for (const HourFile& f : files) {
            named.files.push_back(&f);
            // One hidden file is enough to mark the camera's whole hour.
            cameraHidden[f.camera] = cameraHidden[f.camera] || f.hidden;
        }
        // One fast record for each camera and hour. It is keyed by the UTC hour number, so a
        // repeated local hour still gives two records here while sharing one hour index.
        for (const auto& [camera, anyHidden] : cameraHidden)
            fast[volume].push_back(catalogue::FastIndexRecord{static_cast<uint8_t>(anyHidden ? 1 : 0), camera,
                                                              static_cast<int32_t>(hourStart / kHourMs)});
    }
    for (const auto& [key, named] : namedHours) {
        const auto& [volume, hourKey] = key;
        const int h = named.firstHour;
        const std::string indexFolder = w.Join(w.ArchiveFolder(volume), "INDEX");
        std::vector<catalogue::HourIndexRecord> records;
        std::vector<catalogue::HiddenRecord> hidden;
        for (const HourFile* file : named.files) {
            const HourFile& f = *file;
            // The index keeps whole seconds and leftover milliseconds apart: 5250 ms is stored as
            // 5 and 250. The hidden records below keep full milliseconds.
            records.push_back(catalogue::HourIndexRecord{static_cast<uint32_t>(f.begin / 1000), static_cast<uint32_t>(f.end / 1000),
                                                         f.fileNumber, static_cast<uint8_t>(volume),
                                                         static_cast<uint32_t>(f.begin % 1000),
                                                         static_cast<uint32_t>(f.end % 1000), f.camera});
            if (f.hidden) hidden.push_back(catalogue::HiddenRecord{f.camera, static_cast<uint64_t>(f.begin),
                                                                   static_cast<uint64_t>(f.end), 1});
        }
        // The faults override the chosen form, even "none", but only for the first and second
        // hours.
        std::string form = o.hourIndex;
        if (h == 0 && w.Has("idx-43775")) form = "43775";
        if (h == 1 && w.Has("ndx-hour")) form = "ndx";
        if (form == "ndx") {
            w.Put(w.Join(indexFolder, hourKey + ".ndx"), Bytes{});
        } else if (form != "none") {
            // Any form other than "ndx" or "none" must be a number here, as stoi throws otherwise.
            w.Put(w.Join(indexFolder, hourKey + ".idx"), catalogue::HourIndexFile(std::stoi(form), records));
        }
        // Real hidden records win: the unreadable file is written only when the first hour has
        // none to store.
        if (!hidden.empty())
            w.Put(w.Join(w.Join(w.ArchiveFolder(volume), "INDEX_DATA"), hourKey + ".data"),
                  catalogue::HiddenRecordsFile(startMs, hidden));
        else if (h == 0 && w.Has("unreadable-data"))
            w.PutText(w.Join(w.Join(w.ArchiveFolder(volume), "INDEX_DATA"), hourKey + ".data"), "not a container");
    }
    for (int v = 0; v < o.volumes; ++v) {
        const std::string archive = w.ArchiveFolder(v);
        if (!o.fastIndex || (v == 0 && w.Has("missing-fastindex"))) continue;
        // A volume without hours gets an empty list and so still a fast index file.
        auto records = fast[v];
        // Records were gathered hour by hour; the file is ordered by camera, then hour.
        std::sort(records.begin(), records.end(), [](const auto& a, const auto& b) {
            return a.camera != b.camera ? a.camera < b.camera : a.epochHour < b.epochHour;
        });
        // Added after the sort, so this record of an hour two days before the archive stays at the
        // end.
        if (v == 0 && w.Has("stale-fastindex"))
            records.push_back(catalogue::FastIndexRecord{0, 1, static_cast<int32_t>((firstHour - 48 * kHourMs) / kHourMs)});
        Bytes bytes = catalogue::FastIndexFile(startMs, records);
        // The extra bytes go on after the finished file, leaving the valid content before them
        // unchanged.
        if (v == 0 && w.Has("torn-fastindex")) bytes.insert(bytes.end(), {0x00, 0x01, 0x00, 0x00});
        w.Put(w.Join(w.Join(archive, "INDEX"), "fastIndex.index"), bytes);
    }
    const std::string archive0 = w.ArchiveFolder(0);
    if (w.Has("orphan-idx")) {
        // Three days before the first hour, where no hour folder is made, so the index has nothing
        // to refer to.
        const int64_t orphanHour = firstHour - 72 * kHourMs;
        w.Put(w.Join(w.Join(archive0, "INDEX"), catalogue::HourKey(static_cast<uint64_t>(orphanHour)) + ".idx"),
              catalogue::HourIndexFile(43777, {catalogue::HourIndexRecord{static_cast<uint32_t>(orphanHour / 1000),
                                                                          static_cast<uint32_t>(orphanHour / 1000 + 60), 999,
                                                                          0, 0, 0, 1}}));
    }
    if (w.Has("ini-in-index")) w.PutText(w.Join(w.Join(archive0, "INDEX"), "settings.ini"), "[index]\r\n");
    if (w.Has("empty-hour"))
        w.Folder(w.Join(archive0, catalogue::HourFolderName(static_cast<uint64_t>(firstHour - 24 * kHourMs))));
    if (w.Has("foreign-folder")) {
        // The folder holds both a text file and one named like a record, so skipping it must
        // depend on the folder and not on its contents.
        w.PutText(w.Join(w.Join(archive0, "Backup"), "readme.txt"), "not an archive folder\n");
        w.Put(w.Join(w.Join(archive0, "Backup"), "1._01"), Bytes(32, 0x5a));
    }
    if (o.extras.count("settings") || w.Has("settings-syntax")) {
        std::vector<catalogue::Channel> channels;
        for (int c = 1; c <= o.cameras; ++c) channels.push_back(catalogue::Channel{c, "Camera " + std::to_string(c), {}, "", "", "", 0});
        for (int v = 0; v < o.volumes; ++v) {
            // Asking for this fault alone also writes settings, but only the first volume's file
            // is cut short; the others stay complete.
            if (v == 0 && w.Has("settings-syntax"))
                w.PutText(w.Join(w.ArchiveFolder(v), "Settings.json"), "{\"channels\": [");
            else
                w.PutText(w.Join(w.ArchiveFolder(v), "Settings.json"), catalogue::SettingsJson(channels));
        }
    }
    if (w.Has("short-bookmark")) w.PutText(w.Join(w.Join(archive0, "PROTECTED"), "a.bkm"), "bookmark\n");
    // Puts the expected records in time order and the file list in path order, so neither depends
    // on the order of the steps above.
    for (auto& [camera, list] : w.result.cameras)
        std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.begin < b.begin; });
    std::sort(w.result.files.begin(), w.result.files.end());
    return w.result;
}

}  // namespace archive_writer
