// srcinfo on a test archive, on a folder of its exported files and on one file prints what the
// archive's manifest.json says; the expected text is built here from the manifest alone.
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "source_fixture.h"

namespace {

using namespace source_test;

// Builds an archive with make_test_archive, reads its manifest.json and compares srcinfo's whole
// output with text made from those records. The fixture does this anew for each of its tests, so a
// test may add files to its own folder. ExpectedChannel turns one camera's records into lines, and
// the tests put the source line in front. The window test parses the output instead, because it
// compares sets of intervals. kStepMs must agree with the --fps that SetUp passes.
constexpr int kStepMs = 500;  // --fps 2

// Returns what the command wrote to stdout and sets status to the raw result of pclose, a wait
// status and not a plain exit code; 0 still means success. If no pipe can be opened, status is -1
// and the text is empty.
std::string RunCommand(const std::string& command, int& status) {
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
        status = ::pclose(pipe);
    } else {
        status = -1;
    }
    return out;
}

// Wraps text in single quotes for the shell. A single quote inside the text is not escaped, so
// paths passed here must not contain one.
std::string Quote(const std::string& text) { return "'" + text + "'"; }

// begin and end are Unix milliseconds in UTC; path is relative to the archive's root.
struct Record {
    int64_t begin;
    int64_t end;
    std::string path;
};

// The lines srcinfo must print for one channel made of these records (ordered by begin).
std::string ExpectedChannel(const std::string& id, const std::string& name, const std::vector<Record>& records) {
    std::ostringstream out;
    out << "channel " << id << " " << name << "\n";
    // ISO dates sort as text in calendar order, so the map yields the days in order, while each
    // day keeps its records' order.
    std::map<std::string, std::vector<std::string>> days;
    for (const Record& r : records) {
        const ptime b = Storage::PtimeOfUnixMs(r.begin);
        // A record is filed under the UTC day it begins on, even if it ends after midnight.
        days[boost::gregorian::to_iso_extended_string(b.date())].push_back(
            "interval " + Iso(b) + " " + Iso(Storage::PtimeOfUnixMs(r.end)));
    }
    for (const auto& [day, lines] : days) {
        out << "day " << day << "\n";
        for (const std::string& line : lines) out << line << "\n";
    }
    // Needs at least one record, and begin order, so that front holds the first frame and back the
    // last.
    const int64_t first = records.front().begin;
    const int64_t last = records.back().end;
    out << "first";
    // With a first frame at 10:00:00.000 this gives 10:00:00.000, 10:00:00.500 and 10:00:01.000.
    // The loop for the last three counts down, so they too come out oldest first.
    for (int i = 0; i < 3; ++i) out << " " << Iso(Storage::PtimeOfUnixMs(first + i * kStepMs));
    out << "\nlast";
    for (int i = 2; i >= 0; --i) out << " " << Iso(Storage::PtimeOfUnixMs(last - i * kStepMs));
    out << "\n";
    return out.str();
}

class SrcinfoTest : public ::testing::Test {
protected:
    // Gives a copied file its record's times: begin as the creation time, end for the others.
    // Milliseconds times 1000000 are nanoseconds.
    static void WriteTimesLike(const std::string& path, const Record& r) {
        int error = 0;
        linuxhost::UniqueFd fd = linuxhost::OpenFileFor(path, linuxhost::FileAccess::Read,
                                                        linuxhost::FileCreation::OpenExisting,
                                                        linuxhost::ShareMode::Shared, error);
        linuxhost::SetCreationTime(fd.Get(), r.begin * 1000000);
        linuxhost::SetFileTimes(fd.Get(), std::nullopt, r.end * 1000000, r.end * 1000000);
    }

    void SetUp() override {
        ASSERT_FALSE(BinDir().empty()) << "HALVIK_BIN_DIR is not set";
        int status = 0;
        RunCommand(Quote(BinDir() + "/make_test_archive") + " --out " + Quote(m_t / "a") +
                " --tz UTC --volumes 1 --cameras 2 --hours 2 --fps 2 --file-seconds 600 --extras settings",
            status);
        ASSERT_EQ(status, 0);
        std::ifstream in(m_t / "a/manifest.json");
        const nlohmann::json manifest = nlohmann::json::parse(in);
        // Rows are appended as the manifest lists them; ExpectedChannel relies on that being begin
        // order.
        for (const auto& [camera, rows] : manifest.at("cameras").items())
            for (const auto& row : rows)
                m_cameras[camera].push_back(
                    Record{row.at("begin").get<int64_t>(), row.at("end").get<int64_t>(), row.at("path").get<std::string>()});
        ASSERT_EQ(m_cameras.size(), 2u);
    }

    std::string Srcinfo(const std::string& source, int& status) {
        return RunCommand(Quote(BinDir() + "/srcinfo") + " " + Quote(source) + " 2>/dev/null", status);
    }

    TempFolder m_t;
    std::map<std::string, std::vector<Record>> m_cameras;  // in begin order
};

TEST_F(SrcinfoTest, ArchiveFolderMatchesTheManifest) {
    std::string expected = "source drives " + m_t / "a" + "/\n";
    for (const auto& [camera, records] : m_cameras) expected += ExpectedChannel(camera, "Camera " + camera, records);
    int status = 0;
    EXPECT_EQ(Srcinfo(m_t / "a", status), expected);
    EXPECT_EQ(status, 0);
}

TEST_F(SrcinfoTest, FolderOfExportedFilesMatchesTheManifest) {
    // Exported files keep their times; the settings lie in the export folder's parent.
    for (const auto& [camera, records] : m_cameras)
        for (const Record& r : records) {
            const fs::path from = m_t / ("a/" + r.path);
            // Only the record's last folder name is kept, so the file lands one folder below
            // Export.
            const fs::path to = fs::path(m_t / "x/Export") / from.parent_path().filename() / from.filename();
            fs::create_directories(to.parent_path());
            fs::copy_file(from, to);
            // Must follow the copy, because copy_file makes a new file with times of its own.
            WriteTimesLike(to.string(), r);
        }
    fs::copy_file(m_t / "a/VIDEO/Settings.json", m_t / "x/Settings.xml");
    std::string expected = "source folder " + m_t / "x/Export" + "/\n";
    for (const auto& [camera, records] : m_cameras) expected += ExpectedChannel(camera, "Camera " + camera, records);
    int status = 0;
    EXPECT_EQ(Srcinfo(m_t / "x/Export", status), expected);
    EXPECT_EQ(status, 0);
}

TEST_F(SrcinfoTest, OneFileMatchesItsManifestRecord) {
    // Index 3 is within range: two hours in 600-second files give about twelve records for each
    // camera.
    const Record& r = m_cameras.at("2").at(3);
    const fs::path file = m_t / ("a/" + r.path);
    // A file source finds the settings in the parent of the file's folder.
    fs::copy_file(m_t / "a/VIDEO/Settings.json", file.parent_path().parent_path() / "Settings.xml");
    const std::string expected = "source file " + file.string() + "\n" + ExpectedChannel("2", "Camera 2", {r});
    int status = 0;
    EXPECT_EQ(Srcinfo(file.string(), status), expected);
    EXPECT_EQ(status, 0);
}

// An archive recorded in Berlin, listed through one UTC window (its first hour) by srcinfo
// running in Berlin and in UTC: the window's hours are loaded whatever the program's zone, so both
// list the same number of intervals, and in the recorder's zone they include every record of the
// manifest that meets the window.
TEST(SrcinfoWindowTest, TheWindowsHoursDoNotDependOnTheProgramsZone) {
    ASSERT_FALSE(BinDir().empty()) << "HALVIK_BIN_DIR is not set";
    TempFolder t;
    int status = 0;
    RunCommand(Quote(BinDir() + "/make_test_archive") + " --out " + Quote(t / "b") +
                   " --tz Europe/Berlin --start '2025-12-16 11:00:00' --hours 4 --cameras 2 --fps 2 --file-seconds 600",
               status);
    ASSERT_EQ(status, 0);
    // 11:00 in Berlin is 10:00 UTC in December, so the window opens as the archive starts.
    const ptime from = boost::posix_time::from_iso_extended_string("2025-12-16T10:00:00");
    const ptime to = boost::posix_time::from_iso_extended_string("2025-12-16T10:50:00");
    std::ifstream in(t / "b/manifest.json");
    const nlohmann::json manifest = nlohmann::json::parse(in);
    std::set<std::string> expected;
    for (const auto& [camera, rows] : manifest.at("cameras").items())
        for (const auto& row : rows) {
            const ptime b = Storage::PtimeOfUnixMs(row.at("begin").get<int64_t>());
            const ptime e = Storage::PtimeOfUnixMs(row.at("end").get<int64_t>());
            // A record that begins exactly at the window's end stays out; one that ends exactly at
            // its start counts.
            if (b < to && e >= from) expected.insert(camera + " " + Iso(b) + " " + Iso(e));
        }
    // Guards against an empty or tiny set, with which the loop over expected would prove little.
    ASSERT_GE(expected.size(), 4u);
    std::map<std::string, std::set<std::string>> listed;
    for (const char* zone : {"Europe/Berlin", "UTC"}) {
        const std::string out = RunCommand(std::string("TZ=") + zone + " " + Quote(BinDir() + "/srcinfo") +
                                               " --window 2025-12-16T10:00:00Z 2025-12-16T10:50:00Z " +
                                               Quote(t / "b") + " 2>/dev/null",
                                           status);
        EXPECT_EQ(status, 0) << zone;
        std::string channel;
        std::istringstream lines(out);
        for (std::string line; std::getline(lines, line);) {
            std::istringstream words(line);
            std::string word, a, b;
            words >> word;
            // Interval lines do not name their channel, so the last channel line read is
            // remembered and put in front of them.
            if (word == "channel") words >> channel;
            if (word == "interval" && words >> a >> b) listed[zone].insert(channel + " " + a + " " + b);
        }
    }
    for (const std::string& interval : expected) EXPECT_EQ(listed["Europe/Berlin"].count(interval), 1u) << interval;
    // Under UTC only the number of intervals is compared, not the intervals themselves.
    EXPECT_EQ(listed["UTC"].size(), listed["Europe/Berlin"].size());
}

TEST_F(SrcinfoTest, SourcesThatCannotOpenExitWithOne) {
    // The temporary stream closes at the end of this statement, so the file is complete before
    // srcinfo runs.
    std::ofstream(m_t / "junk.bin") << "not video";
    int status = 0;
    EXPECT_EQ(Srcinfo(m_t / "absent", status), "");
    EXPECT_NE(status, 0);
    EXPECT_EQ(Srcinfo(m_t / "junk.bin", status), "");
    EXPECT_NE(status, 0);
}

}  // namespace
