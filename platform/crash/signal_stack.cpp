#include "platform/crash/signal_stack.h"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>

namespace linuxhost {

namespace {

// The crash handler formats into a few kilobytes of buffers and unwinds the faulting stack;
// sanitizers make its frames several times larger.
constexpr std::size_t kMinimumStack = 128 * 1024;

std::size_t PageSize() {
    const long page = ::sysconf(_SC_PAGESIZE);
    return page > 0 ? static_cast<std::size_t>(page) : 4096;
}

std::size_t StackLength() {
    const long system = ::sysconf(_SC_SIGSTKSZ);
    std::size_t length = std::max<std::size_t>(kMinimumStack, system > 0 ? 4 * static_cast<std::size_t>(system) : 0);
    const std::size_t page = PageSize();
    return (length + page - 1) / page * page;
}

// A mapping with an inaccessible lowest page, so a handler that runs off its stack faults
// instead of writing over memory below it. Null when the system refuses.
void* MapStack(std::size_t usable, std::size_t& total) {
    const std::size_t guard = PageSize();
    total = usable + guard;
    void* base = ::mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (base == MAP_FAILED) return nullptr;
    ::mprotect(base, guard, PROT_NONE);
    return base;
}

bool SwitchOn(void* base, std::size_t total) {
    stack_t stack{};
    stack.ss_sp = static_cast<char*>(base) + PageSize();
    stack.ss_size = total - PageSize();
    stack.ss_flags = 0;
    return ::sigaltstack(&stack, nullptr) == 0;
}

}  // namespace

bool HasAlternateSignalStack() {
    stack_t current{};
    return ::sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE);
}

AlternateSignalStack::AlternateSignalStack() {
    if (HasAlternateSignalStack()) return;
    std::size_t total = 0;
    void* base = MapStack(StackLength(), total);
    if (!base) return;
    if (!SwitchOn(base, total)) {
        ::munmap(base, total);
        return;
    }
    m_base = base;
    m_length = total;
}

AlternateSignalStack::~AlternateSignalStack() {
    if (!m_base) return;
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    // Only a handler running on the stack right now could refuse; it would be ending the process.
    if (::sigaltstack(&off, nullptr) != 0) return;
    ::munmap(m_base, m_length);
}

void KeepAlternateSignalStack() {
    if (HasAlternateSignalStack()) return;
    std::size_t total = 0;
    void* base = MapStack(StackLength(), total);
    if (base && !SwitchOn(base, total)) ::munmap(base, total);
}

}  // namespace linuxhost
