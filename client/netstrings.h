#pragma once
// Strings, raw numbers and byte runs on the net streams, as the byte forms of network objects
// put them. Readers never allocate ahead of the bytes the stream actually delivers.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "misc/files/netstream.h"

namespace netforms {

// Payloads move in chunks of at most this many bytes.
inline constexpr uint32_t kChunkSize = 30720;

template <class T>
void WriteRaw(Platform::ONetStream& stream, T value) {
    static_assert(std::is_integral_v<T>);
    uint8_t bytes[sizeof(T)];
    for (std::size_t i = 0; i < sizeof(T); ++i) {
        bytes[i] = static_cast<uint8_t>(static_cast<std::make_unsigned_t<T>>(value) >> (8 * i));
    }
    stream.Write(bytes, sizeof(T));
}

template <class T>
T ReadRaw(Platform::INetStream& stream) {
    static_assert(std::is_integral_v<T>);
    uint8_t bytes[sizeof(T)] = {};
    stream.Read(bytes, sizeof(T));
    std::make_unsigned_t<T> value = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) {
        value |= static_cast<std::make_unsigned_t<T>>(bytes[i]) << (8 * i);
    }
    return static_cast<T>(value);
}

// A length and that many bytes; always narrow.
void WriteString(Platform::ONetStream& stream, std::string_view text);
// Narrow bytes, or UTF-16LE after the wide marker converted to the ANSI code page.
std::string ReadString(Platform::INetStream& stream);

// Exactly `length` bytes in chunks; returns the bytes delivered (a short stream throws).
uint64_t ReadBytes(Platform::INetStream& stream, uint8_t* destination, uint64_t length);
void WriteBytes(Platform::ONetStream& stream, const uint8_t* source, uint64_t length);
// `length` bytes into a vector that grows only as bytes arrive.
std::vector<uint8_t> ReadBlock(Platform::INetStream& stream, uint64_t length);

}  // namespace netforms
