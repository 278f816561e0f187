/*
 * Keeps full thread names in a table guarded by one mutex and gives the kernel a shortened copy.
 * SetThreadName writes both; ThreadName reads the table first and falls back to the thread's comm
 * file under /proc.
 */
#include "platform/threads/thread_names.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <map>
#include <mutex>

#include "platform/files/unique_fd.h"

namespace linuxhost {

namespace {
// The kernel's limit is 16 bytes including the final zero.
constexpr std::size_t kKernelNameLength = 15;

std::mutex& TableLock() {
    static std::mutex lock;
    return lock;
}
std::map<uint32_t, std::string>& Table() {
    static auto* table = new std::map<uint32_t, std::string>();  // lives past static destruction
    return *table;
}
std::string CommPath(uint32_t threadId) {
    return "/proc/self/task/" + std::to_string(threadId) + "/comm";
}
}  // namespace

std::string ThreadName(uint32_t threadId) {
    if (threadId == static_cast<uint32_t>(-1)) threadId = CurrentThreadId();
    {
        std::lock_guard<std::mutex> guard(TableLock());
        auto it = Table().find(threadId);
        if (it != Table().end()) return it->second;
    }
    UniqueFd fd = OpenFile(CommPath(threadId), O_RDONLY);
    if (!fd) return {};
    char buffer[64] = {};
    const ssize_t length = read(fd.Get(), buffer, sizeof(buffer) - 1);
    if (length <= 0) return {};
    std::string text(buffer, static_cast<std::size_t>(length));
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

}  // namespace linuxhost

void SetThreadName(uint32_t threadId, const char* name) {
    if (!name || !*name) return;
    const uint32_t self = linuxhost::CurrentThreadId();
    if (threadId == static_cast<uint32_t>(-1)) threadId = self;
    const std::string full(name);
    // "DatabaseWriterThread" becomes "DatabaseWriterT"; pthread_setname_np would reject the longer
    // name outright.
    const std::string shortName = full.substr(0, linuxhost::kKernelNameLength);
    if (threadId == self) {
        pthread_setname_np(pthread_self(), shortName.c_str());
    } else {
        // Only the kernel id of another thread is known, not its pthread_t, so its name goes
        // through the comm file.
        linuxhost::UniqueFd fd = linuxhost::OpenFile(linuxhost::CommPath(threadId), O_WRONLY);
        if (fd && write(fd.Get(), shortName.data(), shortName.size()) < 0) {
            // a thread that already ended keeps no name
        }
    }
    std::lock_guard<std::mutex> guard(linuxhost::TableLock());
    // The full name is stored whether or not the kernel accepted the short one.
    linuxhost::Table()[threadId] = full;
}
