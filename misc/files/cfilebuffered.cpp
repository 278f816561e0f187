/*
 * Collects written bytes in fixed-size pages and moves them to the file in order when flushed.
 * BufferBytes() appends behind the bytes still waiting, and Flush() writes from the cursor
 * m_nWrittenBytes onwards, so together the cursor and m_nBufferedBytes describe the waiting range.
 * A failed flush keeps the unwritten rest, and the next one continues there. Close() flushes,
 * trims the file and resets the counters for the next Open(). No locking is done here, so callers
 * must not use one object from several threads at once.
 */
#include "misc/files/cfilebuffered.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "misc/base/loghook.h"

CFileBuffered::CFileBuffered(uint64_t pageSize, uint64_t memoryLimit, uint64_t preAllocateFileSize,
                             bool flushFileBuffers)
    : m_pageSize(pageSize),
      m_memoryLimit(memoryLimit),
      m_preAllocateFileSize(preAllocateFileSize),
      m_flushFileBuffers(flushFileBuffers) {
    MISC_LOG_INFO("[CFileBuffered] m_pageSize = %d.", static_cast<int>(m_pageSize));
    MISC_LOG_INFO("[CFileBuffered] m_memoryLimit = %d.", static_cast<int>(m_memoryLimit));
    MISC_LOG_INFO("[CFileBuffered] m_preAllocateFileSize = %d.", static_cast<int>(m_preAllocateFileSize));
    MISC_LOG_INFO("[CFileBuffered] m_flushFileBuffers = %d.", m_flushFileBuffers ? 1 : 0);
}

CFileBuffered::~CFileBuffered() {
    try {
        // Virtual calls made from here reach this class's Flush() and WriteToFile(), not a derived
        // override. A derived class that needs its own versions at closing must call Close() in
        // its own destructor.
        Close();
    } catch (...) {
        // Nothing may leave a destructor.
    }
}

void CFileBuffered::Open(const std::wstring& path, const Platform::IO::File::Mode& mode) {
    if (m_file) {
        Close();
    }
    // If opening throws, m_file stays empty and the object counts as closed.
    m_file.emplace(path, mode);
}

bool CFileBuffered::WriteAccess() const {
    return m_file && (m_file->Access() & Platform::IO::kGenericWrite) != 0;
}

void CFileBuffered::FlushSystemBuffers() {
    if (!m_flushFileBuffers) {
        return;
    }
    // A closed file gives the not-opened error, a failed sync the system's reason.
    boost::system::error_code ec;
    // Flush() comes here only after WriteAccess() has shown that m_file holds a file.
    m_file->FlushToDisk(ec);
    m_file->ThrowIfError(ec);
}

void CFileBuffered::Flush() {
    if (!WriteAccess()) {
        return;
    }
    if (m_pageSize != 0 && m_nBufferedBytes != 0 && !m_pages.empty()) {
        // Resumes at the write cursor: a flush that failed part-way wrote the bytes before it.
        const std::optional<uint64_t> start = PositionIfKnown();
        uint64_t flushed = 0;
        while (m_nBufferedBytes != 0) {
            // With 4096-byte pages and 10000 bytes waiting, the writes are 4096, 4096 and 1808
            // bytes. If the second stops after 1000 bytes, the cursor is 5096, so the next flush
            // starts in page 1 at offset 1000 and takes 3096 bytes to reach the page end.
            const uint64_t offset = m_nWrittenBytes % m_pageSize;
            const uint64_t take = std::min(m_nBufferedBytes, m_pageSize - offset);
            const uint8_t* bytes = m_pages[m_nWrittenBytes / m_pageSize].data() + offset;
            try {
                WriteToFile(bytes, static_cast<uint32_t>(take));
            } catch (...) {
                // A write cut short (disk full, file-size limit) may have put part of the bytes in;
                // the file position tells how many. Without one the cursor stays.
                const std::optional<uint64_t> reached = start ? PositionIfKnown() : std::nullopt;
                // With start 500, 4096 bytes flushed and position 5596, 1000 bytes of this piece
                // arrived. The cap at take keeps the cursor from passing the piece.
                if (reached && *reached > *start + flushed) {
                    Advance(std::min(*reached - *start - flushed, take));
                }
                throw;
            }
            flushed += take;
            Advance(take);
        }
    }
    // Also runs with nothing buffered, so bytes sent directly through WriteToFile() are synced
    // too.
    FlushSystemBuffers();
}

std::optional<uint64_t> CFileBuffered::PositionIfKnown() {
    try {
        return m_file->Tell();
    } catch (const boost::filesystem::filesystem_error&) {
        return std::nullopt;
    }
}

void CFileBuffered::Advance(uint64_t written) {
    m_nWrittenBytes += written;
    m_nBufferedBytes -= written;
    // All written: the pages are refilled from the front.
    if (m_nBufferedBytes == 0) {
        // The page memory stays allocated; only the cursor goes back.
        m_nWrittenBytes = 0;
    }
}

void CFileBuffered::WriteToFile(const void* bytes, uint32_t length) {
    if (!m_file) {
        throw boost::filesystem::filesystem_error("File  was not opened!",
                                                  boost::system::error_code(EBADF, boost::system::generic_category()));
    }
    m_file->Write(bytes, length);
}

void CFileBuffered::BufferBytes(const void* bytes, uint64_t length) {
    if (m_pageSize == 0 || length == 0) {
        return;
    }
    const auto* source = static_cast<const uint8_t*>(bytes);
    // The file's position is taken at the start of a buffered run; after that it lags behind, and
    // m_nPosition counts on by itself.
    if (m_nBufferedBytes == 0 && IsOpen()) {
        m_nPosition = m_file->Tell();
    }
    uint64_t done = 0;
    while (done < length) {
        // The append point follows both written and waiting bytes. With 4-byte pages and 3 bytes
        // held, 6 new bytes split into 1, 4 and 1 over pages 0, 1 and 2, and missing pages are
        // added on the way.
        const uint64_t filled = m_nWrittenBytes + m_nBufferedBytes;
        const uint64_t pageIndex = filled / m_pageSize;
        const uint64_t offset = filled % m_pageSize;
        while (m_pages.size() <= pageIndex) {
            m_pages.emplace_back(m_pageSize);
        }
        std::vector<uint8_t>& page = m_pages[pageIndex];
        if (page.size() < m_pageSize) {
            page.resize(m_pageSize);
        }
        const uint64_t take = std::min(length - done, m_pageSize - offset);
        std::memcpy(page.data() + offset, source + done, take);
        done += take;
        m_nBufferedBytes += take;
    }
    m_nPosition += length;
}

uint64_t CFileBuffered::CurrentPosition() {
    if (m_nBufferedBytes != 0) {
        return m_nPosition;
    }
    return IsOpen() ? m_file->Tell() : 0;
}

boost::filesystem::filesystem_error CFileBuffered::Close() {
    boost::filesystem::filesystem_error result("", boost::system::error_code(0, boost::system::system_category()));
    if (!m_file) {
        return result;
    }
    try {
        Flush();
        if (WriteAccess() && m_preAllocateFileSize > 0) {
            // After the flush the file position is the end of the data, provided the owner has not
            // moved it back; everything behind it is cut. A failed flush skips this step.
            m_file->Truncate(m_file->Tell());
        }
    } catch (const boost::filesystem::filesystem_error& error) {
        // The error is kept for the caller and closing continues, so the file is released either
        // way.
        result = error;
        MISC_LOG_ERROR("[CFileBuffered] close error: %s, code %d.", error.what(), error.code().value());
    }
    m_file.reset();
    // Must precede the reset of m_nPosition. A reserve of 1000 and a position of 1200 raise the
    // reserve to 1200 for later files; a smaller position leaves it alone.
    if (m_preAllocateFileSize > 0 && m_nPosition > m_preAllocateFileSize) {
        m_preAllocateFileSize = m_nPosition;
    }
    m_nPosition = 0;
    // Bytes that a failed flush left behind are dropped here, so they cannot end up in the next
    // file opened.
    m_nBufferedBytes = 0;
    m_nWrittenBytes = 0;
    return result;
}
