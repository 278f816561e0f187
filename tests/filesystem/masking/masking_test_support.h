/*
 * Builds inputs for the masking tests and turns results into text that compares with a plain
 * string equality. Byte helpers move data between hex text, vectors and files, and TempFolder
 * gives a test a directory to put them in. Walk hands such a file to the Python script through
 * Output, so its findings come back as one string. Describe flattens a whole trajectory map,
 * passing its own output string to MapRecorder so that filter parameters land between the comment
 * and the boxes.
 */
#pragma once
// Shared helpers of the masking tests: a private folder, hex bytes, files, the Python walker.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "filesystem/masking/maskingrecords.h"
#include "filesystem/masking/maskingstrings.h"
#include "platform/text/local_time.h"

namespace maskingtest {

// Characters that are not hex digits act as separators, and digits are paired across them; an odd
// last digit is dropped. "0a 1b c" gives the two bytes 0a and 1b.
inline std::vector<uint8_t> Hex(const std::string& text) {
    std::vector<uint8_t> bytes;
    std::string digits;
    for (char c : text) {
        if (std::isxdigit(static_cast<unsigned char>(c))) digits.push_back(c);
    }
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2) {
        bytes.push_back(static_cast<uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

inline std::vector<uint8_t> ToBytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// A file that cannot be opened yields an empty vector, the same result as an empty file.
inline std::vector<uint8_t> ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteAll(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A folder of its own for one test, removed afterwards.
class TempFolder {
public:
    TempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "halvik-masking-XXXXXX").string();
        // mkdtemp replaces the X characters inside the string itself, so pattern holds the real
        // folder name only after this call.
        if (!::mkdtemp(pattern.data())) std::abort();
        m_path = pattern;
    }
    ~TempFolder() {
        std::error_code ec;
        // The error_code overload reports a failed removal without throwing, which matters inside
        // a destructor.
        std::filesystem::remove_all(m_path, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::string& Path() const { return m_path; }
    // A volume folder with its META folder.
    std::string Volume(const std::string& name) const {
        const std::string volume = m_path + "/" + name;
        std::filesystem::create_directories(volume + "/META");
        return volume;
    }

private:
    std::string m_path;
};

// Collects standard output only and ignores the exit status; Walk therefore adds 2>&1 so that a
// Python error shows up in the compared text.
inline std::string Output(const std::string& command) {
    std::string out;
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return "popen failed";
    char buffer[4096];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
    ::pclose(pipe);
    return out;
}

inline std::string SourceDir() {
    if (const char* source = std::getenv("HALVIK_SOURCE_DIR")) return source;
    // Run by hand from the build folder.
    return std::filesystem::path(__FILE__).parent_path().parent_path().parent_path().parent_path().string();
}

inline std::string Walk(const std::string& path) {
    return Output("python3 '" + SourceDir() + "/tests/support/masking_tlv_walker.py' '" + path + "' 2>&1");
}

// Milliseconds since 1970 of a UTC calendar time.
inline uint64_t UtcMs(int year, int month, int day, int hour, int minute, int second = 0) {
    linuxhost::CivilTime t;
    t.year = year, t.month = month, t.day = day, t.hour = hour, t.minute = minute, t.second = second;
    return static_cast<uint64_t>(linuxhost::CivilToSeconds(t)) * 1000;
}

inline MaskingTrajectory Trajectory(std::initializer_list<std::pair<uint64_t, MaskingBox>> boxes,
                                    const MaskingAlgorithmFilter& filter, const std::string& comment = "") {
    MaskingTrajectory t;
    // Boxes are keyed by time, so a time listed twice keeps the later box.
    for (const auto& [time, box] : boxes) t.boxes[time] = box;
    filter.AssignTo(t.filter);
    t.comment = comment;
    return t;
}

// Every part of a map as text, so two maps compare whole.
class MapRecorder final : public ParamsWriter {
public:
    explicit MapRecorder(std::string& out) : m_out(out) {}
    void WriteInt(MaskingStrings::BinaryIds id, int32_t value) override {
        m_out += " int" + std::to_string(id) + "=" + std::to_string(value);
    }
    void WriteEnum(MaskingStrings::BinaryIds id, MaskingStrings::BinaryIds value) override {
        m_out += " enum" + std::to_string(id) + "=" + std::to_string(value);
    }

private:
    std::string& m_out;
};

inline std::string Describe(const MaskingTrajectoryMap& map) {
    std::string out;
    for (const auto& [id, trajectory] : map) {
        out += "[" + id + "|" + trajectory.comment + "|";
        MapRecorder recorder(out);
        trajectory.filter.WriteParams(recorder);
        for (const auto& [time, box] : trajectory.boxes) {
            char text[160];
            // Seventeen significant digits tell any two different doubles apart, so equal text
            // means equal coordinates.
            std::snprintf(text, sizeof text, " %llu:%.17g,%.17g,%.17g,%.17g", static_cast<unsigned long long>(time),
                          box.x, box.y, box.w, box.h);
            out += text;
        }
        out += "]\n";
    }
    return out;
}

}  // namespace maskingtest
