#pragma once
// A read-only view of the first bytes of an open file, for searching a large file without
// copying it into a buffer.
#include <cstddef>
#include <cstdint>

namespace linuxhost {

class MappedPrefix {
public:
    MappedPrefix() = default;
    // Maps the first `length` bytes of `fd` (private, read-only). Invalid, with `error` (errno)
    // set, when it cannot; a length of 0 is EINVAL.
    static MappedPrefix Map(int fd, std::size_t length, int& error);
    ~MappedPrefix();
    MappedPrefix(MappedPrefix&& other) noexcept;
    MappedPrefix& operator=(MappedPrefix&& other) noexcept;
    MappedPrefix(const MappedPrefix&) = delete;
    MappedPrefix& operator=(const MappedPrefix&) = delete;

    bool IsValid() const noexcept { return m_data != nullptr; }
    const uint8_t* Data() const noexcept { return m_data; }
    std::size_t Size() const noexcept { return m_size; }

private:
    void Unmap() noexcept;

    const uint8_t* m_data = nullptr;
    std::size_t m_size = 0;
};

}  // namespace linuxhost
