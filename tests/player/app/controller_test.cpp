#include <atomic>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>
#include <boost/date_time/posix_time/posix_time.hpp>

#include "app/applicationsettings.h"
#include "controller/playerscontroller.h"
#include "render/nulldevice.h"

namespace {

class ControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        QApplicationSettings::instance().Reset();
        QApplicationSettings::instance().Render = 2;
    }
    void TearDown() override {
        PlayersController::SetDeviceFactoryForTests({});
        QApplicationSettings::instance().Reset();
    }
    std::vector<int> RunStart(const PlayerOptions& options, Storage::ExportError& last) {
        std::vector<int> results;
        PlayersController controller;
        controller.m_sigResult.connect([&](int code) { results.push_back(code); });
        controller.Start(options, nullptr, QRect(0, 0, -1, -1));
        controller.WaitForExport();
        last = controller.LastResult();
        return results;
    }
};

TEST_F(ControllerTest, FailingDeviceEndsTheRunWith22) {
    PlayersController::SetDeviceFactoryForTests(
        [](int) -> std::shared_ptr<render::IRendererDevice> { throw std::runtime_error("no adapter"); });
    PlayerOptions options;
    options.destination = "/nowhere";
    options.channels = {"1"};
    Storage::ExportError last;
    EXPECT_EQ(RunStart(options, last), std::vector<int>{22});
    EXPECT_NE(last.text.find("no adapter"), std::string::npos);
}

TEST_F(ControllerTest, WindowlessFailuresDeliverExactlyOneResult) {
    struct Case { std::string source; std::vector<std::string> channels; const char* reason; };
    const Case cases[] = {
        {"", {"1"}, "no source"},
        {"/definitely/not/here", {"1"}, "did not open"},
    };
    for (const Case& c : cases) {
        QApplicationSettings::instance().Reset();
        QApplicationSettings::instance().Render = 2;
        PlayerOptions options;
        options.source = c.source;
        options.destination = "/nowhere";
        options.channels = c.channels;
        QApplicationSettings::instance().ApplyOptions(options);
        Storage::ExportError last;
        EXPECT_EQ(RunStart(options, last), std::vector<int>{22}) << c.source;
        EXPECT_NE(last.text.find(c.reason), std::string::npos) << last.text;
    }
}

TEST_F(ControllerTest, CaptureIsRefusedWith22) {
    PlayerOptions options;
    options.destination = "/nowhere";
    options.time = boost::posix_time::time_from_string("2025-12-16 13:00:00");
    Storage::ExportError last;
    EXPECT_EQ(RunStart(options, last), std::vector<int>{22});
}

TEST_F(ControllerTest, InteractiveStartDeliversNothing) {
    PlayerOptions options;
    Storage::ExportError last;
    EXPECT_TRUE(RunStart(options, last).empty());
}

TEST(ExitStatus, Table) {
    struct Case { int kind, value, status; };
    const Case cases[] = {
        {0, 0, 0}, {6, 1168, 144}, {1, 240, 240}, {11, 22, 22}, {4, 256, 104}, {0, 512, 100}, {2, 112, 112},
    };
    for (const Case& c : cases) EXPECT_EQ(ExitStatusOf(Storage::ExportError{c.kind, "", c.value}), c.status);
}

}  // namespace
