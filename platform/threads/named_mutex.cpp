/*
 * Shares a pthread mutex between processes by placing it in a named shared memory segment. Open
 * either creates the segment, sizes it, initialises the mutex and then sets the ready mark, or
 * finds an existing one and waits for those steps in the same order. Lock and Unlock then work
 * directly on the mapped mutex. Destroying the object only unmaps the segment; the name remains
 * for later openers until Unlink removes it.
 */
#include "platform/threads/named_mutex.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <thread>

#include "platform/files/unique_fd.h"
#include "platform/text/win_errors.h"

namespace linuxhost {

namespace {
constexpr uint32_t kReadyMagic = 0x4D584C48u;  // set once the creator has initialised the mutex
constexpr std::size_t kMaxShmName = 200;
}  // namespace

// This layout is shared by every process that opens the name, so all of them must agree on it.
// Fresh segment memory is zero, so ready differs from the magic until the creator sets it.
struct NamedMutex::Segment {
    std::atomic<uint32_t> ready;
    pthread_mutex_t mutex;
};

std::string NamedMutex::SegmentName(const std::string& name) {
    std::string clean;
    clean.reserve(name.size());
    // A shared memory name may hold no slash after its first character, so "a/b" becomes "a_b".
    for (char c : name) clean.push_back(c == '/' || c == '\\' ? '_' : c);
    if (clean.size() > kMaxShmName) {
        // The hash covers the full original name, so long names that differ only past the cut
        // still get different endings. A name of 250 characters keeps its first 183, followed by
        // "#" and the hash in decimal.
        const std::size_t hash = std::hash<std::string>{}(name);
        clean = clean.substr(0, kMaxShmName - 17) + "#" + std::to_string(hash);
    }
    return "/halvik-mutex-" + std::to_string(static_cast<unsigned long>(getuid())) + "-" + clean;
}

void NamedMutex::Unlink(const std::string& name) { shm_unlink(SegmentName(name).c_str()); }

static bool InitMutex(pthread_mutex_t* mutex) {
    pthread_mutexattr_t attr;
    if (pthread_mutexattr_init(&attr) != 0) return false;
    // Process sharing is needed because the mutex lives in shared memory, and robustness makes a
    // dead owner show up as EOWNERDEAD in Lock. The mutex is initialised only if all attributes
    // were accepted.
    bool ok = pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED) == 0 &&
              pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST) == 0 &&
              pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE) == 0 &&
              pthread_mutex_init(mutex, &attr) == 0;
    pthread_mutexattr_destroy(&attr);
    return ok;
}

static void* MapSegment(int fd, std::size_t size) {
    void* address = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    return address == MAP_FAILED ? nullptr : address;
}

std::shared_ptr<NamedMutex> NamedMutex::Open(const std::string& name, uint32_t* error) {
    const std::string shmName = SegmentName(name);
    auto fail = [&](int err) -> std::shared_ptr<NamedMutex> {
        if (error) *error = WindowsErrorFromErrno(err);
        errno = err;
        return nullptr;
    };
    // The creator sizes and initialises the segment; openers wait until it is marked ready.
    UniqueFd fd(shm_open(shmName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    // O_EXCL lets exactly one process create the segment, so this flag decides who initialises it.
    const bool created = fd.IsValid();
    if (!created) {
        if (errno != EEXIST) return fail(errno);
        fd.Reset(shm_open(shmName.c_str(), O_RDWR | O_CLOEXEC, 0600));
        if (!fd) return fail(errno);
    }
    if (created && ftruncate(fd.Get(), sizeof(Segment)) != 0) {
        // Saved first because shm_unlink may overwrite errno.
        const int err = errno;
        shm_unlink(shmName.c_str());
        return fail(err);
    }
    if (!created) {
        struct stat st {};
        // The segment has size 0 until its creator has called ftruncate, and touching a mapping
        // beyond the end would raise SIGBUS. The wait is 200 rounds of 5 ms, about one second.
        for (int i = 0; i < 200; ++i) {
            if (fstat(fd.Get(), &st) != 0) return fail(errno);
            if (st.st_size >= static_cast<off_t>(sizeof(Segment))) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (st.st_size < static_cast<off_t>(sizeof(Segment))) return fail(EINVAL);
        // Only our own user's segment is trusted.
        if (st.st_uid != getuid()) return fail(EACCES);
    }
    auto* segment = static_cast<Segment*>(MapSegment(fd.Get(), sizeof(Segment)));
    if (!segment) return fail(errno);
    if (created) {
        if (!InitMutex(&segment->mutex)) {
            munmap(segment, sizeof(Segment));
            shm_unlink(shmName.c_str());
            return fail(EINVAL);
        }
        // The release store pairs with the acquire loads below: whoever sees the magic also sees
        // the finished mutex. It must stay after InitMutex.
        segment->ready.store(kReadyMagic, std::memory_order_release);
    } else {
        int rounds = 0;
        while (segment->ready.load(std::memory_order_acquire) != kReadyMagic && rounds++ < 200)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (segment->ready.load(std::memory_order_acquire) != kReadyMagic) {
            munmap(segment, sizeof(Segment));
            return fail(EINVAL);
        }
    }
    return std::shared_ptr<NamedMutex>(new NamedMutex(name, segment));
}

NamedMutex::NamedMutex(std::string name, Segment* segment) : m_sName(std::move(name)), m_pSegment(segment) {}

NamedMutex::~NamedMutex() {
    if (m_pSegment) munmap(m_pSegment, sizeof(Segment));
}

MutexWait NamedMutex::Lock(std::chrono::milliseconds timeout) {
    timespec deadline {};
    // timedlock takes a real-time deadline; the wait is seconds long, so a clock step is harmless.
    clock_gettime(CLOCK_REALTIME, &deadline);
    // Negative waits count as zero. A deadline already reached still takes a free mutex, which
    // makes zero a single try.
    const auto ms = timeout.count() < 0 ? 0 : timeout.count();
    deadline.tv_sec += static_cast<time_t>(ms / 1000);
    deadline.tv_nsec += static_cast<long>((ms % 1000) * 1000000);
    // Nanoseconds must stay below one billion or the call fails with EINVAL. For 1500 ms at a
    // clock fraction of 700000000 the sum is 1200000000, which becomes one more second and
    // 200000000.
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    const int rc = pthread_mutex_timedlock(&m_pSegment->mutex, &deadline);
    switch (rc) {
        case 0: return MutexWait::Acquired;
        case EOWNERDEAD:
            // The lock is already held here. Without this call the next unlock would make the
            // mutex permanently unusable.
            pthread_mutex_consistent(&m_pSegment->mutex);
            return MutexWait::Abandoned;
        case ETIMEDOUT: return MutexWait::TimedOut;
        default: m_nLastErrno = rc; return MutexWait::Failed;
    }
}

// Call once, on the owning thread, for each Lock that returned Acquired or Abandoned.
void NamedMutex::Unlock() { pthread_mutex_unlock(&m_pSegment->mutex); }

}  // namespace linuxhost
