#include "misc/files/platform_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <boost/date_time/gregorian/gregorian_types.hpp>

#include "misc/base/halvik_exceptions.h"
#include "platform/file_times.h"
#include "platform/text_convert.h"
#include "platform/win_errors.h"

namespace Platform::IO {
namespace {

boost::system::error_code NotOpenCode() {
    return boost::system::error_code(EBADF, boost::system::generic_category());
}

boost::system::error_code ErrnoCode(int err, const std::string& path) {
    const uint32_t code = linuxhost::WindowsErrorFromErrno(err, path.empty() ? nullptr : path.c_str());
    linuxhost::SetLastWindowsError(code);
    return boost::system::error_code(static_cast<int>(code), WindowsCategory());
}

int OpenFlags(const File::Mode& mode) {
    int flags = 0;
    const bool read = (mode.desiredAccess & kGenericRead) != 0;
    const bool write = (mode.desiredAccess & kGenericWrite) != 0;
    if (read && write) flags = O_RDWR;
    else if (write) flags = O_WRONLY;
    else flags = O_RDONLY;
    switch (mode.creationDisposition) {
        case kCreateNew: flags |= O_CREAT | O_EXCL; break;
        case kCreateAlways: flags |= O_CREAT | O_TRUNC; break;
        case kOpenAlways: flags |= O_CREAT; break;
        case kTruncateExisting: flags |= O_TRUNC; break;
        default: break;
    }
    return flags;
}

const boost::posix_time::ptime kEpoch(boost::gregorian::date(1970, 1, 1));

// Time points carry milliseconds, as the system's calendar times do.
boost::posix_time::ptime FromNs(linuxhost::UnixTimeNs ns) {
    int64_t ms = ns / 1000000;
    if (ns % 1000000 < 0) --ms;
    return kEpoch + boost::posix_time::milliseconds(ms);
}

// Milliseconds = microseconds / 1000 rounded half up, at most 999.
linuxhost::UnixTimeNs ToNs(const boost::posix_time::ptime& time) {
    const auto day = (time.date() - kEpoch.date()).days();
    const auto tod = time.time_of_day();
    const int64_t micro = tod.fractional_seconds() * (1000000 / boost::posix_time::time_duration::ticks_per_second());
    const int64_t ms = std::min<int64_t>((micro + 500) / 1000, 999);
    const int64_t seconds = static_cast<int64_t>(day) * 86400 + tod.hours() * 3600 + tod.minutes() * 60 + tod.seconds();
    return seconds * 1000000000 + ms * 1000000;
}

std::string Narrow(const std::wstring& path) { return linuxhost::WideToUtf8(path); }

}  // namespace

const File::Mode File::ModeWriteOpenAlways{kGenericWrite, 0, kOpenAlways};
const File::Mode File::ModeWriteCreateAlways{kGenericWrite, 0, kCreateAlways};
const File::Mode File::ModeReadExisting{kGenericRead, kFileShareRead, kOpenExisting};

boost::system::error_code LastErrorCode() {
    return boost::system::error_code(static_cast<int>(linuxhost::GetLastWindowsError()), WindowsCategory());
}

File::File(const std::wstring& path, const Mode& mode) : m_path(path), m_access(mode.desiredAccess) {
    const std::string narrow = Narrow(path);
    // A file opened without sharing is locked against other exclusive opens.
    const auto share = mode.shareMode == 0 ? linuxhost::ShareMode::Exclusive : linuxhost::ShareMode::Shared;
    m_handle = linuxhost::OpenFile(narrow, OpenFlags(mode), 0644, share);
    if (!m_handle) ThrowIfError(ErrnoCode(errno, narrow));
}

File::~File() {
    m_handle.Reset();
    m_path.clear();
}

template <class Step>
uint32_t File::Transfer(uint32_t length, boost::system::error_code& ec, Step step) {
    if (!IsOpen()) {
        ec = NotOpenCode();
        return 0;
    }
    uint32_t done = 0;
    while (done < length) {
        const ssize_t n = step(done);
        if (n < 0) {
            if (errno == EINTR) continue;
            ec = ErrnoCode(errno, {});
            return 0;
        }
        if (n == 0) break;
        done += static_cast<uint32_t>(n);
    }
    ec.clear();
    return done;
}

uint64_t File::Size(boost::system::error_code& ec) const {
    if (!IsOpen()) {
        ec = NotOpenCode();
        return 0;
    }
    struct stat st {};
    if (::fstat(m_handle.Get(), &st) != 0) {
        ec = ErrnoCode(errno, {});
        return 0;
    }
    ec.clear();
    return static_cast<uint64_t>(st.st_size);
}

uint64_t File::Seek(uint64_t offset) {
    if (!IsOpen()) ThrowIfError(NotOpenCode());
    const off_t pos = ::lseek(m_handle.Get(), static_cast<off_t>(offset), SEEK_SET);
    if (pos < 0) ThrowIfError(ErrnoCode(errno, {}));
    return static_cast<uint64_t>(pos);
}

uint64_t File::Tell() {
    if (!IsOpen()) ThrowIfError(NotOpenCode());
    const off_t pos = ::lseek(m_handle.Get(), 0, SEEK_CUR);
    if (pos < 0) ThrowIfError(ErrnoCode(errno, {}));
    return static_cast<uint64_t>(pos);
}

void File::Truncate(uint64_t offset) {
    Seek(offset);
    if (::ftruncate(m_handle.Get(), static_cast<off_t>(offset)) != 0) ThrowIfError(ErrnoCode(errno, {}));
}

uint32_t File::Write(const void* bytes, uint32_t length, boost::system::error_code& ec) {
    const auto* p = static_cast<const char*>(bytes);
    return Transfer(length, ec, [&](uint32_t done) -> ssize_t {
        const ssize_t n = ::write(m_handle.Get(), p + done, length - done);
        if (n == 0) errno = ENOSPC;  // no progress on a write: the disk is full
        return n == 0 ? -1 : n;
    });
}

uint32_t File::Write(const void* bytes, uint32_t length) {
    boost::system::error_code ec;
    const uint32_t written = Write(bytes, length, ec);
    ThrowIfError(ec);
    return written;
}

uint32_t File::Read(void* buffer, uint32_t length, boost::system::error_code& ec) {
    auto* p = static_cast<char*>(buffer);
    // 0 is the end of the file: a short read, as the system's synchronous read gives.
    return Transfer(length, ec, [&](uint32_t done) { return ::read(m_handle.Get(), p + done, length - done); });
}

uint32_t File::Read(void* buffer, uint32_t length) {
    boost::system::error_code ec;
    const uint32_t read = Read(buffer, length, ec);
    ThrowIfError(ec);
    return read;
}

File::Times File::GetTimes() {
    if (!IsOpen()) ThrowIfError(NotOpenCode());
    const auto times = linuxhost::GetFileTimes(m_handle.Get());
    if (!times) ThrowIfError(ErrnoCode(errno, {}));
    return Times{FromNs(times->creation), FromNs(times->lastAccess), FromNs(times->lastWrite)};
}

void File::SetTimes(const OptionalTime& creation, const OptionalTime& lastAccess, const OptionalTime& lastWrite) {
    if (!IsOpen()) ThrowIfError(NotOpenCode());
    auto convert = [](const OptionalTime& t) -> std::optional<linuxhost::UnixTimeNs> {
        if (!t || t->is_special()) return std::nullopt;
        return ToNs(*t);
    };
    const auto c = convert(creation);
    const auto a = convert(lastAccess);
    const auto w = convert(lastWrite);
    if (!c && !a && !w) return;
    if (!linuxhost::SetFileTimes(m_handle.Get(), std::nullopt, a, w)) ThrowIfError(ErrnoCode(errno, {}));
    // A file system without user attributes keeps no creation time of ours; the other times stand.
    if (c && !linuxhost::SetCreationTime(m_handle.Get(), *c) && errno != ENOTSUP && errno != EOPNOTSUPP) {
        ThrowIfError(ErrnoCode(errno, {}));
    }
}

File::Times File::GetTimes(const std::wstring& path) {
    File file(path, Mode{kGenericRead | kFileReadAttributes, kFileShareRead, kOpenExisting});
    return file.GetTimes();
}

void File::SetTimes(const std::wstring& path, const OptionalTime& creation, const OptionalTime& lastAccess,
                     const OptionalTime& lastWrite) {
    File file(path, Mode{kGenericWrite | kFileWriteAttributes, 0, kOpenExisting});
    file.SetTimes(creation, lastAccess, lastWrite);
}

void File::ThrowIfError(const boost::system::error_code& ec) const {
    if (!ec) return;
    const boost::filesystem::path path(Narrow(m_path));
    if (ec == boost::system::errc::bad_file_descriptor) {
        throw boost::filesystem::filesystem_error("File " + Narrow(m_path) + " was not opened!", path, ec);
    }
    ThrowDiskException(path, static_cast<uint32_t>(ec.value()));
}

}  // namespace Platform::IO

uint32_t FindLastPathSeparator(char* text) {
    if (!text) return 0;
    // '/' counts too: paths on this system use it.
    const char* last = nullptr;
    for (const char* p = text; *p; ++p) {
        if (*p == '\\' || *p == ':' || *p == '/') last = p;
    }
    if (!last) return 0;
    const auto position = static_cast<uint32_t>(last - text);
    text[position] = '\0';
    return position + 1;
}

uint32_t GetDriveKind(const char* rootPath) {
    const uint32_t kind = linuxhost::GetDriveType(rootPath ? rootPath : "");
    return kind <= 6 ? kind : 0;
}
