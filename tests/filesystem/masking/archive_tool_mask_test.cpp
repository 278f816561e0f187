// `archive_tool mask` on a writer-made archive: put, read back a period, erase.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "masking_test_support.h"

namespace {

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
                        "' --tz Europe/Berlin --start '2026-09-02 09:00' --volumes 1 --cameras 1 --hours 1 --fps 1"
                        " --file-seconds 300 --codec synthetic 2>&1");
    ASSERT_TRUE(std::filesystem::exists(archive + "/VIDEO"));
    const std::string json = folder.Path() + "/m.json";
    const std::string document =
        R"({"trajectories":[{"id":"00112233-4455-6677-8899-AABBCCDDEEFF","comment":"c","filter":"bluring",)"
        R"("delta":"25","mode":"hidden","boxes":[{"time":"02-09-26 09:00:00.000","x":"0.1","y":"0.2","w":"0.3",)"
        R"("h":"0.4"},{"time":"02-09-26 10:00:00.000","x":"0.5","y":"0.2","w":"0.3","h":"0.4"}]}]})";
    maskingtest::WriteAll(json, maskingtest::ToBytes(document));

    const std::string put = maskingtest::Output(env + "'" + tool + "' mask put '" + archive + "' --camera 1 --file '" +
                                                json + "' 2>&1; echo rc=$?");
    EXPECT_NE(put.find("CAM|1|ARCH_SET_MASKED_AREAS|"), std::string::npos) << put;
    EXPECT_NE(put.find("objId<00112233-4455-6677-8899-aabbccddeeff>"), std::string::npos) << put;
    EXPECT_NE(put.find("rc=0"), std::string::npos) << put;
    const std::string day = archive + "/VIDEO/META/2026-09-02_000_01.msk";
    const nlohmann::json walked = nlohmann::json::parse(maskingtest::Walk(day));
    ASSERT_EQ(walked["trajectories"].size(), 1u);
    EXPECT_EQ(walked["trajectories"][0]["boxes"].size(), 2u);

    const std::string get = maskingtest::Output(env + "'" + tool + "' mask get '" + archive +
                                                "' --camera 1 --from '02-09-26 09:30:00' --to '02-09-26 09:45:00' 2>&1");
    EXPECT_NE(get.find("time1<02-09-26 09:30:00.000>"), std::string::npos) << get;
    EXPECT_NE(get.find("trajectories.0.boxes.0.x<30>"), std::string::npos) << get;
    EXPECT_NE(get.find("trajectories.0.boxes.1.x<40>"), std::string::npos) << get;

    const std::string erase = maskingtest::Output(env + "'" + tool + "' mask erase '" + archive +
                                                  "' --camera 1 --id 00112233-4455-6677-8899-aabbccddeeff 2>&1; echo rc=$?");
    EXPECT_NE(erase.find("ARCH_ERASED_TRAJECTORIES"), std::string::npos) << erase;
    EXPECT_NE(erase.find("rc=0"), std::string::npos) << erase;
    EXPECT_FALSE(std::filesystem::exists(day));
    EXPECT_EQ(maskingtest::ReadAll(archive + "/VIDEO/META/MSK.idx"), maskingtest::Hex("15 00 34 00 00 00 00"));

    const std::string bad = maskingtest::Output(env + "'" + tool + "' mask put '" + archive + "' --camera 1 2>&1; echo rc=$?");
    EXPECT_NE(bad.find("rc=2"), std::string::npos) << bad;
}

}  // namespace
