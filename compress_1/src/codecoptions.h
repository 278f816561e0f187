#pragma once
// Process-wide check options of the decompressors, read once from the settings.
namespace codec {

struct CodecCheckOptions {
    bool CheckCRC = false;          // the 3.5 decompressor verifies each frame's checksum
    bool CheckInputFrame = false;   // probe that the whole compressed payload is readable
    bool CheckOutputFrame = false;  // probe that the whole decoded picture is readable
    bool ExtractWidth = true;       // wavelet Extract produces reduced frames
};

// The first call reads the values (CheckInputFrame, CheckOutputFrame, CheckCRC, ExtractWidth);
// later calls return them unchanged.
const CodecCheckOptions& GetCodecCheckOptions();

}  // namespace codec
