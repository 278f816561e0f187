#pragma once
// Byte streams of network objects: errors pass one virtual hook; lengths and counts use
// a compact escape code. Numbers are little-endian.
#include <cstdint>
#include <exception>
#include <iostream>
#include <memory>
#include <streambuf>

namespace Platform {

class INetStream {
public:
    INetStream(std::streambuf* buffer, std::shared_ptr<void> owner);
    virtual ~INetStream();
    virtual void OnError(std::exception_ptr error);

    uint32_t Read(void* destination, uint64_t length);
    uint64_t ReadLength(uint32_t& charSize);
    uint64_t ReadCount();
    std::iostream& Stream() { return m_stream; }

private:
    template <class T>
    T ReadValue();
    // The 32- and 64-bit forms that follow a 16-bit escape of 0xFFFF.
    uint64_t ReadWide(uint16_t word);

    std::iostream m_stream;
    std::shared_ptr<void> m_owner;
};

class ONetStream {
public:
    explicit ONetStream(std::streambuf* buffer);
    virtual void OnError(std::exception_ptr error);

    void Write(const void* source, uint64_t length);
    void WriteLength(uint64_t length);
    void WriteCount(uint64_t count);
    std::iostream& Stream() { return m_stream; }

    // Not virtual: the stream lives on its user's stack and is never deleted through a base.
    ~ONetStream() = default;

private:
    template <class T>
    void WriteValue(T value);
    // 16 bits below `limit16`, else 0xFFFF followed by the 32- or 64-bit form.
    void WriteWide(uint64_t value, uint64_t limit16);

    std::iostream m_stream;
};

// The same stream under a name that says it is final.
class ONetStreamImpl final : public ONetStream {
public:
    using ONetStream::ONetStream;
};

}  // namespace Platform
