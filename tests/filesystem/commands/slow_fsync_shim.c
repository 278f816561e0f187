/* Preloaded into archive_tool by the many-process tests: every fsync and fdatasync waits a
   while first, as on a slow disk, so that two processes' writes overlap. SLOW_FSYNC_MS sets the
   wait (default 15 ms). */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdlib.h>
#include <time.h>

static void Pause(void) {
    const char* text = getenv("SLOW_FSYNC_MS");
    const long ms = text ? atol(text) : 15;
    struct timespec wait = {ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&wait, NULL);
}

int fsync(int fd) {
    static int (*real)(int) = NULL;
    if (!real) real = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
    Pause();
    return real(fd);
}

int fdatasync(int fd) {
    static int (*real)(int) = NULL;
    if (!real) real = (int (*)(int))dlsym(RTLD_NEXT, "fdatasync");
    Pause();
    return real(fd);
}
