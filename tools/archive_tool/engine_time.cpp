/*
 * Turns a UTC instant into the engine's local time text, with a two-digit year and the low 16 bits
 * of the millisecond field.
 */
#include "tools/archive_tool/engine_time.h"

#include <cstdio>

#include "misc/time/tss.h"

std::string EngineTimeText(int64_t utcMs) {
    TSS local;
    CalendarTime::FromMilliseconds(local, static_cast<uint64_t>(utcMs + static_cast<int64_t>(CalendarTime::kUnixEpochMs)));
    char text[64];
    std::snprintf(text, sizeof text, "%02u-%02u-%02d %02u:%02u:%02u.%03u", local.day, local.month, local.year % 100,
                  local.hour, local.minute, local.second, local.millisecond & 0xFFFF);
    return text;
}
