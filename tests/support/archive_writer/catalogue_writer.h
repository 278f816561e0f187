#pragma once
// Test archive writer, catalogue files: hour indexes, the fast index, hidden-records files,
// Settings.json and the names of folders and files, written from the layout tables alone.
#include <cstdint>
#include <string>
#include <vector>

namespace archive_writer::catalogue {

using Bytes = std::vector<uint8_t>;

// One hour index record as the file stores it.
struct HourIndexRecord {
    uint32_t beginSeconds = 0;
    uint32_t endSeconds = 0;
    uint32_t fileNumber = 0;
    uint8_t volume = 0;
    uint32_t beginMs = 0;  // not stored by version 43775
    uint32_t endMs = 0;
    int32_t camera = 0;  // int16 in versions 43775 and 43776
};
// version 43775, 43776 or 43777.
Bytes HourIndexFile(int32_t version, const std::vector<HourIndexRecord>& records);

struct FastIndexRecord {
    uint8_t flags = 0;
    int32_t camera = 0;
    int32_t epochHour = 0;
};
struct HiddenRecord {
    int32_t camera = 0;
    uint64_t begin = 0;
    uint64_t end = 0;
    uint8_t flags = 1;
};
// The 106-byte container header: signature (zero-padded to 10), version, creation time, 80 zeros.
Bytes ContainerHeader(const std::string& signature, uint64_t version, int64_t creationMs);
Bytes FastIndexFile(int64_t creationMs, const std::vector<FastIndexRecord>& records);
Bytes HiddenRecordsFile(int64_t creationMs, const std::vector<HiddenRecord>& records);

struct Title {
    std::string fontName = "Courier New";
    int32_t fontSize = 12;
    int32_t fontColor = -1;
    std::string backgroundColor = "#000000";
    uint8_t backgroundOpacity = 128;
    int32_t fontStyle = 0;
    double x = 0, y = 0, w = 0, h = 0;
    std::string titleName;
    std::string titleId;
};
struct Channel {
    int32_t id = 0;
    std::string name;
    std::vector<Title> titles;
    std::string syncedTime;
    std::string syncedSourceId;
    std::string syncedSourceType;
    int32_t rotateAngle = 0;
};
// Channels in ascending id; keys sorted, indent 4, CR LF line breaks.
std::string SettingsJson(const std::vector<Channel>& channels);

// Folder and file names, from a UTC instant and the writer's TZ.
std::string HourFolderName(uint64_t unixMs);  // "dd-mm-yy HH" of local time
std::string HourKey(uint64_t unixMs);         // "ddmmyyHH"
uint64_t LocalHourStart(uint64_t unixMs);     // the instant floored to its local hour boundary
std::string CameraTag(int camera, char letter = '_');
std::string RecordFileName(uint32_t fileNumber, int camera);  // "<HEX>._NN"

bool WriteFile(const std::string& path, const Bytes& bytes);
bool WriteFile(const std::string& path, const std::string& text);

}  // namespace archive_writer::catalogue
