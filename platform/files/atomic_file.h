#pragma once
// Whole-file reads and atomic replacement of archive files.
//
// Readers never map a file: another process may shorten it, and a mapping would then fault.
// They take a shared advisory lock, check the size, and pread into a buffer. Writers never
// change a file in place: they write "<name>.tmp.<pid>" beside it, fsync it, rename it over the
// old one and fsync the folder, so a failure at any step leaves the old file whole.
//
// Only regular files are read or replaced: a FIFO, a device or a folder at an archive file's
// name is refused at once (a FIFO must not hang a reader, a link to /dev/zero must not feed one
// for ever).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/files/unique_fd.h"

namespace linuxhost {

enum class ReadStatus {
    Ok,
    Missing,   // the file does not exist
    Locked,    // a writer held it exclusively for the whole bounded wait
    TooLarge,  // above the caller's limit; nothing read
    Failed,    // open, stat or read failed (errno kept in `error`)
};

// Reads the whole file at `path` if it is at most `maxSize` bytes. Opens O_RDONLY, trying
// O_NOATIME first so that a viewer does not move access times. `size` receives the file's size
// also when it is refused as too large.
ReadStatus ReadWholeFile(const std::string& path, std::size_t maxSize, std::vector<uint8_t>& out,
                         uint64_t& size, int& error);

// Writes a replacement for one file. Write() may be called many times; Commit() makes the new
// content visible in one rename. Destroying an uncommitted writer removes its temporary file.
// The temporary is "<name>.tmp.<pid>.<random>", created exclusively and never through a link, so
// two writers of one file never share one and a link planted beside the file is never followed.
// The replacement keeps the mode of the file it replaces, and its owner where the system lets us.
class AtomicFileWriter {
public:
    explicit AtomicFileWriter(std::string path);
    ~AtomicFileWriter();
    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

    // Mode of the file when there is none to replace (the umask applies); 0644 unless set.
    void SetNewFileMode(unsigned mode) { m_newFileMode = mode; }
    // Locks the target, removes temporaries of dead writers and creates the temporary file;
    // false (errno in Error()) when it cannot. Anything but a regular file at the target is
    // refused: EISDIR for a folder, EINVAL for a FIFO, device or socket.
    bool Open();
    bool Write(const void* data, std::size_t size);
    // fsync, rename over the target, fsync the folder.
    bool Commit();

    int Error() const { return m_error; }
    const std::string& TempPath() const { return m_tempPath; }

private:
    bool Fail(int error);

    std::string m_path;
    std::string m_tempPath;
    UniqueFd m_fd;
    UniqueFd m_targetLock;
    bool m_created = false;
    bool m_committed = false;
    int m_error = 0;
    unsigned m_newFileMode = 0644;
};

// One call: Open, Write, Commit. False with `error` (errno) set; the old file stays whole.
bool ReplaceFileAtomically(const std::string& path, const void* data, std::size_t size, int& error);

// Test hook: called with (temporary path, target path) after the temporary file is complete and
// synced, right before the rename; returning false stops the save there (as a crash would).
using BeforeRenameHook = std::function<bool(const std::string& tempPath, const std::string& path)>;
void SetBeforeRenameHookForTest(BeforeRenameHook hook);

// Appends one record to the end of a file under an exclusive lock, creating the file when
// missing; an empty file first gets `header`. One write call.
bool AppendToFile(const std::string& path, const std::vector<uint8_t>& header, const void* data, std::size_t size,
                  int& error);
// Opens a regular file read-only for reading times or content, O_NOATIME tried first. Invalid
// (errno set) on failure; anything but a regular file fails at once (EISDIR for a folder, EINVAL
// for a FIFO, device or socket) without waiting for a writer.
UniqueFd OpenForReading(const std::string& path);
// Size of the file when it exists.
bool FileSizeOf(const std::string& path, uint64_t& size);
// Removes "<path>.tmp.<pid>" and "<path>.tmp.<pid>.<suffix>" left by writers that are gone
// (killed between writing and renaming). Every save does this for its own file.
void RemoveStaleTemporaries(const std::string& path);
// unlink; ENOENT counts as removed.
bool RemoveFile(const std::string& path, int& error);

}  // namespace linuxhost
