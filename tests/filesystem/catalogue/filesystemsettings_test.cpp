/*
 * Exercises FileSystemSettings from channels in memory to the JSON file and back. Saved text is
 * held against a hand-written file, the test writer and the Oracle helper; loading is fed odd,
 * broken and oversized input; saving is interrupted to show that the old file stays. The tests
 * share a fixture with a temporary folder, a log watch and the running flag that Save takes, and
 * several begin by filling the same two example channels.
 */
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "archive_writer/catalogue_writer.h"
#include "catalogue/catalogue_test_support.h"
#include "filesystem/catalogue/filesystemsettings.h"
#include "platform/files/atomic_file.h"

using namespace catalogue_test;
namespace aw = archive_writer::catalogue;

namespace {

// Written by hand from the key table: keys in byte order, indent 4, CR LF.
const char* const kGoldenSettings =
    "[\r\n"
    "    {\r\n"
    "        \"RotateAngle\": 90,\r\n"
    "        \"SyncedSourceId\": \"src\",\r\n"
    "        \"SyncedSourceType\": \"\",\r\n"
    "        \"SyncedTime\": \"\",\r\n"
    "        \"id\": 3,\r\n"
    "        \"name\": \"Gate\",\r\n"
    "        \"titles\": [\r\n"
    "            {\r\n"
    "                \"background_color\": \"#000000\",\r\n"
    "                \"background_opacity\": 128,\r\n"
    "                \"font_color\": 4294967295,\r\n"
    "                \"font_name\": \"Courier New\",\r\n"
    "                \"font_size\": 12,\r\n"
    "                \"font_style\": 0,\r\n"
    "                \"h\": 0.0,\r\n"
    "                \"title_id\": \"t1\",\r\n"
    "                \"title_name\": \"T\",\r\n"
    "                \"w\": 0.5,\r\n"
    "                \"x\": 12.75,\r\n"
    "                \"y\": 0.0\r\n"
    "            }\r\n"
    "        ]\r\n"
    "    },\r\n"
    "    {\r\n"
    "        \"RotateAngle\": -90,\r\n"
    "        \"SyncedSourceId\": \"\",\r\n"
    "        \"SyncedSourceType\": \"\",\r\n"
    "        \"SyncedTime\": \"\",\r\n"
    "        \"id\": 7,\r\n"
    "        \"name\": \"7\",\r\n"
    "        \"titles\": []\r\n"
    "    }\r\n"
    "]";

// gtest builds a new fixture for each test, so no settings file carries over from one to the next.
// m_running stays true; the test that wants a stopped save passes a flag of its own.
class SettingsTest : public ::testing::Test {
protected:
    void Write(const std::string& text) { aw::WriteFile(Path(), text); }
    std::string Path() const { return m_dir / "Settings.json"; }
    std::string Text() const {
        const auto bytes = ReadBytes(Path());
        return std::string(bytes.begin(), bytes.end());
    }
    // Sets just a few fields, so the golden text pins the defaults as well: channel 7 gets only an
    // angle, yet is saved with the name "7" and an empty title list. The gate reference is
    // finished with before the next GetChannelSettingsRef call, which adds another channel.
    void FillExample(FileSystemSettings& settings) {
        ChannelSettings& gate = settings.GetChannelSettingsRef(3);
        gate.name = "Gate";
        gate.SyncedSourceId = "src";
        gate.RotateAngle = 90;
        TITLES::TitleSettings title;
        title.x = 12.75;
        title.w = 0.5;
        title.title_name = "T";
        title.title_id = "t1";
        gate.titles.push_back(title);
        settings.GetChannelSettingsRef(7).RotateAngle = -90;
    }

    TempDir m_dir;
    LogWatch m_log;
    std::atomic<bool> m_running{true};
};

TEST_F(SettingsTest, SavedTextEqualsTheHandWrittenFileAndTheWriter) {
    FileSystemSettings settings;
    FillExample(settings);
    ASSERT_TRUE(settings.Save(Path(), m_running));
    // Compares every byte, so key order, CR LF and the absence of a line break after the closing
    // bracket all count.
    EXPECT_EQ(Text(), kGoldenSettings);
    aw::Channel gate{3, "Gate", {}, "", "src", "", 90};
    aw::Title t;
    t.x = 12.75;
    t.w = 0.5;
    t.titleName = "T";
    t.titleId = "t1";
    gate.titles.push_back(t);
    // The writer is told the name "7" outright, while FileSystemSettings derives it from the id;
    // the two files must still compare equal.
    ASSERT_TRUE(aw::WriteFile(m_dir / "writer.json", aw::SettingsJson({gate, {7, "7", {}, "", "", "", -90}})));
    EXPECT_TRUE(Cmp(Path(), m_dir / "writer.json"));
    const nlohmann::json answer = Oracle("settings", Path());
    ASSERT_TRUE(answer.value("ok", false)) << answer.dump();
    EXPECT_TRUE(answer["form"]["crlf"]);
    EXPECT_TRUE(answer["form"]["indent4"]);
    EXPECT_TRUE(answer["form"]["keys_sorted"]);
    // The file holds 4294967295, which is 2^32 - 1, the unsigned form of the 32-bit value -1.
    EXPECT_EQ(answer["channels"][0]["titles"][0]["font_color"], -1);
    EXPECT_EQ(answer["channels"][0]["titles"][0]["x"], 12.75);
    EXPECT_EQ(answer["channels"][1]["RotateAngle"], -90);
}

TEST_F(SettingsTest, SavedFileLoadsBackTheSameChannels) {
    FileSystemSettings settings;
    FillExample(settings);
    ASSERT_TRUE(settings.Save(Path(), m_running));
    FileSystemSettings loaded;
    loaded.Load(Path());
    const ChannelSettings gate = loaded.GetChannelSettings(3);
    EXPECT_EQ(gate.name, "Gate");
    ASSERT_EQ(gate.titles.size(), 1u);
    // The colour survives the trip through its unsigned form: -1 is saved as 4294967295 and
    // narrows back to -1.
    EXPECT_EQ(gate.titles[0].font_color, -1);
    EXPECT_EQ(gate.titles[0].x, 12.75);
    EXPECT_EQ(gate.titles[0].background_opacity, 128);
    EXPECT_EQ(loaded.GetChannelSettings(7).RotateAngle, -90);
}

TEST_F(SettingsTest, LoadEdgeCases) {
    // Each row gives the file's text, the channel ids expected after Load and a piece of the log
    // line. Text that does not parse, the empty file included, is logged and leaves no channels,
    // without an exception. Titles of the wrong kind do not cost the channel: id 4 is kept and id
    // 5 after it is still read.
    const struct {
        const char* name;
        const char* text;
        std::vector<int32_t> channels;
        const char* logPart;
    } rows[] = {
        {"empty array", "[]", {}, "File system settings loaded from: "},
        {"object", "{}", {}, "File system settings loaded from: "},
        {"empty file", "", {}, "File system settings error on  system settings loading: "},
        {"syntax error", "[{\"id\": 1,", {}, "File system settings error on  system settings loading: "},
        {"first id wins", "[{\"id\":3,\"name\":\"a\"},{\"id\":3,\"name\":\"b\"}]", {3}, "loaded from"},
        {"titles not an array", "[{\"id\":4,\"titles\":5},{\"id\":5}]", {4, 5}, "loaded from"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Write(row.text);
        // A new watch for each row, so that a line logged for an earlier row cannot satisfy this
        // one.
        LogWatch log;
        FileSystemSettings settings;
        settings.Load(Path());
        EXPECT_EQ(settings.Channels(), row.channels);
        EXPECT_TRUE(log.Has(row.logPart));
    }
    // Loading adds to what is already held and does not replace it: the second file names channel
    // 3 "c", but the "a" from the first load stays. Within one file the earlier entry wins in the
    // same way.
    FileSystemSettings settings;
    Write("[{\"id\":3,\"name\":\"a\"},{\"id\":3,\"name\":\"b\"}]");
    settings.Load(Path());
    Write("[{\"id\":3,\"name\":\"c\"}]");
    settings.Load(Path());
    EXPECT_EQ(settings.GetChannelSettings(3).name, "a");
    // A missing file is passed over silently, unlike an empty one, which logs an error.
    LogWatch log;
    settings.Load(m_dir / "missing.json");
    EXPECT_EQ(log.Size(), 0u);
}

// Valid JSON of the wrong kind throws out of Load, whereas a syntax error is only logged. Channels
// are stored one at a time: id 1 is already in, id 2 fails on its title 5 before it is stored, and
// id 3 is not reached. A caller that catches the exception is left with that partial list.
TEST_F(SettingsTest, WrongKindsThrowAfterEarlierChannels) {
    FileSystemSettings settings;
    Write("[{\"id\":1},{\"id\":2,\"titles\":[5]},{\"id\":3}]");
    EXPECT_THROW(settings.Load(Path()), nlohmann::json::type_error);
    EXPECT_EQ(settings.Channels(), (std::vector<int32_t>{1}));
    FileSystemSettings texts;
    Write("[{\"id\":\"one\"}]");
    EXPECT_THROW(texts.Load(Path()), nlohmann::json::type_error);
    Write("[7]");
    EXPECT_THROW(texts.Load(Path()), nlohmann::json::type_error);
}

TEST_F(SettingsTest, TitleDefaultsAndNumberForms) {
    const TITLES::TitleSettings empty = FileSystemSettings::TitleSettingsFromJson(nlohmann::json::object());
    EXPECT_EQ(empty.font_name, "Courier New");
    EXPECT_EQ(empty.font_size, 12);
    EXPECT_EQ(empty.font_color, -1);
    EXPECT_EQ(empty.background_color, "#000000");
    EXPECT_EQ(empty.background_opacity, 128);
    EXPECT_EQ(empty.font_style, 0);
    EXPECT_EQ(empty.x + empty.y + empty.w + empty.h, 0.0);
    EXPECT_TRUE(empty.title_name.empty() && empty.title_id.empty());
    // Each number is narrowed to its field: 300 keeps its low 8 bits, 300 - 256 = 44; 14.9 loses
    // its fraction; true counts as 1; 4294967295 becomes -1 in 32 bits.
    const auto t = FileSystemSettings::TitleSettingsFromJson(
        nlohmann::json::parse(R"({"x":12.75,"background_opacity":300,"font_size":14.9,"font_style":true,"font_color":4294967295})"));
    EXPECT_EQ(t.x, 12.75);
    EXPECT_EQ(t.background_opacity, 44);
    EXPECT_EQ(t.font_size, 14);
    EXPECT_EQ(t.font_style, 1);
    EXPECT_EQ(t.font_color, -1);
    // An entry without an id is not dropped but becomes channel 0.
    const auto channel = nlohmann::json::parse(R"([{"name":"x"}])");
    FileSystemSettings settings;
    settings.FromJson(channel);
    EXPECT_EQ(settings.Channels(), (std::vector<int32_t>{0}));
}

// Numbers past the 64-bit range (the parser keeps them as floating point) stop at the range's
// ends, then narrow as every other integer does.
TEST_F(SettingsTest, NumbersBeyondTheIntegerRangeSaturate) {
    // Clamping comes first, narrowing second. 1e29 stops at INT64_MAX, whose low 32 bits are all
    // ones, giving -1; -1e29 stops at INT64_MIN, whose low 32 bits are zero. -1e19 also lies below
    // INT64_MIN, about -9.22e18, so its low byte, the opacity, is 0.
    const auto t = FileSystemSettings::TitleSettingsFromJson(
        nlohmann::json::parse(R"({"font_size":1e29,"font_style":-1e29,"font_color":1e300,"background_opacity":-1e19})"));
    EXPECT_EQ(t.font_size, static_cast<int32_t>(INT64_MAX));
    EXPECT_EQ(t.font_style, static_cast<int32_t>(INT64_MIN));
    EXPECT_EQ(t.font_color, static_cast<int32_t>(INT64_MAX));
    EXPECT_EQ(t.background_opacity, 0);
    FileSystemSettings settings;
    // The same rule applies to ids, so this channel ends up under id -1 and is found there.
    Write("[{\"RotateAngle\":90,\"id\":99999999999999999999999999993}]");
    settings.Load(Path());
    EXPECT_EQ(settings.Channels(), (std::vector<int32_t>{static_cast<int32_t>(INT64_MAX)}));
    EXPECT_EQ(settings.GetChannelSettings(static_cast<int32_t>(INT64_MAX)).RotateAngle, 90);
}

TEST_F(SettingsTest, LookupsAndRemovals) {
    FileSystemSettings settings;
    // GetChannelSettings answers for an unknown channel with a default copy and adds nothing;
    // GetChannelSettingsRef below does add it.
    const ChannelSettings seven = settings.GetChannelSettings(7);
    EXPECT_EQ(seven.id, 7);
    EXPECT_EQ(seven.name, "7");
    EXPECT_TRUE(seven.titles.empty());
    EXPECT_TRUE(settings.Channels().empty());
    settings.GetChannelSettingsRef(7);
    EXPECT_EQ(settings.Channels(), (std::vector<int32_t>{7}));
    for (int32_t c : {1, 2, 3, 4}) settings.GetChannelSettingsRef(c);
    settings.RemoveChannelsExcept({1, 3});
    EXPECT_EQ(settings.Channels(), (std::vector<int32_t>{1, 3}));
    // Has to be counted before the removal of 99 below, which logs the same prefix even though
    // that channel is not held.
    EXPECT_EQ(m_log.Count("[FILESYSTEM][SETTINGS] Removed channel "), 3u);  // 2, 4 and 7
    settings.RemoveChannel(99);
    EXPECT_TRUE(m_log.Has("Removed channel 99"));
}

TEST_F(SettingsTest, AbandonedOrStoppedSaveLeavesTheOldFile) {
    Write("[]");
    FileSystemSettings settings;
    FillExample(settings);
    std::atomic<bool> stopped{false};
    EXPECT_FALSE(settings.Save(Path(), stopped));
    EXPECT_EQ(Text(), "[]");
    // The hook runs just before the new file would take the old one's place; returning false
    // abandons the save there. It is set outside the settings object, so it must be cleared again
    // or later saves would be abandoned too.
    linuxhost::SetBeforeRenameHookForTest([](const std::string&, const std::string&) { return false; });
    EXPECT_FALSE(settings.Save(Path(), m_running));
    linuxhost::SetBeforeRenameHookForTest(nullptr);
    EXPECT_EQ(Text(), "[]");
    // One entry left means that the abandoned save also removed its temporary file.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(m_dir.Path()), std::filesystem::directory_iterator()), 1);
}

TEST_F(SettingsTest, InvalidTextFailsToRenderAndKeepsTheFile) {
    Write("[]");
    FileSystemSettings settings;
    // The bytes FF and FE cannot occur in UTF-8, so the JSON library throws when it renders the
    // name. Save lets that exception out instead of returning false, and the old file is still
    // whole.
    settings.GetChannelSettingsRef(1).name = std::string("\xff\xfe", 2);
    EXPECT_THROW(settings.Save(Path(), m_running), nlohmann::json::type_error);
    EXPECT_EQ(Text(), "[]");
}

TEST_F(SettingsTest, OlderExportsAreReadFromSettingsXml) {
    // Settings.json is the answer when neither file exists and when both do; Settings.xml is
    // picked only while it stands alone.
    EXPECT_EQ(FileSystemSettings::VolumeSettingsPath(m_dir.Path()), m_dir / "Settings.json");
    aw::WriteFile(m_dir / "Settings.xml", std::string("[{\"id\":2}]"));
    EXPECT_EQ(FileSystemSettings::VolumeSettingsPath(m_dir.Path()), m_dir / "Settings.xml");
    Write("[]");
    EXPECT_EQ(FileSystemSettings::VolumeSettingsPath(m_dir.Path()), m_dir / "Settings.json");
}

}  // namespace
