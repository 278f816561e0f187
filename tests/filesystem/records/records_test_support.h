/*
 * Builds the input that the record-file tests read back. A test either passes a frame series to
 * the archive writer or puts bytes together by hand and stores them in its own folder. The key
 * flag of a series also goes into the payload, where the key frame test finds it again in a frame
 * that was read, so the two sides have to agree on the payload's ending.
 */
#pragma once
// Shared helpers of the record-file tests: a private folder, frame series and byte helpers.
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "archive_writer/records/records_writer.h"
#include "client/videofrm.h"

namespace recordstest {

// Characters that are not hex digits are skipped, so spaces are free to use. Digits are taken in
// pairs, and a single one left at the end is dropped.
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

inline std::vector<uint8_t> Cat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// A folder of its own for one test, removed afterwards.
class TempFolder {
public:
    // Must run inside a test, because the folder is named after the current one. The process id
    // keeps parallel runs apart. What an earlier run left under the same name is deleted, so a
    // second TempFolder in one test would empty the first.
    TempFolder() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "_" + info->name();
        for (char& c : name) {
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        }
        m_path = std::filesystem::temp_directory_path() /
                 ("halvik_records_" + std::to_string(::getpid()) + "_" + name);
        std::filesystem::remove_all(m_path);
        std::filesystem::create_directories(m_path);
    }
    ~TempFolder() {
        // The error code form does not throw on a failed removal, which matters in a destructor.
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    std::string File(const std::string& name) const { return (m_path / name).string(); }
    const std::filesystem::path& Path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

// Replaces an existing file; an empty vector leaves a file of zero bytes.
inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A file that cannot be opened gives an empty vector, the same as an empty file.
inline std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// `count` frames from `startUtcMs`, `stepMs` apart, a key frame every `gop`.
inline std::vector<archive_writer::FrameSpec> Frames(int64_t startUtcMs, int count, int64_t stepMs, int gop,
                                                     std::size_t payload = 40) {
    std::vector<archive_writer::FrameSpec> frames;
    for (int i = 0; i < count; ++i) {
        archive_writer::FrameSpec frame;
        frame.utcMs = startUtcMs + i * stepMs;
        // Testing gop first avoids a division by zero and lets 0 mean no key frames.
        frame.key = gop > 0 && i % gop == 0;
        // The size asked for changes with i % 7, from 40 to 46 by default, so a reader cannot get
        // by with records of one fixed length.
        frame.payload = archive_writer::SyntheticPayload(static_cast<uint32_t>(i + 1), payload + (i % 7), frame.key);
        frames.push_back(std::move(frame));
    }
    return frames;
}

// The writer's payload ends in the key byte and the tag.
inline int TestKeyFrameTest(const VideoFrame& frame) {
    if (!frame.m_pData || frame.m_nDataLen < 5) return 0;
    return frame.m_pData[frame.m_nDataLen - 5] == 1 ? 1 : 0;
}

// 2026-09-02 09:00:00 UTC.
inline constexpr int64_t kStartUtcMs = 1788339600000;

}  // namespace recordstest
