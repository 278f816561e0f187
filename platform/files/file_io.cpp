/*
 * Wraps the POSIX file calls so that errno is taken right after the call that failed and handed
 * back as a value. Opening translates the access and creation enums into open flags. The four read
 * and write functions differ only in the system call they pass to Transfer, which owns the loop,
 * the retry after a signal and the meaning of a zero result.
 */
#include "platform/files/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace linuxhost {
namespace {

int AccessFlags(FileAccess access) {
    switch (access) {
        case FileAccess::Read: return O_RDONLY;
        case FileAccess::Write: return O_WRONLY;
        case FileAccess::ReadWrite: return O_RDWR;
    }
    // Reached only by a value outside the enumerators.
    return O_RDONLY;
}

int CreationFlags(FileCreation creation) {
    switch (creation) {
        case FileCreation::OpenExisting: return 0;
        // O_EXCL makes the check and the creation one step: an existing name fails with EEXIST.
        case FileCreation::CreateNew: return O_CREAT | O_EXCL;
        case FileCreation::CreateAlways: return O_CREAT | O_TRUNC;
        case FileCreation::OpenAlways: return O_CREAT;
        case FileCreation::TruncateExisting: return O_TRUNC;
    }
    return 0;
}

// Repeats `step` (bytes done so far -> bytes moved, 0 at the end, -1 with errno) until `length`
// bytes moved or the end. `zeroIsFailure`: a step that moves nothing fails with ENOSPC.
template <class Step>
Transferred Transfer(std::size_t length, bool zeroIsFailure, Step step) {
    Transferred result;
    // A length of zero never calls `step` and succeeds with 0 bytes.
    while (result.bytes < length) {
        // The count so far lets `step` resume after a short transfer: with 4 of 10 bytes moved,
        // the next call gets 4 and asks for the remaining 6.
        const ssize_t n = step(result.bytes);
        if (n < 0) {
            // Interrupted before anything moved, so the same step is repeated with the same count.
            if (errno == EINTR) continue;
            result.error = errno;
            return result;
        }
        if (n == 0) {
            // For a read, zero is the normal end and leaves `error` at 0; a write that moved
            // nothing would otherwise repeat for ever.
            if (zeroIsFailure) result.error = ENOSPC;
            return result;
        }
        result.bytes += static_cast<std::size_t>(n);
    }
    return result;
}

}  // namespace

UniqueFd OpenFileFor(const std::string& path, FileAccess access, FileCreation creation, ShareMode share,
                     int& error) {
    // The mode 0644 matters only when the open creates the file.
    UniqueFd fd = OpenFile(path, AccessFlags(access) | CreationFlags(creation), 0644, share);
    error = fd ? 0 : errno;
    return fd;
}

UniqueFd OpenExistingWithoutWaiting(const std::string& path, FileAccess access, int& error) {
    // With O_NONBLOCK a write-only open of a FIFO that has no reader fails with ENXIO instead of
    // waiting for one.
    UniqueFd fd = OpenFile(path, AccessFlags(access) | O_NONBLOCK | O_NOCTTY);
    error = fd ? 0 : errno;
    return fd;
}

void StreamCloser::operator()(std::FILE* stream) const {
    if (stream) std::fclose(stream);
}

UniqueStream OpenStream(const std::string& path, StreamMode mode, int& error) {
    // "e": close-on-exec, so a child never inherits the stream's descriptor.
    const char* text = mode == StreamMode::Read ? "rbe" : mode == StreamMode::Update ? "r+be" : "wbe";
    // "r+" needs an existing file and keeps its content, while "w" creates the file or empties it.
    UniqueStream stream(std::fopen(path.c_str(), text));
    error = stream ? 0 : errno;
    return stream;
}

int StatusOfOpenFile(int fd, FileStatus& status) {
    struct stat st {};
    // On failure `status` keeps what the caller had in it.
    if (::fstat(fd, &st) != 0) return errno;
    status.kind = S_ISREG(st.st_mode) ? FileKind::Regular : S_ISDIR(st.st_mode) ? FileKind::Folder : FileKind::Other;
    status.size = static_cast<uint64_t>(st.st_size);
    return 0;
}

Transferred WriteFully(int fd, const void* bytes, std::size_t length) {
    const auto* p = static_cast<const char*>(bytes);
    // The kernel moves the file position itself, so only the pointer and the remaining length
    // shift by `done`.
    return Transfer(length, true, [&](std::size_t done) { return ::write(fd, p + done, length - done); });
}

Transferred WriteFullyAt(int fd, const void* bytes, std::size_t length, uint64_t offset) {
    const auto* p = static_cast<const char*>(bytes);
    return Transfer(length, true, [&](std::size_t done) {
        // pwrite leaves the file position alone, so the offset has to advance by hand: offset 100
        // with 30 bytes done continues at 130.
        return ::pwrite(fd, p + done, length - done, static_cast<off_t>(offset + done));
    });
}

Transferred ReadFully(int fd, void* buffer, std::size_t length) {
    auto* p = static_cast<char*>(buffer);
    // Zero is no failure here, so the caller sees the end of the file as fewer bytes than asked
    // with `error` 0.
    return Transfer(length, false, [&](std::size_t done) { return ::read(fd, p + done, length - done); });
}

Transferred ReadFullyAt(int fd, void* buffer, std::size_t length, uint64_t offset) {
    auto* p = static_cast<char*>(buffer);
    return Transfer(length, false, [&](std::size_t done) {
        return ::pread(fd, p + done, length - done, static_cast<off_t>(offset + done));
    });
}

int SeekTo(int fd, uint64_t offset, uint64_t& position) {
    const off_t pos = ::lseek(fd, static_cast<off_t>(offset), SEEK_SET);
    // `position` is written only on success.
    if (pos < 0) return errno;
    position = static_cast<uint64_t>(pos);
    return 0;
}

int CurrentOffset(int fd, uint64_t& position) {
    // A move by zero from the current position only reports it; a pipe has none and fails with
    // ESPIPE.
    const off_t pos = ::lseek(fd, 0, SEEK_CUR);
    if (pos < 0) return errno;
    position = static_cast<uint64_t>(pos);
    return 0;
}

int TruncateTo(int fd, uint64_t size) {
    // A size beyond the present end grows the file, and the added range reads as zeros.
    while (::ftruncate(fd, static_cast<off_t>(size)) != 0) {
        if (errno != EINTR) return errno;
    }
    return 0;
}

int FlushToDisk(int fd) {
    while (::fsync(fd) != 0) {
        if (errno != EINTR) return errno;
    }
    return 0;
}

// Offset 0 with length 0 covers everything to the end of the file.
void AdviseSequentialRead(int fd) { ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL); }

bool DropCachedPages(const std::string& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return false;
    // posix_fadvise returns the error number itself and does not set errno, hence the comparison
    // with 0. Pages not yet written to disk are not dropped.
    return ::posix_fadvise(fd.Get(), 0, 0, POSIX_FADV_DONTNEED) == 0;
}

void CloseDescriptor(int fd) {
    // Never retried: after EINTR the descriptor is already gone on Linux.
    if (fd >= 0) ::close(fd);
}

}  // namespace linuxhost
