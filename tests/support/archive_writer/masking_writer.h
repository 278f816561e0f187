#pragma once
// Test archive writer, masking files: day files "META/YYYY-MM-DD_PPP_CC.msk" and the index
// "META/MSK.idx", written byte by byte from the layout tables alone.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace archive_writer::masking {

using Bytes = std::vector<uint8_t>;

// 16 bytes in the Windows GUID layout: uint32, uint16, uint16 little-endian, then 8 bytes.
using Guid = std::array<uint8_t, 16>;
// From "8-4-4-4-12" hex text (either case); all zero when the text is not that shape.
Guid GuidFromText(const std::string& text);

struct Box {
    uint64_t time = 0;  // ms since 1970 UTC
    double x = 0, y = 0, w = 0, h = 0;
};

enum class Filter { Blur, Colour, Kuwahara };

struct Trajectory {
    Guid id{};
    std::string comment;
    Filter filter = Filter::Blur;
    int32_t mode = 0;        // 0 hidden, 1 inverted
    int32_t parameter = 25;  // delta of blur and Kuwahara, colour of the colour filter
    std::vector<Box> boxes;  // in ascending time
};

// One day file: the trajectories in the order given (callers sort them by id text).
Bytes DayFile(const std::vector<Trajectory>& trajectories);

struct IndexRow {
    uint32_t camera = 0;
    Guid id{};
    int16_t year = 0;
    int8_t month = 0;
    int8_t day = 0;
    uint16_t part = 0;
    int64_t fileTime = 0;
    int32_t reserved = 0;
};
// The index: rows sorted by (camera, GUID order), then by day and part.
Bytes IndexFile(std::vector<IndexRow> rows);

// "YYYY-MM-DD_PPP_CC.msk".
std::string DayFileName(int year, int month, int day, int part, uint32_t camera);

// Writes bytes to a file (folders must exist); false when it cannot.
bool WriteFile(const std::string& path, const Bytes& bytes);

}  // namespace archive_writer::masking
