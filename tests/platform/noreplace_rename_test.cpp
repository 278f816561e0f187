// Moves that never replace what is at the destination, in every fallback the file systems need:
// of several movers racing for one name exactly one wins, and nothing is lost.
#include <sys/stat.h>
#include <unistd.h>

#include <barrier>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/files/noreplace_rename.h"
#include "temp_folder.h"

namespace fs = std::filesystem;
using linuxhost::NoReplaceMethod;

namespace {

// The label becomes the last part of the test's name, so it must be unique and hold only letters,
// digits or underscores.
struct MethodRow {
    const char* label;
    NoReplaceMethod method;
};

class NoReplaceMove : public ::testing::TestWithParam<MethodRow> {
protected:
    void SetUp() override {
        ASSERT_FALSE(folder.Path().empty());
        linuxhost::SetNoReplaceMethodForTest(GetParam().method);
    }
    // The chosen method outlives the fixture, so it goes back to Auto for whatever test runs next
    // in the same process.
    void TearDown() override { linuxhost::SetNoReplaceMethodForTest(NoReplaceMethod::Auto); }

    TempFolder folder{"halvik-move"};
};

TEST_P(NoReplaceMove, FourRacingMoversOneWinsNothingIsLost) {
    const std::string to = folder.Path() + "/record.avi";
    int manyWinners = 0, lost = 0;
    for (int round = 0; round < 200; ++round) {
        // The last round's winner has to go first, or all four movers would find the name taken.
        fs::remove(to);
        std::vector<std::string> sources;
        for (int i = 0; i < 4; ++i) {
            sources.push_back(folder.Path() + "/source" + std::to_string(i));
            std::ofstream(sources.back()) << i;
        }
        // Holds the threads until all four have arrived, so their moves overlap instead of running
        // in the order the threads were started.
        std::barrier start(4);
        // Each thread writes only its own elements and they are read after the joins, so no lock
        // is needed. The results are int because vector<bool> packs neighbours into shared bytes,
        // which would be a data race.
        std::vector<int> results(4, 0), errors(4, 0);
        std::vector<std::thread> movers;
        for (int i = 0; i < 4; ++i) {
            movers.emplace_back([&, i] {
                start.arrive_and_wait();
                int error = 0;
                results[i] = linuxhost::RenameNoReplace(sources[i], to, error) ? 1 : 0;
                errors[i] = error;
            });
        }
        for (auto& mover : movers) mover.join();
        int winners = 0, left = 0;
        for (int i = 0; i < 4; ++i) {
            winners += results[i];
            if (results[i]) EXPECT_EQ(errors[i], 0);
            else EXPECT_EQ(errors[i], EEXIST);
            left += fs::exists(sources[i]) ? 1 : 0;
        }
        // Counts each round without exactly one winner, so a round in which nobody won is caught
        // here too.
        if (winners != 1) ++manyWinners;
        // Four files went in, so a good round ends with three sources and the destination, 3 + 1 =
        // 4. If a loser's source vanished as well, the sum would be 3 and the round would count as
        // lost.
        if (left + (fs::exists(to) ? 1 : 0) != 4) ++lost;
        for (const auto& source : sources) fs::remove(source);
    }
    EXPECT_EQ(manyWinners, 0);
    EXPECT_EQ(lost, 0);
}

// A folder cannot be hard-linked; its move still succeeds, and says so without an error.
TEST_P(NoReplaceMove, AFolderMovesWithoutAnError) {
    const std::string from = folder.Path() + "/2026-09-02 09";
    const std::string to = folder.Path() + "/2026-09-02 10";
    fs::create_directory(from);
    // Starts at a value that is not success, so the call must set it to 0 itself.
    int error = -1;
    EXPECT_TRUE(linuxhost::RenameNoReplace(from, to, error));
    EXPECT_EQ(error, 0);
    EXPECT_TRUE(fs::is_directory(to));
    // The move is all that changed in the folder: no lock or other file is left there.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder.Path())) names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"2026-09-02 10"});
    // The source is made again while the destination exists as an empty folder. A plain rename
    // would replace an empty folder without complaint, so EEXIST proves that the destination is
    // guarded for folders too.
    fs::create_directory(from);
    EXPECT_FALSE(linuxhost::RenameNoReplace(from, to, error));
    EXPECT_EQ(error, EEXIST);
    EXPECT_TRUE(fs::is_directory(from));
}

TEST_P(NoReplaceMove, AnExistingDestinationIsKept) {
    const std::string from = folder.Path() + "/a";
    const std::string to = folder.Path() + "/b";
    std::ofstream(from) << "new";
    // Different contents tell which file ended up under the name: had the move gone through, the
    // text read back would be "new".
    std::ofstream(to) << "old";
    int error = 0;
    EXPECT_FALSE(linuxhost::RenameNoReplace(from, to, error));
    EXPECT_EQ(error, EEXIST);
    std::ifstream in(to);
    std::string text;
    in >> text;
    EXPECT_EQ(text, "old");
    EXPECT_TRUE(fs::exists(from));
}

// Runs every test of the fixture once per row, giving names such as
// Table/NoReplaceMove.AnExistingDestinationIsKept/LinkUnlink.
INSTANTIATE_TEST_SUITE_P(Table, NoReplaceMove,
                         ::testing::Values(MethodRow{"Auto", NoReplaceMethod::Auto},
                                           MethodRow{"LinkUnlink", NoReplaceMethod::LinkUnlink},
                                           MethodRow{"CheckThenMove", NoReplaceMethod::CheckThenMove}),
                         [](const ::testing::TestParamInfo<MethodRow>& info) { return std::string(info.param.label); });

}  // namespace
