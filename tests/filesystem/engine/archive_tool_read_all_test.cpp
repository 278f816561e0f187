// archive_tool records --read-all over a record file whose frame carries an impossible subtitle
// length: the file is counted unreadable and the tool goes on to the end.
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "engine_test_support.h"
#include "program_run.h"

namespace {

using program_run::BinDir;
using program_run::Output;

using engine_test::TempFolder;

uint32_t Le32(const std::vector<uint8_t>& bytes, std::size_t at) {
    return static_cast<uint32_t>(bytes[at]) | static_cast<uint32_t>(bytes[at + 1]) << 8 |
           static_cast<uint32_t>(bytes[at + 2]) << 16 | static_cast<uint32_t>(bytes[at + 3]) << 24;
}

struct Case {
    const char* name;
    uint32_t length;
};

TEST(ArchiveToolReadAll, ImpossibleSubtitleLengthCountsTheFileUnreadable) {
    if (!program_run::HavePrograms({"archive_tool", "make_test_archive"}))
        GTEST_SKIP() << "archive_tool or make_test_archive not built";
    const Case cases[] = {{"all ones", 0xFFFFFFFFu}, {"negative", 0x80000000u}, {"past the limit", 0x7FFFFFFFu}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempRegistry registry;
        TempFolder folder;
        const std::string out = folder.Path() + "/archive";
        Output("TZ=Europe/Berlin " + BinDir() + "/make_test_archive --out '" + out +
               "' --tz Europe/Berlin --start '2026-09-02 09:00:00' --volumes 1 --cameras 1 --hours 1 --fps 1"
               " --file-seconds 900 --codec synthetic --manifest no 2>&1");
        // The first record file of the hour; its first frame record starts the file.
        std::vector<std::string> files;
        for (const auto& entry : std::filesystem::directory_iterator(out + "/VIDEO/02-09-26 09"))
            if (entry.path().filename().string().find("._") != std::string::npos) files.push_back(entry.path().string());
        ASSERT_EQ(files.size(), 4u);
        std::sort(files.begin(), files.end());
        std::vector<uint8_t> bytes = engine_test::ReadBytes(files[0]);
        ASSERT_GT(bytes.size(), 60u);
        const uint32_t payload = Le32(bytes, 48);
        ASSERT_LT(52u + payload + 4u, bytes.size());
        // The frame says a subtitle follows its payload, and the subtitle's length is impossible.
        for (int i = 0; i < 4; ++i) bytes[i] = 0xFF;
        for (int i = 0; i < 4; ++i) bytes[52 + payload + i] = static_cast<uint8_t>(c.length >> (8 * i));
        {
            std::ofstream file(files[0], std::ios::binary | std::ios::trunc);
            file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        }
        const std::string text = Output("TZ=Europe/Berlin " + BinDir() + "/archive_tool records --read-all --json --camera 1 '" +
                                        out + "' 2>/dev/null; echo rc=$?");
        ASSERT_NE(text.find("rc=0"), std::string::npos) << text;
        const nlohmann::json doc = nlohmann::json::parse(text.substr(0, text.find("rc=")));
        EXPECT_EQ(doc["unreadable"], 1) << text;
        EXPECT_EQ(doc["records"]["1"].size(), 4u) << text;
    }
}

}  // namespace
