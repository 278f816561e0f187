#pragma once
// Thin wrapper of an open file, with the disk errors of halvik_exceptions.h on failure.
#include <cstdint>
#include <optional>
#include <string>

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/system/error_code.hpp>

#include "platform/files/unique_fd.h"

namespace Platform::IO {

// Windows access, share and disposition numbers, kept so modes read as the system wrote them.
inline constexpr uint32_t kGenericRead = 0x80000000u;
inline constexpr uint32_t kGenericWrite = 0x40000000u;
inline constexpr uint32_t kFileReadAttributes = 0x80u;
inline constexpr uint32_t kFileWriteAttributes = 0x100u;
inline constexpr uint32_t kFileShareRead = 1;
inline constexpr uint32_t kFileShareWrite = 2;
inline constexpr uint32_t kCreateNew = 1;
inline constexpr uint32_t kCreateAlways = 2;
inline constexpr uint32_t kOpenExisting = 3;
inline constexpr uint32_t kOpenAlways = 4;
inline constexpr uint32_t kTruncateExisting = 5;

class File {
public:
    struct Mode {
        uint32_t desiredAccess;
        uint32_t shareMode;
        uint32_t creationDisposition;
    };
    static const Mode ModeWriteOpenAlways;
    static const Mode ModeWriteCreateAlways;
    static const Mode ModeReadExisting;

    struct Times {
        boost::posix_time::ptime creation;
        boost::posix_time::ptime lastAccess;
        boost::posix_time::ptime lastWrite;
    };
    using OptionalTime = std::optional<boost::posix_time::ptime>;

    // Throws a disk error when the file cannot be opened.
    File(const std::wstring& path, const Mode& mode);
    virtual ~File();
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    bool IsOpen() const { return m_handle.IsValid(); }
    const std::wstring& Path() const { return m_path; }
    uint32_t Access() const { return m_access; }
    int NativeHandle() const { return m_handle.Get(); }

    uint64_t Size(boost::system::error_code& ec) const;
    uint64_t Seek(uint64_t offset);
    uint64_t Tell();
    void Truncate(uint64_t offset);
    uint32_t Write(const void* bytes, uint32_t length, boost::system::error_code& ec);
    uint32_t Write(const void* bytes, uint32_t length);
    uint32_t Read(void* buffer, uint32_t length, boost::system::error_code& ec);
    uint32_t Read(void* buffer, uint32_t length);
    Times GetTimes();
    void SetTimes(const OptionalTime& creation, const OptionalTime& lastAccess, const OptionalTime& lastWrite);

    static Times GetTimes(const std::wstring& path);
    static void SetTimes(const std::wstring& path, const OptionalTime& creation, const OptionalTime& lastAccess,
                         const OptionalTime& lastWrite);

    // Puts the written data on the disk (FlushFileBuffers); a file that cannot be synced, such as
    // a FIFO or a device, sets the code.
    void FlushToDisk(boost::system::error_code& ec);

    void ThrowIfError(const boost::system::error_code& ec) const;

private:
    linuxhost::UniqueFd m_handle;
    std::wstring m_path;
    uint32_t m_access = 0;
};

// The code the last failed File operation of this thread recorded (0 when none failed). Only
// File's own operations set it; a system call made elsewhere never does.
boost::system::error_code LastFileErrorCode();

}  // namespace Platform::IO

// Cuts the zero-terminated text at its last '\' or ':' and returns that position + 1; 0 when none.
uint32_t FindLastPathSeparator(char* text);
// Windows drive-type number (0 to 6) of a root path.
uint32_t GetDriveKind(const char* rootPath);
