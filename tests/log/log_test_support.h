#pragma once
// Shared helpers of the log tests: a temporary folder with its own settings store and debugger
// output file, and channels that the tests drive by hand.
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "log/halviklogger.h"
#include "log/logchannel_impl.h"
#include "platform/process/debug_output.h"
#include "platform/threads/named_mutex.h"
#include "misc/files/properties.h"
#include "temp_registry.h"

namespace logtest {

inline const char* kDebugKey = "SOFTWARE\\Halvik\\Sentara\\Debug";

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline bool Exists(const std::string& path) { return boost::filesystem::exists(path); }

inline void SetText(const std::string& key, const std::string& name, const std::string& value) {
    properties::ReadWriteConfig(key, 1).SetString(name, value);
}
inline void SetNumber(const std::string& key, const std::string& name, int32_t value) {
    properties::ReadWriteConfig(key, 1).SetInt(name, value);
}
inline void SetWord(const std::string& key, const std::string& name, uint32_t value) {
    properties::ReadWriteConfig config(key, 1);
    config.CreateKey();
    config.m_writeKey.SetDWord(name, value);
}

// A test folder with the debugger output inside it, and a settings store of its own.
class LogTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = (boost::filesystem::temp_directory_path() /
                 boost::filesystem::unique_path("halvik-log-%%%%-%%%%-%%%%"))
                    .string();
        boost::filesystem::create_directories(m_dir + "/logs");
        setenv("HALVIK_DEBUG_OUTPUT", DebugFile().c_str(), 1);
        linuxhost::ReloadDebugOutputSetting();
        SetText(kDebugKey, "Path", LogFolder());
    }
    void TearDown() override {
        for (const auto& name : m_mutexNames) linuxhost::NamedMutex::Unlink(name);
        unsetenv("HALVIK_DEBUG_OUTPUT");
        linuxhost::ReloadDebugOutputSetting();
        boost::system::error_code ignored;
        boost::filesystem::remove_all(m_dir, ignored);
    }

    std::string LogFolder() const { return m_dir + "/logs"; }
    std::string DebugFile() const { return m_dir + "/debug.txt"; }
    std::string DebugText() const { return ReadFile(DebugFile()); }
    // A module suffix no other test process uses at the same time.
    std::string Suffix(const std::string& name) {
        const std::string suffix = "." + name + std::to_string(getpid());
        m_mutexNames.push_back("log_tests" + suffix);  // segments are removed after the test
        return suffix;
    }

    // A channel the writer thread leaves alone: the test flushes it.
    std::unique_ptr<HalvikLog::CDebug> ManualChannel(const std::string& name,
                                                     const HalvikLog::DebugSettings* preset = nullptr) {
        auto channel = std::make_unique<HalvikLog::CDebug>("", HalvikLog::kProductKey, Suffix(name), preset);
        channel->GetImpl()->Unregister();
        return channel;
    }

    TempRegistry m_registry;  // made before SetUp, gone after TearDown
    std::string m_dir;
    std::vector<std::string> m_mutexNames;
};

inline HalvikLog::DebugSettings Preset(int32_t level, uint32_t options = 1, int32_t size = 100, int32_t time = 48,
                                       int32_t zipDays = 2) {
    HalvikLog::DebugSettings settings;
    settings.DebugTime = time;
    settings.DebugSize = size;
    settings.DebugZipDays = zipDays;
    settings.DebugOptions = options;
    settings.DebugLevel = level;
    settings.DebugBufferSize = 8192;
    settings.Spare = 4096;
    return settings;
}

}  // namespace logtest
