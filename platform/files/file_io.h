#pragma once
// Opening, reading, writing, sizing and syncing files by descriptor.
//
// Every call hands back the errno value of the call that failed (0 on success), so the caller
// builds its error from that failure and never from whatever errno or a stored error says later.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "platform/files/unique_fd.h"

namespace linuxhost {

enum class FileAccess { Read, Write, ReadWrite };

// The Windows creation dispositions, in their own words.
enum class FileCreation {
    OpenExisting,      // fails when missing
    CreateNew,         // fails when present
    CreateAlways,      // creates, or empties what is there
    OpenAlways,        // opens, or creates when missing
    TruncateExisting,  // fails when missing, else empties it
};

// Opens close-on-exec with the share lock of `share`; `error` holds errno on failure.
UniqueFd OpenFileFor(const std::string& path, FileAccess access, FileCreation creation, ShareMode share,
                     int& error);

// Opens an existing file close-on-exec without waiting: a FIFO or a device opens at once (and no
// terminal becomes the controlling one), so the caller can look at what it got before using it.
UniqueFd OpenExistingWithoutWaiting(const std::string& path, FileAccess access, int& error);

// A C stream for libraries that read and write through FILE* (minizip); closed by its owner.
struct StreamCloser {
    void operator()(std::FILE* stream) const;
};
using UniqueStream = std::unique_ptr<std::FILE, StreamCloser>;

enum class StreamMode {
    Read,    // an existing file, from its start
    Update,  // an existing file, read and written
    Create,  // created, or emptied when present; written
};

// Opens a binary C stream close-on-exec; `error` holds errno on failure.
UniqueStream OpenStream(const std::string& path, StreamMode mode, int& error);

enum class FileKind { Regular, Folder, Other };

struct FileStatus {
    FileKind kind = FileKind::Other;
    uint64_t size = 0;
};

// What the descriptor refers to, and its size.
int StatusOfOpenFile(int fd, FileStatus& status);

// Bytes a transfer moved, and the errno of the failure that stopped it (0 when none did).
struct Transferred {
    std::size_t bytes = 0;
    int error = 0;
};

// Writes all of `length` at the file position, again after interrupted and short writes. On a
// failure `bytes` still tells how much got in before it. A write that moves nothing is ENOSPC.
Transferred WriteFully(int fd, const void* bytes, std::size_t length);
// The same at an offset; the file position does not move.
Transferred WriteFullyAt(int fd, const void* bytes, std::size_t length, uint64_t offset);
// Reads up to `length` from the file position; fewer only at the end of the file.
Transferred ReadFully(int fd, void* buffer, std::size_t length);
// The same at an offset; the file position does not move.
Transferred ReadFullyAt(int fd, void* buffer, std::size_t length, uint64_t offset);

// Moves the file position to `offset` from the start.
int SeekTo(int fd, uint64_t offset, uint64_t& position);
int CurrentOffset(int fd, uint64_t& position);
// Sets the file's end at `size`.
int TruncateTo(int fd, uint64_t size);
// Puts the file's data and size on the disk (fsync). A FIFO or device refuses with EINVAL.
int FlushToDisk(int fd);
// Tells the kernel the whole file will be read front to back (a hint; never fails).
void AdviseSequentialRead(int fd);
// Drops the file's pages from the page cache (benchmarks of cold reads); false when it cannot.
bool DropCachedPages(const std::string& path);

// Closes a descriptor that no UniqueFd owns (handles kept as plain numbers).
void CloseDescriptor(int fd);

}  // namespace linuxhost
