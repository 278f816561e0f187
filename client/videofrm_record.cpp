// The archive frame record: a 52-byte header, the payload, and an optional subtitle part.
#include <algorithm>
#include <cstring>
#include <string>

#include "misc/files/cfilebuffered.h"
#include "log/halviklogger.h"
#include "platform/text/text_convert.h"
#include "misc/base/system_info.h"
#include "client/videofrm.h"
#include "client/videoframeerrors.h"

namespace {

// A plain record ends after its payload; with the other marker a four-byte length and the subtitle
// text follow.
constexpr uint32_t kMarkerPlain = 0;
constexpr uint32_t kMarkerSubtitles = 0xFFFFFFFFu;
// Numbers above this are only logged; the record is still read.
constexpr uint32_t kMaxFrameNumber = 100000;

// Built byte by byte, so neither host byte order nor alignment matters: 34 00 00 00 in hex gives
// 52. Widening before the shift keeps the top byte out of a signed int.
uint32_t Le32(const uint8_t* bytes) {
    return static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
           (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}

uint16_t Le16(const uint8_t* bytes) {
    return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
}

std::string PathText(Platform::IO::File& file) {
    return linuxhost::WideToUtf8(file.Path());
}

void LogIoError(Platform::IO::File& file, const char* operation, const char* what, uint64_t done, uint64_t wanted) {
    HALVIK_LOG_ERROR("Throwing exception cause is: error on %s(%s) in %s function returned %d out of %d", operation,
                     PathText(file).c_str(), what, static_cast<int>(done), static_cast<int>(wanted));
}

// Reads up to `length` bytes; the file layer throws for errors other than a short read.
uint64_t ReadFully(Platform::IO::File& file, uint8_t* destination, uint64_t length) {
    // One Read may deliver less than asked, so the loop goes on until the length is reached or a
    // read gives 0. Callers detect a short read by comparing the returned total with what they
    // wanted.
    uint64_t total = 0;
    while (total < length) {
        // The cap keeps the 64-bit remainder within the 32-bit count that is passed to Read.
        const uint32_t chunk = static_cast<uint32_t>(std::min<uint64_t>(length - total, 1u << 30));
        const uint32_t read = file.Read(destination + total, chunk);
        if (read == 0) {
            break;
        }
        total += read;
    }
    return total;
}

// Bytes between the reading position and the end of the file; 0 when the size cannot be told.
uint64_t BytesLeft(CFileBuffered& buffered, Platform::IO::File& file) {
    boost::system::error_code sizeError;
    const uint64_t size = file.Size(sizeError);
    const uint64_t position = buffered.CurrentPosition();
    // Comparing first avoids unsigned wrap when the position is at or past the end. An unknown
    // size counts as nothing left, so ReadFromFile then refuses any non-empty payload.
    return (!sizeError && size > position) ? size - position : 0;
}

}  // namespace

// Works strictly forward: header, payload or a seek over it, then subtitles. Each part starts
// where the one before it ended, so a step that fails returns or throws rather than going on from
// a wrong position.
void VideoFrame::ReadFromFile(CFileBuffered& buffered, bool readPayload) {
    Platform::IO::File* file = buffered.GetFile();
    if (!file) {
        HALVIK_LOG_ERROR("Throwing exception cause is: error on %s(%s) in %s function returned %d out of %d", "read",
                         "", "headerValue", 0, static_cast<int>(kRecordHeaderSize));
        return;
    }
    uint8_t header[kRecordHeaderSize];
    const uint64_t headerRead = ReadFully(*file, header, sizeof header);
    if (headerRead < sizeof header) {
        LogIoError(*file, "read", "headerValue", headerRead, sizeof header);
        return;
    }
    const uint32_t marker = Le32(header);
    // An unknown marker is not reported: the numbers and picture size are cleared and the payload
    // is dropped, while time, format and the identity fields keep their earlier values.
    if (marker != kMarkerPlain && marker != kMarkerSubtitles) {
        m_nWidth = 0;
        m_nHeight = 0;
        m_nFrameNumber = 0;
        m_nTotalFrames = 0;
        m_nDataLen = 0;
        FreeData();
        return;
    }
    // The calendar time fills header bytes 4 to 19. Bytes 20 to 23 are not used, and the frame
    // number starts at 24.
    m_tssTime.year = static_cast<int16_t>(Le16(header + 4));
    m_tssTime.month = Le16(header + 6);
    m_tssTime.day = Le16(header + 8);
    m_tssTime.hour = Le16(header + 10);
    m_tssTime.minute = Le16(header + 12);
    m_tssTime.second = Le16(header + 14);
    m_tssTime.millisecond = Le32(header + 16);
    m_nFrameNumber = Le32(header + 24);
    m_nTotalFrames = Le32(header + 28);
    ApplyFlagsWord(Le32(header + 32));
    m_nWidth = static_cast<int32_t>(Le32(header + 36));
    m_nHeight = static_cast<int32_t>(Le32(header + 40));
    m_nFormat = static_cast<int32_t>(Le32(header + 44));
    const uint32_t length = Le32(header + 48);
    m_nDataLen = length;
    if (m_nFrameNumber > kMaxFrameNumber) {
        HALVIK_LOG_INFO("VideoFrame bad framenumber = %d. Should be in range (0, 100000)", static_cast<int>(m_nFrameNumber));
    }

    // The earlier payload never stays beside the new length.
    FreeData();
    if (readPayload) {
        // A length from the file is checked against the file before anything is allocated.
        const uint64_t bytesLeft = BytesLeft(buffered, *file);
        // With 5000 bytes announced and 1200 left, the read ends here with a length of 0, no
        // allocation and no subtitles.
        if (length > bytesLeft) {
            LogIoError(*file, "read", "m_pData", bytesLeft, length);
            m_nDataLen = 0;
            return;
        }
        try {
            AllocateData(length);
        } catch (...) {
            HALVIK_LOG_ERROR(
                "Throwing exception cause is: Out of memory.Process used %d Mb. Can't allocate memory for VideoFrame "
                "size = %d",
                static_cast<int>(GetProcessMemoryMB()), static_cast<int>(length));
            throw VideoFrameBadAllocationException();
        }
        if (!m_pData) {
            HALVIK_LOG_ERROR("Throwing exception cause is: %s", "m_pData  IS nullptr");
            throw VideoFrameSerializationException("m_pData  IS nullptr");
        }
        // After a short read m_nDataLen keeps the announced size, and the missing tail is zeros.
        const uint64_t read = ReadFully(*file, m_pData, length);
        if (read < length) {
            // Never hand out bytes that were not read.
            std::memset(m_pData + read, 0, length - read);
            LogIoError(*file, "read", "m_pData", read, length);
            return;
        }
    } else {
        // The payload is skipped by position, which leaves the file at the subtitle part just as
        // reading it would.
        const uint64_t target = buffered.CurrentPosition() + length;
        uint64_t reached = 0;
        try {
            reached = file->Seek(target);
        } catch (const std::exception&) {
            reached = 0;  // the file layer's "0 on failure"
        }
        // A result of 0 means failure unless 0 was the requested position.
        if (reached == 0 && target != 0) {
            LogIoError(*file, "seek", "m_pData", 0, 1);
            return;
        }
    }

    if (marker == kMarkerPlain) {
        return;
    }
    uint8_t lengthBytes[4];
    const uint64_t lengthRead = ReadFully(*file, lengthBytes, sizeof lengthBytes);
    if (lengthRead < sizeof lengthBytes) {
        LogIoError(*file, "read", "len", lengthRead, sizeof lengthBytes);
        return;
    }
    // The signed view makes lengths from 0x80000000 up negative, so the test below refuses them
    // too. The maximum itself is accepted. A bad length throws, whereas a short read only logs and
    // returns.
    const auto subtitlesLength = static_cast<int32_t>(Le32(lengthBytes));
    if (subtitlesLength > kMaxSubtitlesLength || subtitlesLength < 0) {
        HALVIK_LOG_ERROR("Throwing exception cause is: VideoFrame bad subtitles len = %d", subtitlesLength);
        throw VideoFrameBadSubtitlesLenException();
    }
    // Room only for what the file still holds: a damaged length must not allocate ahead of the bytes.
    const uint64_t wanted = static_cast<uint64_t>(subtitlesLength);
    std::string text(static_cast<std::size_t>(std::min(wanted, BytesLeft(buffered, *file))), '\0');
    const uint64_t textRead = ReadFully(*file, reinterpret_cast<uint8_t*>(text.data()), text.size());
    // Compared with the announced length, not the buffer size: with 300 announced and 120 left,
    // all 120 are read and it still counts as short, so m_sSubtitles stays as it was.
    if (textRead < wanted) {
        LogIoError(*file, "read", "Subtitle", textRead, wanted);
        return;
    }
    // Text ends at its first zero byte, so padding after it is dropped.
    const std::size_t zero = text.find('\0');
    if (zero != std::string::npos) {
        text.resize(zero);
    }
    m_sSubtitles = std::move(text);
}
