// make_test_archive: writes a test archive from the layout tables alone, with manifest.json at
// the output folder: {"tz", "files": [{path, size, sha256}], "cameras": {"<n>": [records]}}.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <ctime>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include "archive_writer/archive_layout.h"
#include "archive_writer/catalogue_writer.h"
#include "barcode_pattern.h"
#include "misc/time/timetext.h"
#include "compress_1/src/compressor/compressor.h"
#include "tools/common/tool_cli.h"

namespace {

// Builds a test archive from command-line options and describes it in manifest.json. Run fills an
// ArchiveOptions, checks it, moves the process into the archive's time zone, reads the start time
// there, makes sure the destination is new or empty, and then calls WriteArchive. Frame contents
// can come from a callback in o.payloads: WaveletPayloads or the function BarcodePayloads returns.
// The returned file list is hashed for the manifest, and the camera records are added when asked
// for. Barcode pictures and manifest take their frame numbers from the same origin and step, so
// they agree.
const char* kUsage =
    "usage: make_test_archive --out DIR [--tz ZONE] [--start TIME] [--volumes N]\n"
    "         [--cameras N] [--hours N] [--fps N] [--file-seconds N] [--files-per-hour N] [--file-frames N]\n"
    "         [--frame-bytes N] [--gop N] [--codec synthetic|h264|wavelet] [--index-mix none:1:2]\n"
    "         [--hour-index 43777|43776|43775|ndx|none] [--fast-index yes|no]\n"
    "         [--extras hidden,settings,prefix,companions] [--faults LIST|all]\n"
    "         [--seed N] [--skeleton] [--no-video-subfolder] [--no-creation-times] [--manifest yes|no|files]\n"
    "         [--pattern stamp|barcode] [--size WxH]\n"
    "Writes the archive and DIR/manifest.json; the same arguments give the same bytes.\n"
    "Each hour holds 3600/--file-seconds records per camera (or --files-per-hour, of 2 frames each),\n"
    "one frame every 1000/--fps ms from the record's begin; --file-frames N: N frames a record.\n"
    "--codec h264: 240x80 pictures stamped with camera and local time (5x7 digit cells), libx264;\n"
    "  --codec wavelet: the same pictures through the codec layer's 3.5 wavelet compressor.\n"
    "--pattern barcode (H.264): WxH pictures (--size, default 1920x1080, even, at least 160x32) whose\n"
    "  top 60*W/1920 rows carry the frame number in 16 blocks of 100*W/1920 pixels, black 0, white 1,\n"
    "  least significant bit first, then grey; tools/read_barcode.py reads it. A frame's number is\n"
    "  (its time - the first hour's start) / (1000 / fps) modulo 65536; each manifest record lists\n"
    "  its frames as \"frames\": [[utc_ms, number], ...].\n"
    "With --volumes 1 DIR is the volume (archive folder DIR/VIDEO); with more, DIR/vol1, DIR/vol2, ...\n"
    "DIR must be new or empty. --tz is a zone of the time-zone database (\"Europe/Berlin\", \"UTC\"),\n"
    "the archive's zone (default UTC). --start TIME is \"YYYY-MM-DD HH:MM:SS[.mmm]\", the wall-clock\n"
    "time of that zone, or UTC when it ends in Z (\"2026-09-02 07:00:00Z\", \"2026-09-02T07:00:00Z\");\n"
    "default \"2026-09-02 09:00:00\". Records start at the local hour that holds it. The manifest's\n"
    "times are UTC milliseconds since 1970. Progress and errors go to stderr; -h, --help: this text.\n";

constexpr const char* kProgram = "make_test_archive";

// A zone name the C library does not know reads as UTC without a word; ask the zone database.
bool KnownZone(const std::string& zone) {
    // UTC passes without a lookup, so it also works on a machine that has no zone database
    // installed.
    if (zone == "UTC") return true;
    // An absolute name would replace the database folder when the two paths are joined, and ".."
    // could climb out of it. Either could make some unrelated file pass for a zone.
    if (zone.empty() || zone[0] == '/' || zone.find("..") != std::string::npos) return false;
    const char* dir = std::getenv("TZDIR");
    std::error_code error;
    // An empty TZDIR counts as unset. "Europe/Berlin" becomes /usr/share/zoneinfo/Europe/Berlin, a
    // regular file, while "Europe" is a folder there and is refused. With the error_code overload
    // a missing file gives false and does not throw.
    return std::filesystem::is_regular_file(std::filesystem::path(dir && *dir ? dir : "/usr/share/zoneinfo") / zone, error);
}

// Old and new files would mix in one folder and the manifest would describe neither.
bool FreshDestination(const std::string& out, std::string& why) {
    std::error_code error;
    // A path that does not exist is accepted and not created here; that is left to the writer.
    if (!std::filesystem::exists(out, error)) return true;
    if (!std::filesystem::is_directory(out, error)) {
        why = "'" + out + "' already exists and is not a folder";
        return false;
    }
    // A default-constructed directory_iterator is the end iterator, so a difference means the
    // folder has at least one entry.
    if (std::filesystem::directory_iterator(out, error) != std::filesystem::directory_iterator()) {
        why = "'" + out + "' already holds files" +
              std::string(std::filesystem::exists(std::filesystem::path(out) / "manifest.json", error) ? " (an archive)" : "") +
              "; give a new or empty folder";
        return false;
    }
    return true;
}

// Splits a comma list into a set: "hidden,,settings,hidden" gives hidden and settings, since empty
// parts are dropped and repeats collapse. The words are not checked here, and "all" is kept as a
// word like the others.
std::set<std::string> SplitSet(const std::string& text) {
    std::set<std::string> out;
    std::stringstream stream(text);
    std::string part;
    while (std::getline(stream, part, ',')) if (!part.empty()) out.insert(part);
    return out;
}

// Hashes the file in blocks of 64 KiB and returns the digest as 64 lowercase hex digits. `size`
// counts the bytes that were hashed, so both manifest values describe the same read.
std::string Sha256Of(const std::string& path, uint64_t& size) {
    std::ifstream in(path, std::ios::binary);
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    EVP_DigestInit_ex(context, EVP_sha256(), nullptr);
    std::vector<char> buffer(1 << 16);
    size = 0;
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        // The last block is usually short, and such a read sets the stream's fail state although
        // it delivered bytes. gcount must therefore be used before the stream is tested again:
        // 70000 bytes arrive as 65536 and then 4464. A length that is an exact multiple of the
        // block ends with a read of 0 bytes.
        const std::streamsize n = in.gcount();
        if (n <= 0) break;
        EVP_DigestUpdate(context, buffer.data(), static_cast<std::size_t>(n));
        size += static_cast<uint64_t>(n);
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context, digest, &length);
    EVP_MD_CTX_free(context);
    std::string hex;
    // Two hex digits and the terminating zero that snprintf writes.
    char two[3];
    for (unsigned int i = 0; i < length; ++i) {
        std::snprintf(two, sizeof two, "%02x", digest[i]);
        hex += two;
    }
    return hex;
}

// The stamped pictures through the codec layer's wavelet compressor; the key argument counts.
std::vector<std::vector<uint8_t>> WaveletPayloads(const std::vector<archive_writer::StampedFrame>& frames, int camera,
                                                  std::string& error) {
    // One compressor object takes the whole batch in frame order, so whatever it carries from
    // picture to picture stays within this call.
    CCompressor compressor(1, "Dovetail");
    std::vector<std::vector<uint8_t>> payloads;
    for (const auto& frame : frames) {
        std::vector<uint8_t> picture =
            archive_writer::StampedPicture(archive_writer::StampDigits(camera, frame.utcMs));
        const int length = compressor.DoCompress(picture.data(), 1, archive_writer::kStampWidth,
                                                 archive_writer::kStampHeight, 1, 0, frame.key ? 1 : 0, 1, 0);
        // The payloads must match the frames one to one, so a single failure discards the whole
        // batch, and `error` tells the caller why the list is empty.
        if (length <= 0) {
            error = "the wavelet compressor gave no payload";
            return {};
        }
        // The bytes are copied out of the compressor's own buffer before the next DoCompress call
        // can write to it.
        payloads.emplace_back(compressor.GetOutputBuffer(), compressor.GetOutputBuffer() + length);
    }
    return payloads;
}

// The barcode pictures through libx264; numbers count frame steps from `originMs`.
archive_writer::PayloadMaker BarcodePayloads(int width, int height, int fps, int64_t originMs) {
    // The settings are captured by value because this function has returned by the time the writer
    // calls the lambda.
    return [=](const std::vector<archive_writer::StampedFrame>& frames, int camera, std::string& error) {
        // Whole milliseconds: 25 fps gives 40, 30 fps gives 33. Above 1000 fps the step would be 0
        // and FrameNumber would divide by it, which is why Run refuses such rates for barcodes.
        const int step = 1000 / fps;
        // Draws one frame straight into the planes it is given. The time comes from the frame list
        // and not from the index, so the number still fits if a batch starts in the middle of the
        // archive.
        auto draw = [&](std::size_t index, uint8_t* const planes[3], const int lineSizes[3]) {
            const int64_t utcMs = frames[index].utcMs;
            barcode_pattern::DrawPicture(barcode_pattern::FrameNumber(utcMs, originMs, step), camera, utcMs, width,
                                         height, planes, lineSizes);
        };
        return archive_writer::EncodeH264Pictures(frames, width, height, fps, draw, error);
    };
}

// Returns the exit status. Everything before WriteArchive only parses and checks, so a refused
// command leaves nothing on disk.
int Run(int argc, char** argv) {
    if (ToolCli::WantsHelp(argc, argv)) return ToolCli::PrintHelp(kUsage, true);
    archive_writer::ArchiveOptions o;
    std::string manifest = "yes";
    std::string start = "2026-09-02 09:00:00";
    std::string pattern = "stamp";
    std::string size = "1920x1080";
    // Tells an explicit "--codec synthetic", which contradicts --pattern barcode and is refused,
    // from the untouched default, which barcode turns into h264.
    bool codecGiven = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool flag = a == "--skeleton" || a == "--no-video-subfolder" || a == "--no-creation-times";
        // Every "--" word that is not a flag must have a word after it. Testing that here lets
        // next() step ahead without a bounds check of its own.
        if (!flag && a.rfind("--", 0) == 0 && i + 1 >= argc) return ToolCli::MissingValue(kProgram, a);
        auto next = [&]() -> std::string { return argv[++i]; };
        if (a == "--out") o.out = next();
        else if (a == "--tz") o.tz = next();
        else if (a == "--start") start = next();
        else if (a == "--volumes") o.volumes = std::atoi(next().c_str());
        else if (a == "--cameras") o.cameras = std::atoi(next().c_str());
        else if (a == "--hours") o.hours = std::atoi(next().c_str());
        else if (a == "--fps") o.fps = std::atoi(next().c_str());
        else if (a == "--file-seconds") o.fileSeconds = std::atoi(next().c_str());
        else if (a == "--files-per-hour") o.filesPerHour = std::atoi(next().c_str());
        else if (a == "--file-frames") o.fileFrames = std::atoi(next().c_str());
        else if (a == "--frame-bytes") o.frameBytes = std::atoi(next().c_str());
        else if (a == "--gop") o.gop = std::atoi(next().c_str());
        else if (a == "--size") size = next();  // barcode pictures only; stamped pictures are 240x80
        else if (a == "--pattern") pattern = next();
        else if (a == "--codec") {
            const std::string codec = next();
            if (codec != "synthetic" && codec != "h264" && codec != "wavelet") {
                return ToolCli::UsageError(kProgram, "--codec is synthetic, h264 or wavelet, not '" + codec + "'");
            }
            o.codec = codec;
            codecGiven = true;
            if (codec == "wavelet") o.payloads = WaveletPayloads;
        } else if (a == "--index-mix") {
            // Parts that are not numbers count as 0, and a short list is filled up with zeros to
            // three: "3:1" becomes 3, 1, 0.
            std::vector<int> mix;
            std::stringstream stream(next());
            std::string part;
            while (std::getline(stream, part, ':')) mix.push_back(std::atoi(part.c_str()));
            while (mix.size() < 3) mix.push_back(0);
            o.indexMix = mix;
        } else if (a == "--hour-index") o.hourIndex = next();
        else if (a == "--fast-index") o.fastIndex = next() != "no";
        else if (a == "--extras") o.extras = SplitSet(next());
        else if (a == "--faults") o.faults = SplitSet(next());
        else if (a == "--seed") o.seed = static_cast<uint32_t>(std::strtoul(next().c_str(), nullptr, 10));
        else if (a == "--skeleton") o.skeleton = true;
        else if (a == "--no-video-subfolder") o.noVideoSubfolder = true;
        else if (a == "--no-creation-times") o.creationTimes = false;
        else if (a == "--manifest") manifest = next();
        else if (!a.empty() && a[0] == '-') return ToolCli::UnknownOption(kProgram, a);
        else return ToolCli::UsageError(kProgram, "unexpected argument '" + a + "'");
    }
    if (o.out.empty()) return ToolCli::UsageError(kProgram, "no --out DIR given");
    // atoi gives 0 for a word that is not a number, so this also catches "--fps fast". The rate
    // must be at least 1 because 1000 is divided by it.
    if (o.volumes < 1 || o.cameras < 1 || o.hours < 0 || o.fps < 1)
        return ToolCli::UsageError(kProgram, "--volumes, --cameras and --fps take 1 or more, --hours 0 or more");
    if (pattern != "stamp" && pattern != "barcode")
        return ToolCli::UsageError(kProgram, "--pattern is stamp or barcode, not '" + pattern + "'");
    const bool barcode = pattern == "barcode";
    if (barcode) {
        if (!codecGiven) o.codec = "h264";
        if (o.codec != "h264") return ToolCli::UsageError(kProgram, "--pattern barcode needs --codec h264");
        // The size is parsed only for barcode pictures; with the stamp pattern --size has no
        // effect and is not checked.
        if (!barcode_pattern::ParseSize(size, o.width, o.height))
            return ToolCli::UsageError(kProgram, "--size is WxH, both even, at least 160x32, not '" + size + "'");
        // From 1001 fps on, 1000 / fps is 0: the frame number would divide by zero and the
        // manifest's frame loop would not advance.
        if (o.fps > 1000) return ToolCli::UsageError(kProgram, "--pattern barcode takes --fps up to 1000");
    }
    if (!KnownZone(o.tz)) return ToolCli::Failure(kProgram, "unknown time zone '" + o.tz + "'");
    ::setenv("TZ", o.tz.c_str(), 1);
    ::tzset();
    // Local times are the archive zone's, now the process's own.
    std::string error;
    // This must follow tzset, because a time without Z is read in the process's zone: 09:00:00 on
    // 2026-09-02 in Europe/Berlin is 07:00:00 UTC. Negative times are refused because the value is
    // later cast to an unsigned type.
    if (!CalendarTime::ParseTimeText(start, o.startUtcMs, error) || o.startUtcMs < 0)
        return ToolCli::UsageError(kProgram, "--start: " + (error.empty() ? "time before 1970" : error));
    std::string why;
    if (!FreshDestination(o.out, why)) return ToolCli::Failure(kProgram, why);
    // Stays 0 for stamped pictures, which carry no number; it is read for barcodes alone.
    int64_t numberOrigin = 0;
    if (barcode) {
        // Numbering starts at the local hour that holds the start time, not at the start time
        // itself: with --start 09:20 frame 0 belongs to 09:00. At 25 fps the frame 10 seconds into
        // that hour has number 10000 / 40 = 250.
        numberOrigin =
            static_cast<int64_t>(archive_writer::catalogue::LocalHourStart(static_cast<uint64_t>(o.startUtcMs)));
        // Set only now because the callback needs the checked size and rate, and an origin worked
        // out in the archive's zone.
        o.payloads = BarcodePayloads(o.width, o.height, o.fps, numberOrigin);
    }
    const archive_writer::ArchiveResult result = archive_writer::WriteArchive(o);
    // The writer reports failure in two ways: through this text, or by throwing, which main
    // handles.
    if (!result.error.empty()) return ToolCli::Failure(kProgram, result.error);
    // "no" stops here and "files" leaves out the camera records further down; any other value
    // writes the full manifest.
    if (manifest == "no") return 0;
    // ordered_json keeps keys in the order they are added, so the manifest's layout follows the
    // statements below.
    nlohmann::ordered_json doc;
    doc["tz"] = o.tz;
    // A manifest without a codec entry stands for synthetic payloads.
    if (o.codec != "synthetic") doc["codec"] = o.codec;
    if (barcode) {
        doc["pattern"] = pattern;
        doc["size"] = std::to_string(o.width) + "x" + std::to_string(o.height);
        doc["fps"] = o.fps;
    }
    doc["volumes"] = result.volumeRoots;
    nlohmann::ordered_json files = nlohmann::ordered_json::array();
    for (const std::string& path : result.files) {
        uint64_t size = 0;
        // The listed paths are relative to the output folder. This call also fills `size`, so it
        // has to come before the entry is built.
        const std::string sha = Sha256Of(o.out + "/" + path, size);
        files.push_back({{"path", path}, {"size", size}, {"sha256", sha}});
    }
    doc["files"] = files;
    if (manifest != "files") {
        // JSON object keys are strings, so camera 1 is stored under "1".
        nlohmann::ordered_json cameras = nlohmann::ordered_json::object();
        for (const auto& [camera, list] : result.cameras) {
            nlohmann::ordered_json rows = nlohmann::ordered_json::array();
            for (const auto& r : list) {
                rows.push_back({{"begin", r.begin}, {"end", r.end}, {"fileNumber", r.fileNumber}, {"volume", r.volume},
                                {"flags", r.flags}, {"path", r.path}});
                if (!barcode) continue;
                // The writer steps the frames of a record by 1000 / fps from its begin to its end.
                const int step = 1000 / o.fps;
                nlohmann::ordered_json frames = nlohmann::ordered_json::array();
                // The end time is included: begin 0, end 80 and step 40 give frames at 0, 40 and
                // 80. Numbers wrap after 65536 steps, at 25 fps about every 43.7 minutes, so a
                // number can repeat within an hour and the time beside it tells the frames apart.
                for (int64_t t = r.begin; t <= r.end; t += step)
                    frames.push_back({t, barcode_pattern::FrameNumber(t, numberOrigin, step)});
                // rows.back() is the record pushed just above, so the frames land in their own
                // record.
                rows.back()["frames"] = frames;
            }
            cameras[std::to_string(camera)] = rows;
        }
        doc["cameras"] = cameras;
    }
    std::ofstream out(o.out + "/manifest.json", std::ios::binary);
    out << doc.dump(1) << "\n";
    // Closing flushes what is still buffered, so a full disk shows up in the test below and not
    // after success has been reported.
    out.close();
    if (!out) return ToolCli::Failure(kProgram, "cannot write '" + o.out + "/manifest.json'");
    return ToolCli::kExitOk;
}

}  // namespace

// Exceptions from any step of Run, manifest included, become one error message and a failure
// status.
int main(int argc, char** argv) {
    // The writer throws on a destination it cannot create or write (a read-only or pseudo file system).
    try {
        return Run(argc, argv);
    } catch (const std::exception& e) {
        return ToolCli::Failure(kProgram, std::string("cannot write the archive: ") + e.what());
    }
}
