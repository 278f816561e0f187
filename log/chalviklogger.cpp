/*
 * Takes log calls made through the plug-in contract and passes them to the product's main log
 * channel. Both Log overloads drop what lies below GetLevel() and hand the rest as one text to
 * Forward, which picks the channel call for the level. The logger keeps no state of its own; the
 * channel is looked up on each use.
 */
#include "log/chalviklogger.h"

#include <cstring>
#include <string>

#include "log/halviklogger.h"

namespace {

HalvikLog::CDebug* Channel() { return HalvikLog::GetMainLogger(std::string(), HalvikLog::kProductKey); }

// GetLevel() answers 3 for a silenced channel too, so the test for 0 is what stops errors then.
bool Ignored(uint32_t level, int32_t channelLevel, int32_t lowest) {
    return channelLevel <= 0 || level < static_cast<uint32_t>(lowest);
}

void Forward(uint32_t level, const char* text) {
    auto* channel = Channel();
    switch (level) {
        case 0: channel->Detail("%s", text); break;
        case 1: channel->Info("%s", text); break;
        case 2: channel->Warning("%s", text); break;
        case 3: HalvikLog::SourcePlace(channel, __FILE__, __LINE__, __TIMESTAMP__).Error("%s", text); break;
        default: break;
    }
}

}  // namespace

void* CHalvikLogger::QueryContract(const char* name) {
    if (!name) return nullptr;
    if (std::strcmp(name, "Halvik8::IContract") == 0 || std::strcmp(name, "Halvik8::ILogger") == 0) return static_cast<Halvik8::ILogger*>(this);
    return nullptr;
}

void* CHalvikLogger::QueryContractByType(const char* name) { return QueryContract(name); }

int32_t CHalvikLogger::GetLevel() {
    // The two scales run opposite ways: channel level 3 gives 1, so information passes and detail
    // does not.
    switch (Channel()->GetLevel()) {
        case 4: return 0;
        case 3: return 1;
        case 2: return 2;
        default: return 3;
    }
}

void CHalvikLogger::Log(uint32_t level, const char* message) {
    try {
        if (!message || Ignored(level, Channel()->GetLevel(), GetLevel())) return;
        Forward(level, message);
    } catch (...) {
    }
}

void CHalvikLogger::Log(uint32_t level, const char* file, int32_t line, const char* function, const char* message) {
    try {
        if (Ignored(level, Channel()->GetLevel(), GetLevel()) || !message || !function) return;
        std::string copy(message);
        // A message "50% done" goes out as "50* done".
        for (char& c : copy)
            if (c == '%') c = '*';
        const std::string text = std::string("FILE:\\\\") + (file ? file : "") + ", LINE:" + std::to_string(line) +
                                 ", FUNC:" + function + ", " + copy;
        Forward(level, text.c_str());
    } catch (...) {
    }
}
