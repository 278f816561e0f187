/*
 * Asks the C library for both names and turns a failure into a fallback or an empty string.
 */
#include "platform/system/host_and_user.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace linuxhost {

std::string HostName() {
    char host[256] = {};
    // The byte held back keeps a cut name terminated.
    return ::gethostname(host, sizeof(host) - 1) == 0 ? host : "";
}

std::string UserName() {
    passwd entry {};
    passwd* found = nullptr;
    std::vector<char> buffer(4096);
    // A user id without an entry also returns 0, but leaves found null.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_name)
        return found->pw_name;
    const char* user = std::getenv("USER");
    return user ? user : "";
}

}  // namespace linuxhost
