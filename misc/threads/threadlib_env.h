#pragma once
// What the pools and allocators need of the settings store, kept in one place: the integer
// settings of the video key.
#include <cstdint>
#include <string>

namespace threadlib {

inline constexpr const char* kVideoKey = "SOFTWARE\\Halvik\\Sentara\\Video";
inline constexpr const char* kFileSystemKey = "SOFTWARE\\Halvik\\Sentara\\Video\\FileSystem";

// GetInt of a read-write config (create mode 0); any failure of the store gives the default.
int32_t ReadSettingInt(const char* keyPath, const char* name, int32_t defaultValue);
// SetInt through a second config on the same path; failures are ignored.
void WriteSettingInt(const char* keyPath, const char* name, int32_t value);

// "UseNuma.CollectTimeout" (default 60), written back so it stands in the store after the first start.
int32_t ReadCollectTimeout();

}  // namespace threadlib
