/*
 * Asks /proc for the executable of the parent process, once getppid has named it.
 */
#include "platform/process/parent_process.h"

#include <unistd.h>

#include <string>
#include <vector>

namespace linuxhost {

std::string ParentProcessExecutable() {
    const pid_t parent = ::getppid();
    if (parent <= 1) return {};  // orphaned: the parent has ended
    const std::string link = "/proc/" + std::to_string(parent) + "/exe";
    std::vector<char> buffer(4096);
    const ssize_t length = ::readlink(link.c_str(), buffer.data(), buffer.size());
    // readlink cuts a long path without saying so; a full buffer is therefore treated as a
    // failure.
    if (length <= 0 || static_cast<std::size_t>(length) >= buffer.size()) return {};
    return std::string(buffer.data(), static_cast<std::size_t>(length));
}

}  // namespace linuxhost
