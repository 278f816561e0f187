/*
 * Sends the frames of one file through the codec-pack host's converter and reports for each
 * whether a picture came back. The file's first four bytes decide the source: WaveletFile for
 * wavelet streams, PacketReader for the rest. Either way the bytes are copied into a host buffer,
 * converted by the bridge and flattened by PackedPlanes, whose result feeds both the MD5 line and
 * the optional raw output file. Results go to stdout, while the summary and errors go to stderr,
 * so stdout can be compared directly.
 */
#include "tools/codec_probe/via_host.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <vector>

extern "C" {
#include <libavutil/md5.h>
}

#include "compress_1/src/halvikvantrix.h"
#include "compress_1/src/multimediabuffers.h"
#include "compress_1/src/processallocator.h"
#include "tools/codec_probe/packet_reader.h"

namespace codecprobe {

namespace {

constexpr uint32_t kWaveletStreamWord = 0x20CAEC0D;
// Larger than any frame of the wavelet codec (300000 words).
constexpr uint32_t kMaxWaveletFrame = 1200000;

// Little-endian, whatever the machine. The top byte is widened to unsigned first, because a value
// of 0x80 or more shifted by 24 would run into the sign bit of int.
uint32_t Word(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }
uint16_t Half(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// Host buffers are given back through Release, not delete.
struct BufferRelease {
    void operator()(MFF::IMultimediaBuffer* buffer) const {
        if (buffer) buffer->Release();
    }
};
using BufferPtr = std::unique_ptr<MFF::IMultimediaBuffer, BufferRelease>;

// One compressed frame: its bytes and how the host is told about it.
struct Unit {
    std::vector<uint8_t> bytes;
    // Wavelet frames leave this at true; the packet path overwrites it.
    bool key = true;
};

class WaveletFile {
public:
    // Consumes exactly the 64 header bytes, which leaves the stream at the first frame's byte
    // count, where Next expects it. A file shorter than that is refused with the same message as a
    // wrong first word.
    bool Open(const std::string& path, std::string& error) {
        m_in.open(path, std::ios::binary);
        uint8_t header[64];
        if (!m_in || !m_in.read(reinterpret_cast<char*>(header), sizeof(header)) || Word(header) != kWaveletStreamWord) {
            error = path + ": not a wavelet stream";
            return false;
        }
        m_nWidth = Half(header + 8);
        m_nHeight = Half(header + 10);
        // The chroma layout, flag bits 4-6: 0x00 is 4:2:2, the rest this tool writes is 4:2:0.
        m_nColourSpace = (Half(header + 4) & 0x70) == 0 ? 1 : 0;
        return true;
    }
    // Returns false at the end of the file and equally for a zero count, an oversized count or a
    // frame that is cut short; the caller sees no difference.
    bool Next(Unit& unit) {
        uint8_t count[4];
        if (!m_in.read(reinterpret_cast<char*>(count), 4)) return false;
        const uint32_t size = Word(count);
        // Checked before the resize, so a corrupt count cannot ask for up to 4 GB.
        if (size == 0 || size > kMaxWaveletFrame) return false;
        unit.bytes.resize(size);
        return static_cast<bool>(m_in.read(reinterpret_cast<char*>(unit.bytes.data()), size));
    }
    int Width() const { return m_nWidth; }
    int Height() const { return m_nHeight; }
    int ColourSpace() const { return m_nColourSpace; }

private:
    std::ifstream m_in;
    int m_nWidth = 0;
    int m_nHeight = 0;
    int m_nColourSpace = 0;
};

// The picture's rows, plane after plane, without pitch padding.
std::vector<uint8_t> PackedPlanes(MFF::IPlanarBuffer& planar) {
    // A null type name becomes an empty string, which is then handled like 4:2:0.
    const std::string type = planar.GetTypeName() ? planar.GetTypeName() : "";
    const uint32_t w = static_cast<uint32_t>(planar.GetWidth());
    const uint32_t h = static_cast<uint32_t>(planar.GetHeight());
    std::vector<uint8_t> out;
    // Copies width bytes out of each pitch-long row, dropping the padding. A null plane adds
    // nothing, so the result may be shorter than the picture size suggests.
    auto rows = [&](const uint8_t* plane, uint32_t pitch, uint32_t width, uint32_t count) {
        if (!plane) return;
        for (uint32_t r = 0; r < count; ++r) out.insert(out.end(), plane + size_t(r) * pitch, plane + size_t(r) * pitch + width);
    };
    rows(planar.GetPlane0(), planar.GetPitch0(), w, h);
    if (type == "GRAY") return out;
    // For 320x240 each chroma plane is 160x240 in YUV422, 153600 bytes in all, and 160x120
    // otherwise, 115200 in all. Odd sizes round down.
    const uint32_t chromaRows = type == "YUV422" ? h : h / 2;
    rows(planar.GetPlane1(), planar.GetPitch1(), w / 2, chromaRows);
    rows(planar.GetPlane2(), planar.GetPitch2(), w / 2, chromaRows);
    return out;
}

std::string Md5Hex(const std::vector<uint8_t>& bytes) {
    uint8_t digest[16];
    av_md5_sum(digest, bytes.data(), bytes.size());
    // 32 digits and a terminator. Each snprintf writes two digits and a zero that the next one
    // overwrites; the last zero lands at index 32.
    char text[33];
    for (int i = 0; i < 16; ++i) std::snprintf(text + 2 * i, 3, "%02x", digest[i]);
    return text;
}

}  // namespace

// A file of fewer than four bytes is no wavelet file either, so RunViaHost hands it to
// libavformat. The rest of the header is left to WaveletFile::Open.
bool IsWaveletFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    uint8_t head[4];
    return in.read(reinterpret_cast<char*>(head), 4) && Word(head) == kWaveletStreamWord;
}

int RunViaHost(const ViaHostOptions& options) {
    std::string error;
    const bool wavelet = IsWaveletFile(options.file);
    WaveletFile waveletFile;
    PacketReader reader;
    if (wavelet ? !waveletFile.Open(options.file, error) : !reader.Open(options.file, error)) {
        // Some reader messages already name the file and others do not, so the name is put in
        // front just where it is missing.
        if (error.find(options.file) == std::string::npos) error = options.file + ": " + error;
        std::fprintf(stderr, "codec_probe: %s\n", error.c_str());
        return 1;
    }
    // Wavelet frames have a fixed host type, but for packets the host type name has to come from
    // the options.
    if (!wavelet && options.type.empty()) {
        std::fprintf(stderr, "codec_probe: %s is no wavelet stream; --tag names its codec\n", options.file.c_str());
        return 1;
    }
    // Closes the file on the early returns; the normal path releases it and checks fclose itself.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> yuv(nullptr, &std::fclose);
    if (!options.yuvPath.empty()) {
        yuv.reset(std::fopen(options.yuvPath.c_str(), "wb"));
        if (!yuv) {
            std::fprintf(stderr, "codec_probe: cannot write %s\n", options.yuvPath.c_str());
            return 1;
        }
    }

    MFF::MultimediaFrameFactory factory(codec::ProcessAllocator());
    HalvikVantrix bridge(options.decoder);
    if (!bridge.HasManager()) {
        std::fprintf(stderr, "codec_probe: the codec-pack host %s could not be loaded\n", HalvikVantrix::kHostFileName);
        return 1;
    }
    int pictures = 0;
    int nulls = 0;
    size_t frames = 0;
    bool writeFailed = false;
    // The increment sits in the loop header so that the continue for a missing picture still
    // counts the frame. At the break, frames equals the number of frames read.
    for (;; ++frames) {
        Unit unit;
        BufferPtr input;
        if (wavelet) {
            if (!waveletFile.Next(unit)) break;
            // The wavelet file stores no times, so the running frame number goes where the packet
            // path passes milliseconds.
            input.reset(factory.CreateCompressedGeoCSBuffer("VNDR.0.7", static_cast<uint32_t>(unit.bytes.size()), frames,
                                                            1, waveletFile.Width(), waveletFile.Height(),
                                                            waveletFile.ColourSpace()));
        } else {
            Packet packet;
            if (!reader.Next(packet)) break;
            unit.bytes = std::move(packet.data);
            unit.key = packet.key;
            input.reset(factory.CreateCompressedBuffer(options.type.c_str(), static_cast<uint32_t>(unit.bytes.size()),
                                                       static_cast<uint64_t>(packet.timeMs), unit.key ? 1 : 0));
        }
        auto* compressed =
            input ? static_cast<MFF::ICompressedBuffer*>(input->QueryContract(MFF::kContractCompressed)) : nullptr;
        // Null data is accepted for an empty frame alone. A missing buffer ends the run instead of
        // counting as a frame without picture.
        if (!compressed || (!unit.bytes.empty() && !compressed->GetData())) {
            std::fprintf(stderr, "codec_probe: no buffer for frame %zu\n", frames);
            return 1;
        }
        if (!unit.bytes.empty()) std::memcpy(compressed->GetData(), unit.bytes.data(), unit.bytes.size());
        BufferPtr output(bridge.Convert(input.get(), "YUV4xx", &factory, options.width));
        auto* planar =
            output ? static_cast<MFF::IPlanarBuffer*>(output->QueryContract(MFF::kContractPlanar)) : nullptr;
        if (!planar) {
            ++nulls;
            // Silent in framemd5 mode, which keeps stdout to hash lines.
            if (!options.framemd5) std::printf("frame %zu: %zu bytes -> no picture\n", frames, unit.bytes.size());
            continue;
        }
        const std::vector<uint8_t> planes = PackedPlanes(*planar);
        if (options.framemd5) {
            // The columns follow FFmpeg's framemd5 output: stream, dts, pts, duration, size, hash.
            // Both times are the picture count, so frames without a picture leave no gap in the
            // numbering.
            std::printf("0, %10d, %10d, %8d, %8zu, %s\n", pictures, pictures, 1, planes.size(), Md5Hex(planes).c_str());
        } else {
            std::printf("frame %zu: %zu bytes -> %dx%d %s\n", frames, unit.bytes.size(), planar->GetWidth(),
                        planar->GetHeight(), planar->GetTypeName());
        }
        // A failed write is only remembered, so the remaining frames are still converted and
        // reported before the exit status turns to 1.
        if (yuv && std::fwrite(planes.data(), 1, planes.size(), yuv.get()) != planes.size()) writeFailed = true;
        ++pictures;
    }
    std::fprintf(stderr, "codec_probe: %s via %s: %zu frames, %d pictures, %d without picture\n", options.file.c_str(),
                 options.decoder.c_str(), frames, pictures, nulls);
    // Buffered data may fail to reach the disk as late as the close, so its result counts as a
    // write error too.
    if (yuv && std::fclose(yuv.release()) != 0) writeFailed = true;
    if (writeFailed) {
        std::fprintf(stderr, "codec_probe: cannot write %s\n", options.yuvPath.c_str());
        return 1;
    }
    if (pictures == 0) {
        std::fprintf(stderr, "codec_probe: %s gave no picture\n", options.file.c_str());
        return 1;
    }
    return 0;
}

}  // namespace codecprobe
