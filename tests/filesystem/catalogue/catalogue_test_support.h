/*
 * Gives catalogue tests a private folder, whole-file reading and writing, byte literals,
 * comparison with outside tools and a record of log lines. Folder and log watch are tied to object
 * lifetime: the constructor sets them up and the destructor undoes them, so a test declares them
 * before the code that uses them. Most file helpers report failure through their result, as an
 * empty vector, false or a discarded JSON value, and the caller has to check it.
 */
#pragma once
// Shared helpers of the catalogue and index tests: private folders, file bytes, hex literals,
// the Python oracle and a watcher of the catalogue's log lines.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "filesystem/catalogue/catalogue_log.h"

namespace catalogue_test {

// Owns one uniquely named folder and deletes it with its contents at the end of the scope.
class TempDir {
public:
    TempDir() {
        // mkdtemp replaces the X characters in place, so it needs a writable string. If it fails,
        // m_path stays empty.
        std::string pattern = (std::filesystem::temp_directory_path() / "halvik-catalogue-XXXXXX").string();
        if (::mkdtemp(pattern.data())) m_path = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        // A test may have taken away rights on the folder; without giving them back, remove_all
        // could not empty it. The error_code overloads report failure without throwing from the
        // destructor.
        std::filesystem::permissions(m_path, std::filesystem::perms::owner_all, ec);
        std::filesystem::remove_all(m_path, ec);
    }
    // A copy would delete the same folder when the first of the two objects goes.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& Path() const { return m_path; }
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// A file that cannot be opened gives an empty vector, just like an empty file.
inline std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// "01 AB 00 00" -> bytes; blanks and line breaks are ignored.
inline std::vector<uint8_t> Hex(const std::string& text) {
    std::vector<uint8_t> out;
    // Holds the first digit of a pair, or -1 when none is waiting. For "AB", A is kept as 10, then
    // B gives 10 * 16 + 11 = 171.
    int high = -1;
    for (const char c : text) {
        int v;
        if (c >= '0' && c <= '9') v = c - '0';
        else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
        else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
        else continue;
        if (high < 0) {
            high = v;
        } else {
            out.push_back(static_cast<uint8_t>(high * 16 + v));
            high = -1;
        }
    }
    // A last digit without a partner is dropped.
    return out;
}

inline std::vector<uint8_t> Zeros(std::size_t n) { return std::vector<uint8_t>(n, 0); }

inline std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// cmp(1) of two files: true when equal.
inline bool Cmp(const std::string& a, const std::string& b) {
    const std::string command = "cmp -s '" + a + "' '" + b + "'";
    // cmp also exits with non-zero when a file is missing, so that counts as unequal.
    return std::system(command.c_str()) == 0;
}

// Runs the oracle over a file and returns its JSON answer.
inline nlohmann::json Oracle(const std::string& kind, const std::string& path, const std::string& extra = {}) {
    const char* source = std::getenv("HALVIK_SOURCE_DIR");
    std::string script = std::string(source ? source : ".") + "/tests/support/archive_oracle/catalogue_oracle.py";
    const std::string command = "python3 '" + script + "' " + kind + " '" + path + "' " + extra;
    std::string output;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        std::size_t got;
        while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
        ::pclose(pipe);
    }
    // With exceptions off, output that is not JSON, including none at all, gives a discarded value
    // instead of a throw.
    return nlohmann::json::parse(output, nullptr, false);
}

// Collects the catalogue's log lines for the life of the object.
class LogWatch {
public:
    LogWatch() {
        // The observer captures this, so the destructor has to unregister it before the members
        // go. The mutex lets lines arrive from other threads while a test reads.
        SentaraFileSystem::SetLogObserverForTest([this](SentaraFileSystem::LogLevel level, const std::string& text) {
            std::lock_guard lock(m_mutex);
            m_lines.push_back({level, text});
        });
    }
    ~LogWatch() { SentaraFileSystem::SetLogObserverForTest(nullptr); }
    bool Has(const std::string& part) const {
        std::lock_guard lock(m_mutex);
        for (const auto& line : m_lines)
            if (line.second.find(part) != std::string::npos) return true;
        return false;
    }
    // Counts matching lines, not occurrences: a line that holds the part twice adds one.
    std::size_t Count(const std::string& part) const {
        std::lock_guard lock(m_mutex);
        std::size_t n = 0;
        for (const auto& line : m_lines)
            if (line.second.find(part) != std::string::npos) ++n;
        return n;
    }
    std::size_t Size() const {
        std::lock_guard lock(m_mutex);
        return m_lines.size();
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::pair<SentaraFileSystem::LogLevel, std::string>> m_lines;
};

}  // namespace catalogue_test
