/*
 * Opens a file through the linuxhost calls and reads, writes, positions, flushes and dates it,
 * turning the errno of a failed call into a Windows code. Methods that take an error_code report
 * through it and clear it on success; the others pass their code to ThrowIfError, which turns it
 * into an exception naming the path. Methods check that the handle is open before they use it. Two
 * free functions at the end cut a path and classify a drive.
 */
#include "misc/files/platform_file.h"

#include <algorithm>
#include <cerrno>

#include <boost/date_time/gregorian/gregorian_types.hpp>

#include "misc/base/halvik_exceptions.h"
#include "platform/files/file_io.h"
#include "platform/files/file_times.h"
#include "platform/text/text_convert.h"
#include "platform/text/win_errors.h"
#include "misc/time/epoch.h"

namespace Platform::IO {
namespace {

// Kept in the generic category so that ThrowIfError can tell it from a failed system call. It is
// not recorded, so LastFileErrorCode still gives the earlier failure.
boost::system::error_code NotOpenCode() {
    return boost::system::error_code(EBADF, boost::system::generic_category());
}

// The Windows code of the errno a failed call handed back; kept for LastFileErrorCode.
boost::system::error_code ErrnoCode(int err, const std::string& path = {}) {
    const uint32_t code = linuxhost::WindowsErrorFromErrno(err, path.empty() ? nullptr : path.c_str());
    linuxhost::SetLastWindowsError(code);
    return boost::system::error_code(static_cast<int>(code), WindowsCategory());
}

// A mode with neither generic bit, such as attributes only, opens for reading.
linuxhost::FileAccess AccessOf(const File::Mode& mode) {
    const bool read = (mode.desiredAccess & kGenericRead) != 0;
    const bool write = (mode.desiredAccess & kGenericWrite) != 0;
    if (read && write) return linuxhost::FileAccess::ReadWrite;
    return write ? linuxhost::FileAccess::Write : linuxhost::FileAccess::Read;
}

linuxhost::FileCreation CreationOf(const File::Mode& mode) {
    switch (mode.creationDisposition) {
        case kCreateNew: return linuxhost::FileCreation::CreateNew;
        case kCreateAlways: return linuxhost::FileCreation::CreateAlways;
        case kOpenAlways: return linuxhost::FileCreation::OpenAlways;
        case kTruncateExisting: return linuxhost::FileCreation::TruncateExisting;
        // An unknown disposition is treated as the form that creates nothing.
        default: return linuxhost::FileCreation::OpenExisting;
    }
}


// Time points carry milliseconds, as the system's calendar times do.
boost::posix_time::ptime FromNs(linuxhost::UnixTimeNs ns) {
    int64_t ms = ns / 1000000;
    // Division truncates toward zero, so times before the epoch need one step down: -1500000 ns
    // gives -1, then -2 ms.
    if (ns % 1000000 < 0) --ms;
    return halvikmisc::Epoch() + boost::posix_time::milliseconds(ms);
}

// Milliseconds = microseconds / 1000 rounded half up, at most 999.
linuxhost::UnixTimeNs ToNs(const boost::posix_time::ptime& time) {
    // Before the epoch the day count is negative while the time of day stays positive, so their
    // sum is still right.
    const auto day = (time.date() - halvikmisc::Epoch().date()).days();
    const auto tod = time.time_of_day();
    const int64_t micro = tod.fractional_seconds() * (1000000 / boost::posix_time::time_duration::ticks_per_second());
    // 1499 microseconds give 1 ms and 1500 give 2. Without the cap 999600 would give 1000 ms and
    // spill into the next second.
    const int64_t ms = std::min<int64_t>((micro + 500) / 1000, 999);
    const int64_t seconds = static_cast<int64_t>(day) * 86400 + tod.hours() * 3600 + tod.minutes() * 60 + tod.seconds();
    return seconds * 1000000000 + ms * 1000000;
}

}  // namespace

// Share mode 0 makes the two write modes open exclusively; the read mode is shared.
const File::Mode File::ModeWriteOpenAlways{kGenericWrite, 0, kOpenAlways};
const File::Mode File::ModeWriteCreateAlways{kGenericWrite, 0, kCreateAlways};
const File::Mode File::ModeReadExisting{kGenericRead, kFileShareRead, kOpenExisting};

boost::system::error_code LastFileErrorCode() {
    return boost::system::error_code(static_cast<int>(linuxhost::GetLastWindowsError()), WindowsCategory());
}

// m_path is set before the open because ThrowIfError builds its message from it.
File::File(const std::wstring& path, const Mode& mode) : m_path(path), m_access(mode.desiredAccess) {
    const std::string narrow = linuxhost::WideToUtf8(path);
    // A file opened without sharing is locked against other exclusive opens.
    const auto share = mode.shareMode == 0 ? linuxhost::ShareMode::Exclusive : linuxhost::ShareMode::Shared;
    int error = 0;
    m_handle = linuxhost::OpenFileFor(narrow, AccessOf(mode), CreationOf(mode), share, error);
    if (!m_handle) ThrowIfError(ErrnoCode(error, narrow));
}

File::~File() {
    m_handle.Reset();
    m_path.clear();
}

// An empty file and a failure both return 0, so the caller has to look at ec.
uint64_t File::Size(boost::system::error_code& ec) const {
    if (!IsOpen()) {
        ec = NotOpenCode();
        return 0;
    }
    linuxhost::FileStatus status;
    if (const int error = linuxhost::StatusOfOpenFile(m_handle.Get(), status)) {
        ec = ErrnoCode(error);
        return 0;
    }
    ec.clear();
    return status.size;
}

uint64_t File::Seek(uint64_t offset) {
    if (!IsOpen()) ThrowIfError(NotOpenCode());
    uint64_t position = 0;
    if (const int error = linuxhost::SeekTo(m_handle.Get(), offset, position)) ThrowIfError(ErrnoCode(error));
    return position;
}

uint64_t File::Tell() {
    if (!IsOpen()) ThrowIfError(NotOpenCode());
    uint64_t position = 0;
    if (const int error = linuxhost::CurrentOffset(m_handle.Get(), position)) ThrowIfError(ErrnoCode(error));
    return position;
}

void File::Truncate(uint64_t offset) {
    // Seek also makes the open check, and it leaves the position at the new end, where the next
    // write continues.
    Seek(offset);
    if (const int error = linuxhost::TruncateTo(m_handle.Get(), offset)) ThrowIfError(ErrnoCode(error));
}

uint32_t File::Write(const void* bytes, uint32_t length, boost::system::error_code& ec) {
    if (!IsOpen()) {
        ec = NotOpenCode();
        return 0;
    }
    const linuxhost::Transferred done = linuxhost::WriteFully(m_handle.Get(), bytes, length);
    // On failure the byte count is dropped and 0 returned, so the caller cannot learn from it how
    // much reached the file.
    if (done.error != 0) {
        ec = ErrnoCode(done.error);
        return 0;
    }
    ec.clear();
    return static_cast<uint32_t>(done.bytes);
}

uint32_t File::Write(const void* bytes, uint32_t length) {
    boost::system::error_code ec;
    const uint32_t written = Write(bytes, length, ec);
    ThrowIfError(ec);
    return written;
}

// A result of 0 with a clear ec means the end of the file or a zero length; with ec set it means
// failure.
uint32_t File::Read(void* buffer, uint32_t length, boost::system::error_code& ec) {
    if (!IsOpen()) {
        ec = NotOpenCode();
        return 0;
    }
    // Fewer bytes only at the end of the file, as the system's synchronous read gives.
    const linuxhost::Transferred done = linuxhost::ReadFully(m_handle.Get(), buffer, length);
    if (done.error != 0) {
        ec = ErrnoCode(done.error);
        return 0;
    }
    ec.clear();
    return static_cast<uint32_t>(done.bytes);
}

uint32_t File::Read(void* buffer, uint32_t length) {
    boost::system::error_code ec;
    const uint32_t read = Read(buffer, length, ec);
    ThrowIfError(ec);
    return read;
}

void File::FlushToDisk(boost::system::error_code& ec) {
    if (!IsOpen()) {
        ec = NotOpenCode();
        return;
    }
    if (const int error = linuxhost::FlushToDisk(m_handle.Get())) {
        ec = ErrnoCode(error);
        return;
    }
    ec.clear();
}

File::Times File::GetTimes() {
    if (!IsOpen()) ThrowIfError(NotOpenCode());
    const auto times = linuxhost::GetFileTimes(m_handle.Get());
    // errno is taken straight after the failed call, before another call can change it.
    if (!times) ThrowIfError(ErrnoCode(errno));
    return Times{FromNs(times->creation), FromNs(times->lastAccess), FromNs(times->lastWrite)};
}

void File::SetTimes(const OptionalTime& creation, const OptionalTime& lastAccess, const OptionalTime& lastWrite) {
    if (!IsOpen()) ThrowIfError(NotOpenCode());
    auto convert = [](const OptionalTime& t) -> std::optional<linuxhost::UnixTimeNs> {
        // A missing time, or a special one such as not_a_date_time, means that this time is not to
        // be changed.
        if (!t || t->is_special()) return std::nullopt;
        return ToNs(*t);
    };
    const auto c = convert(creation);
    const auto a = convert(lastAccess);
    const auto w = convert(lastWrite);
    // With nothing to set the file is not touched and no error can arise.
    if (!c && !a && !w) return;
    // The creation time is left out here because it is stored by a separate call, SetCreationTime,
    // below.
    if (!linuxhost::SetFileTimes(m_handle.Get(), std::nullopt, a, w)) ThrowIfError(ErrnoCode(errno));
    // A file system without user attributes keeps no creation time of ours; the other times stand.
    if (c && !linuxhost::SetCreationTime(m_handle.Get(), *c) && errno != ENOTSUP && errno != EOPNOTSUPP) {
        ThrowIfError(ErrnoCode(errno));
    }
}

File::Times File::GetTimes(const std::wstring& path) {
    // The file is open only for this call; the local object closes it on return, also when reading
    // the times throws.
    File file(path, Mode{kGenericRead | kFileReadAttributes, kFileShareRead, kOpenExisting});
    return file.GetTimes();
}

void File::SetTimes(const std::wstring& path, const OptionalTime& creation, const OptionalTime& lastAccess,
                     const OptionalTime& lastWrite) {
    // Share mode 0 makes this open exclusive, unlike the one that reads the times.
    File file(path, Mode{kGenericWrite | kFileWriteAttributes, 0, kOpenExisting});
    file.SetTimes(creation, lastAccess, lastWrite);
}

void File::ThrowIfError(const boost::system::error_code& ec) const {
    if (!ec) return;
    const boost::filesystem::path path(linuxhost::WideToUtf8(m_path));
    // Matches the code of NotOpenCode, which is no Windows number and so must not reach
    // ThrowDiskException.
    if (ec == boost::system::errc::bad_file_descriptor) {
        throw boost::filesystem::filesystem_error("File " + linuxhost::WideToUtf8(m_path) + " was not opened!", path, ec);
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
    // The separator is overwritten, so the text splits in two: "C:\dir\a.txt" has its last
    // separator at 6, becomes "C:\dir", and the returned 7 is where "a.txt" starts. A separator at
    // position 0 returns 1, which keeps 0 free for none.
    text[position] = '\0';
    return position + 1;
}

uint32_t GetDriveKind(const char* rootPath) {
    // A null path is passed on as an empty one, and a number above 6 becomes 0.
    const uint32_t kind = linuxhost::GetDriveType(rootPath ? rootPath : "");
    return kind <= 6 ? kind : 0;
}
