#pragma once
// Record files: one camera's frames, an optional frames index with its trailer, and a footer.
// All integers are little-endian.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace records {

inline constexpr uint32_t kAccessPrefixMarker = 0x0000FFFFu;
inline constexpr uint64_t kAccessPrefixSize = 8;
inline constexpr uint64_t kFooterSize = 5;
inline constexpr uint64_t kTrailerSize = 16;
inline constexpr uint64_t kTailSize = kTrailerSize + kFooterSize;  // 21
inline constexpr uint32_t kTrailerMagic = 0xFAFAFAFAu;
inline constexpr int32_t kMaxIndexLength = 0xA00000;
inline constexpr uint32_t kMaxFrameCount = 100000;
inline constexpr uint64_t kFrameHeaderSize = 52;

inline constexpr int32_t kIndexKindBinary = 1;
inline constexpr int32_t kIndexKindPortable = 2;

// Reader types.
inline constexpr int kReaderNull = 0;
inline constexpr int kReaderScanning = 1;
inline constexpr int kReaderIndexedSimple = 2;
inline constexpr int kReaderIndexedPortable = 3;

// Windows error number of a short read ("reached the end of the file").
inline constexpr uint32_t kErrorHandleEof = 38;

}  // namespace records

struct RecordFileProbe {
    int type = 0;
    std::optional<uint64_t> size;
    std::string what;
    uint32_t error = 0;
};

// The decoded index trailer (the 16 bytes before the footer).
struct RecordFileTrailer {
    int32_t length = 0;
    int32_t kind = 0;
    uint32_t magic = 0;
    uint32_t checksum = 0;

    static RecordFileTrailer FromBytes(const uint8_t* bytes);
    // Magic right, checksum right and the archive fits in a file of `fileSize` bytes.
    bool IsUsable(uint64_t fileSize) const;
};

// Trailer index kind to reader type; a kind not listed reads with kReaderNull.
inline constexpr std::array<std::pair<int32_t, int>, 2> kIndexKindToReaderType{{
    {records::kIndexKindBinary, records::kReaderIndexedSimple},
    {records::kIndexKindPortable, records::kReaderIndexedPortable},
}};

// Reader type of an index kind, from the table; 0 for kinds not in it.
int IndexKindToReaderType(int32_t kind);

// Classifies a file by its size and its last 21 bytes. Never throws.
RecordFileProbe ProbeRecordFile(const std::string& path);

// The titles companion: the first "._" of the path's last component becomes ".t"; empty when
// the name holds none. Only the name is looked at, so a folder spelled with "._" is left alone.
std::string TitlesCompanionPath(const std::string& recordPath);
