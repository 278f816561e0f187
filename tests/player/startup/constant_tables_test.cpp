// The fixed tables of the modules against the values written down for them, by hand.
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <string>
#include <typeinfo>

#include <gtest/gtest.h>

#include "filesystem/catalogue/archivelayout.h"
#include "filesystem/catalogue/volume.h"
#include "filesystem/records/recordfile.h"
#include "misc/base/halvik_exceptions.h"
#include "misc/files/crc32_12.h"
#include "misc/files/properties.h"
#include "misc/threads/tasksholder.h"
#include "player/src/video/externalsubtitles.h"
#include "player/src/video/ffmpegsource.h"
#include "player/src/video/meta/readfilemetadata.h"
#include "render/oglrendererdevice.h"
#include "render/titletext.h"
#include "temp_registry.h"

namespace {

// Compares constants, small parsers and mappings with values written out by hand, so a change to
// either side shows as a failing row. Most tests only call a function and compare. The volume
// tests also replace the registry and reload limits that outlive a Volume, so their fixture
// restores them, and the task id test forks so that each child draws its first id from its own
// copy of the state.
TEST(ConstantTables, Crc32Entries) {
    const struct {
        std::size_t index;
        uint32_t value;
    } rows[] = {{0, 0x00000000}, {1, 0x77073096}, {2, 0xEE0E612C}, {128, 0xEDB88320}, {255, 0x2D02EF8D}};
    // Entry 128 is the reflected CRC-32 polynomial itself: its single set bit reaches the bottom
    // on the last of eight shifts, and the polynomial is applied once.
    for (const auto& row : rows) EXPECT_EQ(kCrc32Table[row.index], row.value) << row.index;
    const uint8_t zeros[12] = {};
    // Twelve zero bytes give 0 here. The common CRC-32, which starts from all ones and inverts the
    // result, would not.
    EXPECT_EQ(Crc32(zeros), 0u);
}

TEST(ConstantTables, ZoneTexts) {
    EXPECT_EQ(render::kUnattendedPrefix, "unattended:");
    EXPECT_EQ(render::kPersistentPrefix, "persistent:");
    // %1% is a Boost.Format placeholder for the zone's number, giving "mdparam0<" for the first
    // zone as in the text parsed below.
    EXPECT_STREQ(render::kZoneRectangleMark, "mdparam%1%<");
    EXPECT_STREQ(render::kZoneColourMark, "color%1%<");

    const auto zones = render::ParseTracks("unattended:mdparam0<10,20,30,40>color0<255>", true);
    ASSERT_TRUE(zones.has_value());
    // Stops the test before front() is called on an empty list.
    ASSERT_EQ(zones->size(), 1u);
    EXPECT_DOUBLE_EQ(zones->front().m_rect.x(), 0.1);
    EXPECT_DOUBLE_EQ(zones->front().m_rect.y(), 0.2);
    // The four numbers are left, top, right and bottom in percent, not a size: (30 - 10) / 100 is
    // 0.2, and the height is (40 - 20) / 100.
    EXPECT_DOUBLE_EQ(zones->front().m_rect.width(), 0.2);
    EXPECT_DOUBLE_EQ(zones->front().m_rect.height(), 0.2);
    // The colour is one number with red in its lowest byte, so 255 is pure red and not blue.
    EXPECT_EQ(zones->front().m_color, QColor(255, 0, 0, 255));

    // A colour that is not a number rejects the whole text, although its rectangle is good.
    EXPECT_FALSE(render::ParseTracks("unattended:mdparam0<10,20,30,40>color0<x>", true).has_value());
    const auto noColour = render::ParseTracks("persistent:mdparam0<10,20,30,40>", true);
    // A zone without a colour may be reported as a failure or as an empty list; both are accepted,
    // as long as no zone comes out.
    EXPECT_TRUE(!noColour || noColour->empty());
}

TEST(ConstantTables, SubRipRectangle) {
    // The size is the difference of the edges: 110 - 10 = 100 and 70 - 20 = 50. A missing pair or
    // a value that is no number sets all four fields to 0 and keeps no part. In the last row
    // 2147483647 + 2147483648 = 4294967295 overflows 32 bits, so the subtraction has to be made in
    // a wider type.
    const struct {
        const char* line;
        double x, y, w, h;
    } rows[] = {
        {"00:00:01,000 --> 00:00:02,500 X1:10 X2:110 Y1:20 Y2:70", 10, 20, 100, 50},
        {"00:00:01,000 --> 00:00:02,500", 0, 0, 0, 0},
        {"00:00:01,000 --> 00:00:02,500 X1:10 X2:110", 0, 0, 0, 0},
        {"00:00:01,000 --> 00:00:02,500 X1:a X2:110 Y1:20 Y2:70", 0, 0, 0, 0},
        {"00:00:01,000 --> 00:00:02,500 X1:-2147483648 X2:2147483647 Y1:0 Y2:1", -2147483648.0, 0, 4294967295.0, 1},
    };
    for (const auto& row : rows) {
        const filters::SubtitleEntry entry = filters::ExternalSubtitlesSource::ParsePosition(row.line);
        EXPECT_EQ(entry.x, row.x) << row.line;
        EXPECT_EQ(entry.y, row.y) << row.line;
        EXPECT_EQ(entry.w, row.w) << row.line;
        EXPECT_EQ(entry.h, row.h) << row.line;
    }
}

TEST(ConstantTables, LensCodes) {
    const std::array<const char*, 7> codes = {"A0**V", "A1UST", "A8TRT", "B0QQV", "B4QQV", "B5SST", "B6SST"};
    for (std::size_t i = 0; i < codes.size(); ++i) {
        EXPECT_EQ(metadata::kPanomorphLenses[i], codes[i]);
        // The codes follow the settings 0 to 2, so position i maps to i + 3: "B5SST" at position 5
        // is setting 8. Reordering the table would change the meaning of the numbers.
        EXPECT_EQ(metadata::LensKind(codes[i]), static_cast<int32_t>(i + 3));
    }
    // The spelling "Standart" is what gets matched, with its capital letter. An unknown or empty
    // text falls back to 0.
    const struct {
        const char* text;
        int32_t setting;
    } rows[] = {{"", 0}, {"Standart", 1}, {"AutoCalibrated", 2}, {"B5SST", 8}, {"standart", 0}, {"B7SST", 0}};
    for (const auto& row : rows) EXPECT_EQ(metadata::LensKind(row.text), row.setting) << row.text;
}

TEST(ConstantTables, EmbeddedVideoFormatsInOrder) {
    ASSERT_EQ(kEmbeddedVideoFormats.size(), 2u);
    EXPECT_STREQ(kEmbeddedVideoFormats[0], "avi");
    // This is FFmpeg's name for one single demuxer, comma included, which is why there are two
    // entries and not three.
    EXPECT_STREQ(kEmbeddedVideoFormats[1], "matroska,webm");
}

TEST(ConstantTables, ColourConversionProgramOf439Bytes) {
    const std::string expected =
        "!!ARBfp1.0\nOUTPUT res = result.color;\nTEMP y;\nTEMP u;\nTEMP v;\n"
        "TEX y, fragment.texcoord[0], texture[0], 2D;\nTEX v, fragment.texcoord[1], texture[1], 2D;\n"
        "TEX u, fragment.texcoord[2], texture[2], 2D;\nADD y, y, {-0.0625, -0.0625, -0.0625};\n"
        "MUL y, y, {1.164, 1.164, 1.164};\nADD u, u, {-0.5, -0.5, -0.5};\nADD v, v, {-0.5, -0.5, -0.5};\n"
        "MAD y, u, {0, -0.391, 2.018}, y;\nMAD y, v, {1.596, -0.813, 0}, y;\nMOV y.a, fragment.color.a;\n"
        "MOV res, y; \nEND\n";
    // Counts this copy before comparing, which tells a slip in the expected text from a change in
    // the program. The blank after "MOV res, y;" belongs to the 439 bytes.
    EXPECT_EQ(expected.size(), 439u);
    EXPECT_EQ(render::OGLRendererDevice::YuvProgramText(), expected);
}

class VolumeConstants : public ::testing::Test {
protected:
    void TearDown() override {
        // The order matters: with the temporary registry gone, the reload picks up the settings
        // outside the test, so its limits do not reach later tests.
        m_registry.reset();
        Volume::InitTempWritingDir();
    }
    std::unique_ptr<TempRegistry> m_registry = std::make_unique<TempRegistry>();
};

// A FreeMB of 5000 does not bring the limits down to it; they stay at 15000, and the critical one
// at 10000. A FreeMBCritical of 20000 lifts the other two as well, so the critical limit is never
// above them in these rows.
TEST_F(VolumeConstants, FreeSpaceThresholds) {
    const struct {
        const char* name;
        int32_t value;
        int64_t normal, archive, critical;
    } rows[] = {
        {"FreeMB", 5000, 15000, 15000, 10000},
        {"FreeMBCritical", 20000, 20000, 20000, 20000},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row gets a registry of its own, so the value set by the first is absent in the
        // second.
        TempRegistry registry;
        {
            properties::ReadWriteConfig key("SOFTWARE\\Halvik\\Sentara\\Video", 1);
            ASSERT_TRUE(key.SetInt(row.name, row.value));
        }
        // Loads the stored values into the limits new volumes take, so it has to come after the
        // key is written and before a Volume is made.
        Volume::InitTempWritingDir();
        EXPECT_EQ(Volume(false, "/x/", false).minFreeMB, row.normal);
        EXPECT_EQ(Volume(true, "/x/", false).minFreeMB, row.archive);
        EXPECT_EQ(Volume(false, "/x/", false).criticalFreeMB, row.critical);
    }
}

TEST_F(VolumeConstants, DriveTypeNames) {
    const std::array<const char*, 8> names = {"DRIVE_UNKNOWN", "DRIVE_NO_ROOT_DIR", "DRIVE_REMOVABLE",
                                              "DRIVE_FIXED",   "DRIVE_REMOTE",      "DRIVE_CDROM",
                                              "DRIVE_RAMDISK", "!!!<<DRIVE_NOT_SUPPORTED>>!!!"};
    // 0 to 6 are the values of the Windows GetDriveType call in their order; 7 lies past them and
    // gets the fallback text.
    for (int32_t type = 0; type < 8; ++type) {
        Volume volume(false, "/x/", false);
        // Overwrites whatever the constructor determined, so no such drive has to exist.
        volume.driveType = type;
        EXPECT_EQ(volume.GetDriveTypeName(), names[static_cast<std::size_t>(type)]) << type;
    }
}

TEST(ConstantTables, ArchiveLayoutNamesAndRecordKinds) {
    EXPECT_STREQ(archivelayout::kVideoFolder, "VIDEO");
    EXPECT_STREQ(archivelayout::kIndexFolder, "INDEX");
    EXPECT_STREQ(archivelayout::kIndexDataFolder, "INDEX_DATA");
    // The two settings names differ in the case of one letter, which makes them different files on
    // a case-sensitive file system.
    EXPECT_STREQ(archivelayout::kArchiveSettingsFile, "settings.xml");
    EXPECT_STREQ(archivelayout::kSettingsFilePath, "Settings.xml");
    EXPECT_STREQ(archivelayout::kVolumesMarker, ".volumes");
    EXPECT_STREQ(archivelayout::kSourceSeparator, "|");
    // Held as std::string so that the texts are compared and not their addresses. The video folder
    // is not among these four.
    const std::array<std::string, 4> folders = {"INDEX", "INDEX_DATA", "PROTECTED", "META"};
    for (std::size_t i = 0; i < folders.size(); ++i) EXPECT_EQ(archivelayout::kVolumeFolders[i], folders[i]);

    // Only kinds 1 and 2 have a reader; 3, 0 and negative kinds give 0, so the mapping is not
    // simply kind + 1.
    const struct {
        int32_t kind;
        int reader;
    } rows[] = {{1, 2}, {2, 3}, {3, 0}, {0, 0}, {-1, 0}};
    for (const auto& row : rows) EXPECT_EQ(IndexKindToReaderType(row.kind), row.reader) << row.kind;
}

enum class DiskClass { BadPath, HardIO, Full, AccessDenied, General };

// Turns the thrown type into a value that can be compared. The general filesystem_error is caught
// last, since a handler for a base class placed first would also take the classes derived from it.
DiskClass ClassOf(uint32_t code) {
    try {
        Platform::IO::ThrowDiskException("/x", code);
    } catch (const Platform::IO::DiskBadPathException&) {
        return DiskClass::BadPath;
    } catch (const Platform::IO::DiskHardIOException&) {
        return DiskClass::HardIO;
    } catch (const Platform::IO::DiskFullException&) {
        return DiskClass::Full;
    } catch (const Platform::IO::DiskAccessDeniedException&) {
        return DiskClass::AccessDenied;
    } catch (const boost::filesystem::filesystem_error& error) {
        // Demands exactly the base type: a more specific class without a handler above would
        // otherwise pass as General.
        EXPECT_EQ(typeid(error), typeid(boost::filesystem::filesystem_error));
        return DiskClass::General;
    }
    return DiskClass::General;
}

TEST(ConstantTables, DiskErrorClasses) {
    // The codes are Windows error numbers, not errno values: 5 is access denied here, while errno
    // 5 on Linux is an input/output error.
    for (uint32_t code : {3, 15, 17, 34, 52, 53, 55, 67, 70, 85, 111, 123, 124, 125, 144, 154, 161, 206, 208, 267})
        EXPECT_EQ(ClassOf(code), DiskClass::BadPath) << code;
    for (uint32_t code : {20, 21, 22, 23, 57, 59, 88, 117, 995, 996, 997})
        EXPECT_EQ(ClassOf(code), DiskClass::HardIO) << code;
    EXPECT_EQ(ClassOf(112), DiskClass::Full);
    EXPECT_EQ(ClassOf(5), DiskClass::AccessDenied);
    // Chosen close to the listed codes, such as 16 between 15 and 17, 268 after 267 and 998 after
    // 997, so a range test in place of the exact list would be caught.
    for (uint32_t code : {0, 2, 4, 16, 998, 268}) EXPECT_EQ(ClassOf(code), DiskClass::General) << code;
}

// The first identifier a fresh process hands out.
uint64_t FirstIdOfAFreshProcess() {
    int fds[2];
    if (::pipe(fds) != 0) return 0;
    // The child starts with a copy of this process's memory. Its id is the first one only if this
    // process has not drawn any before, so the test must not call NextTaskId itself.
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        const uint64_t id = multithreading::NextTaskId();
        // The child reports through the pipe and its exit code, then leaves by _exit, which skips
        // the exit handlers and buffers inherited from the test program.
        const bool written = ::write(fds[1], &id, sizeof id) == static_cast<ssize_t>(sizeof id);
        ::_exit(written ? 0 : 1);
    }
    ::close(fds[1]);
    uint64_t id = 0;
    // The parent has closed its writing end, so a child that dies early gives an end of file here
    // and no endless wait. Anything but a full value becomes 0, which lies outside the range
    // 1..65535.
    if (::read(fds[0], &id, sizeof id) != static_cast<ssize_t>(sizeof id)) id = 0;
    ::close(fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return id;
}

TEST(ConstantTables, FirstTaskIdIsTheSameInTwoRuns) {
    // The first draw of MT19937 (seed 5489) is 3499211612; over 1..65535 that is 3499211612 / 65537 + 1.
    EXPECT_EQ(multithreading::FirstTaskId(), 53393u);
    // 53392 * 65537 = 3499151504 leaves a remainder of 60108, so the quotient is 53392 and the id
    // 53393. The divisor comes from splitting 4294967295 into 65535 equal parts. Two forks give
    // the same id because each advances only its own copy.
    EXPECT_EQ(FirstIdOfAFreshProcess(), 53393u);
    EXPECT_EQ(FirstIdOfAFreshProcess(), 53393u);
}

}  // namespace
