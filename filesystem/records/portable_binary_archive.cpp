/*
 * Reads and writes a compact archive of sized integers, raw bytes and counted strings, and stores
 * the frames index in it. Both archive constructors deal with the header first, so the functions
 * that follow work on the body alone. The reader moves one position forward through the caller's
 * bytes and throws when a value does not fit in what is left. Nothing in the body names its
 * fields, so loading and saving must go through the same values in the same order.
 */
#include "filesystem/records/portable_binary_archive.h"

#include <algorithm>
#include <cstdlib>

namespace {

using boost::archive::archive_exception;

constexpr const char* kSignature = "serialization::archive";
// Smallest entry: time 00, offset 00, key byte.
constexpr std::size_t kSmallestEntry = 3;

}  // namespace

// Throws unless the signature matches and the version lies in 0 to 17, so a constructed archive
// has a valid header.
portable_binary_iarchive::portable_binary_iarchive(const uint8_t* bytes, std::size_t size)
    : m_bytes(bytes), m_size(size) {
    const std::string signature = LoadString();
    if (signature != kSignature) throw archive_exception(archive_exception::invalid_signature);
    // The flags come last in the header, so signature length and version are read while m_flags is
    // still 0. This works for big-endian archives too, because the lengths and version written
    // here (22 and 17) take one byte each and have no byte order.
    const int64_t version = LoadInteger(2);
    if (version < 0 || version > static_cast<int64_t>(kLibraryVersion)) {
        throw archive_exception(archive_exception::unsupported_version);
    }
    m_headerVersion = static_cast<unsigned>(version);
    m_flags = static_cast<unsigned>(LoadRawByte()) << 8;
}

// The position never passes m_size, so the subtraction cannot wrap, whereas adding a huge count to
// the position could.
void portable_binary_iarchive::Need(std::size_t count) const {
    if (count > m_size - m_position) throw archive_exception(archive_exception::input_stream_error);
}

// The size byte is signed: its magnitude is the number of bytes that follow and its sign is the
// sign of the value. For example 02 2C 01 reads as 300 and FE 2C 01 as -300, while a lone 00 is
// zero.
int64_t portable_binary_iarchive::LoadInteger(unsigned maxBytes) {
    const auto sizeByte = static_cast<int8_t>(LoadRawByte());
    if (sizeByte == 0) return 0;
    const unsigned count = static_cast<unsigned>(std::abs(static_cast<int>(sizeByte)));
    // The limit of 8 holds whatever maxBytes says, because the buffer below has 8 bytes.
    if (count > maxBytes || count > 8) throw portable_binary_iarchive_exception();
    Need(count);
    uint8_t magnitude[8] = {};
    std::copy_n(m_bytes + m_position, count, magnitude);
    m_position += count;
    // Brings the bytes into low-byte-first order, so a big-endian 01 2C becomes 2C 01 and the loop
    // below serves both orders.
    if (m_flags & kBigEndianFlag) std::reverse(magnitude, magnitude + count);
    uint64_t value = 0;
    for (unsigned i = 0; i < count; ++i) value |= static_cast<uint64_t>(magnitude[i]) << (8 * i);
    // Two's complement negation keeps the wrap well defined for the widest magnitudes.
    if (sizeByte < 0) value = ~value + 1;
    return static_cast<int64_t>(value);
}

uint8_t portable_binary_iarchive::LoadRawByte() {
    Need(1);
    return m_bytes[m_position++];
}

std::string portable_binary_iarchive::LoadString() {
    const int64_t length = LoadInteger(kBytesSize);
    if (length < 0) throw archive_exception(archive_exception::input_stream_error);
    // The length is checked against the bytes left before the string is built, so a damaged length
    // causes neither a huge allocation nor a read past the end.
    if (static_cast<uint64_t>(length) > Remaining()) throw archive_exception(archive_exception::input_stream_error);
    std::string text(reinterpret_cast<const char*>(m_bytes + m_position), static_cast<std::size_t>(length));
    m_position += static_cast<std::size_t>(length);
    return text;
}

// Same layout as LoadString, but a length outside 0 to 127 is reported as a bad class name rather
// than a stream error.
std::string portable_binary_iarchive::LoadClassName() {
    const int64_t length = LoadInteger(kBytesSize);
    if (length < 0 || length >= 128) throw archive_exception(archive_exception::invalid_class_name);
    if (static_cast<uint64_t>(length) > Remaining()) throw archive_exception(archive_exception::input_stream_error);
    std::string text(reinterpret_cast<const char*>(m_bytes + m_position), static_cast<std::size_t>(length));
    m_position += static_cast<std::size_t>(length);
    return text;
}

// Appends to the vector without clearing it, so bytes already there stay in front of the header.
// The archive keeps a reference, so the vector must outlive it.
portable_binary_oarchive::portable_binary_oarchive(std::vector<uint8_t>& out, unsigned flags)
    : m_out(out), m_flags(flags) {
    SaveString(kSignature);
    SaveInteger(portable_binary_iarchive::kLibraryVersion);
    SaveRawByte(static_cast<uint8_t>(m_flags >> 8));
}

void portable_binary_oarchive::SaveInteger(int64_t value) {
    if (value == 0) {
        m_out.push_back(0);
        return;
    }
    // Negating in unsigned arithmetic also works for the lowest int64_t, whose magnitude 2^63 has
    // no signed form.
    const uint64_t magnitude = value < 0 ? ~static_cast<uint64_t>(value) + 1 : static_cast<uint64_t>(value);
    uint8_t bytes[8];
    int count = 0;
    // Stops at the highest non-zero byte, so 300 takes two bytes and no value takes more than
    // eight.
    for (uint64_t rest = magnitude; rest != 0; rest >>= 8) bytes[count++] = static_cast<uint8_t>(rest);
    m_out.push_back(static_cast<uint8_t>(value < 0 ? -count : count));
    if (m_flags & portable_binary_iarchive::kBigEndianFlag) std::reverse(bytes, bytes + count);
    m_out.insert(m_out.end(), bytes, bytes + count);
}

void portable_binary_oarchive::SaveRawByte(uint8_t value) { m_out.push_back(value); }

void portable_binary_oarchive::SaveString(const std::string& text) {
    SaveInteger(static_cast<int64_t>(text.size()));
    m_out.insert(m_out.end(), text.begin(), text.end());
}

FramesIndex LoadPortableFramesIndex(const uint8_t* bytes, std::size_t size) {
    portable_binary_iarchive archive(bytes, size);
    // A tracked object would carry an object id first.
    if (archive.LoadInteger(portable_binary_iarchive::kBytesTracking) != 0) {
        archive.LoadInteger(portable_binary_iarchive::kBytesObjectId);
    }
    // Read only to step over it; any version is accepted.
    archive.LoadInteger(portable_binary_iarchive::kBytesVersion);
    const int64_t count = archive.LoadInteger(portable_binary_iarchive::kBytesSize);
    archive.LoadInteger(portable_binary_iarchive::kBytesVersion);  // item version
    if (count < 0 || static_cast<uint64_t>(count) > archive.Remaining() / kSmallestEntry) {
        throw boost::archive::archive_exception(boost::archive::archive_exception::input_stream_error);
    }
    FramesIndex entries;
    // An empty index ends here, since the entry preamble is written only ahead of a first entry.
    if (count == 0) return entries;
    if (archive.LoadInteger(portable_binary_iarchive::kBytesTracking) != 0) {
        archive.LoadInteger(portable_binary_iarchive::kBytesObjectId);
    }
    archive.LoadInteger(portable_binary_iarchive::kBytesVersion);
    entries.reserve(static_cast<std::size_t>(count));
    for (int64_t i = 0; i < count; ++i) {
        FramesIndexEntry entry;
        entry.time = archive.LoadInteger(portable_binary_iarchive::kBytesSize);
        // Offsets travel as signed integers; the cast back restores even one above the signed
        // range.
        entry.offset = static_cast<uint64_t>(archive.LoadInteger(portable_binary_iarchive::kBytesSize));
        entry.key = archive.LoadRawByte() != 0;
        entries.push_back(entry);
    }
    return entries;
}

// The mirror of LoadPortableFramesIndex, with tracking and versions all written as 0. One entry
// with time 0, offset 0 and no key flag gives 00 00 01 01 00, then 00 00, then 00 00 00 after the
// header.
void SavePortableFramesIndex(std::vector<uint8_t>& out, const FramesIndex& entries) {
    portable_binary_oarchive archive(out);
    archive.SaveInteger(0);
    archive.SaveInteger(0);
    archive.SaveInteger(static_cast<int64_t>(entries.size()));
    archive.SaveInteger(0);
    if (entries.empty()) return;
    archive.SaveInteger(0);
    archive.SaveInteger(0);
    for (const FramesIndexEntry& entry : entries) {
        archive.SaveInteger(entry.time);
        archive.SaveInteger(static_cast<int64_t>(entry.offset));
        archive.SaveRawByte(entry.key ? 1 : 0);
    }
}
