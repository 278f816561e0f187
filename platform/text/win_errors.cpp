/*
 * Translates errno values into Windows error numbers, holds one such number per thread, and
 * supplies the message text for a number. These parts do not call one another: a caller converts
 * an errno with WindowsErrorFromErrno, stores the result with SetLastWindowsError if it is to be
 * found later, and passes it to WindowsErrorText for display. For ENOENT the conversion also looks
 * at the file system, through ParentFolderExists, to tell a missing file from a missing folder.
 * Every number the conversion returns has a text, so a new mapping there needs an entry in the
 * text switch too.
 */
#include "platform/text/win_errors.h"

#include <sys/stat.h>

#include <cerrno>
#include <string>

namespace linuxhost {
namespace {

// Each thread has its own copy, starting at 0, so no lock is needed. It changes only through
// SetLastWindowsError; converting an errno does not store anything here.
thread_local uint32_t t_lastError = 0;

// Works on the path text first and then makes one stat call, which may overwrite errno. Any stat
// failure counts as a missing parent, also one caused by lack of permission. Symbolic links are
// followed, so a link to a folder passes.
bool ParentFolderExists(const char* path) {
    std::string text(path);
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    // Trailing slashes are gone by now, so "/a/b/" is treated as "/a/b" and its parent is "/a".
    // Without that step the parent would come out as "/a/b" itself.
    const auto slash = text.rfind('/');
    // A bare name such as "file.txt" lies in the current folder, so no folder part can be missing.
    // An empty path ends here as well.
    if (slash == std::string::npos) return true;
    // For "/file" the slash is at index 0 and substr would give an empty path, so the root is
    // named directly.
    const std::string parent = slash == 0 ? "/" : text.substr(0, slash);
    struct stat st {};
    return ::stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

// Takes the error as a value, so the caller's errno must be read before other calls can change it.
// The path matters for ENOENT alone; the other cases ignore it.
uint32_t WindowsErrorFromErrno(int err, const char* pathContext) {
    switch (err) {
        case 0: return 0;
        // The condition reads as (pathContext && !ParentFolderExists(pathContext)) ? 3 : 2. With
        // "/data/x/file" and no folder "/data/x" the result is 3; if that folder exists, or the
        // path is null, it is 2.
        case ENOENT: return pathContext && !ParentFolderExists(pathContext) ? 3 : 2;
        case ENOTDIR: return 267;          // ERROR_DIRECTORY
        case ENAMETOOLONG: return 206;     // ERROR_FILENAME_EXCED_RANGE
        case EACCES:
        case EPERM:
        case EROFS: return 5;              // ERROR_ACCESS_DENIED
        case ENOSPC:
        case EDQUOT: return 112;           // ERROR_DISK_FULL
        case EIO: return 23;               // ERROR_CRC
        case EXDEV: return 17;             // ERROR_NOT_SAME_DEVICE
        case EBADF: return 6;              // ERROR_INVALID_HANDLE
        case EEXIST: return 80;            // ERROR_FILE_EXISTS
        case EMFILE:
        case ENFILE: return 4;             // ERROR_TOO_MANY_OPEN_FILES
        case ENOMEM: return 8;             // ERROR_NOT_ENOUGH_MEMORY
        case EINVAL: return 87;            // ERROR_INVALID_PARAMETER
        // Shares 5 with the permission errors above, so the errno cannot be recovered from the
        // Windows number.
        case EISDIR: return 5;
        case ENOTEMPTY: return 145;        // ERROR_DIR_NOT_EMPTY
        case EBUSY: return 170;            // ERROR_BUSY
        // On Linux EAGAIN has the same value as EWOULDBLOCK and therefore lands here too; a
        // separate case for it would not compile.
        case EWOULDBLOCK: return 32;       // ERROR_SHARING_VIOLATION
        case ENXIO:
        case ENODEV: return 21;            // ERROR_NOT_READY
        case ELOOP: return 1921;           // ERROR_CANT_RESOLVE_FILENAME
        case EFBIG: return 223;            // ERROR_FILE_TOO_LARGE
        case ESPIPE: return 131;           // ERROR_NEGATIVE_SEEK
        case EPIPE: return 109;            // ERROR_BROKEN_PIPE
        case ETIMEDOUT: return 1460;       // ERROR_TIMEOUT
        case ECANCELED: return 995;        // ERROR_OPERATION_ABORTED
        case EINTR: return 995;
        case ENOSYS:
        // ENOTSUP equals EOPNOTSUPP on Linux, so this case covers both names.
        case EOPNOTSUPP: return 50;        // ERROR_NOT_SUPPORTED
        case ENODATA: return 1168;         // ERROR_NOT_FOUND
        case ENETUNREACH:
        case EHOSTUNREACH: return 1231;    // ERROR_NETWORK_UNREACHABLE
        case ECONNREFUSED: return 1225;    // ERROR_CONNECTION_REFUSED
        case ECONNRESET: return 64;        // ERROR_NETNAME_DELETED
        // An unlisted errno still gives a nonzero number, so a failure cannot turn into 0, which
        // means success.
        default: return 31;                // ERROR_GEN_FAILURE
    }
}

uint32_t GetLastWindowsError() { return t_lastError; }
// The code stays until the same thread sets another one; nothing here resets it after a success.
void SetLastWindowsError(uint32_t code) { t_lastError = code; }

// Picks a fixed English text by number and adds the line ending in one place at the end, so the
// entries themselves must not carry one.
std::string WindowsErrorText(uint32_t code) {
    const char* text = nullptr;
    switch (code) {
        case 0: text = "The operation completed successfully."; break;
        case 1: text = "Incorrect function."; break;
        case 2: text = "The system cannot find the file specified."; break;
        case 3: text = "The system cannot find the path specified."; break;
        case 4: text = "The system cannot open the file."; break;
        case 5: text = "Access is denied."; break;
        case 6: text = "The handle is invalid."; break;
        case 8: text = "Not enough memory resources are available to process this command."; break;
        case 15: text = "The system cannot find the drive specified."; break;
        case 20: text = "The system cannot find the device specified."; break;
        case 22: text = "The device does not recognize the command."; break;
        case 33: text = "The process cannot access the file because another process has locked a portion of the file."; break;
        // The %1, %2 and %3 marks are returned as they stand; nothing in this function fills them
        // in.
        case 34: text = "The wrong diskette is in the drive. Insert %2 (Volume Serial Number: %3) into drive %1."; break;
        case 38: text = "Reached the end of the file."; break;
        case 39: text = "The disk is full."; break;
        case 52: text = "You were not connected because a duplicate name exists on the network."; break;
        case 53: text = "The network path was not found."; break;
        case 55: text = "The specified network resource or device is no longer available."; break;
        case 57: text = "A network adapter hardware error occurred."; break;
        case 59: text = "An unexpected network error occurred."; break;
        case 67: text = "The network name cannot be found."; break;
        case 70: text = "The remote server has been paused or is in the process of being started."; break;
        case 85: text = "The local device name is already in use."; break;
        case 88: text = "A write fault occurred on the network."; break;
        case 111: text = "The file name is too long."; break;
        case 117: text = "The IOCTL call made by the application program is not correct."; break;
        case 122: text = "The data area passed to a system call is too small."; break;
        case 123: text = "The filename, directory name, or volume label syntax is incorrect."; break;
        case 124: text = "The system call level is not correct."; break;
        case 125: text = "The disk has no volume label."; break;
        case 144: text = "The directory is not a subdirectory of the root directory."; break;
        case 154: text = "The volume label you entered exceeds the label character limit of the target file system."; break;
        case 161: text = "The specified path is invalid."; break;
        case 183: text = "Cannot create a file when that file already exists."; break;
        case 208: text = "The global filename characters, * or ?, are entered incorrectly or too many global filename characters are specified."; break;
        case 996: text = "Overlapped I/O event is not in a signaled state."; break;
        case 997: text = "Overlapped I/O operation is in progress."; break;
        case 1117: text = "The request could not be performed because of an I/O device error."; break;
        // The numbers start again from a low value here, so the switch holds two ascending runs. A
        // number may appear only once in the whole switch, so look through both runs before adding
        // one.
        case 17: text = "The system cannot move the file to a different disk drive."; break;
        case 21: text = "The device is not ready."; break;
        case 23: text = "Data error (cyclic redundancy check)."; break;
        case 31: text = "A device attached to the system is not functioning."; break;
        case 32: text = "The process cannot access the file because it is being used by another process."; break;
        case 50: text = "The request is not supported."; break;
        case 64: text = "The specified network name is no longer available."; break;
        case 80: text = "The file exists."; break;
        case 87: text = "The parameter is incorrect."; break;
        case 109: text = "The pipe has been ended."; break;
        case 112: text = "There is not enough space on the disk."; break;
        case 126: text = "The specified module could not be found."; break;
        case 127: text = "The specified procedure could not be found."; break;
        case 131: text = "An attempt was made to move the file pointer before the beginning of the file."; break;
        case 145: text = "The directory is not empty."; break;
        case 170: text = "The requested resource is in use."; break;
        case 193: text = "%1 is not a valid Win32 application."; break;
        case 206: text = "The filename or extension is too long."; break;
        case 223: text = "The file size exceeds the limit allowed and cannot be saved."; break;
        case 234: text = "More data is available."; break;
        case 259: text = "No more data is available."; break;
        case 267: text = "The directory name is invalid."; break;
        case 995: text = "The I/O operation has been aborted because of either a thread exit or an application request."; break;
        case 1009: text = "The configuration registry database is corrupt."; break;
        case 1016: text = "An I/O operation initiated by the registry failed unrecoverably."; break;
        case 1113: text = "No mapping for the Unicode character exists in the target multi-byte code page."; break;
        case 1168: text = "Element not found."; break;
        case 1225: text = "The remote computer refused the network connection."; break;
        case 1231: text = "The network location cannot be reached."; break;
        case 1460: text = "This operation returned because the timeout period expired."; break;
        case 1921: text = "The name of the file cannot be resolved by the system."; break;
        // Returns before the line ending is added, so an unknown number gives a truly empty string
        // that callers can test for. It also means text is not null below.
        default: return {};
    }
    return std::string(text) + "\r\n";
}

}  // namespace linuxhost
