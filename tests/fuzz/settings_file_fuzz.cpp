// The player's settings-file reader: any bytes must be refused or read, never crash; what is
// read must write back and read again to the same file.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "settings/applicationsettings.h"

namespace {
void Add(std::vector<std::vector<uint8_t>>& seeds, const std::string& text) { seeds.emplace_back(text.begin(), text.end()); }
}  // namespace

void FuzzSeeds(std::vector<std::vector<uint8_t>>& seeds) {
    QApplicationSettings& settings = QApplicationSettings::instance();
    settings.Reset();
    Add(seeds, settings.ToXml());
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QApplicationSettings& settings = QApplicationSettings::instance();
    settings.Reset();
    std::string error;
    if (!settings.FromXml(std::string(reinterpret_cast<const char*>(data), size), error)) return 0;
    const std::string first = settings.ToXml();
    settings.Reset();
    if (!settings.FromXml(first, error)) std::abort();
    if (settings.ToXml() != first) std::abort();
    return 0;
}
