/*
 * Tests a range by having the kernel copy it to a scratch buffer, piece by piece. IsMemoryReadable
 * tries process_vm_readv on its own process first and turns to the pipe only when that call is
 * refused for a reason other than a bad address. The answer describes the moment of the call:
 * another thread may unmap the range right after.
 */
#include "platform/memory/readable_memory.h"

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <memory>

#include "platform/files/unique_fd.h"

namespace linuxhost {

namespace {

constexpr std::size_t kChunk = 64 * 1024;

enum class Probe { Readable, Unreadable, Refused };

Probe ProbeWithVmRead(const uint8_t* bytes, std::size_t length, uint8_t* scratch) {
    const pid_t self = ::getpid();
    for (std::size_t done = 0; done < length;) {
        // 150000 bytes go as 65536, 65536 and 18928.
        const std::size_t part = length - done < kChunk ? length - done : kChunk;
        iovec local{scratch, part};
        iovec remote{const_cast<uint8_t*>(bytes + done), part};
        const ssize_t got = ::process_vm_readv(self, &local, 1, &remote, 1, 0);
        if (got < 0) {
            if (errno == EFAULT) return Probe::Unreadable;
            if (errno == EINTR) continue;
            return Probe::Refused;
        }
        if (got == 0) return Probe::Unreadable;
        // A short copy is no verdict: the next round resumes at the first byte not copied, and
        // only an error or zero progress ends the probe early.
        done += static_cast<std::size_t>(got);
    }
    return Probe::Readable;
}

// Where process_vm_readv is not allowed (seccomp): the kernel reads the bytes for write() on a pipe.
bool ProbeWithPipe(const uint8_t* bytes, std::size_t length, uint8_t* scratch) {
    int fds[2];
    // Non-blocking, so the draining read below ends with EAGAIN once the pipe is empty instead of
    // waiting for more.
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    const UniqueFd readEnd(fds[0]);
    const UniqueFd writeEnd(fds[1]);
    for (std::size_t done = 0; done < length;) {
        std::size_t part = length - done < 4096 ? length - done : 4096;
        const ssize_t put = ::write(writeEnd.Get(), bytes + done, part);
        if (put < 0) {
            if (errno == EINTR) continue;
            return false;  // EFAULT, or a pipe that cannot take the bytes
        }
        done += static_cast<std::size_t>(put);
        // Emptied every round, so the next write finds room.
        while (::read(readEnd.Get(), scratch, kChunk) > 0) {
        }
    }
    return true;
}

}  // namespace

bool IsMemoryReadable(const void* bytes, std::size_t length) {
    if (length == 0) return true;
    if (!bytes) return false;
    const auto scratch = std::make_unique<uint8_t[]>(kChunk);
    const auto* start = static_cast<const uint8_t*>(bytes);
    switch (ProbeWithVmRead(start, length, scratch.get())) {
        case Probe::Readable: return true;
        case Probe::Unreadable: return false;
        case Probe::Refused: break;
    }
    return ProbeWithPipe(start, length, scratch.get());
}

}  // namespace linuxhost
