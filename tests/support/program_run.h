#pragma once
// Running the built programs from tests: where they are, shell quoting, exit codes and output.
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

namespace program_run {

// Folder of the built programs; empty when the test runs outside the build's test driver.
inline std::string BinDir() {
    const char* bin = std::getenv("HALVIK_BIN_DIR");
    return bin ? bin : "";
}

// Whether every one of the named programs is built; tests that run them skip without.
inline bool HavePrograms(std::initializer_list<const char*> names) {
    if (BinDir().empty()) return false;
    for (const char* name : names)
        if (!std::filesystem::exists(BinDir() + "/" + name)) return false;
    return true;
}

// Root of the source tree, for scripts and data the tests read.
inline std::string SourceDir() {
    const char* source = std::getenv("HALVIK_SOURCE_DIR");
    return source ? source : ".";
}

// One shell word, whatever the text holds.
inline std::string Quote(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Exit code of a shell command; -1 when it did not exit on its own.
inline int Shell(const std::string& command) {
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Shell() with the command's output thrown away.
inline int QuietShell(const std::string& command) { return Shell(command + " > /dev/null 2>&1"); }

// Standard output of a shell command; `status`, when given, gets the raw wait status (-1 when
// the command could not be started).
inline std::string Output(const std::string& command, int* status = nullptr) {
    std::string out;
    if (status) *status = -1;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
        const int closed = ::pclose(pipe);
        if (status) *status = closed;
    }
    return out;
}

// The lines of a program's output, empty ones left out.
inline std::vector<std::string> NonEmptyLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) lines.push_back(line);
    return lines;
}

}  // namespace program_run
