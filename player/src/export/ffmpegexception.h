#pragma once
// A stream-copy failure: the message, the FFmpeg error code behind it and which step failed.
#include <cstdint>
#include <stdexcept>
#include <string>

namespace utils {

class FFmpegException : public std::runtime_error {
public:
    // Failure kinds, as the export engine turns them into results.
    enum Kind : int32_t {
        OutputContextNotCreated = 1,
        OutputFileNotOpened = 2,
        HeaderNotWritten = 3,
        PacketNotWritten = 4,
    };

    FFmpegException(const std::string& message, int32_t code, int32_t kind)
        : std::runtime_error(message), m_code(code), m_kind(kind) {}

    int32_t Code() const { return m_code; }
    int32_t FailureKind() const { return m_kind; }

private:
    int32_t m_code;
    int32_t m_kind;
};

}  // namespace utils
