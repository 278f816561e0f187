#pragma once
// A file with a write-behind buffer of fixed-size pages in front of it: data waiting to be
// written sits in pages and goes to the file at a flush; closing flushes, cuts a pre-allocated
// tail and remembers the largest size reached. Readers open, read and seek through the file.
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include <boost/filesystem/exception.hpp>

#include "misc/files/platform_file.h"

class CFileBuffered {
public:
    CFileBuffered(uint64_t pageSize, uint64_t memoryLimit, uint64_t preAllocateFileSize, bool flushFileBuffers);
    virtual ~CFileBuffered();
    CFileBuffered(const CFileBuffered&) = delete;
    CFileBuffered& operator=(const CFileBuffered&) = delete;

    // Opens the file (closing an earlier one first); throws the file's errors.
    void Open(const std::wstring& path, const Platform::IO::File::Mode& mode);
    bool IsOpen() const { return m_file.has_value() && m_file->IsOpen(); }
    // The open file, or null.
    Platform::IO::File* GetFile() { return m_file ? &*m_file : nullptr; }

    // Writes the buffered pages; throws the file's errors.
    virtual void Flush();
    // Straight to the file; throws the file's errors.
    virtual void WriteToFile(const void* bytes, uint32_t length);
    // The closing flush's error, or an error with code 0. Never throws a file error.
    boost::filesystem::filesystem_error Close();

    // The position the owner keeps while bytes are buffered, otherwise the file's.
    uint64_t CurrentPosition();
    uint64_t BufferedBytes() const { return m_nBufferedBytes; }
    uint64_t PageSize() const { return m_pageSize; }
    uint64_t PreAllocateFileSize() const { return m_preAllocateFileSize; }

protected:
    // Appends to the pages and advances the kept position (the recorder's buffered write).
    void BufferBytes(const void* bytes, uint64_t length);

private:
    bool WriteAccess() const;
    void FlushSystemBuffers();
    // The file's position; empty when it has none (a pipe) or cannot tell.
    std::optional<uint64_t> PositionIfKnown();
    // Moves the write cursor over bytes that reached the file.
    void Advance(uint64_t written);

    std::optional<Platform::IO::File> m_file;
    std::deque<std::vector<uint8_t>> m_pages;
    uint64_t m_pageSize;
    uint64_t m_memoryLimit;
    uint64_t m_preAllocateFileSize;
    bool m_flushFileBuffers;
    uint64_t m_nPosition = 0;
    uint64_t m_nBufferedBytes = 0;
    // Bytes from the start of the first page already in the file; the buffered bytes follow them.
    // Back to 0 once everything is written, so the pages are reused from the front.
    uint64_t m_nWrittenBytes = 0;
};
