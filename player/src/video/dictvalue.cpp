#include "player/src/video/dictvalue.h"

extern "C" {
#include <libavutil/dict.h>
}

namespace utils {

std::string GetDictValue(const AVDictionary* dictionary, const std::string& key) {
    if (dictionary == nullptr) return {};
    // Flags 0: the key is matched without regard to case.
    const AVDictionaryEntry* entry = av_dict_get(dictionary, key.c_str(), nullptr, 0);
    if (entry == nullptr || entry->value == nullptr) return {};
    return entry->value;
}

}  // namespace utils
