/*
 * Writes bookmark files and protected records straight into an archive folder, creating the
 * folders they need. Bookmark rows become text through TimeText and BookmarkLine, and the first
 * row also names the file. A protected record is spread over up to three files whose names share
 * the same hour, number and camera, so they can be matched by name. Times are printed from
 * calendar fields as given, with no time zone involved.
 */
#include "archive_writer/commands_writer.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace archive_writer::commands {
namespace {

// The offset of 60 makes camera 100 start at "A0", so a two-character hexadecimal tag begins with
// a letter and cannot equal a decimal one.
std::string Tag(int camera, char letter) {
    char text[16];
    if (camera < 100) std::snprintf(text, sizeof text, "%c%02d", letter, camera);
    else std::snprintf(text, sizeof text, "%c%02X", letter, static_cast<unsigned>(camera + 60));
    return text;
}

std::string Hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%X", value);
    return text;
}

bool Write(const std::string& path, const void* data, std::size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    return static_cast<bool>(out);
}

}  // namespace

std::string TimeText(const LocalTime& t) {
    char text[40];
    std::snprintf(text, sizeof text, "%02d-%02d-%02d %02d:%02d:%02d.%03d", t.day, t.month, t.year % 100, t.hour,
                  t.minute, t.second, t.millisecond);
    return text;
}

std::string BookmarkFileName(const LocalTime& t, int channel) {
    char text[40];
    std::snprintf(text, sizeof text, "%02d-%02d-%02d %02d-%02d-%02d", t.day, t.month, t.year % 100, t.hour, t.minute,
                  t.second);
    return std::string(text) + Tag(channel, '_') + ".bkm";
}

// Texts go in unchanged, so the caller must have escaped the comment; a raw LF would split the row
// in two.
std::string BookmarkLine(const BookmarkRow& row) {
    // Ascending names: chan, color, created, datetime_exported, escaped_comment,
    // is_exists_video_in_archive, is_unprotected, time_begin, time_end.
    return "chan<" + std::to_string(row.channel) + ">,color<" + std::to_string(row.color) + ">,created<" +
           row.created + ">,datetime_exported<" + row.exported + ">,escaped_comment<" + row.escapedComment +
           ">,is_exists_video_in_archive<" + (row.videoInArchive ? "1" : "0") + ">,is_unprotected<" +
           (row.unprotected ? "1" : "0") + ">,time_begin<" + TimeText(row.begin) + ">,time_end<" +
           TimeText(row.end) + ">";
}

bool WriteBookmarkFile(const std::string& protectedFolder, const std::vector<BookmarkRow>& rows) {
    // No rows means no name for the file, so nothing is created, not even the folder.
    if (rows.empty()) return false;
    std::filesystem::create_directories(protectedFolder);
    std::string text;
    for (const auto& row : rows) text += BookmarkLine(row) + "\n";
    return Write(protectedFolder + "/" + BookmarkFileName(rows.front().begin, rows.front().channel), text.data(),
                 text.size());
}

std::vector<std::string> WriteProtectedRecord(const std::string& volumeRoot, const ProtectedRecord& record) {
    std::vector<std::string> paths;
    const std::string folder = volumeRoot + "/PROTECTED";
    std::filesystem::create_directories(folder);
    // Hour "02-09-26 09", file number 26 and camera 3 give "PROTECTED/02-09-26 09 1A._03", with
    // the marker at "02-09-26 09/1A._03.protected".
    const std::string base = folder + "/" + record.hourFolder + " " + Hex(record.fileNumber) + ".";
    paths.push_back(base + Tag(record.camera, '_'));
    Write(paths.back(), record.bytes.data(), record.bytes.size());
    if (record.companions) {
        const std::vector<uint8_t> zeros(16, 0);
        paths.push_back(base + Tag(record.camera, 'w'));
        Write(paths.back(), zeros.data(), zeros.size());
    }
    if (record.marker) {
        // The marker lies in the hour folder, not under PROTECTED, and that folder may not exist
        // yet when only a protected record is written.
        std::filesystem::create_directories(volumeRoot + "/" + record.hourFolder);
        paths.push_back(volumeRoot + "/" + record.hourFolder + "/" + Hex(record.fileNumber) + "." +
                        Tag(record.camera, '_') + ".protected");
        // The marker is an empty file, so its name and place are all it carries.
        Write(paths.back(), "", 0);
    }
    return paths;
}

}  // namespace archive_writer::commands
