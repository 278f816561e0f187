// Record files from outside bytes: the probe, the reader that opens them (with its fallback), and
// every frame, time search and interval it answers.
#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include <unistd.h>

#include "client/videofrm.h"
#include "filesystem/records/dynamicframesreader.h"
#include "filesystem/records/recordfile.h"

// Puts the input in a file named after the process id, probes it, then opens it with a reader in
// both key-frame modes. Each reader that opens must survive sequential reads, reads from the
// middle, a time search and an interval query; standard exceptions from these are accepted. The
// seeds are a three-frame file with an index and the same frames without one.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = "/tmp/halvik_records_probe_fuzz_" + std::to_string(::getpid()) + "._05";
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) return 0;
    if (size) std::fwrite(data, 1, size, out);
    std::fclose(out);
    ProbeRecordFile(path);
    for (int keyFrames : {0, 1}) {
        DynamicFramesReader reader(keyFrames);
        if (!reader.Open(path, 1)) continue;
        const uint64_t count = reader.GetFrameCount();
        VideoFramePtr frame = VideoFrame::NewDefault();
        try {
            // At most 64 frames are read in order, so a huge count claimed by a damaged file
            // cannot stall the run.
            for (uint64_t i = 0; i < count && i < 64; ++i) {
                reader.ReadFrame(*frame, i, false, true, 1.0, false, 0);
                if (frame->m_pData && frame->m_nDataLen) {
                    // Reading the last byte shows that the buffer reaches as far as m_nDataLen
                    // says; the test above keeps a zero length from wrapping.
                    volatile uint8_t last = frame->m_pData[frame->m_nDataLen - 1];
                    (void)last;
                }
            }
            reader.ReadFrame(*frame, count / 2, true, false, 8.0, false, 25);
            reader.ReadFrame(*frame, count / 2, false, false, 8.0, true, 25);
            reader.FindIndexByUtc(*frame, 1788339600000, false, false);
            reader.GetRecordInterval(TSS{}, false);
        } catch (const std::exception&) {
            // Logic errors of damaged files (an index the file does not hold) are clear answers.
        }
    }
    std::remove(path.c_str());
    return 0;
}

// A small file of three frames with a kind-2 index, made from the layout by hand.
void FuzzSeeds(std::vector<std::vector<uint8_t>>& seeds) {
    std::vector<uint8_t> file;
    // Least significant byte first: 640 becomes 80 02 00 00.
    auto put32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) file.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    std::vector<uint64_t> offsets;
    for (int f = 0; f < 3; ++f) {
        // A frame takes 4 + 16 + 32 header bytes and 6 of payload, 58 in all, so the offsets are
        // 0, 58 and 116.
        offsets.push_back(file.size());
        put32(0);
        const uint16_t time[8] = {2026, 9, 2, 9, 0, 0, static_cast<uint16_t>(f * 40), 0};
        for (uint16_t v : time) file.push_back(static_cast<uint8_t>(v)), file.push_back(static_cast<uint8_t>(v >> 8));
        put32(0);
        put32(f);
        put32(3);
        put32(1);
        put32(640);
        put32(360);
        put32(1);
        put32(6);
        for (int b : {0x10, 0x20, f == 0 ? 1 : 0, int('H'), int('2'), int('6')}) file.push_back(static_cast<uint8_t>(b));
    }
    std::vector<uint8_t> index = {0x01, 0x16};
    const std::string signature = "serialization::archive";
    index.insert(index.end(), signature.begin(), signature.end());
    for (uint8_t b : {0x01, 0x11, 0x00, 0x00, 0x00, 0x01, 0x03, 0x00, 0x00, 0x00}) index.push_back(b);
    for (int f = 0; f < 3; ++f) {
        index.push_back(0x06);
        // The same moments as the frame headers, 2026-09-02 09:00 UTC plus 40 ms a frame, in
        // milliseconds; the value needs six bytes, hence the 0x06 before it.
        const uint64_t t = 1788339600000ull + f * 40;
        for (int i = 0; i < 6; ++i) index.push_back(static_cast<uint8_t>(t >> (8 * i)));
        // A zero offset is the single byte 0x00; the others follow a length of one, which works
        // only while they stay below 256.
        index.push_back(offsets[f] ? 0x01 : 0x00);
        if (offsets[f]) index.push_back(static_cast<uint8_t>(offsets[f]));
        index.push_back(f == 0 ? 1 : 0);
    }
    file.insert(file.end(), index.begin(), index.end());
    std::vector<uint8_t> plain = file;
    // Cuts the index off again: 116 + 58 = 174 bytes, just the three frames.
    plain.resize(offsets.back() + 58);
    // The index is 34 leading bytes and entries of 9, 10 and 10, so 63 is written here.
    put32(static_cast<uint32_t>(index.size()));
    put32(2);
    put32(0xFAFAFAFAu);
    put32(0);  // wrong check value: read by scanning
    put32(3);
    file.push_back(1);
    seeds.push_back(file);
    for (uint8_t b : {3, 0, 0, 0, 1}) plain.push_back(b);
    seeds.push_back(plain);
}
