#pragma once
// Owner of one open file of the tool; every call that fails throws FileError naming the file.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "platform/files/file_io.h"
#include "platform/files/unique_fd.h"

namespace watermark {

class FileDescriptor {
public:
    // Opens close-on-exec and refuses anything but a regular file, so a FIFO or a device
    // cannot block or feed the hash forever.
    FileDescriptor(std::string path, linuxhost::FileAccess access);

    const std::string& Path() const noexcept { return m_path; }
    uint64_t Size() const;
    // Reads up to buffer.size() bytes at offset; fewer only at the end of the file.
    std::size_t ReadAt(std::span<unsigned char> buffer, uint64_t offset) const;
    void WriteAt(std::span<const unsigned char> data, uint64_t offset) const;
    void Truncate(uint64_t size) const noexcept;
    void AdviseSequential() const noexcept;

private:
    std::string m_path;
    linuxhost::UniqueFd m_fd;
};

}  // namespace watermark
