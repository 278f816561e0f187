#pragma once
// The decoders CDecompressor installs for the wavelet codes: 'n'/'o' (3.5), 'v'/'w' (6.5),
// 'z'/'{' (7.1); the second code of each pair is the 4:2:2 variant.
#include <memory>
#include <string>

class DecompressFormat;

std::shared_ptr<DecompressFormat> MakeWavelet35Format(int code, const std::string& name);
std::shared_ptr<DecompressFormat> MakeDovetail65Format(int code, const std::string& name);
std::shared_ptr<DecompressFormat> MakeDovetail71Format(int code, const std::string& name);
