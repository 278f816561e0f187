/*
 * Starts a program with posix_spawnp, waits for it to end and returns its exit code with the bytes
 * it wrote. Its output goes to two files in the scratch folder, not to pipes, so a long output
 * cannot stall the child while the parent waits. The files are read after the exit and then
 * removed. Sha256SumOf runs through the same RunProcess and so uses the same capture files, which
 * means that calls sharing a scratch folder must follow one another.
 */
#include "process_runner.h"

#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// The pointers lead into the strings' own buffers, so the strings must outlive the result and stay
// unchanged. The null at the end is how exec finds the end of a list.
std::vector<char*> PointerArray(std::vector<std::string>& strings)
{
    std::vector<char*> pointers;
    for (std::string& text : strings)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

class SpawnActions {
public:
    SpawnActions() { posix_spawn_file_actions_init(&m_actions); }
    ~SpawnActions() { posix_spawn_file_actions_destroy(&m_actions); }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;

    void Open(int fd, const std::string& path, int flags)
    {
        posix_spawn_file_actions_addopen(&m_actions, fd, path.c_str(), flags, 0600);
    }
    const posix_spawn_file_actions_t* Get() const { return &m_actions; }

private:
    posix_spawn_file_actions_t m_actions;
};

}  // namespace

std::string ReadWholeFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteWholeFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

std::vector<std::string> EnvironmentWithout(const std::string& name)
{
    std::vector<std::string> result;
    // With the '=' in the prefix, SECRET=a is dropped while SECRETS=b stays.
    const std::string prefix = name + "=";
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string text(*entry);
        if (!text.starts_with(prefix))
            result.push_back(std::move(text));
    }
    return result;
}

ProcessResult RunProcess(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                         const std::string& scratchDir)
{
    const std::string outPath = scratchDir + "/.stdout";
    const std::string errPath = scratchDir + "/.stderr";
    SpawnActions actions;
    actions.Open(STDIN_FILENO, "/dev/null", O_RDONLY);
    actions.Open(STDOUT_FILENO, outPath, O_WRONLY | O_CREAT | O_TRUNC);
    actions.Open(STDERR_FILENO, errPath, O_WRONLY | O_CREAT | O_TRUNC);

    // The spawn call wants pointers to mutable characters, so copies are made that live until it
    // returns. argv must hold at least the program.
    std::vector<std::string> args = argv;
    std::vector<std::string> env = environment;
    const auto argPointers = PointerArray(args);
    const auto envPointers = PointerArray(env);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, args.front().c_str(), actions.Get(), nullptr, argPointers.data(),
                                     envPointers.data());
    if (spawned != 0)
        throw std::runtime_error("cannot start " + args.front());
    int status = 0;
    // A signal handled by the parent can interrupt the wait with EINTR, which says nothing about
    // the child.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            throw std::runtime_error("waitpid failed");
    }

    ProcessResult result;
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = ReadWholeFile(outPath);
    result.err = ReadWholeFile(errPath);
    unlink(outPath.c_str());
    unlink(errPath.c_str());
    return result;
}

std::string Sha256SumOf(const std::string& bytes, const std::string& scratchDir)
{
    const std::string path = scratchDir + "/.sha256sum-input";
    WriteWholeFile(path, bytes);
    const ProcessResult result = RunProcess({"sha256sum", path}, EnvironmentWithout("SECRET"), scratchDir);
    unlink(path.c_str());
    if (result.exitCode != 0 || result.out.size() < 64)
        throw std::runtime_error("sha256sum failed: " + result.err);
    // sha256sum prints the digest first and the file name after it.
    return result.out.substr(0, 64);
}
