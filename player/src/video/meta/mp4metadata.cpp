/*
 * Walks the nested size-and-type boxes of an MP4 file and collects a map from track title to
 * zero-based track number. Parse opens the file and loops over the top level, descending into
 * "moov" and handing each "trak" to ReadTrack, while ReadBox decodes one header and ReadBytes does
 * the positioned reads. A failed read is thrown from ReadBytes, and Parse turns it into one error
 * naming the path and empties the map. A malformed header instead just ends the walk of its range,
 * so titles found before it stay.
 */
#include "player/src/video/meta/mp4metadata.h"

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <system_error>

#include <boost/format.hpp>

#include "platform/files/atomic_file.h"
#include "platform/files/file_io.h"

namespace metadata::parser {

namespace {

// The five-character array admits only four-letter literals plus their terminator. "moov" becomes
// 0x6D6F6F76, which compares directly with the type ReadBox takes from a header.
constexpr uint32_t FourCc(const char (&name)[5]) {
    return static_cast<uint32_t>(static_cast<uint8_t>(name[0])) << 24 |
           static_cast<uint32_t>(static_cast<uint8_t>(name[1])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(name[2])) << 8 | static_cast<uint32_t>(static_cast<uint8_t>(name[3]));
}

uint64_t BigEndian(const std::string& bytes, std::size_t offset, std::size_t count) {
    uint64_t value = 0;
    // The cast to uint8_t keeps bytes from 0x80 up from being sign-extended into the value. Bytes
    // 00 00 01 10 give 272.
    for (std::size_t i = 0; i < count; ++i) value = value << 8 | static_cast<uint8_t>(bytes[offset + i]);
    return value;
}

// A title is a short text; a user-data box may also carry pictures, which are not read whole.
constexpr uint64_t kMaxTitleBytes = 1 << 20;

}  // namespace

void Mp4Metadata::Parse() {
    m_titles.clear();
    m_file = linuxhost::OpenForReading(m_path);
    if (!m_file) {
        const std::string reason = std::error_code(errno, std::generic_category()).message();
        throw std::runtime_error((boost::format("Can't open file: file=%1%, error=%2%") % m_path % reason).str());
    }
    try {
        linuxhost::FileStatus status;
        if (linuxhost::StatusOfOpenFile(m_file.Get(), status) != 0) throw std::runtime_error("no size");
        m_fileSize = status.size;
        uint64_t at = 0;
        Box box;
        while (ReadBox(at, m_fileSize, box)) {
            if (box.type == FourCc("moov")) {
                uint64_t childAt = box.payload;
                Box child;
                while (ReadBox(childAt, box.end, child)) {
                    if (child.type == FourCc("trak")) ReadTrack(child);
                    childAt = child.end;
                }
            }
            at = box.end;
        }
    } catch (const std::exception&) {
        m_file.Reset();
        m_titles.clear();
        throw std::runtime_error("Can't parse boxes mp4: " + m_path);
    }
}

bool Mp4Metadata::ReadBox(uint64_t at, uint64_t limit, Box& box) {
    // Testing at >= limit first keeps the unsigned subtraction from wrapping round.
    if (at >= limit || limit - at < 8) return false;
    std::string header;
    ReadBytes(at, 8, header);
    uint64_t size = BigEndian(header, 0, 4);
    uint64_t headerSize = 8;
    if (size == 1) {
        if (limit - at < 16) return false;
        std::string large;
        ReadBytes(at + 8, 8, large);
        size = BigEndian(large, 0, 8);
        headerSize = 16;
    } else if (size == 0) {
        size = limit - at;  // the box runs to the end of its container
    }
    // A box smaller than its own header would never move the walk on.
    if (size < headerSize) return false;
    box.type = static_cast<uint32_t>(BigEndian(header, 4, 4));
    box.payload = at + headerSize;
    // Compared by subtraction because at + size could overflow with a 64-bit size. A box claiming
    // 500 bytes where 100 are left ends at limit.
    box.end = size > limit - at ? limit : at + size;
    return true;
}

void Mp4Metadata::ReadTrack(const Box& trak) {
    std::string title;
    uint32_t id = 0;
    uint64_t at = trak.payload;
    Box box;
    while (ReadBox(at, trak.end, box)) {
        const uint64_t length = box.end - box.payload;
        if (box.type == FourCc("tkhd") && length >= 1) {
            std::string version;
            ReadBytes(box.payload, 1, version);
            // Version 1 headers hold 64-bit times, which moves the track ID on.
            const uint64_t offset = version[0] == 1 ? 20 : 12;
            // The ID follows 4 bytes of version and flags and two times: 4 + 2 * 4 = 12, or 4 + 2
            // * 8 = 20 for version 1.
            if (length >= offset + 4) {
                std::string bytes;
                ReadBytes(box.payload + offset, 4, bytes);
                id = static_cast<uint32_t>(BigEndian(bytes, 0, 4));
            }
        } else if (box.type == FourCc("udta") && length > 8) {
            std::string bytes;
            ReadBytes(box.payload + 8, static_cast<std::size_t>(std::min(length - 8, kMaxTitleBytes)), bytes);
            title += bytes;
            if (title.size() > kMaxTitleBytes) title.resize(kMaxTitleBytes);
        }
        at = box.end;
    }
    // Track IDs count from 1, so ID 1 is stored as 0, and an id still 0 means no usable header was
    // found. emplace keeps the first track when two share a title.
    if (id != 0 && !title.empty()) m_titles.emplace(title, static_cast<int32_t>(id - 1));
}

void Mp4Metadata::ReadBytes(uint64_t at, std::size_t count, std::string& out) {
    out.assign(count, '\0');
    const linuxhost::Transferred read = linuxhost::ReadFullyAt(m_file.Get(), out.data(), count, at);
    if (read.error != 0 || read.bytes != count) throw std::runtime_error("short read");
}

}  // namespace metadata::parser
