/*
 * Moves strings and byte runs between memory and the net streams in bounded chunks. ReadString
 * builds on ReadBlock, whose buffer grows with the data received, so a huge length prefix alone
 * does not cause a huge allocation.
 */
#include "client/netstrings.h"

#include <algorithm>

#include "platform/text/text_convert.h"

namespace netforms {

void WriteString(Platform::ONetStream& stream, std::string_view text) {
    stream.WriteLength(text.size());
    if (!text.empty()) {
        stream.Write(text.data(), text.size());
    }
}

uint64_t ReadBytes(Platform::INetStream& stream, uint8_t* destination, uint64_t length) {
    uint64_t total = 0;
    while (total < length) {
        // A length of 70000 goes as 30720, 30720 and 8560. The loop advances by what Read reports,
        // which may be less than the chunk.
        const uint64_t chunk = std::min<uint64_t>(kChunkSize, length - total);
        const uint32_t read = stream.Read(destination + total, chunk);
        if (read == 0) {
            break;
        }
        total += read;
    }
    return total;
}

void WriteBytes(Platform::ONetStream& stream, const uint8_t* source, uint64_t length) {
    uint64_t done = 0;
    while (done < length) {
        const uint64_t chunk = std::min<uint64_t>(kChunkSize, length - done);
        stream.Write(source + done, chunk);
        done += chunk;
    }
}

std::vector<uint8_t> ReadBlock(Platform::INetStream& stream, uint64_t length) {
    std::vector<uint8_t> bytes;
    while (bytes.size() < length) {
        const std::size_t chunk = static_cast<std::size_t>(std::min<uint64_t>(kChunkSize, length - bytes.size()));
        const std::size_t at = bytes.size();
        bytes.resize(at + chunk);
        const uint32_t read = stream.Read(bytes.data() + at, chunk);
        // Cuts the block back to the bytes that came, so size() is both the progress counter and
        // the next write position.
        bytes.resize(at + read);
        if (read == 0) {
            break;
        }
    }
    return bytes;
}

std::string ReadString(Platform::INetStream& stream) {
    uint32_t charSize = 1;
    const uint64_t length = stream.ReadLength(charSize);
    if (charSize == 1) {
        const std::vector<uint8_t> bytes = ReadBlock(stream, length);
        return std::string(bytes.begin(), bytes.end());
    }
    // Each wide character takes two bytes, and this bound keeps the doubling below from wrapping
    // round.
    if (length > UINT64_MAX / 2) {
        throw std::ios_base::failure("wide string length out of range");
    }
    const std::vector<uint8_t> bytes = ReadBlock(stream, length * 2);
    // The division drops an odd last byte, which would be half a character.
    std::u16string wide(bytes.size() / 2, u'\0');
    for (std::size_t i = 0; i < wide.size(); ++i) {
        // Low byte first: 0x41 then 0x04 gives 0x0441.
        wide[i] = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    }
    std::string narrow;
    uint32_t error = 0;
    // Text that cannot be converted is returned as an empty string, not as a partial one.
    if (!linuxhost::WideToMultiByte(linuxhost::kCodePageAnsi, wide, narrow, error)) {
        narrow.clear();
    }
    return narrow;
}

}  // namespace netforms
