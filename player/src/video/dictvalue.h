#pragma once
// Small helpers shared by the FFmpeg readers.
#include <string>

struct AVDictionary;

namespace utils {

// Value of the first entry of key (matched without regard to case); empty when none.
std::string GetDictValue(const AVDictionary* dictionary, const std::string& key);

}  // namespace utils
