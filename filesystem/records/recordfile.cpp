/*
 * Decides how a record file is to be read by looking at its size and at the index trailer just
 * before the footer. ProbeRecordFile reads the trailer bytes, RecordFileTrailer decodes and checks
 * them, and the kind table turns the index kind into a reader type. Failures come back as text and
 * an error number in the probe. The path helper at the end works on the name alone and touches no
 * file.
 */
#include "filesystem/records/recordfile.h"

#include <filesystem>
#include <exception>
#include <mutex>

#include <boost/filesystem/exception.hpp>

#include "filesystem/records/framesreaderlock.h"
#include "misc/files/crc32_12.h"
#include "misc/files/platform_file.h"
#include "platform/text/text_convert.h"

namespace {

// Each byte is widened to unsigned before the shift, so a high top byte never lands in the sign
// bit of an int.
uint32_t Le32(const uint8_t* bytes) {
    return static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
           (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}

// A Boost filesystem error carries its own code; for other exceptions the code comes from the
// platform file layer.
uint32_t ErrorOf(const std::exception& error) {
    if (const auto* fsError = dynamic_cast<const boost::filesystem::filesystem_error*>(&error)) {
        return static_cast<uint32_t>(fsError->code().value());
    }
    return static_cast<uint32_t>(Platform::IO::LastFileErrorCode().value());
}

}  // namespace

// Needs 16 readable bytes and checks nothing; call IsUsable before relying on the fields.
RecordFileTrailer RecordFileTrailer::FromBytes(const uint8_t* bytes) {
    RecordFileTrailer trailer;
    trailer.length = static_cast<int32_t>(Le32(bytes));
    trailer.kind = static_cast<int32_t>(Le32(bytes + 4));
    trailer.magic = Le32(bytes + 8);
    trailer.checksum = Le32(bytes + 12);
    return trailer;
}

// The size sum is done in 64 bits so that a large length cannot overflow it; a length of 100 needs
// a file of at least 121 bytes.
bool RecordFileTrailer::IsUsable(uint64_t fileSize) const {
    if (magic != records::kTrailerMagic) return false;
    // L is taken as a signed value: a negative L never fits.
    if (static_cast<int64_t>(fileSize) < static_cast<int64_t>(length) + static_cast<int64_t>(records::kTailSize)) {
        return false;
    }
    // Rebuilds the first 12 trailer bytes as they lie in the file, low byte first, so the checksum
    // comes out the same on any host. The checksum field itself is not covered.
    uint8_t head[12];
    for (int i = 0; i < 4; ++i) {
        head[i] = static_cast<uint8_t>(static_cast<uint32_t>(length) >> (8 * i));
        head[4 + i] = static_cast<uint8_t>(static_cast<uint32_t>(kind) >> (8 * i));
        head[8 + i] = static_cast<uint8_t>(magic >> (8 * i));
    }
    return Crc32(head) == checksum;
}

int IndexKindToReaderType(int32_t kind) {
    for (const auto& [indexKind, readerType] : kIndexKindToReaderType)
        if (indexKind == kind) return readerType;
    return records::kReaderNull;
}

// Size is set only when the file could be classified; on a failure it stays empty, type stays 0,
// and what and error tell the reason. The lock is recursive, so a thread already holding it may
// probe.
RecordFileProbe ProbeRecordFile(const std::string& path) {
    std::lock_guard<std::recursive_mutex> lock(records::FramesReaderLock());
    RecordFileProbe probe;
    // A device, pipe or folder in place of a record file would be read for ever.
    std::error_code kindError;
    const auto kind = std::filesystem::status(path, kindError).type();
    // A missing file goes on to the open below, so that the error number comes from the real
    // attempt.
    if (kind != std::filesystem::file_type::regular && kind != std::filesystem::file_type::not_found) {
        probe.what = "CreateFile failed";
        probe.error = 87;
        return probe;
    }
    std::optional<Platform::IO::File> file;
    try {
        file.emplace(linuxhost::Utf8ToWide(path), Platform::IO::File::ModeReadExisting);
    } catch (const std::exception& error) {
        probe.what = "CreateFile failed";
        probe.error = ErrorOf(error);
        return probe;
    }
    boost::system::error_code sizeError;
    const uint64_t size = file->Size(sizeError);
    if (sizeError) {
        probe.what = "GetFileSizeEx failed";
        probe.error = static_cast<uint32_t>(sizeError.value());
        return probe;
    }
    // Sizes 0 to 4 cannot hold a footer and keep type 0; sizes 5 to 20 have room for a footer but
    // no trailer, so they are scanned.
    if (size < records::kFooterSize) {
        probe.size = size;
        return probe;
    }
    if (size < records::kTailSize) {
        probe.type = records::kReaderScanning;
        probe.size = size;
        return probe;
    }
    try {
        // In a 1000-byte file this goes to 979: the trailer fills 979 to 994 and the footer 995 to
        // 999.
        file->Seek(size - records::kTailSize);
    } catch (const std::exception& error) {
        probe.what = "SetFilePointerEx failed";
        probe.error = ErrorOf(error);
        return probe;
    }
    uint8_t bytes[records::kTrailerSize];
    boost::system::error_code readError;
    const uint32_t got = file->Read(bytes, sizeof bytes, readError);
    if (readError) {
        probe.what = "ReadFile failed";
        probe.error = static_cast<uint32_t>(readError.value());
        return probe;
    }
    if (got < sizeof bytes) {
        probe.what = "partial read (expected " + std::to_string(sizeof bytes) + ", got " + std::to_string(got) + ")";
        probe.error = records::kErrorHandleEof;
        return probe;
    }
    const RecordFileTrailer trailer = RecordFileTrailer::FromBytes(bytes);
    probe.size = size;
    // An unusable trailer means the frames are found by scanning, while a good trailer of an
    // unlisted kind gives kReaderNull.
    probe.type = trailer.IsUsable(size) ? IndexKindToReaderType(trailer.kind) : records::kReaderScanning;
    return probe;
}

// The search starts after the last slash, so "/rec._a/cam._01" gives "/rec._a/cam.t01". Only the
// underscore is replaced and the length stays the same.
std::string TitlesCompanionPath(const std::string& recordPath) {
    const std::size_t slash = recordPath.find_last_of('/');
    const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    const std::size_t mark = recordPath.find("._", nameStart);
    if (mark == std::string::npos) return {};
    std::string titles = recordPath;
    titles[mark + 1] = 't';
    return titles;
}
