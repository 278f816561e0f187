/*
 * Opens a descriptor on a process through the raw system call, and asks the dynamic loader through
 * dladdr which module or symbol an address belongs to. The strings dladdr gives belong to the
 * loader, so they are copied before returning.
 */
#include "platform/process/process_handle.h"

#include <dlfcn.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <climits>

#include "platform/files/folders.h"

namespace linuxhost {

int OpenProcessDescriptor(uint32_t processId, bool* accessDenied)
{
    if (accessDenied)
        *accessDenied = false;
    // A pidfd is always close-on-exec.
    const long fd = syscall(SYS_pidfd_open, static_cast<pid_t>(processId), 0u);
    if (fd < 0) {
        // errno is read before another call can change it.
        if (accessDenied)
            *accessDenied = errno == EPERM || errno == EACCES;
        return -1;
    }
    return static_cast<int>(fd);
}

std::string ModuleFileNameOf(const void* address)
{
    Dl_info info{};
    if (!address || dladdr(address, &info) == 0 || !info.dli_fname)
        return {};
    return info.dli_fname;
}

std::string ModulePathOf(const void* address)
{
    if (!address)
        return ProgramPath();
    Dl_info info{};
    if (dladdr(address, &info) == 0 || !info.dli_fname)
        return {};
    const std::string path = info.dli_fname;
    // The program itself is reported by the name it was started with.
    if (path.empty() || path == program_invocation_name || path.find('/') == std::string::npos)
        return ProgramPath();
    char resolved[PATH_MAX];
    // A path that no longer resolves is returned as the loader holds it.
    return realpath(path.c_str(), resolved) ? std::string(resolved) : path;
}

const void* SymbolStartOf(const void* address)
{
    Dl_info info{};
    // dladdr can succeed without a symbol: the module is known, the name is null.
    if (dladdr(address, &info) == 0 || !info.dli_sname)
        return nullptr;
    return info.dli_saddr;
}

}  // namespace linuxhost
