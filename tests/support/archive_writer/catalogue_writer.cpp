/*
 * Turns plain record structs into byte buffers and names; putting them on disk is a separate step,
 * through WriteFile. Binary layouts go through Push, which fixes the byte order, and the fast
 * index and hidden-records builders append their rows to a ContainerHeader. Folder and hour names
 * come from LocalOf, so they follow the process TZ. The builders share no state and keep rows in
 * the order given, without sorting or checking them.
 */
#include "catalogue_writer.h"

#include <cstdio>
#include <ctime>
#include <fstream>

#include <nlohmann/json.hpp>

namespace archive_writer::catalogue {

namespace {

// Appends the low `size` bytes of the value, least significant first; size may be at most 8.
// Higher bits are dropped, so 70000 in 2 bytes is stored as 4464.
template <class T>
void Push(Bytes& out, T value, int size) {
    const uint64_t bits = static_cast<uint64_t>(value);
    for (int i = 0; i < size; ++i) out.push_back(static_cast<uint8_t>(bits >> (8 * i)));
}

// Calls tzset each time because localtime_r need not notice a changed TZ by itself. The division
// drops the milliseconds.
std::tm LocalOf(uint64_t unixMs) {
    const std::time_t seconds = static_cast<std::time_t>(unixMs / 1000);
    std::tm local{};
    ::tzset();
    ::localtime_r(&seconds, &local);
    return local;
}

}  // namespace

Bytes HourIndexFile(int32_t version, const std::vector<HourIndexRecord>& records) {
    Bytes out;
    Push(out, static_cast<uint32_t>(version), 4);
    for (const HourIndexRecord& r : records) {
        Push(out, r.beginSeconds, 4);
        Push(out, r.endSeconds, 4);
        Push(out, r.fileNumber, 4);
        Push(out, r.volume, 1);
        // A row takes 15 bytes in 43775, 23 in 43776 and 25 in 43777: 13 common bytes, 8 of
        // milliseconds except in 43775, then a camera of 2 or 4 bytes.
        if (version != 43775) {
            Push(out, r.beginMs, 4);
            Push(out, r.endMs, 4);
        }
        Push(out, static_cast<uint32_t>(r.camera), version == 43777 ? 4 : 2);
    }
    return out;
}

Bytes ContainerHeader(const std::string& signature, uint64_t version, int64_t creationMs) {
    Bytes out(10, 0);
    for (std::size_t i = 0; i < signature.size() && i < 10; ++i) out[i] = static_cast<uint8_t>(signature[i]);
    Push(out, version, 8);
    Push(out, static_cast<uint64_t>(creationMs), 8);
    // 10 + 8 + 8 = 26 bytes stand here, and the resize adds the 80 zeros, so rows start at offset
    // 106.
    out.resize(106, 0);
    return out;
}

Bytes FastIndexFile(int64_t creationMs, const std::vector<FastIndexRecord>& records) {
    Bytes out = ContainerHeader("FAST_INDEX", 2, creationMs);
    for (const FastIndexRecord& r : records) {
        Push(out, r.flags, 1);
        Push(out, static_cast<uint32_t>(r.camera), 4);
        Push(out, static_cast<uint32_t>(r.epochHour), 4);
    }
    return out;
}

Bytes HiddenRecordsFile(int64_t creationMs, const std::vector<HiddenRecord>& records) {
    Bytes out = ContainerHeader("INDEX_DATA", 0, creationMs);
    for (const HiddenRecord& r : records) {
        Push(out, static_cast<uint32_t>(r.camera), 4);
        Push(out, r.begin, 8);
        Push(out, r.end, 8);
        Push(out, r.flags, 1);
    }
    return out;
}

std::string SettingsJson(const std::vector<Channel>& channels) {
    nlohmann::json array = nlohmann::json::array();
    for (const Channel& c : channels) {
        nlohmann::json titles = nlohmann::json::array();
        for (const Title& t : c.titles) {
            // nlohmann::json sorts object keys, so the order of this list does not reach the file.
            // The unsigned casts turn the default font colour -1 into 4294967295.
            titles.push_back({{"font_name", t.fontName},
                              {"font_size", static_cast<uint32_t>(t.fontSize)},
                              {"font_color", static_cast<uint32_t>(t.fontColor)},
                              {"background_color", t.backgroundColor},
                              {"background_opacity", static_cast<uint32_t>(t.backgroundOpacity)},
                              {"font_style", static_cast<uint32_t>(t.fontStyle)},
                              {"x", t.x},
                              {"y", t.y},
                              {"w", t.w},
                              {"h", t.h},
                              {"title_name", t.titleName},
                              {"title_id", t.titleId}});
        }
        array.push_back({{"id", c.id},
                         {"name", c.name},
                         {"titles", titles},
                         {"SyncedTime", c.syncedTime},
                         {"SyncedSourceId", c.syncedSourceId},
                         {"SyncedSourceType", c.syncedSourceType},
                         {"RotateAngle", c.rotateAngle}});
    }
    std::string text;
    // dump escapes line breaks inside strings, so a raw LF here is one of its own and can take a
    // CR. The text ends without a line break.
    for (const char ch : array.dump(4)) {
        if (ch == '\n') text.push_back('\r');
        text.push_back(ch);
    }
    return text;
}

std::string HourFolderName(uint64_t unixMs) {
    const std::tm t = LocalOf(unixMs);
    char text[32];
    std::snprintf(text, sizeof text, "%02d-%02d-%02d %02d", t.tm_mday, t.tm_mon + 1, t.tm_year % 100, t.tm_hour);
    return text;
}

std::string HourKey(uint64_t unixMs) {
    const std::tm t = LocalOf(unixMs);
    char text[32];
    std::snprintf(text, sizeof text, "%02d%02d%02d%02d", t.tm_mday, t.tm_mon + 1, t.tm_year % 100, t.tm_hour);
    return text;
}

uint64_t LocalHourStart(uint64_t unixMs) {
    const std::tm t = LocalOf(unixMs);
    // Local minutes are used because zones can be off by part of an hour: at UTC+5:30, 09:10 UTC
    // is 14:40 local, and going back 40 minutes gives 08:30 UTC, where flooring in UTC would give
    // 09:00.
    const uint64_t intoHour = static_cast<uint64_t>(t.tm_min) * 60000 + static_cast<uint64_t>(t.tm_sec) * 1000 + unixMs % 1000;
    return unixMs - intoHour;
}

// Two decimal digits below 100, then hexadecimal of camera + 60: 7 gives "07", 100 gives "A0" and
// 195 gives "FF". From 196 ("100") the tag grows by a character.
std::string CameraTag(int camera, char letter) {
    char text[24];
    if (camera < 100)
        std::snprintf(text, sizeof text, "%c%02d", letter, camera);
    else
        std::snprintf(text, sizeof text, "%c%02X", letter, static_cast<unsigned>(camera + 60));
    return text;
}

std::string RecordFileName(uint32_t fileNumber, int camera) {
    char text[16];
    std::snprintf(text, sizeof text, "%X", fileNumber);
    return std::string(text) + "." + CameraTag(camera, '_');
}

bool WriteFile(const std::string& path, const Bytes& bytes) {
    // Binary mode keeps the CR LF pairs of the settings text as they are. A file that cannot be
    // opened gives false, and an existing one is replaced.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

bool WriteFile(const std::string& path, const std::string& text) {
    return WriteFile(path, Bytes(text.begin(), text.end()));
}

}  // namespace archive_writer::catalogue
