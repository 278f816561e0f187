#pragma once
// The portable binary archive: every integer is a size byte and that many magnitude bytes, so the
// bytes do not depend on the writer's word width or byte order. Our own stand-alone reader and
// writer of the archive's header and primitives; the frames index is the only object read here.
#include <cstdint>
#include <string>
#include <vector>

#include <boost/archive/archive_exception.hpp>

#include "filesystem/records/framesindexentry.h"

class portable_binary_iarchive_exception : public boost::archive::archive_exception {
public:
    portable_binary_iarchive_exception() : boost::archive::archive_exception(other_exception) {}
    const char* what() const noexcept override { return "integer cannot be represented"; }
};

// Reads from a byte span that must outlive the archive. The header is read at construction.
class portable_binary_iarchive {
public:
    static constexpr unsigned kLibraryVersion = 17;
    static constexpr unsigned kBigEndianFlag = 0x4000;

    // Most magnitude bytes per kind of value read.
    static constexpr unsigned kBytesTracking = 1;
    static constexpr unsigned kBytesClassId = 2;
    static constexpr unsigned kBytesVersion = 4;
    static constexpr unsigned kBytesObjectId = 4;
    static constexpr unsigned kBytesSize = 8;

    portable_binary_iarchive(const uint8_t* bytes, std::size_t size);

    int64_t LoadInteger(unsigned maxBytes);
    uint8_t LoadRawByte();
    std::string LoadString();
    std::string LoadClassName();

    unsigned Flags() const { return m_flags; }
    std::size_t Remaining() const { return m_size - m_position; }

private:
    void Need(std::size_t count) const;

    const uint8_t* m_bytes;
    std::size_t m_size;
    std::size_t m_position = 0;
    unsigned m_flags = 0;
    unsigned m_headerVersion = 0;
};

// Writes into a growing byte vector; the header is written at construction.
class portable_binary_oarchive {
public:
    explicit portable_binary_oarchive(std::vector<uint8_t>& out, unsigned flags = 0);

    void SaveInteger(int64_t value);
    void SaveRawByte(uint8_t value);
    void SaveString(const std::string& text);

private:
    std::vector<uint8_t>& m_out;
    unsigned m_flags;
};

// The frames index as the portable archive holds it (tracking, class version, count, item
// version, entry preamble, entries). A count that the bytes cannot hold is refused before
// anything is reserved.
FramesIndex LoadPortableFramesIndex(const uint8_t* bytes, std::size_t size);
void SavePortableFramesIndex(std::vector<uint8_t>& out, const FramesIndex& entries);
