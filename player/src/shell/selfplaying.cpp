/*
 * Finds a video appended to a program file, checks its password digest and copies it out.
 * FindEmbeddedVideo searches a mapped prefix for the marker, then reads the 16 digest bytes behind
 * it and gives the offset of the byte after them. IsOpenDigest and PasswordMatches work on that
 * digest, and ExtractEmbeddedVideo copies from that offset to the end of the file. Nothing is kept
 * between the calls: the carrier is opened anew for the copy and the offset is checked against its
 * size again.
 */
#include "shell/selfplaying.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <QCryptographicHash>
#include <QString>

#include "platform/files/atomic_file.h"
#include "platform/files/file_identity.h"
#include "platform/files/file_io.h"
#include "platform/files/mapped_file.h"
#include "platform/process/debug_output.h"

namespace {

void ReportScan(const std::string& path, uint64_t offset) {
    if (offset == 0) {
        linuxhost::DebugOutput("File '" + path + "' does not contain video");
    } else {
        linuxhost::DebugOutput("File '" + path + "' contains video at " + std::to_string(offset));
    }
}

// The first marker within the window that has at least one byte of video behind its digest;
// the position of its last byte in `last`.
bool FindMarker(const uint8_t* data, std::size_t size, uint64_t fileSize, uint64_t& last) {
    std::size_t from = 0;
    while (from < size) {
        const void* hit = ::memmem(data + from, size - from, kEmbeddedVideoMarker, kEmbeddedVideoMarkerSize);
        if (hit == nullptr) return false;
        const std::size_t start = static_cast<std::size_t>(static_cast<const uint8_t*>(hit) - data);
        last = start + kEmbeddedVideoMarkerSize - 1;
        // With the marker at 0, `last` is 53, the digest fills 54 to 69 and the video starts at 70
        // (`last` + 17), so the file needs at least 71 bytes.
        if (last + 17 < fileSize) return true;
        from = start + kEmbeddedVideoMarkerSize;
    }
    return false;
}

std::string ErrorText(int error) { return std::strerror(error); }

}  // namespace

void FindEmbeddedVideo(const std::string& path, uint64_t& offset, PasswordDigest& digest) {
    offset = 0;
    digest.fill(0);
    int error = 0;
    // A FIFO or a device at the name is refused at once, never waited on or read for ever.
    const linuxhost::UniqueFd fd = linuxhost::OpenForReading(path);
    linuxhost::FileStatus status;
    // Zero size is turned away here, as an empty range cannot be mapped.
    if (!fd || linuxhost::StatusOfOpenFile(fd.Get(), status) != 0 || status.kind != linuxhost::FileKind::Regular ||
        status.size == 0) {
        ReportScan(path, 0);
        return;
    }
    const std::size_t window = static_cast<std::size_t>(std::min(status.size, kEmbeddedVideoScanLimit));
    uint64_t last = 0;
    bool found = false;
    {
        const linuxhost::MappedPrefix mapping = linuxhost::MappedPrefix::Map(fd.Get(), window, error);
        if (mapping.IsValid()) found = FindMarker(mapping.Data(), mapping.Size(), status.size, last);
    }
    if (found) {
        // Read from the file, not the mapping: the digest may lie past the mapped window.
        PasswordDigest stored{};
        const linuxhost::Transferred read = linuxhost::ReadFullyAt(fd.Get(), stored.data(), stored.size(), last + 1);
        // Both results are set together and only after all 16 bytes came in; a short read or an
        // error leaves them zero.
        if (read.error == 0 && read.bytes == stored.size()) {
            digest = stored;
            offset = last + 17;
        }
    }
    ReportScan(path, offset);
}

std::string ResolveExecutablePath(const std::string& parentPath, const std::string& executable) {
    return executable.empty() ? parentPath : executable;
}

bool IsOpenDigest(const PasswordDigest& digest) {
    for (const uint8_t byte : digest)
        if (byte != 0) return false;
    return true;
}

bool PasswordMatches(const QString& password, const PasswordDigest& digest) {
    const QByteArray computed = QCryptographicHash::hash(password.toUtf8(), QCryptographicHash::Md5);
    if (computed.size() != static_cast<int>(digest.size())) return false;
    // Every byte is looked at, so the time taken tells nothing about where they differ.
    uint8_t difference = 0;
    // Each XOR is 0 for equal bytes and the OR keeps a bit once set: 0x41 against 0x43 leaves
    // 0x02, and later equal bytes cannot clear it.
    for (std::size_t i = 0; i < digest.size(); ++i)
        difference |= static_cast<uint8_t>(static_cast<uint8_t>(computed[static_cast<int>(i)]) ^ digest[i]);
    return difference == 0;
}

bool ExtractEmbeddedVideo(const std::string& carrier, uint64_t offset, const std::string& destination,
                          std::string& problem) {
    problem.clear();
    const linuxhost::UniqueFd in = linuxhost::OpenForReading(carrier);
    if (!in) {
        problem = "cannot open '" + carrier + "': " + ErrorText(errno);
        return false;
    }
    linuxhost::FileStatus status;
    const int error = linuxhost::StatusOfOpenFile(in.Get(), status);
    // An offset of 0 is how FindEmbeddedVideo says there is no video; one at or past the end would
    // leave nothing to copy.
    if (error != 0 || status.kind != linuxhost::FileKind::Regular || offset == 0 || offset >= status.size) {
        problem = "File '" + carrier + "' does not contain video";
        return false;
    }
    // Replacing the carrier by its own video would lose the carrier.
    int carrierError = 0;
    int destinationError = 0;
    const auto carrierId = linuxhost::IdentityOf(carrier, carrierError);
    const auto destinationId = linuxhost::IdentityOf(destination, destinationError);
    // Identity is compared rather than the path text, so another spelling of the same path is
    // caught. When either identity is missing, the test is passed over.
    if (carrierId && destinationId && carrierId->SameFile(*destinationId)) {
        problem = "the destination '" + destination + "' is the file the video is in";
        return false;
    }
    linuxhost::AdviseSequentialRead(in.Get());
    linuxhost::AtomicFileWriter writer(destination);
    if (!writer.Open()) {
        problem = "cannot write '" + destination + "': " + ErrorText(writer.Error());
        return false;
    }
    std::vector<uint8_t> block(kEmbeddedVideoCopyBlock);
    uint64_t position = offset;
    for (;;) {
        // Runs to the end of the file as read, not to the size taken earlier: 12 MiB of video
        // comes as 5, 5 and 2 MiB, then a read of 0 bytes ends the loop.
        const linuxhost::Transferred read = linuxhost::ReadFullyAt(in.Get(), block.data(), block.size(), position);
        if (read.error != 0) {
            problem = "cannot read '" + carrier + "': " + ErrorText(read.error);
            return false;
        }
        if (read.bytes == 0) break;
        if (!writer.Write(block.data(), read.bytes)) {
            problem = "cannot write '" + destination + "': " + ErrorText(writer.Error());
            return false;
        }
        position += read.bytes;
    }
    // The early returns above leave without this call, so a partly written copy does not take the
    // destination's place.
    if (!writer.Commit()) {
        problem = "cannot write '" + destination + "': " + ErrorText(writer.Error());
        return false;
    }
    return true;
}
