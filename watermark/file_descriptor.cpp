/*
 * Opens one existing file and does positioned reads and writes on it. The constructor finishes
 * only with an open regular file, so the other methods use the descriptor without checking it.
 * Reads and writes carry their own offset, so no call depends on where the last one stopped.
 */
#include "watermark/file_descriptor.h"

#include "watermark/file_error.h"

#include <cerrno>

namespace watermark {

FileDescriptor::FileDescriptor(std::string path, linuxhost::FileAccess access) : m_path(std::move(path))
{
    int error = 0;
    m_fd = linuxhost::OpenExistingWithoutWaiting(m_path, access, error);
    if (!m_fd)
        throw FileError::System(m_path, "open", error);
    // Asks the open descriptor, not the path, so the file checked is the one used later.
    linuxhost::FileStatus status;
    if (const int statError = linuxhost::StatusOfOpenFile(m_fd.Get(), status))
        throw FileError::System(m_path, "stat", statError);
    if (status.kind == linuxhost::FileKind::Folder)
        throw FileError::System(m_path, "open", EISDIR);
    if (status.kind != linuxhost::FileKind::Regular)
        throw FileError(m_path + ": open: not a regular file");
}

uint64_t FileDescriptor::Size() const
{
    linuxhost::FileStatus status;
    if (const int error = linuxhost::StatusOfOpenFile(m_fd.Get(), status))
        throw FileError::System(m_path, "stat", error);
    return status.size;
}

// An error discards the partial count and throws; a short count without an error is returned.
std::size_t FileDescriptor::ReadAt(std::span<unsigned char> buffer, uint64_t offset) const
{
    const linuxhost::Transferred done = linuxhost::ReadFullyAt(m_fd.Get(), buffer.data(), buffer.size(), offset);
    if (done.error != 0)
        throw FileError::System(m_path, "read", done.error);
    return done.bytes;
}

void FileDescriptor::WriteAt(std::span<const unsigned char> data, uint64_t offset) const
{
    const linuxhost::Transferred done = linuxhost::WriteFullyAt(m_fd.Get(), data.data(), data.size(), offset);
    if (done.error != 0)
        throw FileError::System(m_path, "append", done.error);
}

// Failure goes unreported: SignFile calls this while another exception is being handled, and that
// one must survive.
void FileDescriptor::Truncate(uint64_t size) const noexcept
{
    linuxhost::TruncateTo(m_fd.Get(), size);
}

void FileDescriptor::AdviseSequential() const noexcept
{
    linuxhost::AdviseSequentialRead(m_fd.Get());
}

}  // namespace watermark
