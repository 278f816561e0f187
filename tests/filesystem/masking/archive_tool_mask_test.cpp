// `archive_tool mask` on a writer-made archive: put, read back a period, erase.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <map>
#include <optional>

#include <nlohmann/json.hpp>

#include "archive_writer/masking_writer.h"
#include "masking_test_support.h"
#include "misc/files/properties.h"
#include "temp_registry.h"

namespace {

namespace mw = archive_writer::masking;

// Full paths of the two programs the tests run as child processes. FindTools gives either both or
// nothing, so a test holding a Tools value can use either path without another check.
struct Tools {
    std::string tool;
    std::string maker;
};

// The two programs, or nothing when the test does not run through ctest.
std::optional<Tools> FindTools() {
    // getenv returns null for an unset variable, and building a std::string from null is
    // undefined, so the null test has to come before the paths are joined.
    const char* bin = std::getenv("HALVIK_BIN_DIR");
    if (!bin) return std::nullopt;
    Tools t{std::string(bin) + "/archive_tool", std::string(bin) + "/make_test_archive"};
    // One program without the other is no use, since the maker builds the archive that the tool
    // then edits. The caller turns the empty result into a skip, not a failure.
    if (!std::filesystem::exists(t.tool) || !std::filesystem::exists(t.maker)) return std::nullopt;
    return t;
}

// A one-camera Berlin archive of one hour from 2026-09-02 09:00.
std::string MakeArchive(const Tools& t, const maskingtest::TempFolder& folder) {
    const std::string archive = folder.Path() + "/arch";
    // The TZ prefix sets the zone for this one child process only. The program's output is dropped
    // here, so a failed build shows up through the caller's check that /VIDEO exists.
    maskingtest::Output("TZ=Europe/Berlin '" + t.maker + "' --out '" + archive +
                        "' --tz Europe/Berlin --start '2026-09-02 09:00:00' --volumes 1 --cameras 1 --hours 1 --fps 1"
                        " --file-seconds 300 --codec synthetic 2>&1");
    return archive;
}

// Every file below a folder with its bytes.
std::map<std::string, std::vector<uint8_t>> Snapshot(const std::string& root) {
    std::map<std::string, std::vector<uint8_t>> files;
    // Whatever is not a regular file gets the one byte 'D' as its content, so an added or removed
    // empty folder also changes the map. The keys are full paths, so two snapshots compare only
    // when taken of the same root.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
        files[entry.path().string()] =
            entry.is_regular_file() ? maskingtest::ReadAll(entry.path().string()) : std::vector<uint8_t>{'D'};
    return files;
}

// The log lines of every program run while the object lives go to its folder.
class LogFolder {
public:
    // The folder is made first because Text() would throw on a missing one if no program had
    // logged. There is no destructor: the two settings stay as written when the object goes, so
    // they have to be set before the program under test starts.
    explicit LogFolder(const std::string& path) : m_path(path) {
        std::filesystem::create_directories(path);
        properties::ReadWriteConfig config("SOFTWARE\\Halvik\\Sentara\\Debug", 1);
        config.SetString("Path", path);
        config.SetString("DebugLevel", "4");
    }
    // The files are joined in whatever order the iterator gives. Search the result for single
    // lines and do not rely on the order of lines from different files.
    std::string Text() const {
        std::string all;
        for (const auto& entry : std::filesystem::directory_iterator(m_path)) {
            const auto bytes = maskingtest::ReadAll(entry.path().string());
            all.append(bytes.begin(), bytes.end());
        }
        return all;
    }

private:
    std::string m_path;
};

// The three commands work on the same archive in turn: get reads what put stored, and erase has to
// bring the index back to empty. Reordering them breaks the later checks.
TEST(ArchiveToolMask, PutGetErase) {
    const char* bin = std::getenv("HALVIK_BIN_DIR");
    if (!bin) GTEST_SKIP() << "run through ctest";
    const std::string tool = std::string(bin) + "/archive_tool";
    const std::string maker = std::string(bin) + "/make_test_archive";
    if (!std::filesystem::exists(tool) || !std::filesystem::exists(maker)) GTEST_SKIP() << "tools not built";
    maskingtest::TempFolder folder;
    const std::string archive = folder.Path() + "/arch";
    const std::string env = "TZ=Europe/Berlin ";
    maskingtest::Output(env + "'" + maker + "' --out '" + archive +
                        "' --tz Europe/Berlin --start '2026-09-02 09:00:00' --volumes 1 --cameras 1 --hours 1 --fps 1"
                        " --file-seconds 300 --codec synthetic 2>&1");
    ASSERT_TRUE(std::filesystem::exists(archive + "/VIDEO"));
    const std::string json = folder.Path() + "/m.json";
    // The id is given in upper case while the reply is searched for it in lower case, which covers
    // the conversion. Only x moves, from 0.1 to 0.5 over the hour, so positions between the boxes
    // are easy to work out.
    const std::string document =
        R"({"trajectories":[{"id":"00112233-4455-6677-8899-AABBCCDDEEFF","comment":"c","filter":"bluring",)"
        R"("delta":"25","mode":"hidden","boxes":[{"time":"02-09-26 09:00:00.000","x":"0.1","y":"0.2","w":"0.3",)"
        R"("h":"0.4"},{"time":"02-09-26 10:00:00.000","x":"0.5","y":"0.2","w":"0.3","h":"0.4"}]}]})";
    maskingtest::WriteAll(json, maskingtest::ToBytes(document));

    // The shell appends the exit status as text, so one string carries the reply, the error output
    // and the return code, and is printed whole when a check fails.
    const std::string put = maskingtest::Output(env + "'" + tool + "' mask put '" + archive + "' --camera 1 --file '" +
                                                json + "' 2>&1; echo rc=$?");
    EXPECT_NE(put.find("CAM|1|ARCH_SET_MASKED_AREAS|"), std::string::npos) << put;
    EXPECT_NE(put.find("objId<00112233-4455-6677-8899-aabbccddeeff>"), std::string::npos) << put;
    EXPECT_NE(put.find("rc=0"), std::string::npos) << put;
    // Both boxes fall on 2 September in Berlin time, so a single day file is expected. The last
    // part of its name is the camera number in hex, 01 here.
    const std::string day = archive + "/VIDEO/META/2026-09-02_000_01.msk";
    const nlohmann::json walked = nlohmann::json::parse(maskingtest::Walk(day));
    ASSERT_EQ(walked["trajectories"].size(), 1u);
    EXPECT_EQ(walked["trajectories"][0]["boxes"].size(), 2u);

    // Neither end of the period has a stored box, so both are interpolated: 09:30 is halfway, 0.1
    // + 0.4 * 0.5 = 0.3 or code 30, and 09:45 is three quarters, 0.1 + 0.4 * 0.75 = 0.4 or code
    // 40.
    const std::string get = maskingtest::Output(env + "'" + tool + "' mask get '" + archive +
                                                "' --camera 1 --from '2026-09-02 09:30:00' --to '2026-09-02 09:45:00' 2>&1");
    EXPECT_NE(get.find("time1<02-09-26 09:30:00.000>"), std::string::npos) << get;
    EXPECT_NE(get.find("trajectories.0.boxes.0.x<30>"), std::string::npos) << get;
    EXPECT_NE(get.find("trajectories.0.boxes.1.x<40>"), std::string::npos) << get;

    const std::string erase = maskingtest::Output(env + "'" + tool + "' mask erase '" + archive +
                                                  "' --camera 1 --id 00112233-4455-6677-8899-aabbccddeeff 2>&1; echo rc=$?");
    EXPECT_NE(erase.find("ARCH_ERASED_TRAJECTORIES"), std::string::npos) << erase;
    EXPECT_NE(erase.find("rc=0"), std::string::npos) << erase;
    // The erased object was the only one in the day file, so the file itself goes and the index
    // shrinks to its seven-byte empty form.
    EXPECT_FALSE(std::filesystem::exists(day));
    EXPECT_EQ(maskingtest::ReadAll(archive + "/VIDEO/META/MSK.idx"), maskingtest::Hex("15 00 34 00 00 00 00"));

    // A put without --file is a usage error and ends with status 2.
    const std::string bad = maskingtest::Output(env + "'" + tool + "' mask put '" + archive + "' --camera 1 2>&1; echo rc=$?");
    EXPECT_NE(bad.find("rc=2"), std::string::npos) << bad;
}

}  // namespace

namespace {

// Coordinates that have no code on the message scale: the request answers an error and the
// archive is left as it was, instead of the tool aborting.
TEST(ArchiveToolMask, CoordinateWithoutCodeIsRefusedWithAnError) {
    const auto t = FindTools();
    if (!t) GTEST_SKIP() << "run through ctest with the tools built";
    maskingtest::TempFolder folder;
    const std::string archive = MakeArchive(*t, folder);
    ASSERT_TRUE(std::filesystem::exists(archive + "/VIDEO"));
    // Taken before the first bad request and compared once after the last, so it covers folders
    // and files that any of the requests might have added, removed or changed.
    const auto before = Snapshot(archive);
    // 1e308 is still a finite double but overflows when multiplied by 100, the factor of the
    // message scale. 1e400 is beyond the largest double, about 1.8e308, already as text.
    const char* values[] = {"1e308", "-1e308", "1e400", "NaN", "inf", "-inf"};
    const char* fields[] = {"x", "h"};
    for (const char* action : {"put", "update"}) {
        for (const char* value : values) {
            for (const char* field : fields) {
                // Built anew in each pass, so the value put in by the previous pass does not stay
                // behind.
                std::string box = R"({"time":"02-09-26 09:00:00.000","x":"0.1","y":"0.2","w":"0.3","h":"0.4"})";
                const std::string key = std::string("\"") + field + "\":\"";
                const std::size_t at = box.find(key) + key.size();
                // Replaces exactly three characters, which fits because the defaults of x and h,
                // "0.1" and "0.4", are both that long. A default of another length would leave
                // broken text here.
                box.replace(at, 3, value);
                const std::string document =
                    R"({"trajectories":[{"id":"00112233-4455-6677-8899-aabbccddeeff","comment":"","boxes":[)" + box +
                    R"(,{"time":"02-09-26 09:10:00.000","x":"0.5","y":"0.2","w":"0.3","h":"0.4"}]}]})";
                // Lies beside the archive folder, not in it, so writing it does not disturb the
                // snapshot comparison.
                const std::string json = folder.Path() + "/bad.json";
                maskingtest::WriteAll(json, maskingtest::ToBytes(document));
                const std::string out = maskingtest::Output("TZ=Europe/Berlin '" + t->tool + "' mask " + action + " '" +
                                                            archive + "' --camera 1 --file '" + json +
                                                            "' 2>&1; echo rc=$?");
                SCOPED_TRACE(std::string(action) + " " + field + "=" + value);
                EXPECT_NE(out.find("error"), std::string::npos) << out;
                EXPECT_NE(out.find("rc=2"), std::string::npos) << out;
                // Error output is merged into the text, so a sanitizer report from the child
                // process would be found here.
                EXPECT_EQ(out.find("AddressSanitizer"), std::string::npos) << out;
            }
        }
    }
    EXPECT_EQ(Snapshot(archive), before);
}

// A day file holding a NaN coordinate: the reply comes at once, the bad box left out with a log
// line, every other box and object kept.
TEST(ArchiveToolMask, GetOverADayFileWithANaNBoxAnswersTheRest) {
    const auto t = FindTools();
    if (!t) GTEST_SKIP() << "run through ctest with the tools built";
    // Declared before LogFolder, which writes settings, and so destroyed after it.
    TempRegistry registry;
    maskingtest::TempFolder folder;
    const LogFolder logs(folder.Path() + "/logs");
    const std::string archive = MakeArchive(*t, folder);
    ASSERT_TRUE(std::filesystem::exists(archive + "/VIDEO"));
    const std::string meta = archive + "/VIDEO/META";
    std::filesystem::create_directories(meta);
    // 09:00, 09:10 and 09:20 local time (UTC+2) on 2026-09-02.
    const uint64_t t0 = maskingtest::UtcMs(2026, 9, 2, 7, 0);
    const uint64_t minute = 60000;
    mw::Trajectory a;
    a.id = mw::GuidFromText("00000000-0000-4000-8000-00000000000a");
    // Written straight into a day file because a put refuses NaN. The bad box sits in the middle,
    // so a reader that stopped at it would lose the 09:20 box.
    a.boxes = {{t0, 0.1, 0.2, 0.3, 0.4},
               {t0 + 10 * minute, std::nan(""), 0.2, 0.3, 0.4},
               {t0 + 20 * minute, 0.3, 0.2, 0.3, 0.4}};
    mw::Trajectory b;
    b.id = mw::GuidFromText("00000000-0000-4000-8000-00000000000b");
    b.boxes = {{t0 + 5 * minute, 0.5, 0.5, 0.1, 0.1}, {t0 + 15 * minute, 0.6, 0.5, 0.1, 0.1}};
    ASSERT_TRUE(mw::WriteFile(meta + "/" + mw::DayFileName(2026, 9, 2, 0, 1), mw::DayFile({a, b})));
    // Each object needs its own index row for the day, even though both share one day file.
    mw::IndexRow rowA{1, a.id, 2026, 9, 2, 0, 0, 0};
    mw::IndexRow rowB{1, b.id, 2026, 9, 2, 0, 0, 0};
    ASSERT_TRUE(mw::WriteFile(meta + "/MSK.idx", mw::IndexFile({rowA, rowB})));

    const auto started = std::chrono::steady_clock::now();
    // The timeout program kills a hanging child after 60 seconds, so an endless loop becomes a
    // failed check instead of a stuck run.
    const std::string get = maskingtest::Output("TZ=Europe/Berlin timeout 60 '" + t->tool + "' mask get '" + archive +
                                                "' --camera 1 --from '2026-09-02 08:00:00' --to '2026-09-02 10:00:00' 2>&1;"
                                                " echo rc=$?");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
    EXPECT_NE(get.find("CAM|1|ARCH_SET_MASKED_AREAS|"), std::string::npos) << get;
    EXPECT_NE(get.find("trajectories.count<2>"), std::string::npos) << get;
    EXPECT_NE(get.find("trajectories.0.objId<00000000-0000-4000-8000-00000000000a>"), std::string::npos) << get;
    // Two of the three boxes remain and are numbered without a gap: 0.1 gives code 10 at index 0,
    // and 0.3 gives code 30 at index 1. The period encloses all the boxes, so no interpolated ones
    // are added.
    EXPECT_NE(get.find("trajectories.0.boxes.count<2>"), std::string::npos) << get;
    EXPECT_NE(get.find("trajectories.0.boxes.0.x<10>"), std::string::npos) << get;
    EXPECT_NE(get.find("trajectories.0.boxes.1.x<30>"), std::string::npos) << get;
    EXPECT_NE(get.find("trajectories.1.boxes.count<2>"), std::string::npos) << get;
    EXPECT_NE(get.find("trajectories.1.boxes.1.x<60>"), std::string::npos) << get;
    EXPECT_NE(get.find("rc=0"), std::string::npos) << get;
    // Read only after the child process has ended, when its log lines are complete.
    const std::string log = logs.Text();
    EXPECT_NE(log.find("box of object 00000000-0000-4000-8000-00000000000a at 02-09-26 09:10:00.000 left out"),
              std::string::npos)
        << log;
}

}  // namespace
