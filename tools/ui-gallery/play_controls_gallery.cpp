// The time lines, the play panel, the export roll box and the progress bar in their states.
#include <cstdio>
#include <stdexcept>
#include <string>

#include <boost/make_shared.hpp>

#include "gui/customprogressbar.h"
#include "gui/playcontrolpanel.h"
#include "gui/rollbox.h"
#include "gui/rollboxlist.h"
#include "gui/timelinecontrol.h"
#include "player/src/video/timeconverter.h"
#include "tools/ui-gallery/gallery.h"

namespace {

constexpr int64_t kMorning = 1797588000000;  // 2026-12-18 10:00:00 UTC

// The two looks of the time line. MakeLine picks one through LineState::selected; the framed look
// has black labels and gap buttons, the other has white labels, durations and a bar offset of 2.
TimeLineStyle Style(bool selected) {
    TimeLineStyle style;
    style.framed = selected;
    style.gapButtons = selected;
    style.barOffset = selected ? 0 : 2;
    style.tickLabelColor = selected ? QColor(0, 0, 0, 255) : QColor(255, 255, 255, 255);
    style.durations = !selected;
    style.tickFormat = QStringLiteral("%X%F");
    style.boundFormat = QStringLiteral("%X");
    style.skinPrefix = selected ? "Selected" : "United";
    return style;
}

// A morning of recordings: gaps of seconds, minutes, an hour and more than a day.
filters::Intervals Morning() {
    // Each entry is a start and a length in milliseconds. The runs last 12, 9, 30, 20 and 15 s, 86
    // s of play time in all. The gaps between them are 28 s, 551 s, 3670 s and 90680 s, the last a
    // little over 25 hours.
    return {{kMorning, 12'000},
            {kMorning + 40'000, 9'000},
            {kMorning + 600'000, 30'000},
            {kMorning + 4'300'000, 20'000},
            {kMorning + 95'000'000, 15'000}};
}

// Reads the whole text or throws. A partial parse such as "12x" fails the length check, while text
// without digits and values out of range make stoll throw; all of these end in the one message,
// which names the option.
int64_t Number(const std::string& text, const std::string& option) {
    try {
        std::size_t used = 0;
        const long long v = std::stoll(text, &used);
        if (used == text.size()) return v;
    } catch (const std::exception&) {
    }
    throw std::invalid_argument(option + " takes a whole number, not '" + text + "'");
}

// "START+LENGTH,START+LENGTH,..."
filters::Intervals ParseIntervals(const std::string& text) {
    // Splits at the commas, then each item at its plus sign: "1000+500,3000+200" gives {1000, 500}
    // and {3000, 200}. An empty item between commas is refused, but one comma at the very end is
    // accepted, because the loop stops there.
    filters::Intervals list;
    std::size_t from = 0;
    while (from < text.size()) {
        // Without a further comma, find returns npos and min turns it into the end of the text;
        // from then becomes size + 1, which ends the loop.
        const std::size_t comma = std::min(text.find(',', from), text.size());
        const std::string item = text.substr(from, comma - from);
        // The search starts at the second character, so a sign in front of the start time is not
        // taken for the separator.
        const std::size_t plus = item.find('+', 1);
        if (plus == std::string::npos) throw std::invalid_argument("--intervals takes START+LENGTH,..., not '" + item + "'");
        list.push_back({Number(item.substr(0, plus), "--intervals"), Number(item.substr(plus + 1), "--intervals")});
        from = comma + 1;
    }
    return list;
}

struct LineState {
    bool selected = true;
    filters::Intervals intervals = Morning();
    // Six seconds in, the middle of the first 12 s recording of Morning.
    int64_t position = kMorning + 6'000;
    double zoom = 0;  // 0: as SetIntervals leaves it
    int width = 1600;
    int64_t selectionStart = 0, selectionEnd = 0;
};

// Takes the state by value and lets the command line replace its fields, so one state can be shown
// with other data. An empty value counts as not given. Bad values throw invalid_argument, which
// main turns into a usage error.
std::unique_ptr<QWidget> MakeLine(LineState s, const gallery::ShowOptions& options) {
    if (const std::string v = options.Value("--intervals"); !v.empty()) s.intervals = ParseIntervals(v);
    if (const std::string v = options.Value("--position"); !v.empty()) s.position = Number(v, "--position");
    if (const std::string v = options.Value("--width"); !v.empty()) {
        const int64_t width = Number(v, "--width");
        // Checked as a 64-bit number before the cast to int, so a huge value cannot wrap into the
        // accepted range.
        if (width < 1 || width > 16384) throw std::invalid_argument("--width takes 1 to 16384, not '" + v + "'");
        s.width = static_cast<int>(width);
    }
    if (const std::string v = options.Value("--zoom"); !v.empty()) {
        try {
            s.zoom = std::stod(v);
        } catch (const std::exception&) {
            throw std::invalid_argument("--zoom takes a number, not '" + v + "'");
        }
        // Written as a negation so that NaN, which stod accepts and which compares false with
        // everything, is refused too.
        if (!(s.zoom > 0)) throw std::invalid_argument("--zoom takes a number above 0");
    }
    auto line = std::make_unique<QTimeLineControl>(Style(s.selected));
    line->resize(s.width, line->height());
    auto converter = std::make_shared<utils::TimeConverter>();
    converter->m_source = s.intervals;
    // The intervals are put into the converter directly, so Rebuild has to run before the line is
    // handed the converter.
    converter->Rebuild();
    if (!s.intervals.empty()) line->SetIntervals(converter);
    // After SetIntervals, which sets a zoom of its own and would replace this one.
    if (s.zoom > 0) line->setZoomAnimationPos(s.zoom);
    line->SetSelectionStart(s.selectionStart);
    line->SetSelectionEnd(s.selectionEnd);
    line->SetPosition(s.position);
    // What a test under a real X server reads back; nothing fires while the pictures are made.
    {
        // The two handlers are connected after the position is set, so that building the line
        // prints nothing. Each line is flushed for a script reading through a pipe.
        line->m_sigPositionSelected.connect([](int64_t t) {
            std::printf("selected %lld\n", static_cast<long long>(t));
            std::fflush(stdout);
        });
        line->m_sigPositionPreview.connect([](int64_t t) {
            std::printf("changing %lld\n", static_cast<long long>(t));
            std::fflush(stdout);
        });
    }
    return line;
}

std::unique_ptr<QWidget> MakePanel(bool playing, int faster, int slower) {
    auto panel = std::make_unique<QPlayControlPanel>();
    panel->resize(120, panel->height());
    panel->SetPlaying(playing);
    // The speed is reached by clicking the panel's own buttons, as a user would, so the labels
    // come from the same code as in use. The x4 state, for example, is two clicks forward.
    for (int i = 0; i < faster; ++i) panel->m_pForward->click();
    for (int i = 0; i < slower; ++i) panel->m_pBackward->click();
    return panel;
}

std::unique_ptr<QWidget> MakeTasks(int current, bool settings) {
    auto list = boost::make_shared<ExtendedRollBoxList>();
    auto box = std::make_unique<QRollBox>(list);
    // Each row has three slots, and unused ones are null; the inner loop skips them, so a task may
    // have one to three names.
    const char* tasks[][3] = {{"North gate", "Yard", nullptr}, {"Loading dock", nullptr, nullptr},
                              {"Hall", "Lobby camera with a long name", "Stairs"}};
    for (const auto& names : tasks) {
        RollBoxItem item;
        for (const char* n : names)
            if (n) item.AddEntry(QString::fromUtf8(n), QVariant());
        list->SetItem(list->Count() - 1, item);
    }
    // Gives the first task full progress and a check mark and the second 45; the third gets no
    // progress here, so the list shows different stages at once.
    list->SetProgress(0, 100);
    list->SetChecked(0, true);
    list->SetProgress(1, 45);
    box->settingsButtonVisible = settings;
    box->resize(320, box->height());
    box->SelectItem(current, false);
    // Keeps a moving caption out of the picture.
    box->m_captionAnimation.stop();
    return box;
}

std::unique_ptr<QWidget> MakeSources() {
    auto list = boost::make_shared<SimpleRollBoxList>();
    for (const char* name : {"Disk", "Folder", "File", "Video files"}) list->Add(QString::fromUtf8(name), QVariant());
    auto box = std::make_unique<QRollBox>(list);
    box->resize(200, box->height());
    box->SelectItem(2, false);
    return box;
}

std::unique_ptr<QWidget> MakeProgress(int value) {
    auto bar = std::make_unique<QCustomProgressBar>();
    // The second rule matches only frames nested in another frame, so the outer bar keeps the dark
    // background and the inner part gets the blue one.
    bar->setStyleSheet(QStringLiteral("QCustomProgressBar { background: #1e1e1e; border: 1px solid #5a5a5a; }"
                                      " QFrame QFrame { background: #4fa3e0; }"));
    bar->resize(200, 10);
    bar->setValue(value);
    return bar;
}

LineState United() {
    LineState s;
    s.selected = false;
    // The selection runs from 3 s, inside the first recording, over the 28 s gap to 44 s, inside
    // the second, which covers 40 to 49 s.
    s.selectionStart = kMorning + 3'000;
    s.selectionEnd = kMorning + 44'000;
    s.position = kMorning + 10'000;
    return s;
}

LineState ZoomedOut() {
    LineState s;
    s.zoom = 1e-9;  // raised to the whole play time across the line
    return s;
}

LineState Empty() {
    LineState s;
    // With no intervals MakeLine leaves out SetIntervals altogether. An --intervals option still
    // fills the line again.
    s.intervals.clear();
    return s;
}

// The names main accepts for a time line. A new option has to be added here as well as read in
// MakeLine, or main refuses it. The list must stay above kPlayControls, because objects in one
// source file are initialised from top to bottom.
const std::vector<std::string> kLineOptions = {"--intervals", "--zoom", "--position", "--width"};

// The order matters: --show without --state takes the first entry with the widget's name, so
// "selected" is the default time line and "paused" the default play panel.
const gallery::Registration kPlayControls({
    {"timeline", "selected", [](const gallery::ShowOptions& o) { return MakeLine(LineState{}, o); }, kLineOptions},
    {"timeline", "selected-whole-day", [](const gallery::ShowOptions& o) { return MakeLine(ZoomedOut(), o); }, kLineOptions},
    {"timeline", "united-export-range", [](const gallery::ShowOptions& o) { return MakeLine(United(), o); }, kLineOptions},
    {"timeline", "empty", [](const gallery::ShowOptions& o) { return MakeLine(Empty(), o); }, kLineOptions},
    {"playpanel", "paused", [](const gallery::ShowOptions&) { return MakePanel(false, 0, 0); }},
    {"playpanel", "playing-x1", [](const gallery::ShowOptions&) { return MakePanel(true, 0, 0); }},
    {"playpanel", "playing-x4", [](const gallery::ShowOptions&) { return MakePanel(true, 2, 0); }},
    {"playpanel", "playing-x1-16", [](const gallery::ShowOptions&) { return MakePanel(true, 0, 5); }},
    {"rollbox", "tasks", [](const gallery::ShowOptions&) { return MakeTasks(1, false); }},
    {"rollbox", "tasks-settings", [](const gallery::ShowOptions&) { return MakeTasks(2, true); }},
    {"rollbox", "sources", [](const gallery::ShowOptions&) { return MakeSources(); }},
    {"progressbar", "0", [](const gallery::ShowOptions&) { return MakeProgress(0); }},
    {"progressbar", "66", [](const gallery::ShowOptions&) { return MakeProgress(66); }},
});

}  // namespace
