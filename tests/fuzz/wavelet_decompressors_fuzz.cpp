// The three wavelet decompressors over outside bytes: the 3.5 generation through the real
// libKelplib3_64.so, 6.5 and 7.1 through the test-only stand-ins. Input:
// one selector byte (bits 0-1 the generation and variant, bit 2 a reduced width, bit 3 Extract
// as well, bits 4 and 5 both set: the frame keeps its own picture size), then the payload; its
// last byte is set to the selected trailer version. Seeds are real frames made by the
// compressor at run time.
//
// Each new picture size makes a 6.5 or 7.1 decoder build a new codec, which reads and writes
// back its rate table in the settings store: far slower than a decode. So 6.5 and 7.1 frames
// normally get the seeds' size written into their headers, and only those that keep their own
// size go to decoders of their own, leaving the others' codecs in place.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "compress_1/src/compressor/compressor.h"
#include "compress_1/src/decompressor.h"
#include "compress_1/src/wavelet/decompresswavelet35.h"
#include "compress_1/src/wavelet/decompressordovetail65.h"
#include "compress_1/src/wavelet/decompressordovetail71.h"
#include "compress_1/src/wavelet/waveletsupport.h"
#include "log/halviklogger.h"
#include "platform/files/folders.h"

namespace {

constexpr int kWidth = 64;
constexpr int kHeight = 48;
constexpr uint8_t kVersions[4] = {0x9E, 0x9F, 0xA6, 0xAB};

struct Setup {
    std::string folder;
    Setup() {
        std::string pattern = (std::filesystem::temp_directory_path() / "wavelet-fuzz-XXXXXX").string();
        if (::mkdtemp(pattern.data())) folder = pattern;
        ::setenv("HALVIK_REGISTRY_DIR", (folder + "/registry").c_str(), 1);
        PointAtTheLibraries();
        HalvikLog::MainLogger()->SetLevel(0);
    }
    // The stand-ins live apart from the program (the player must never bind them): one folder
    // of links shows the real 3.5 library beside them.
    void PointAtTheLibraries() {
#ifdef HALVIK_FAKE_KELPLIB_DIR
        if (folder.empty()) return;
        const std::filesystem::path libs = std::filesystem::path(folder) / "libs";
        std::error_code ignored;
        std::filesystem::create_directories(libs, ignored);
        const std::filesystem::path standIns = HALVIK_FAKE_KELPLIB_DIR;
        std::filesystem::create_symlink(std::filesystem::path(linuxhost::ProgramFolder()) / "libKelplib3_64.so",
                                        libs / "libKelplib3_64.so", ignored);
        for (const char* file : {"Kelplib7_64.so", "Kelplib3S140321.so"})
            std::filesystem::create_symlink(standIns / file, libs / file, ignored);
        wavelet::SetLibraryFolder(libs.string());
#endif
    }
    ~Setup() {
        std::error_code ignored;
        if (!folder.empty()) std::filesystem::remove_all(folder, ignored);
    }
};

// A stream decoder per trailer version: one shared by all would build a new decoder, and so
// a new codec, at every change of version.
struct DecoderSet {
    CDecompressor streams[4] = {CDecompressor{""}, CDecompressor{""}, CDecompressor{""}, CDecompressor{""}};
    // Extracted frames are smaller: on the decoders above they would change the size twice a run.
    CDecompressor extracted[4] = {CDecompressor{""}, CDecompressor{""}, CDecompressor{""}, CDecompressor{""}};
    CDecompressWavelet35 extract35{-3};
    CDecompressorDovetail65 extract65{-3};
    CDecompressorDovetail71 extract71{0};
};

struct Decoders {
    Setup setup;
    DecoderSet pinned;   // frames at the seeds' size
    DecoderSet ownSize;  // frames that keep whatever size they carry
};

void PutHalf(std::vector<uint8_t>& bytes, size_t at, int value) {
    if (at + 2 > bytes.size()) return;
    bytes[at] = static_cast<uint8_t>(value);
    bytes[at + 1] = static_cast<uint8_t>(value >> 8);
}

// The seeds' size into the 6.5/7.1 frame header at offsets 28 and 30, and into the second
// header of a two-frame payload, where the 32-bit length at offset 4 says it starts.
void PinPictureSize(std::vector<uint8_t>& payload) {
    PutHalf(payload, 28, kWidth);
    PutHalf(payload, 30, kHeight);
    if (payload.size() < 8) return;
    const uint32_t first = static_cast<uint32_t>(payload[4]) | static_cast<uint32_t>(payload[5]) << 8 |
                           static_cast<uint32_t>(payload[6]) << 16 | static_cast<uint32_t>(payload[7]) << 24;
    for (const uint32_t length : {first, first & 0xFFFFFFu}) {
        const uint64_t second = uint64_t{length} + 4;
        if (second + 32 > payload.size()) continue;
        PutHalf(payload, static_cast<size_t>(second) + 28, kWidth);
        PutHalf(payload, static_cast<size_t>(second) + 30, kHeight);
    }
}

Decoders& State() {
    static Decoders decoders;
    return decoders;
}

std::vector<uint8_t> Picture() {
    std::vector<uint8_t> picture(kWidth * kHeight * 2);
    for (size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<uint8_t>((i * 7) ^ (i >> 5));
    return picture;
}

}  // namespace

void FuzzSeeds(std::vector<std::vector<uint8_t>>& seeds) {
    State();
    const int codes[4] = {110, 111, 118, 123};
    const int layouts[4] = {1, 2, 1, 2};
    for (int g = 0; g < 4; ++g) {
        CCompressor compressor(1, "");
        CCompressor byCode(codes[g]);
        auto picture = Picture();
        for (int key = 1; key >= 0; --key) {
            const int n = byCode.DoCompress(picture.data(), 2, kWidth, kHeight, g == 3 ? 0 : 1, 0, key, layouts[g], 0);
            if (n <= 0) continue;
            std::vector<uint8_t> seed{static_cast<uint8_t>(g | (key ? 0 : 4) | 8)};
            seed.insert(seed.end(), byCode.GetOutputBuffer(), byCode.GetOutputBuffer() + n);
            seeds.push_back(seed);
        }
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Decoders& state = State();
    if (size < 6) return 0;
    const int generation = data[0] & 3;
    const int width = (data[0] & 4) ? kWidth / 4 : 0;
    const bool ownSize = (data[0] & 0x30) == 0x30;
    DecoderSet& decoders = ownSize ? state.ownSize : state.pinned;
    std::vector<uint8_t> payload(data + 1, data + size);
    if (generation >= 2 && !ownSize) PinPictureSize(payload);
    payload[payload.size() - 4] = 'I';
    payload[payload.size() - 3] = '+';
    payload[payload.size() - 2] = 'v';
    payload.back() = kVersions[generation];
    VideoFramePtr frame(new VideoFrame("fuzz", 1), false);
    frame->AllocateData(static_cast<uint32_t>(payload.size()));
    std::copy(payload.begin(), payload.end(), frame->m_pData);
    frame->m_nFormat = VideoFrame::kFormatCompressed;
    frame->m_nWidth = kWidth;
    frame->m_nHeight = kHeight;
    frame->m_bColor = generation != 3;
    VideoFramePtr picture = decoders.streams[generation].Decompress(frame.get(), width);
    if (picture && picture->m_nDataLen) {
        // Every byte of the picture must be initialised (MSan/Valgrind) and inside the buffer (ASan).
        volatile uint8_t sum = 0;
        for (uint32_t i = 0; i < picture->m_nDataLen; ++i) sum = static_cast<uint8_t>(sum + picture->m_pData[i]);
    }
    if (data[0] & 8) {
        DecompressFormat* format = generation < 2 ? static_cast<DecompressFormat*>(&decoders.extract35)
                                   : generation == 2 ? static_cast<DecompressFormat*>(&decoders.extract65)
                                                     : static_cast<DecompressFormat*>(&decoders.extract71);
        frame->m_nWidth = kWidth;
        frame->m_nHeight = kHeight;
        VideoFramePtr extracted = format->Extract(frame.get(), kWidth / 2);
        if (extracted && extracted.get() != frame.get()) decoders.extracted[generation].Decompress(extracted.get(), 0);
    }
    return 0;
}
