// The OEM file beside the program: which source kinds it turns on, and what a missing, unreadable
// or malformed file leaves.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "log/halviklogger.h"
#include "platform/files/folders.h"
#include "settings/oemsettings.h"
#include "temp_folder.h"

namespace {

// Table rows and separate log tests drive one process-wide settings object: each sets the file
// path and the flag, calls Load, then looks at the flag it left. The order matters, because Load
// works on whatever path and flag the object holds at that moment. Log tests first make the log
// usable, then flush it and search its whole text for the reader's message. The rows together draw
// the line between a missing file, which turns the flag on, and a file that is there but says
// nothing about it.
struct OemRow {
    const char* name;
    const char* content;  // null: no file
    bool before;  // false at start-up, when the file is read
    bool expected;
};

class OemSettingsTest : public testing::TestWithParam<OemRow> {};

TEST_P(OemSettingsTest, ReadsShowAllVideoSource) {
    const OemRow& row = GetParam();
    TempFolder folder;
    const std::string path = folder / "oem.properties.xml";
    // The stream is a temporary, so it is closed and flushed at the end of this statement and Load
    // sees the whole content. A null content makes no file at all, while "" makes an empty one.
    if (row.content) std::ofstream(path) << row.content;
    QOemSettings& oem = QOemSettings::instance();
    oem.SetPathForTests(QString::fromStdString(path));
    // Several rows start from the opposite of what they expect, so the result must come from Load:
    // ZeroIsFalse goes from true to false. MalformedBeforeTheElement starts and ends true, which
    // shows that a value not reached before the error is left alone.
    oem.m_bShowAllVideoSource = row.before;
    oem.Load();
    EXPECT_EQ(oem.m_bShowAllVideoSource, row.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, OemSettingsTest,
    testing::Values(
        OemRow{"MissingFileShowsAll", nullptr, false, true},
        OemRow{"NoElementShowsFewer", "<?xml version=\"1.0\"?><Settings><Other>1</Other></Settings>", false, false},
        OemRow{"EmptyFileShowsFewer", "", false, false},
        OemRow{"TwoIsTrue", "<Settings><ShowAllVideoSource>2</ShowAllVideoSource></Settings>", false, true},
        OemRow{"OneIsTrue", "<Settings><ShowAllVideoSource>1</ShowAllVideoSource></Settings>", false, true},
        OemRow{"ZeroIsFalse", "<Settings><ShowAllVideoSource>0</ShowAllVideoSource></Settings>", true, false},
        OemRow{"NegativeIsTrue", "<Settings><ShowAllVideoSource>-3</ShowAllVideoSource></Settings>", false, true},
        OemRow{"WordIsFalse", "<Settings><ShowAllVideoSource>yes</ShowAllVideoSource></Settings>", true, false},
        OemRow{"EmptyTextIsFalse", "<Settings><ShowAllVideoSource/></Settings>", true, false},
        OemRow{"AnyDepth", "<a><b><c><ShowAllVideoSource>1</ShowAllVideoSource></c></b></a>", false, true},
        OemRow{"LastElementWins",
               "<a><ShowAllVideoSource>1</ShowAllVideoSource><ShowAllVideoSource>0</ShowAllVideoSource></a>", true,
               false},
        OemRow{"NameIsCaseSensitive", "<a><showallvideosource>1</showallvideosource></a>", false, false},
        OemRow{"GarbageShowsFewer", "\x01\x02 this is not xml \xff", false, false},
        OemRow{"MalformedKeepsWhatWasRead", "<a><ShowAllVideoSource>1</ShowAllVideoSource><b></a>", false, true},
        OemRow{"MalformedBeforeTheElement", "<a><b></a><ShowAllVideoSource>1</ShowAllVideoSource>", true, true}),
    [](const testing::TestParamInfo<OemRow>& info) { return std::string(info.param.name); });

// Flushes first, since lines still buffered in the channel would not be in the file that is opened
// here by path.
std::string LogText() {
    HalvikLog::CDebug* channel = HalvikLog::MainLogger();
    channel->Flush();
    std::ifstream log(channel->GetLogPath());
    std::stringstream text;
    text << log.rdbuf();
    return text.str();
}

// The log can only be read back if its folder exists and the level lets messages through. A level
// of 1 or more is kept, so 3 stays 3 and 0 becomes 1.
void PrepareLog() {
    HalvikLog::CDebug* channel = HalvikLog::MainLogger();
    boost::filesystem::create_directories(boost::filesystem::path(channel->GetLogPath()).parent_path());
    if (channel->GetLevel() < 1) channel->SetLevel(1);
}

TEST(OemSettingsLogTest, MalformedFileLogsTheReadersError) {
    PrepareLog();
    TempFolder folder;
    const std::string path = folder / "oem.properties.xml";
    std::ofstream(path) << "<a><ShowAllVideoSource>1</ShowAllVideoSource><b></a>";
    QOemSettings& oem = QOemSettings::instance();
    oem.SetPathForTests(QString::fromStdString(path));
    oem.m_bShowAllVideoSource = false;
    oem.Load();
    EXPECT_TRUE(oem.m_bShowAllVideoSource);
    // Qt's own words for a closing tag that does not match.
    EXPECT_NE(LogText().find("Opening and ending tag mismatch."), std::string::npos) << LogText();
}

TEST(OemSettingsLogTest, UnopenableFileIsLoggedAndChangesNothing) {
    PrepareLog();
    TempFolder folder;
    // A folder under the file's name exists but does not open as a file, even for root.
    const std::string path = folder / "oem.properties.xml";
    std::filesystem::create_directory(path);
    QOemSettings& oem = QOemSettings::instance();
    oem.SetPathForTests(QString::fromStdString(path));
    // False is the telling start here: a missing file would turn the flag on, so a flag still
    // false shows that a file that fails to open is not treated as a missing one.
    oem.m_bShowAllVideoSource = false;
    oem.Load();
    EXPECT_FALSE(oem.m_bShowAllVideoSource);
    EXPECT_NE(LogText().find("oem.properties.xml file opening error"), std::string::npos) << LogText();
}

TEST(OemSettingsLogTest, DefaultPathIsBesideTheProgram) {
    // Each test runs in a process of its own, so the object is fresh here.
    EXPECT_EQ(QOemSettings::instance().m_path.toStdString(), linuxhost::ProgramFolder() + "/oem.properties.xml");
}

}  // namespace
