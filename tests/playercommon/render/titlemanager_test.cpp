// The titles of one channel: the standard titles, source titles with their saved switches, the
// error on an empty name, and the changed flag the render thread takes.
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "log/halviklogger.h"
#include "render/titlemanager.h"

namespace {

using render::TitleManager;

// Checks how a channel's manager names, registers and lists its titles, and how its changed flag
// passes from the writers to the renderer. CreateTitle hands back a title in any case shown here,
// but registers it only when its name is not empty and still free. The lookup for saved switches
// is static and so shared by the managers; clearing it after each test keeps one test's switches
// out of the next.
class TitleManagerTest : public testing::Test {
protected:
    void TearDown() override { TitleManager::SetEnabledLookup(nullptr); }
};

TEST_F(TitleManagerTest, NewManagerHoldsTheThreeStandardTitles) {
    TitleManager manager(2);
    // With false as the first argument the kind is not looked at, so the 0 does not narrow the
    // list; with true only titles of the given kind come back.
    const auto titles = manager.GetTitles(false, 0);
    ASSERT_EQ(titles.size(), 3u);
    // Name order.
    EXPECT_EQ(titles[0]->GetName(), "title_camera");
    EXPECT_EQ(titles[1]->GetName(), "title_debug");
    EXPECT_EQ(titles[2]->GetName(), "title_time");
    EXPECT_EQ(titles[0]->GetKind(), 0);
    EXPECT_EQ(titles[1]->GetKind(), 2);
    EXPECT_EQ(titles[2]->GetKind(), 1);
    for (const auto& title : titles) EXPECT_TRUE(title->IsVisible());
    EXPECT_FALSE(manager.IsChanged());
    EXPECT_EQ(manager.GetChannel(), 2);
}

TEST_F(TitleManagerTest, StandardKindsTakeTheirFixedNames) {
    TitleManager manager(0);
    // Kind 1 is the time title, so the name passed in gives way to "title_time".
    const auto title = manager.CreateTitle(1, "anything", false);
    EXPECT_EQ(title->GetName(), "title_time");
    // The name was taken: the new title is not registered.
    EXPECT_NE(manager.GetTitle("title_time"), title);
    EXPECT_EQ(manager.GetTitles(true, 1).size(), 1u);
}

TEST_F(TitleManagerTest, EmptyNameIsLoggedAndNotRegistered) {
    HalvikLog::CDebug* channel = HalvikLog::MainLogger();
    boost::filesystem::create_directories(boost::filesystem::path(channel->GetLogPath()).parent_path());
    // The level is raised when it is below 1 and otherwise left alone, so a higher one set
    // elsewhere stays.
    if (channel->GetLevel() < 1) channel->SetLevel(1);
    TitleManager manager(0);
    // For kind 5 the "x" is not taken as the name, which therefore stays empty. The caller still
    // gets a title to work with, but the manager does not know it.
    const auto title = manager.CreateTitle(5, "x", false);
    ASSERT_TRUE(title);
    EXPECT_EQ(title->GetKind(), 5);
    EXPECT_FALSE(manager.GetTitle("x"));
    EXPECT_EQ(manager.GetTitles(false, 0).size(), 3u);
    channel->Flush();
    std::ifstream log(channel->GetLogPath());
    std::stringstream text;
    text << log.rdbuf();
    // The message is searched for, not compared, as the log may hold other lines too.
    EXPECT_NE(text.str().find(".render::TitleManager::CreateTitle Title name for GUI is empty: index=5"),
              std::string::npos)
        << text.str();
}

TEST_F(TitleManagerTest, SourceTitleIsAnnouncedWithItsSavedSwitch) {
    // The lookup has three answers: a saved false hides the title, a saved true shows it, and
    // nullopt means nothing was saved, which leaves it visible.
    TitleManager::SetEnabledLookup([](int channel, const std::string& name) -> std::optional<bool> {
        if (channel == 4 && name == "off") return false;
        if (channel == 4 && name == "on") return true;
        return std::nullopt;
    });
    TitleManager manager(4);
    std::vector<std::pair<std::string, bool>> added;
    // Connected after the constructor has run, so the standard titles are not among the names
    // collected.
    manager.m_titleAdded.connect([&](const std::string& name, bool visible) { added.emplace_back(name, visible); });
    EXPECT_FALSE(manager.CreateTitle(3, "off", false)->IsVisible());
    EXPECT_TRUE(manager.CreateTitle(3, "on", false)->IsVisible());
    EXPECT_TRUE(manager.CreateTitle(3, "unsaved", false)->IsVisible());
    // An extra title of a track is not announced.
    EXPECT_FALSE(manager.CreateTitle(3, "off_1", true)->IsMain());
    EXPECT_EQ(added, (std::vector<std::pair<std::string, bool>>{{"off", false}, {"on", true}, {"unsaved", true}}));
    // The extra title "off_1" counts here: it is registered although it was not announced.
    EXPECT_EQ(manager.GetTitles(true, 3).size(), 4u);
    EXPECT_EQ(manager.GetTitle("off")->GetName(), "off");
}

TEST_F(TitleManagerTest, SecondTitleOfANameIsNotRegistered) {
    TitleManager manager(0);
    const auto first = manager.CreateTitle(3, "Title 1", false);
    // The second title is a separate object; GetTitle goes on returning the first.
    const auto second = manager.CreateTitle(3, "Title 1", false);
    EXPECT_NE(first, second);
    EXPECT_EQ(manager.GetTitle("Title 1"), first);
}

TEST_F(TitleManagerTest, SetTitleTextMarksTheManagerChanged) {
    TitleManager manager(0);
    manager.CreateTitle(3, "cam", false);
    // Text for an unknown name neither creates a title nor sets the flag.
    manager.SetTitleText("missing", L"text");
    EXPECT_FALSE(manager.TakeChanged());
    manager.SetTitleText("cam", L"text");
    EXPECT_EQ(manager.GetTitle("cam")->GetText(), L"text");
    EXPECT_TRUE(manager.TakeChanged());
    EXPECT_FALSE(manager.TakeChanged());
    manager.MarkChanged(false);
    EXPECT_FALSE(manager.IsChanged());
}

TEST_F(TitleManagerTest, NoChangeIsLostWhileTheRendererTakesTheFlag) {
    TitleManager manager(0);
    constexpr int kMarks = 20000;
    std::atomic<int> marked{0};
    std::atomic<bool> done{false};
    int taken = 0;
    std::thread producer([&] {
        for (int i = 0; i < kMarks; ++i) {
            manager.MarkChanged(true);
            marked.fetch_add(1);
        }
        done = true;
    });
    // After every take at least one mark must have come in since the one before.
    while (!done.load()) taken += manager.TakeChanged() ? 1 : 0;
    producer.join();
    // The last mark may come after the loop's last take but before done is seen, so one more take
    // is needed after the join. Marks may merge into one take, but a take cannot succeed without a
    // new mark, hence the bounds of 1 and kMarks.
    taken += manager.TakeChanged() ? 1 : 0;
    EXPECT_GE(taken, 1);
    EXPECT_LE(taken, kMarks);
    EXPECT_FALSE(manager.IsChanged());
}

}  // namespace
