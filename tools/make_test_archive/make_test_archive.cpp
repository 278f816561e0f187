// make_test_archive: writes a test archive from the layout tables alone, with manifest.json at
// the output folder: {"tz", "files": [{path, size, sha256}], "cameras": {"<n>": [records]}}.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include "archive_writer/archive_layout.h"
#include "compress_1/src/compressor/compressor.h"

namespace {

const char* kUsage =
    "usage: make_test_archive --out DIR [--tz ZONE] [--start \"YYYY-MM-DD HH:MM\"] [--volumes N]\n"
    "         [--cameras N] [--hours N] [--fps N] [--file-seconds N] [--files-per-hour N] [--frame-bytes N]\n"
    "         [--gop N] [--codec synthetic|h264|wavelet] [--index-mix none:1:2] [--hour-index 43777|43776|43775|ndx|none]\n"
    "         [--fast-index yes|no] [--extras hidden,settings,prefix,companions] [--faults LIST|all]\n"
    "         [--seed N] [--skeleton] [--no-video-subfolder] [--no-creation-times] [--manifest yes|no|files]\n"
    "Writes the archive and DIR/manifest.json; the same arguments give the same bytes.\n"
    "--codec h264: 240x80 pictures stamped with camera and local time (5x7 digit cells), libx264;\n"
    "  --codec wavelet: the same pictures through the codec layer's 3.5 wavelet compressor.\n"
    "With --volumes 1 DIR is the volume (archive folder DIR/VIDEO); with more, DIR/vol1, DIR/vol2, ...\n";

std::set<std::string> SplitSet(const std::string& text) {
    std::set<std::string> out;
    std::stringstream stream(text);
    std::string part;
    while (std::getline(stream, part, ',')) if (!part.empty()) out.insert(part);
    return out;
}

std::string Sha256Of(const std::string& path, uint64_t& size) {
    std::ifstream in(path, std::ios::binary);
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    EVP_DigestInit_ex(context, EVP_sha256(), nullptr);
    std::vector<char> buffer(1 << 16);
    size = 0;
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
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
    CCompressor compressor(1, "Dovetail");
    std::vector<std::vector<uint8_t>> payloads;
    for (const auto& frame : frames) {
        std::vector<uint8_t> picture =
            archive_writer::StampedPicture(archive_writer::StampDigits(camera, frame.utcMs));
        const int length = compressor.DoCompress(picture.data(), 1, archive_writer::kStampWidth,
                                                 archive_writer::kStampHeight, 1, 0, frame.key ? 1 : 0, 1, 0);
        if (length <= 0) {
            error = "the wavelet compressor gave no payload";
            return {};
        }
        payloads.emplace_back(compressor.GetOutputBuffer(), compressor.GetOutputBuffer() + length);
    }
    return payloads;
}

}  // namespace

int main(int argc, char** argv) {
    archive_writer::ArchiveOptions o;
    std::string manifest = "yes";
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto next = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::cerr << "missing value of " << a << "\n" << kUsage;
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--out") o.out = next();
        else if (a == "--tz") o.tz = next();
        else if (a == "--start") o.start = next();
        else if (a == "--volumes") o.volumes = std::atoi(next().c_str());
        else if (a == "--cameras") o.cameras = std::atoi(next().c_str());
        else if (a == "--hours") o.hours = std::atoi(next().c_str());
        else if (a == "--fps") o.fps = std::atoi(next().c_str());
        else if (a == "--file-seconds") o.fileSeconds = std::atoi(next().c_str());
        else if (a == "--files-per-hour") o.filesPerHour = std::atoi(next().c_str());
        else if (a == "--frame-bytes") o.frameBytes = std::atoi(next().c_str());
        else if (a == "--gop") o.gop = std::atoi(next().c_str());
        else if (a == "--size") next();  // synthetic payloads have no size; stamped pictures are 240x80
        else if (a == "--codec") {
            const std::string codec = next();
            if (codec != "synthetic" && codec != "h264" && codec != "wavelet") {
                std::cerr << "--codec is synthetic, h264 or wavelet\n";
                return 2;
            }
            o.codec = codec;
            if (codec == "wavelet") o.payloads = WaveletPayloads;
        } else if (a == "--index-mix") {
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
        else if (a == "--help" || a == "-h") {
            std::cout << kUsage;
            return 0;
        } else {
            std::cerr << "unknown option " << a << "\n" << kUsage;
            return 2;
        }
    }
    if (o.out.empty() || o.volumes < 1 || o.cameras < 1 || o.hours < 0 || o.fps < 1) {
        std::cerr << kUsage;
        return 2;
    }
    ::setenv("TZ", o.tz.c_str(), 1);
    ::tzset();
    const archive_writer::ArchiveResult result = archive_writer::WriteArchive(o);
    if (!result.error.empty()) {
        std::cerr << "make_test_archive: " << result.error << "\n";
        return 1;
    }
    if (manifest == "no") return 0;
    nlohmann::ordered_json doc;
    doc["tz"] = o.tz;
    if (o.codec != "synthetic") doc["codec"] = o.codec;
    doc["volumes"] = result.volumeRoots;
    nlohmann::ordered_json files = nlohmann::ordered_json::array();
    for (const std::string& path : result.files) {
        uint64_t size = 0;
        const std::string sha = Sha256Of(o.out + "/" + path, size);
        files.push_back({{"path", path}, {"size", size}, {"sha256", sha}});
    }
    doc["files"] = files;
    if (manifest != "files") {
        nlohmann::ordered_json cameras = nlohmann::ordered_json::object();
        for (const auto& [camera, list] : result.cameras) {
            nlohmann::ordered_json rows = nlohmann::ordered_json::array();
            for (const auto& r : list)
                rows.push_back({{"begin", r.begin}, {"end", r.end}, {"fileNumber", r.fileNumber}, {"volume", r.volume},
                                {"flags", r.flags}, {"path", r.path}});
            cameras[std::to_string(camera)] = rows;
        }
        doc["cameras"] = cameras;
    }
    std::ofstream out(o.out + "/manifest.json", std::ios::binary);
    out << doc.dump(1) << "\n";
    return out ? 0 : 1;
}
