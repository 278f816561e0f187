/* Preloaded into archive_tool by the many-process tests: every fsync and fdatasync waits a
   while first, as on a slow disk, so that two processes' writes overlap. SLOW_FSYNC_MS sets the
   wait (default 15 ms). With SLOW_FSYNC_START_MS (ms since 1970) no fsync returns before that
   instant: processes started together reach their first write together, whatever their start
   took. With SLOW_FSYNC_MATCH only descriptors whose path holds that text wait (the archive's
   files, not the log files). */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static int Matches(int fd) {
    const char* match = getenv("SLOW_FSYNC_MATCH");
    if (!match || !*match) return 1;
    char link[64];
    char path[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = readlink(link, path, sizeof path - 1);
    if (n <= 0) return 0;
    path[n] = '\0';
    return strstr(path, match) != NULL;
}

static void Pause(int fd) {
    if (!Matches(fd)) return;
    const char* start = getenv("SLOW_FSYNC_START_MS");
    if (start) {
        const long long at = atoll(start);
        struct timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        const long long nowMs = (long long)now.tv_sec * 1000 + now.tv_nsec / 1000000;
        if (nowMs < at) {
            struct timespec rest = {(time_t)((at - nowMs) / 1000), (long)((at - nowMs) % 1000) * 1000000L};
            nanosleep(&rest, NULL);
        }
    }
    const char* text = getenv("SLOW_FSYNC_MS");
    const long ms = text ? atol(text) : 15;
    struct timespec wait = {ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&wait, NULL);
}

int fsync(int fd) {
    static int (*real)(int) = NULL;
    if (!real) real = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
    Pause(fd);
    return real(fd);
}

int fdatasync(int fd) {
    static int (*real)(int) = NULL;
    if (!real) real = (int (*)(int))dlsym(RTLD_NEXT, "fdatasync");
    Pause(fd);
    return real(fd);
}
