#pragma once
// Runs a program to its end with a chosen environment and collects what it printed.
#include <map>
#include <optional>
#include <string>
#include <vector>

struct ProcessResult {
    int exitCode = -1;  // -1 when the program did not exit normally
    std::string out;
    std::string err;
};

// `program` is looked up in PATH when it holds no slash. `environment` replaces the whole
// environment; `scratchDir` receives the capture files.
ProcessResult RunProcess(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                         const std::string& scratchDir);

// The current environment without the variable `name`.
std::vector<std::string> EnvironmentWithout(const std::string& name);

// The lower-case hexadecimal digest that the sha256sum program gives for `bytes`.
std::string Sha256SumOf(const std::string& bytes, const std::string& scratchDir);

std::string ReadWholeFile(const std::string& path);
void WriteWholeFile(const std::string& path, const std::string& bytes);
