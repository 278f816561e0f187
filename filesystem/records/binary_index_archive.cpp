/*
 * Decodes a frames index from raw bytes by walking them once, front to back, with a bounds-checked
 * reader. The signature and library version come first, and the version decides the widths of
 * later fields. Size and endian markers are then checked, followed by the vector's preamble, its
 * count and the entries. Fields with no further use are still read, because each one moves the
 * position of the next.
 */
#include "filesystem/records/binary_index_archive.h"

#include <cstring>
#include <string>

#include <boost/archive/archive_exception.hpp>

namespace records {
namespace {

using boost::archive::archive_exception;

class ByteReader {
public:
    ByteReader(const uint8_t* bytes, std::size_t size) : m_bytes(bytes), m_size(size) {}

    uint64_t Unsigned(unsigned width) {
        Need(width);
        uint64_t value = 0;
        // Lowest byte first, whatever the host's own order: bytes 34 12 (hex) with width 2 give
        // 0x1234.
        for (unsigned i = 0; i < width; ++i) value |= static_cast<uint64_t>(m_bytes[m_position + i]) << (8 * i);
        m_position += width;
        return value;
    }
    uint8_t Peek() {
        Need(1);
        return m_bytes[m_position];
    }
    const uint8_t* Take(std::size_t count) {
        Need(count);
        const uint8_t* start = m_bytes + m_position;
        m_position += count;
        return start;
    }
    std::size_t Remaining() const { return m_size - m_position; }

private:
    void Need(std::size_t count) const {
        // The position never passes the size, so this subtraction cannot wrap, whereas adding a
        // huge count to the position could.
        if (count > m_size - m_position) throw archive_exception(archive_exception::input_stream_error);
    }

    const uint8_t* m_bytes;
    std::size_t m_size;
    std::size_t m_position = 0;
};

unsigned ClassVersionWidth(unsigned library) {
    if (library >= 3 && library <= 5) return 1;
    if (library == 7) return 1;
    if (library == 6) return 2;
    return 4;
}

// Tracking flag and class version of a class's first appearance.
void ReadPreamble(ByteReader& reader, unsigned library) {
    const uint64_t tracking = reader.Unsigned(1);
    // A wrong width here would shift every field after it.
    reader.Unsigned(ClassVersionWidth(library));
    if (tracking != 0) reader.Unsigned(4);  // object id of a tracked object
}

}  // namespace

FramesIndex LoadBinaryFramesIndex(const uint8_t* bytes, std::size_t size) {
    static constexpr char kSignature[] = "serialization::archive";
    ByteReader reader(bytes, size);
    const uint64_t signatureLength = reader.Unsigned(8);
    // The length excludes the terminating zero of the literal, so it must be 22.
    if (signatureLength != sizeof kSignature - 1) throw archive_exception(archive_exception::invalid_signature);
    if (std::memcmp(reader.Take(sizeof kSignature - 1), kSignature, sizeof kSignature - 1) != 0) {
        throw archive_exception(archive_exception::invalid_signature);
    }
    const unsigned library = static_cast<unsigned>(reader.Unsigned(1));
    if (library > kBinaryArchiveNewestVersion) throw archive_exception(archive_exception::unsupported_version);
    // Version 7 occurs with and without a second version byte. A zero next byte belongs to the
    // version; anything else is left for the size checks, which expect 4 first.
    if (library == 6 || library >= 8 || (library == 7 && reader.Peek() == 0)) reader.Unsigned(1);

    static constexpr struct {
        unsigned expected;
        const char* name;
    } kSizes[] = {{4, "size of int"}, {4, "size of long"}, {4, "size of float"}, {8, "size of double"}};
    for (const auto& size : kSizes) {
        if (reader.Unsigned(1) != size.expected) {
            throw archive_exception(archive_exception::incompatible_native_format, size.name);
        }
    }
    if (reader.Unsigned(4) != 1) throw archive_exception(archive_exception::incompatible_native_format, "endian setting");

    ReadPreamble(reader, library);
    const uint64_t count = reader.Unsigned(library < 6 ? 4 : 8);
    if (library > 3) reader.Unsigned(4);  // item version
    FramesIndex entries;
    // The entry class's preamble appears only with its first entry, so an empty index ends here.
    if (count == 0) return entries;
    ReadPreamble(reader, library);
    // The count must fit the bytes that are left before anything is reserved.
    if (count > reader.Remaining() / kBinaryIndexEntrySize) {
        // With 40 bytes left, 40 / 17 is 2, so a count of 3 is refused. Dividing avoids the
        // overflow that multiplying a damaged count could cause.
        throw archive_exception(archive_exception::input_stream_error);
    }
    entries.reserve(static_cast<std::size_t>(count));
    // Each entry takes 8 + 8 + 1 = 17 bytes with no preamble of its own.
    for (uint64_t i = 0; i < count; ++i) {
        FramesIndexEntry entry;
        entry.time = static_cast<int64_t>(reader.Unsigned(8));
        entry.offset = reader.Unsigned(8);
        entry.key = reader.Unsigned(1) != 0;
        entries.push_back(entry);
    }
    return entries;
}

}  // namespace records
