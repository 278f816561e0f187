#pragma once
// Test writer of record files, their frames index (both kinds), trailer, footer, titles and
// companion files, made from the layout tables alone (never through the production readers).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace archive_writer {

struct FrameSpec {
    int64_t utcMs = 0;  // the instant; the header carries it as local time of the process's TZ
    std::vector<uint8_t> payload;
    bool key = false;
    std::optional<std::string> subtitle;  // record marker 0xFFFFFFFF with this text
    bool emptyRecord = false;             // record marker 5: the header alone
    int16_t bias = 0;                     // minutes, UTC = local + bias; 0 = not given
    uint32_t width = 640;
    uint32_t height = 360;
    bool color = true;
    uint32_t format = 1;
    std::optional<uint32_t> frameNumber;  // default: the index
    std::optional<uint32_t> totalFrames;  // default: the number of frames
};

enum class IndexKind { None = 0, Binary = 1, Portable = 2 };

struct RecordFileSpec {
    std::vector<FrameSpec> frames;
    std::optional<uint32_t> accessCode;  // writes the 8-byte access prefix
    IndexKind index = IndexKind::None;
    bool boost174Shape = false;  // kind-1 index as Boost 1.74 writes it (version 18, sizes 4 8 4 8)
    uint8_t closedFlag = 1;
    std::optional<uint32_t> footerCount;  // default: the number of frames
    bool wrongTrailerCrc = false;
    bool indexLengthTooBig = false;  // L one byte more than the file holds
    bool torn = false;               // cut in the middle of the last record, no footer
};

struct IndexRow {
    int64_t time = 0;
    uint64_t offset = 0;
    bool key = false;
};

// The bytes of the file; `rows` receives the index rows (one per frame, whether written or not).
std::vector<uint8_t> BuildRecordFile(const RecordFileSpec& spec, std::vector<IndexRow>* rows = nullptr);
// Writes the file; throws std::runtime_error when it cannot.
void WriteRecordFile(const std::string& path, const RecordFileSpec& spec, std::vector<IndexRow>* rows = nullptr);

// The 52-byte frame header of a frame.
std::vector<uint8_t> FrameHeader(const FrameSpec& frame, uint32_t frameNumber, uint32_t totalFrames);
// Index archives.
std::vector<uint8_t> EncodeBinaryIndex(const std::vector<IndexRow>& rows, bool boost174Shape = false);
std::vector<uint8_t> EncodePortableIndex(const std::vector<IndexRow>& rows);
void PutPortableInteger(std::vector<uint8_t>& out, int64_t value);
// Trailer (16 bytes) and footer (5 bytes).
std::vector<uint8_t> Trailer(int32_t length, int32_t kind, bool wrongCrc = false);
std::vector<uint8_t> Footer(uint32_t count, uint8_t closed);
// Reflected CRC-32 (0xEDB88320), register from 0, no final inversion.
uint32_t TrailerCrc(const uint8_t* bytes, std::size_t size);

// A payload of `size` pseudo-random bytes, then the key byte and the tag "H264".
std::vector<uint8_t> SyntheticPayload(uint32_t seed, std::size_t size, bool key);

// Titles companion file: streams of (UTC seconds, text) nodes, written as a wide XML archive.
struct TitlesNode {
    int64_t utcSeconds = 0;
    std::wstring text;
};
struct TitlesStreamSpec {
    std::wstring id;
    std::vector<TitlesNode> nodes;
};
void WriteTitlesFile(const std::string& path, const std::vector<TitlesStreamSpec>& streams);
// "YYYYMMDDTHHMMSS" of a UTC time.
std::string IsoBasic(int64_t utcSeconds);

// The companion "<HEX>.wNN": 16 zero bytes (its content is never read).
void WriteCompanionFile(const std::string& path);

// Local calendar time of the process's TZ: year, month, day, hour, minute, second.
struct LocalParts {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};
LocalParts LocalTimeOf(int64_t utcSeconds);

}  // namespace archive_writer
