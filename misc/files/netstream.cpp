/*
 * Moves raw bytes, fixed-width numbers and escape-coded lengths over a caller's streambuf. The
 * length and count routines are built on ReadValue and WriteValue, which go through Read and
 * Write; those hand OnError the caught stream failure or, on success, null. The reader tells the
 * number forms apart only by their escape values, so both directions must change together.
 */
#include "misc/files/netstream.h"

#include <cstring>

namespace Platform {
namespace {

template <class T>
T FromLittleEndian(const uint8_t* bytes) {
    T value = 0;
    // Byte i lands at bit 8 * i, whatever the host's own order: 34 12 gives 0x1234.
    for (std::size_t i = 0; i < sizeof(T); ++i) value |= static_cast<T>(bytes[i]) << (8 * i);
    return value;
}

template <class T>
void ToLittleEndian(T value, uint8_t* bytes) {
    for (std::size_t i = 0; i < sizeof(T); ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace

INetStream::INetStream(std::streambuf* buffer, std::shared_ptr<void> owner)
    : m_stream(buffer), m_owner(std::move(owner)) {
    // A read cut short by the end of the data sets failbit, so it throws too.
    m_stream.exceptions(std::ios_base::badbit | std::ios_base::failbit);
}

INetStream::~INetStream() = default;

void INetStream::OnError(std::exception_ptr error) {
    if (error) std::rethrow_exception(error);
}

uint32_t INetStream::Read(void* destination, uint64_t length) {
    try {
        m_stream.read(static_cast<char*>(destination), static_cast<std::streamsize>(length));
    } catch (const std::ios_base::failure&) {
        OnError(std::current_exception());
        // Reached only when an override of OnError returns instead of throwing.
        return 0;
    }
    OnError(nullptr);
    return static_cast<uint32_t>(m_stream.gcount());
}

template <class T>
T INetStream::ReadValue() {
    // Zeroed so that a read whose error was swallowed still yields a defined value.
    uint8_t bytes[sizeof(T)] = {};
    Read(bytes, sizeof(T));
    return FromLittleEndian<T>(bytes);
}

uint64_t INetStream::ReadLength(uint32_t& charSize) {
    charSize = 1;
    const auto first = ReadValue<uint8_t>();
    // A length of 200 is the single byte C8; 300 is FF 2C 01.
    if (first < 0xFF) return first;
    auto word = ReadValue<uint16_t>();
    if (word == 0xFFFE) {
        // Marker: the text that follows has 2-byte characters; the length follows again.
        charSize = 2;
        const auto again = ReadValue<uint8_t>();
        if (again < 0xFF) return again;
        word = ReadValue<uint16_t>();
    }
    return ReadWide(word);
}

uint64_t INetStream::ReadCount() { return ReadWide(ReadValue<uint16_t>()); }

uint64_t INetStream::ReadWide(uint16_t word) {
    if (word < 0xFFFF) return word;
    const auto dword = ReadValue<uint32_t>();
    if (dword < 0xFFFFFFFFu) return dword;
    return ReadValue<uint64_t>();
}

ONetStream::ONetStream(std::streambuf* buffer) : m_stream(buffer) {
    m_stream.exceptions(std::ios_base::badbit | std::ios_base::failbit);
}

void ONetStream::OnError(std::exception_ptr error) {
    if (error) std::rethrow_exception(error);
}

void ONetStream::Write(const void* source, uint64_t length) {
    try {
        m_stream.write(static_cast<const char*>(source), static_cast<std::streamsize>(length));
    } catch (const std::ios_base::failure&) {
        OnError(std::current_exception());
        return;
    }
    OnError(nullptr);
}

template <class T>
void ONetStream::WriteValue(T value) {
    uint8_t bytes[sizeof(T)];
    ToLittleEndian(value, bytes);
    Write(bytes, sizeof(T));
}

// 255 is written as FF FF 00, and 65534 as FF FF FF FE FF 00 00.
void ONetStream::WriteLength(uint64_t length) {
    if (length < 0xFF) {
        WriteValue<uint8_t>(static_cast<uint8_t>(length));
        return;
    }
    WriteValue<uint8_t>(0xFF);
    // 0xFFFE after the escape byte is the reader's wide-text marker, so it takes the 32-bit form.
    WriteWide(length, 0xFFFE);
}

// Counts have no text marker, so 65534 still fits 16 bits as FE FF.
void ONetStream::WriteCount(uint64_t count) { WriteWide(count, 0xFFFF); }

void ONetStream::WriteWide(uint64_t value, uint64_t limit16) {
    if (value < limit16) {
        WriteValue<uint16_t>(static_cast<uint16_t>(value));
        return;
    }
    WriteValue<uint16_t>(0xFFFF);
    if (value < 0xFFFFFFFFull) {
        WriteValue<uint32_t>(static_cast<uint32_t>(value));
        return;
    }
    // 0xFFFFFFFF itself takes this form, because as a 32-bit value it is the escape.
    WriteValue<uint32_t>(0xFFFFFFFFu);
    WriteValue<uint64_t>(value);
}

}  // namespace Platform
