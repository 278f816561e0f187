#pragma once
// Numbers of the settings store as the engine reads and writes them: through the properties
// layer's number form, as the other modules of the player do.
#include <cstdint>

#include "misc/files/properties.h"

namespace Halvik_FS {

inline int32_t ReadNumber(properties::ReadOnlyConfig& config, const char* name, int32_t fallback) {
    return config.GetInt(name, fallback);
}

inline int32_t ReadNumber(const char* key, const char* name, int32_t fallback) {
    properties::ReadOnlyConfig config(key);
    return ReadNumber(config, name, fallback);
}

inline void WriteNumber(const char* key, const char* name, int32_t value) {
    properties::ReadWriteConfig(key).SetInt(name, value);
}

}  // namespace Halvik_FS
