// The wavelet plug-in's Convert over any bytes: a frame of a small stream, with geometry or
// behind a stream header, whole or complex, at any requested width. Every result is a picture of
// one of the stream's levels, or null with one of the converter's error texts; the fake factory's
// planes are exactly as large as asked, so a write past them is caught.
// Input: byte 0 picks the stream and how the frame travels, byte 1 the requested width, the rest
// is the frame.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "plugin_harness.h"
#include "plugins/common/exports.h"
#include "plugins/wavelet/dtdecoder.h"
#include "wavelet_frames.h"

namespace {

struct Shape {
    int width, height;
    bool is420;
};
constexpr Shape kShapes[] = {{64, 48, true}, {96, 40, false}, {48, 64, true}, {128, 64, true}};

const char* const kTexts[] = {
    "Dovetail 3.5 unexpected error in method: CDTDecoder::Convert(). Unsupported Interface[ICompressedBuffer]",
    "Dovetail 3.5 unexpected error in method: CDTDecoder::Convert(). Unsupported Interface[ICompressedGeometryColorSpaceBuffer]",
    "Dovetail 3.5 unexpected error in method: CDTDecoder::Convert(). Incorrect frame",
    "Dovetail 3.5 unexpected error in method: CDTDecoder::Convert(). Failed to Initialize Decoder",
    "Dovetail 3.5 unexpected error in method: CDTDecoder::Convert(). Failed to Allocate Frame",
    "Dovetail 3.5 unexpected error in method: CDTDecoder::Convert(). Second frame is incorrect.",
    "Dovetail 3.5 bad complex frame",
    "Dovetail 3.5 failed to decode complex frame",
    "Dovetail 3.5 failed to decode frame",
};

bool EndsWithKnownText(const std::string& line) {
    for (const char* text : kTexts) {
        const size_t n = std::strlen(text);
        if (line.size() >= n && line.compare(line.size() - n, n, text) == 0) return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const Shape& shape = kShapes[data[0] % std::size(kShapes)];
    const bool inBand = (data[0] >> 4) & 1;
    const uint32_t requested = data[1] < 8 ? 0 : data[1];
    std::vector<uint8_t> bytes;
    if (inBand) {
        bytes = plugintest::PluginStreamHeader(shape.width, shape.height, shape.is420);
        bytes[4] = static_cast<uint8_t>((bytes[4] & 0x8F) | (data[0] & 0x60));  // any chroma bits
    }
    bytes.insert(bytes.end(), data + 2, data + size);

    plugintest::CountingLogger logger(0);
    SetLogger(&logger);
    plugintest::FakeFrameFactory factory;
    {
        DTDecoder::CDTDecoder* converter = new DTDecoder::CDTDecoder(&factory);
        plugintest::FakeCompressedBuffer input(bytes, shape.width, shape.height, shape.is420 ? 0 : 1, !inBand);
        for (int pass = 0; pass < 2; ++pass) {
            const size_t before = logger.Lines().size();
            MFF::IMultimediaBuffer* out = converter->Convert(&input, requested);
            if (out) {
                auto* planar = static_cast<MFF::IPlanarBuffer*>(out->QueryContract(MFF::kContractPlanar));
                bool isLevel = false;
                for (const auto& level : converter->Levels())
                    isLevel = isLevel || (planar && planar->GetWidth() == level.width && planar->GetHeight() == level.height);
                if (!isLevel) __builtin_trap();
                out->Release();
            } else {
                const auto lines = logger.Lines();
                if (lines.size() <= before || lines.back().level != 3 || !EndsWithKnownText(lines.back().message))
                    __builtin_trap();
            }
        }
        converter->Release();
    }
    SetLogger(nullptr);
    if (factory.Live() != 0) __builtin_trap();
    return 0;
}

// Seeds: key and delta frames of every stream, one complex frame, with geometry and in band.
void FuzzSeeds(std::vector<std::vector<uint8_t>>& seeds) {
    for (size_t s = 0; s < std::size(kShapes); ++s) {
        const Shape& shape = kShapes[s];
        plugintest::WaveletEncoder encoder(shape.width, shape.height, shape.is420);
        const auto key = encoder.Encode(plugintest::MakePicture(shape.width, shape.height, shape.is420, 0), true);
        const auto delta = encoder.Encode(plugintest::MakePicture(shape.width, shape.height, shape.is420, 1), false);
        if (key.empty() || delta.empty()) continue;
        const auto complex = plugintest::JoinComplex(key, delta);
        for (const auto* frame : {&key, &delta, &complex}) {
            for (uint8_t how : {uint8_t(0), uint8_t(0x10 | (shape.is420 ? 0x40 : 0))}) {
                std::vector<uint8_t> seed = {static_cast<uint8_t>(s | how), static_cast<uint8_t>(s * 40)};
                seed.insert(seed.end(), frame->begin(), frame->end());
                seeds.push_back(std::move(seed));
            }
        }
    }
}
