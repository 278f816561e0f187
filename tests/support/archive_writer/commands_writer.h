#pragma once
// Test archive writer, the files of the user's commands: protected records with their markers,
// and bookmark files, written from the layout tables alone.
#include <cstdint>
#include <string>
#include <vector>

namespace archive_writer::commands {

// A local calendar time as the bookmark line and file name spell it.
struct LocalTime {
    int year = 2026, month = 1, day = 1, hour = 0, minute = 0, second = 0, millisecond = 0;
};

struct BookmarkRow {
    int channel = 0;
    LocalTime begin;
    LocalTime end;
    std::string escapedComment;  // already escaped: "\\" "\n" "\r" as two characters each
    std::string created;
    std::string exported;
    int32_t color = 0;
    bool unprotected = false;
    bool videoInArchive = false;
};

// "dd-mm-yy HH:MM:SS.mmm"
std::string TimeText(const LocalTime& time);
// "dd-mm-yy HH-MM-SS_NN.bkm" (tag "_%02d" below 100, "_%02X" of channel + 60 from 100 on).
std::string BookmarkFileName(const LocalTime& begin, int channel);
// One line without its LF: items name<value> joined by ",", names in ascending byte order.
std::string BookmarkLine(const BookmarkRow& row);
// Writes the rows as LF-ended lines into PROTECTED/<file name of the first row>.
bool WriteBookmarkFile(const std::string& protectedFolder, const std::vector<BookmarkRow>& rows);

// A protected record: PROTECTED/"<hour folder> <HEX>._NN" with the given bytes, its companions
// when asked, and the marker "<hour folder>/<HEX>._NN.protected" (the hour folder is created).
struct ProtectedRecord {
    std::string hourFolder;  // "dd-mm-yy HH"
    uint32_t fileNumber = 1;
    int camera = 1;
    std::vector<uint8_t> bytes;
    bool companions = false;  // 'w' companion of 16 zero bytes
    bool marker = true;
};
// Paths of the files written (record first).
std::vector<std::string> WriteProtectedRecord(const std::string& volumeRoot, const ProtectedRecord& record);

}  // namespace archive_writer::commands
