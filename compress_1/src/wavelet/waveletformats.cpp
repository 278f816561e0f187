/*
 * Builds the decoder object of each wavelet generation, with its colour format chosen from the
 * codec code, and logs the low 32 bits of the new object's address. In each factory one code is
 * compared and gives -3; whatever else arrives gives 0, so a caller must have picked the right
 * generation beforehand.
 */
#include "compress_1/src/wavelet/waveletformats.h"

#include "compress_1/src/codectags.h"
#include "compress_1/src/wavelet/decompresswavelet35.h"
#include "compress_1/src/wavelet/decompressordovetail65.h"
#include "compress_1/src/wavelet/decompressordovetail71.h"
#include "compress_1/src/wavelet/waveletsupport.h"
#include "log/halviklogger.h"

// The string argument takes no part in the choice.
std::shared_ptr<DecompressFormat> MakeWavelet35Format(int code, const std::string&) {
    auto format = std::make_shared<CDecompressWavelet35>(code == codec::kWavelet35 ? -3 : 0);
    HALVIK_LOG_DETAIL("CDecompressorWavelet35 0x%08X created", wavelet::AddressWord(format.get()));
    return format;
}

std::shared_ptr<DecompressFormat> MakeDovetail65Format(int code, const std::string&) {
    auto format = std::make_shared<CDecompressorDovetail65>(code == codec::kWavelet65 ? -3 : 0);
    HALVIK_LOG_DETAIL("CDecompressorDovetail65 0x%08X created", wavelet::AddressWord(format.get()));
    return format;
}

std::shared_ptr<DecompressFormat> MakeDovetail71Format(int code, const std::string&) {
    auto format = std::make_shared<CDecompressorDovetail71>(code == codec::kWavelet71 ? -3 : 0);
    HALVIK_LOG_DETAIL("CDecompressorDovetail71 0x%08X created", wavelet::AddressWord(format.get()));
    return format;
}
