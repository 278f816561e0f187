// spawn_child PROGRAM [ARG...]: starts PROGRAM with the arguments as a child, waits for it and
// ends with its status (128 + the signal when a signal ended it; 127 when it could not start).
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

extern char** environ;

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs("usage: spawn_child PROGRAM [ARG...]\n", stderr);
        return 2;
    }
    pid_t child = 0;
    const int error = posix_spawnp(&child, argv[1], nullptr, nullptr, argv + 1, environ);
    if (error != 0) {
        std::fprintf(stderr, "spawn_child: cannot start '%s': %s\n", argv[1], std::strerror(error));
        return 127;
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0)
        if (errno != EINTR) return 127;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return 127;
}
