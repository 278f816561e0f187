#pragma once
// codec_probe --via-host: every frame of a file through the codec-pack host's converter that
// prefers one named decoder (a plug-in's name such as "Dovetail 3.5", or "libavcodec").
#include <cstdint>
#include <string>

namespace codecprobe {

struct ViaHostOptions {
    std::string file;
    std::string decoder;  // the name the host knows the decoder by
    std::string type;     // host type name for files that are no wavelet stream ("H264", ...)
    uint32_t width = 0;   // requested output width, 0 for full size
    bool framemd5 = false;
    std::string yuvPath;  // raw planes of every picture, one after the other
};

// Wavelet files ("wavelet_codec encode"): the 64-byte stream header, then each frame behind its
// 32-bit little-endian byte count. Their frames go to the host as "VNDR.0.7" with the picture
// size and colour space (0 for 4:2:0, 1 for 4:2:2) of the header.
bool IsWaveletFile(const std::string& path);

// Exit status: 0 when at least one picture came, 1 otherwise or when the file cannot be read.
int RunViaHost(const ViaHostOptions& options);

}  // namespace codecprobe
