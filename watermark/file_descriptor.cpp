#include "file_descriptor.h"

#include "file_error.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace watermark {

FileDescriptor::FileDescriptor(std::string path, int flags) : m_path(std::move(path))
{
    m_fd = ::open(m_path.c_str(), flags | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (m_fd < 0)
        throw FileError::System(m_path, "open", errno);
    struct stat status {};
    if (::fstat(m_fd, &status) != 0) {
        const int error = errno;
        ::close(m_fd);
        throw FileError::System(m_path, "stat", error);
    }
    if (S_ISDIR(status.st_mode)) {
        ::close(m_fd);
        throw FileError::System(m_path, "open", EISDIR);
    }
    if (!S_ISREG(status.st_mode)) {
        ::close(m_fd);
        throw FileError(m_path + ": open: not a regular file");
    }
}

FileDescriptor::~FileDescriptor()
{
    ::close(m_fd);
}

off_t FileDescriptor::Size() const
{
    struct stat status {};
    if (::fstat(m_fd, &status) != 0)
        throw FileError::System(m_path, "stat", errno);
    return status.st_size;
}

std::size_t FileDescriptor::ReadAt(std::span<unsigned char> buffer, off_t offset) const
{
    std::size_t done = 0;
    while (done < buffer.size()) {
        const ssize_t got = ::pread(m_fd, buffer.data() + done, buffer.size() - done,
                                    offset + static_cast<off_t>(done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw FileError::System(m_path, "read", errno);
        if (got == 0)
            break;
        done += static_cast<std::size_t>(got);
    }
    return done;
}

void FileDescriptor::WriteAt(std::span<const unsigned char> data, off_t offset) const
{
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t put = ::pwrite(m_fd, data.data() + done, data.size() - done,
                                     offset + static_cast<off_t>(done));
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            throw FileError::System(m_path, "append", put < 0 ? errno : EIO);
        done += static_cast<std::size_t>(put);
    }
}

void FileDescriptor::Truncate(off_t size) const noexcept
{
    while (::ftruncate(m_fd, size) != 0 && errno == EINTR) {
    }
}

void FileDescriptor::AdviseSequential() const noexcept
{
    ::posix_fadvise(m_fd, 0, 0, POSIX_FADV_SEQUENTIAL);
}

}  // namespace watermark
