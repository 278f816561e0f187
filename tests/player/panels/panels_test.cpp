// The panel interfaces: stubs that implement them take every call and signal, and the enabled
// state travels by value through a queued invocation by name.
#include <memory>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QObject>
#include <gtest/gtest.h>

#include "panels/enabledgui.h"
#include "panels/icameraselector.h"
#include "panels/isettingspanel.h"
#include "panels/itimelinecontrol.h"
#include "video/timeconverter.h"

namespace {

// A time selector takes only the position and the selection marks it shows.
class SelectorStub : public ITimeLineControl {
public:
    // The empty bodies still have to exist so the stub can be instantiated; a call that lands in
    // one leaves no trace in calls.
    void SetIntervals(std::shared_ptr<utils::TimeConverter>) override {}
    void ClearIntervals() override {}
    void SetPosition(int64_t time) override { calls.push_back("position " + std::to_string(time)); }
    void SetSelectionMode(ECutSelectionMode) override {}
    void SetSelectionStart(int64_t) override {}
    void SetSelectionEnd(int64_t) override {}
    void ClearSelection() override {}
    std::vector<std::string> calls;
};

// Writes each call down as text with its argument, in the order received, so comparing one vector
// checks which calls came, with what values and in what sequence.
class TimeLineStub : public ITimeLineControl {
public:
    void SetIntervals(std::shared_ptr<utils::TimeConverter> converter) override {
        // A null converter is written as 0 intervals, the same text an empty one gives.
        calls.push_back("intervals " + std::to_string(converter ? converter->m_source.size() : 0));
    }
    void ClearIntervals() override { calls.push_back("clear"); }
    void SetPosition(int64_t time) override { calls.push_back("position " + std::to_string(time)); }
    // The mode is written as its number, so CUT_SELECTION_END gives "mode 2".
    void SetSelectionMode(ECutSelectionMode mode) override { calls.push_back("mode " + std::to_string(mode)); }
    void SetSelectionStart(int64_t time) override { calls.push_back("start " + std::to_string(time)); }
    void SetSelectionEnd(int64_t time) override { calls.push_back("end " + std::to_string(time)); }
    void ClearSelection() override { calls.push_back("clear selection"); }
    std::vector<std::string> calls;
};

// Calls go through the interface reference, so the overrides are reached by virtual dispatch. Both
// tests below compare against this exact sequence and these values; a change here needs both
// expected lists changed.
void DriveEveryOperation(ITimeLineControl& control) {
    auto converter = std::make_shared<utils::TimeConverter>();
    // Each pair is a start and a length: the first interval ends at 1500, well before 5000, so the
    // two stay separate and are counted as 2.
    converter->SetIntervals({{1000, 500}, {5000, 300}});
    control.SetIntervals(converter);
    control.ClearIntervals();
    control.SetPosition(1234);
    control.SetSelectionMode(CUT_SELECTION_END);
    control.SetSelectionStart(10);
    control.SetSelectionEnd(20);
    control.ClearSelection();
}

TEST(PanelInterfacesTest, TimeLineTakesEveryOperation) {
    TimeLineStub line;
    DriveEveryOperation(line);
    EXPECT_EQ(line.calls, (std::vector<std::string>{"intervals 2", "clear", "position 1234", "mode 2", "start 10",
                                                    "end 20", "clear selection"}));
}

TEST(PanelInterfacesTest, SelectorThatIgnoresOperationsStillTakesThem) {
    SelectorStub selector;
    DriveEveryOperation(selector);
    // Of the seven calls only SetPosition records anything.
    EXPECT_EQ(selector.calls, (std::vector<std::string>{"position 1234"}));
}

TEST(PanelInterfacesTest, TimeLineSignalsReachTheirListeners) {
    TimeLineStub line;
    std::vector<std::string> heard;
    line.m_sigPositionSelected.connect([&](int64_t t) { heard.push_back("selected " + std::to_string(t)); });
    line.m_sigPositionPreview.connect([&](int64_t t) { heard.push_back("preview " + std::to_string(t)); });
    line.m_sigSelectionMoved.connect([&](ECutSelectionMode mode, int64_t t) {
        heard.push_back("moved " + std::to_string(mode) + " " + std::to_string(t));
    });
    // Raised in another order than connected, so the expected list shows the order of raising. The
    // listeners run inside the call, which is why heard can be compared straight away.
    line.m_sigPositionPreview(5);
    line.m_sigPositionSelected(7);
    line.m_sigSelectionMoved(CUT_SELECTION_START, 9);
    EXPECT_EQ(heard, (std::vector<std::string>{"preview 5", "selected 7", "moved 1 9"}));
    EXPECT_EQ(CUT_SELECTION_NONE, 0);
}

class CameraSelectorStub : public ICameraSelector {
public:
    void SetCameras(const std::vector<std::wstring>& names) override { cameras = names; }
    void SelectCamera(const std::wstring& name) override { selected = name; }
    std::vector<std::wstring> cameras;
    std::wstring selected;
};

TEST(PanelInterfacesTest, CameraSelectorTakesCamerasAndSignalsAChoice) {
    auto selector = std::make_unique<CameraSelectorStub>();
    ICameraSelector& face = *selector;
    face.SetCameras({L"Gate", L"Yard"});
    face.SelectCamera(L"Yard");
    std::wstring chosen;
    // SelectCamera only stores its name and raises nothing, so the two directions stay apart:
    // selected keeps "Yard" while the listener hears "Gate".
    face.m_sigCameraSelected.connect([&](const std::wstring& name) { chosen = name; });
    face.m_sigCameraSelected(L"Gate");
    EXPECT_EQ(selector->cameras, (std::vector<std::wstring>{L"Gate", L"Yard"}));
    EXPECT_EQ(selector->selected, L"Yard");
    EXPECT_EQ(chosen, L"Gate");
}

class SettingsPanelStub : public ISettingsPanel {
public:
    // A count rather than a flag, so a repeated call would show.
    void UncheckButtons() override { ++unchecked; }
    int unchecked = 0;
};

TEST(PanelInterfacesTest, SettingsPanelSignalsInTheirOrder) {
    SettingsPanelStub panel;
    std::string heard;
    panel.m_sigSourceBrowser.connect([&] { heard += "browser "; });
    panel.m_sigSettings.connect([&] { heard += "settings "; });
    panel.m_sigPlayPage.connect([&] { heard += "play "; });
    panel.m_sigExportPage.connect([&] { heard += "export"; });
    panel.m_sigSourceBrowser();
    panel.m_sigSettings();
    panel.m_sigPlayPage();
    panel.m_sigExportPage();
    static_cast<ISettingsPanel&>(panel).UncheckButtons();
    EXPECT_EQ(heard, "browser settings play export");
    EXPECT_EQ(panel.unchecked, 1);
}

}  // namespace

// Because Q_OBJECT is used in a .cpp, the meta-object code comes from the .moc included at the
// end; without that include the class does not link.
class EnabledStateReceiver : public QObject {
    Q_OBJECT
public:
    // Looked up at run time by its text name and argument type, so renaming it still compiles but
    // makes invokeMethod return false.
    Q_INVOKABLE void SetEnabledState(EnabledGui state) { received.push_back(state); }
    std::vector<EnabledGui> received;
};

namespace {

// QCoreApplication keeps a reference to argc and uses argv for its whole life, so both must
// outlive it.
int argc = 1;
char name[] = "panels_test";
char* argv[] = {name, nullptr};

TEST(EnabledGuiTest, TravelsByValueThroughAQueuedInvocationByName) {
    QCoreApplication app(argc, argv);
    // Must come before the queued calls: Qt copies queued arguments through the registered meta
    // type and refuses a type it does not know.
    const int id = RegisterEnabledGuiMetaType();
    EXPECT_EQ(QMetaType::type("EnabledGui"), id);
    EXPECT_EQ(RegisterEnabledGuiMetaType(), id);
    EnabledStateReceiver receiver;
    // The two middle states are opposites, so every flag travels both set and clear.
    const std::vector<EnabledGui> sent{EnabledGui{},
                                       {true, false, true, false, true, false},
                                       {false, true, false, true, false, true},
                                       {true, true, true, true, true, true}};
    for (const EnabledGui& state : sent)
        ASSERT_TRUE(QMetaObject::invokeMethod(&receiver, "SetEnabledState", Qt::QueuedConnection,
                                              Q_ARG(EnabledGui, state)));
    // Still empty, since a queued call waits for the event loop; a direct one would have arrived
    // already.
    EXPECT_TRUE(receiver.received.empty());
    // Posted calls are delivered in posting order, so received can be compared with sent element
    // by element.
    QCoreApplication::processEvents();
    EXPECT_EQ(receiver.received, sent);
    // Declared without braces, so the flags are false only if the type itself sets them.
    const EnabledGui defaults;
    EXPECT_FALSE(defaults.m_bPlayback || defaults.m_bSettings || defaults.m_bCurrentTask || defaults.m_bAllTasks ||
                 defaults.m_bSnapshot || defaults.m_bExportPage);
}

}  // namespace

#include "panels_test.moc"
