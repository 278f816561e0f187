/*
 * Packs a file into a zip archive, compresses and expands memory buffers with zlib, and makes
 * time-based identifiers. The archive path goes through minizip with its open function replaced,
 * and the source is copied through a small buffer rather than loaded whole. The two buffer
 * functions are counterparts: both use the zlib format and collect output block by block in a
 * growing vector. The functions keep no state between calls.
 */
#include "misc/files/compression.h"

#include <uuid.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <vector>

#include "platform/files/file_io.h"

namespace {

constexpr std::size_t kCompressBlock = 131072;
// Size of the output step, not a limit: 25 decoded bytes arrive as 10, 10 and 5.
constexpr std::size_t kDecompressBlock = 10;
constexpr int kMemoryLevel = 8;

// minizip's standard file functions, opened close-on-exec; minizip closes the stream.
voidpf OpenCloseOnExec(voidpf opaque, const void* filename, int mode) {
    linuxhost::StreamMode streamMode;
    // Reading is tested first through the mask. EXISTING is tested before CREATE, so a mode with
    // both bits updates the file instead of replacing it.
    if ((mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) == ZLIB_FILEFUNC_MODE_READ) {
        streamMode = linuxhost::StreamMode::Read;
    } else if (mode & ZLIB_FILEFUNC_MODE_EXISTING) {
        streamMode = linuxhost::StreamMode::Update;
    } else if (mode & ZLIB_FILEFUNC_MODE_CREATE) {
        streamMode = linuxhost::StreamMode::Create;
    } else {
        return nullptr;
    }
    if (!filename) return nullptr;
    int error = 0;
    return linuxhost::OpenStream(static_cast<const char*>(filename), streamMode, error).release();
}

zlib_filefunc64_def CloseOnExecFileFunctions() {
    zlib_filefunc64_def functions;
    // The standard set must be filled in first, as it would overwrite the replaced open function;
    // reading, writing and closing stay minizip's own.
    fill_fopen64_filefunc(&functions);
    functions.zopen64_file = OpenCloseOnExec;
    return functions;
}

// Copies the open source file into the open entry; false on a short read or a write error of
// minizip, either of which leaves the entry incomplete.
bool CopyIntoEntry(zipFile zip, int source, uint64_t size, const std::string& file) {
    std::vector<char> buffer(4096);
    uint64_t left = size;
    while (left > 0) {
        // A size of 10000 is copied as 4096, 4096 and 1808 bytes. Bytes added to the file after
        // its size was taken are not copied.
        const auto chunk = static_cast<unsigned>(std::min<uint64_t>(buffer.size(), left));
        const linuxhost::Transferred read = linuxhost::ReadFully(source, buffer.data(), chunk);
        if (read.bytes != chunk) {
            std::cerr << "Error read file:: " << file;
            return false;
        }
        if (zipWriteInFileInZip(zip, buffer.data(), chunk) != ZIP_OK) return false;
        left -= chunk;
    }
    return true;
}

}  // namespace

int AddFileToZip(const std::string& filePath, const std::string& zipPath) {
    zlib_filefunc64_def functions = CloseOnExecFileFunctions();
    // The archive is created before the source is checked, so a missing source still leaves an
    // archive, without an entry. A null result is handled further down, after the source messages.
    zipFile zip = zipOpen2_64(zipPath.c_str(), APPEND_STATUS_CREATE, nullptr, &functions);
    const std::string entryName = std::filesystem::path(filePath).filename().string();
    bool ok = false;
    {
        // Only a regular file: a folder or a device would open and give an empty or endless entry,
        // and a FIFO would block the open.
        std::error_code ignored;
        // Links are followed, so a link to a regular file is accepted. The error_code form keeps a
        // missing file from throwing.
        const auto kind = std::filesystem::status(filePath, ignored).type();
        const bool regular = kind == std::filesystem::file_type::regular;
        int openError = 0;
        const linuxhost::UniqueFd source =
            regular ? linuxhost::OpenFileFor(filePath, linuxhost::FileAccess::Read, linuxhost::FileCreation::OpenExisting,
                                             linuxhost::ShareMode::Shared, openError)
                    : linuxhost::UniqueFd();
        if (!source) {
            std::cerr << "Error file open: " << filePath;
            if (!regular && kind != std::filesystem::file_type::not_found) std::cerr << " (not a regular file)";
            std::cerr << std::endl;
        } else if (zip) {
            linuxhost::FileStatus status;
            const uint64_t size = linuxhost::StatusOfOpenFile(source.Get(), status) == 0 ? status.size : 0;
            zip_fileinfo info{};
            // Negative window bits select raw deflate, since the zip entry carries its own header
            // and checksum. The last argument asks for zip64 fields once the size reaches
            // 0xFFFFFFFF, which the 32-bit fields cannot express.
            const int rc = zipOpenNewFileInZip3_64(zip, entryName.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                                   Z_DEFLATED, 9, 0, -MAX_WBITS, kMemoryLevel, Z_DEFAULT_STRATEGY,
                                                   nullptr, 0, size >= 0xFFFFFFFFull ? 1 : 0);
            if (rc != ZIP_OK) {
                std::cerr << "Error create file: " << entryName;
            } else {
                ok = CopyIntoEntry(zip, source.Get(), size, filePath);
                // The entry is closed even after a failed copy, so that the archive can still be
                // finished.
                if (zipCloseFileInZip(zip) != ZIP_OK) std::cerr << "Error close file: " << entryName;
            }
        }
    }
    if (!ok) std::cerr << "Error add file.";
    if (!zip) return ZIP_ERRNO;
    // When no entry is open, minizip answers with an error, which is ignored.
    zipCloseFileInZip(zip);
    const int closed = zipClose(zip, nullptr);
    // An archive without the file is a failure even when the archive itself closed well.
    return closed != ZIP_OK || ok ? closed : ZIP_ERRNO;
}

std::vector<uint8_t> CompressBuffer(const void* data, std::size_t size) {
    std::vector<uint8_t> out;
    if (!data || size == 0) return out;
    z_stream stream{};
    // Positive window bits give the zlib header and checksum that DecompressBuffer() expects.
    if (deflateInit2(&stream, 9, Z_DEFLATED, MAX_WBITS, kMemoryLevel, Z_DEFAULT_STRATEGY) != Z_OK) return out;
    std::vector<uint8_t> block(kCompressBlock);
    stream.next_in = static_cast<Bytef*>(const_cast<void*>(data));
    std::size_t left = size;
    // Appends the used part of the block and makes the whole block free again. It works for a
    // partly filled block too, which the last call relies on.
    auto drain = [&] {
        out.insert(out.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(block.size() - stream.avail_out));
        stream.next_out = block.data();
        stream.avail_out = static_cast<uInt>(block.size());
    };
    stream.next_out = block.data();
    stream.avail_out = static_cast<uInt>(block.size());
    // Input is fed in pieces that fit zlib's 32-bit counters.
    while (left > 0) {
        // Three GiB of input go in as three pieces of 1 GiB.
        const auto piece = static_cast<uInt>(std::min<std::size_t>(left, 1u << 30));
        stream.avail_in = piece;
        // deflate stops early when the block is full, so the same piece is offered again after
        // each drain until it is used up.
        while (stream.avail_in > 0) {
            if (deflate(&stream, Z_NO_FLUSH) == Z_STREAM_ERROR) break;
            if (stream.avail_out == 0) drain();
        }
        left -= piece - stream.avail_in;
        // Input is left only after a stream error, which must end the outer loop too, or it would
        // repeat without progress.
        if (stream.avail_in > 0) break;
    }
    for (;;) {
        const int rc = deflate(&stream, Z_FINISH);
        if (rc == Z_STREAM_END) break;
        if (rc != Z_OK && rc != Z_BUF_ERROR) break;
        // Z_FINISH has to be repeated with fresh space until the stream end is reported. A buffer
        // error with space still free means no more progress is possible. The last partial block
        // is picked up by the drain after the loop.
        if (stream.avail_out == 0) drain();
        else if (rc == Z_BUF_ERROR) break;
    }
    drain();
    deflateEnd(&stream);
    return out;
}

std::vector<uint8_t> DecompressBuffer(const void* data, int size) {
    std::vector<uint8_t> out;
    if (!data || size <= 0) return out;
    z_stream stream{};
    if (inflateInit2(&stream, MAX_WBITS) != Z_OK) return out;
    stream.next_in = static_cast<Bytef*>(const_cast<void*>(data));
    stream.avail_in = static_cast<uInt>(size);
    uint8_t block[kDecompressBlock];
    for (;;) {
        stream.next_out = block;
        stream.avail_out = sizeof block;
        const int rc = inflate(&stream, Z_NO_FLUSH);
        out.insert(out.end(), block, block + (sizeof block - stream.avail_out));
        if (rc == Z_STREAM_END) break;
        // Damaged or cut input: keep what was decoded before it.
        if (rc != Z_OK) break;
        // Input used up with room left in the block means the stream was cut short. A full block
        // goes round again even without input, because inflate may still hold decoded bytes.
        if (stream.avail_in == 0 && stream.avail_out != 0) break;
    }
    inflateEnd(&stream);
    return out;
}

std::string CreateGuidText() {
    uuid_t id;
    uuid_generate_time(id);
    // The identifier's bytes are stored high byte first: 12 34 56 78 becomes 0x12345678 and prints
    // in that order on every machine.
    const uint32_t part1 = static_cast<uint32_t>(id[0]) << 24 | static_cast<uint32_t>(id[1]) << 16 |
                           static_cast<uint32_t>(id[2]) << 8 | id[3];
    const unsigned part2 = static_cast<unsigned>(id[4]) << 8 | id[5];
    const unsigned part3 = static_cast<unsigned>(id[6]) << 8 | id[7];
    // The text needs 36 characters and a terminator.
    char text[40];
    std::snprintf(text, sizeof text, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", part1, part2, part3, id[8],
                  id[9], id[10], id[11], id[12], id[13], id[14], id[15]);
    return text;
}
