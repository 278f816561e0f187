// What the settings store cannot read is named in the main channel, so a hand edit that went
// wrong is found in the log.
#include <fstream>
#include <string>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "log/halviklogger.h"
#include "log_test_support.h"
#include "platform/settings/settings_store.h"

namespace {

namespace st = linuxhost::settings;

class SettingsReportTest : public logtest::LogTest {};

TEST_F(SettingsReportTest, UnreadableEntryIsNamedInTheMainChannel) {
    HalvikLog::CDebug* channel = HalvikLog::MainLogger();
    boost::filesystem::create_directories(boost::filesystem::path(channel->GetLogPath()).parent_path());
    if (channel->GetLevel() < 1) channel->SetLevel(1);
    // Reports are made once per process: the name is this test's own.
    const std::string name = "BrokenWord" + std::to_string(::getpid());
    boost::filesystem::create_directories(m_registry.CurrentUserFolder());
    std::ofstream(m_registry.CurrentUserFolder() + "/view64.json")
        << R"({"keys":{"SOFTWARE\\Halvik\\Sentara\\Hand":{"values":[{"name":")" << name
        << R"(","type":"REG_DWORD","dword":-1}]}}})";
    st::Value value;
    EXPECT_NE(st::QueryValue(st::Root::CurrentUser, st::View::View64, "SOFTWARE\\Halvik\\Sentara\\Hand", name, value),
              st::kOk);
    channel->Flush();
    const std::string text = logtest::ReadFile(channel->GetLogPath());
    EXPECT_NE(text.find("[Settings]"), std::string::npos) << text;
    EXPECT_NE(text.find(name), std::string::npos) << text;
}

}  // namespace
