#pragma once
// Shared helpers of the codec tests: a private settings store and temporary folder per test,
// the main log channel read back line by line, fixtures made by ffmpeg, plane digests.
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/md5.h>
}

#include "client/videofrm.h"
#include "log/halviklogger.h"
#include "log/logchannel_impl.h"
#include "log/logwriter.h"
#include "misc/files/properties.h"
#include "temp_registry.h"

namespace codectest {

inline std::string Md5Hex(const uint8_t* data, size_t length) {
    uint8_t digest[16];
    av_md5_sum(digest, data, length);
    char text[33];
    for (int i = 0; i < 16; ++i) std::snprintf(text + 2 * i, 3, "%02x", digest[i]);
    return text;
}

// Runs a shell command; its exit status.
inline int Run(const std::string& command) { return std::system(command.c_str()); }

inline std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::stringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

inline void SetText(const std::string& key, const std::string& name, const std::string& value) {
    properties::ReadWriteConfig(key, 1).SetString(name, value);
}
inline void SetWord(const std::string& key, const std::string& name, uint32_t value) {
    properties::ReadWriteConfig config(key, 1);
    config.CreateKey();
    config.m_writeKey.SetDWord(name, value);
}

inline const char* kAddonKey = "SOFTWARE\\Velmora\\Addons\\Vantrix1";

// A test with its own settings store and folder; the main channel's lines are kept in memory.
class CodecTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_registry = std::make_unique<TempRegistry>();
        m_dir = m_registry->Folder() + "/work";
        std::filesystem::create_directories(m_dir);
        m_channel = HalvikLog::MainLogger();
        m_channel->GetImpl()->Unregister();
        m_channel->GetImpl()->ClearQueue();
        m_level = m_channel->GetLevel();
        m_channel->SetLevel(4);
    }
    void TearDown() override {
        m_channel->SetLevel(m_level);
        m_channel->GetImpl()->ClearQueue();
        HalvikLog::GetWriter(0)->Register(m_channel->GetImpl());
        m_registry.reset();
    }

    std::deque<std::string> LogLines() { return m_channel->GetImpl()->QueueSnapshot(); }
    void ClearLog() { m_channel->GetImpl()->ClearQueue(); }
    // Lines that hold `text`.
    int CountLines(const std::string& text) {
        int count = 0;
        for (const auto& line : LogLines())
            if (line.find(text) != std::string::npos) ++count;
        return count;
    }
    std::string AllLines() {
        std::string all;
        for (const auto& line : LogLines()) all += line;
        return all;
    }

    std::unique_ptr<TempRegistry> m_registry;
    std::string m_dir;
    HalvikLog::CDebug* m_channel = nullptr;
    int32_t m_level = 0;
};

// A compressed frame of the given payload bytes (trailer included).
inline VideoFramePtr CompressedFrame(const std::vector<uint8_t>& payload, int channel = 3) {
    VideoFramePtr frame(new VideoFrame("unit", channel), false);
    if (!payload.empty()) {
        frame->AllocateData(static_cast<uint32_t>(payload.size()));
        std::copy(payload.begin(), payload.end(), frame->m_pData);
    }
    frame->m_nDataLen = static_cast<uint32_t>(payload.size());
    frame->m_nFormat = VideoFrame::kFormatCompressed;
    return frame;
}

inline std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// `n` bytes of filler, then the trailer.
inline std::vector<uint8_t> Payload(size_t n, const std::vector<uint8_t>& trailer) {
    std::vector<uint8_t> bytes(n, 0x11);
    bytes.insert(bytes.end(), trailer.begin(), trailer.end());
    return bytes;
}

inline std::string BinDir() {
    const char* dir = std::getenv("HALVIK_BIN_DIR");
    return dir ? dir : "";
}

}  // namespace codectest
