/*
 * Opens a fresh config for each access and lets no exception from the settings store reach the
 * caller: a failed read yields the caller's default and a failed write is dropped.
 */
#include "misc/threads/threadlib_env.h"

#include "misc/files/properties.h"

namespace threadlib {

int32_t ReadSettingInt(const char* keyPath, const char* name, int32_t defaultValue) {
    try {
        properties::ReadWriteConfig config(keyPath, 0);
        return config.GetInt(name, defaultValue);
    } catch (...) {
        return defaultValue;
    }
}

void WriteSettingInt(const char* keyPath, const char* name, int32_t value) {
    try {
        properties::ReadWriteConfig config(keyPath, 0);
        config.SetInt(name, value);
    } catch (...) {
    }
}

int32_t ReadCollectTimeout() {
    const int32_t timeout = ReadSettingInt(kVideoKey, "UseNuma.CollectTimeout", 60);
    WriteSettingInt(kVideoKey, "UseNuma.CollectTimeout", timeout);
    return timeout;
}

}  // namespace threadlib
