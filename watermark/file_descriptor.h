#pragma once
// Owner of one open file of the tool; every call that fails throws FileError naming the file.
#include <sys/types.h>

#include <cstddef>
#include <span>
#include <string>

namespace watermark {

class FileDescriptor {
public:
    // Opens close-on-exec and refuses anything but a regular file, so a FIFO or a device
    // cannot block or feed the hash forever.
    FileDescriptor(std::string path, int flags);
    ~FileDescriptor();
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    const std::string& Path() const noexcept { return m_path; }
    off_t Size() const;
    // Reads up to buffer.size() bytes at offset; fewer only at the end of the file.
    std::size_t ReadAt(std::span<unsigned char> buffer, off_t offset) const;
    void WriteAt(std::span<const unsigned char> data, off_t offset) const;
    void Truncate(off_t size) const noexcept;
    void AdviseSequential() const noexcept;

private:
    std::string m_path;
    int m_fd = -1;
};

}  // namespace watermark
