/*
 * Maps the start of a file into memory and releases the mapping when its single owner goes away;
 * moving hands the mapping over and leaves the source invalid.
 */
#include "platform/files/mapped_file.h"

#include <sys/mman.h>

#include <cerrno>
#include <utility>

namespace linuxhost {

MappedPrefix MappedPrefix::Map(int fd, std::size_t length, int& error) {
    error = 0;
    MappedPrefix mapping;
    if (length == 0) {
        error = EINVAL;
        return mapping;
    }
    // length should not pass the end of the file: touching a page wholly beyond it raises SIGBUS.
    // The mapping outlives a later close of fd.
    void* data = ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE, fd, 0);
    if (data == MAP_FAILED) {
        error = errno;
        return mapping;
    }
    // Read front to back, and often left early: large read-ahead on the way, but no page read
    // that the caller never reaches.
    (void)::madvise(data, length, MADV_SEQUENTIAL);
    mapping.m_data = static_cast<const uint8_t*>(data);
    mapping.m_size = length;
    return mapping;
}

MappedPrefix::~MappedPrefix() { Unmap(); }

MappedPrefix::MappedPrefix(MappedPrefix&& other) noexcept
    : m_data(std::exchange(other.m_data, nullptr)), m_size(std::exchange(other.m_size, 0)) {}

MappedPrefix& MappedPrefix::operator=(MappedPrefix&& other) noexcept {
    if (this != &other) {
        // The old mapping goes first, or its address would be lost.
        Unmap();
        m_data = std::exchange(other.m_data, nullptr);
        m_size = std::exchange(other.m_size, 0);
    }
    return *this;
}

void MappedPrefix::Unmap() noexcept {
    if (m_data) ::munmap(const_cast<uint8_t*>(m_data), m_size);
    m_data = nullptr;
    m_size = 0;
}

}  // namespace linuxhost
