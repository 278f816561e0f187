// `recfile dump` and the independent Python reader print the same listing for record files with
// every record-file fault the test archive writer makes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "records_test_support.h"
#include "scoped_tz.h"

namespace {

using archive_writer::IndexKind;
using archive_writer::RecordFileSpec;

// Runs the command through the shell and gathers its standard output in chunks of up to 4096
// bytes. The exit status from pclose is dropped, so a failing tool shows up through what it
// printed or left out. The text returned when popen fails holds no listing line, so the checks in
// both tests fail on it.
std::string Output(const std::string& command) {
    std::string out;
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return "popen failed";
    char buffer[4096];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
    ::pclose(pipe);
    return out;
}

// Twelve frames 40 ms apart with key frames at 0, 4 and 8. The tests change one thing on a copy of
// this, so a difference in the listing points at that change.
RecordFileSpec Base(IndexKind kind) {
    RecordFileSpec spec;
    spec.frames = recordstest::Frames(recordstest::kStartUtcMs, 12, 40, 4);
    spec.index = kind;
    return spec;
}

TEST(RecordFileListing, RecfileAndOracleAgreeOnEveryFault) {
    const char* bin = std::getenv("HALVIK_BIN_DIR");
    const char* source = std::getenv("HALVIK_SOURCE_DIR");
    if (!bin || !source) GTEST_SKIP() << "run through ctest";
    const std::string recfile = std::string(bin) + "/recfile";
    ASSERT_TRUE(std::filesystem::exists(recfile)) << "build the recfile tool first";
    const std::string oracle = std::string(source) + "/tests/support/archive_oracle/records_oracle.py";
    recordstest::TempFolder folder;
    // Header times are local time of the writer's zone: both readers work in UTC here.
    ScopedTz tz("UTC");

    struct Fixture {
        std::string name;
        RecordFileSpec spec;
        // Access code handed to both readers as the --code argument, kept as text because it goes
        // straight into the command line.
        std::string code;
    };
    std::vector<Fixture> fixtures;
    for (IndexKind kind : {IndexKind::None, IndexKind::Binary, IndexKind::Portable}) {
        // The kind's number goes into the fixture name. The name is also the file name, so the
        // same fault under three kinds gives three files.
        const std::string k = std::to_string(static_cast<int>(kind));
        fixtures.push_back({"plain" + k, Base(kind), "0"});
        RecordFileSpec prefixed = Base(kind);
        prefixed.accessCode = 1;
        fixtures.push_back({"prefix_match" + k, prefixed, "1"});
        // The same file content as prefix_match, written with code 1 but read with code 2, so the
        // mismatch lies in the command line and not in the file.
        fixtures.push_back({"prefix_other" + k, prefixed, "2"});
        RecordFileSpec torn = Base(kind);
        torn.torn = true;
        fixtures.push_back({"torn" + k, torn, "0"});
        RecordFileSpec subtitles = Base(kind);
        // Frame 3 is not a key frame, as 3 % 4 is not 0, so the caption sits on an ordinary frame.
        subtitles.frames[3].subtitle = "caption";
        fixtures.push_back({"subtitle" + k, subtitles, "0"});
        RecordFileSpec empty = Base(kind);
        empty.frames[5].emptyRecord = true;
        fixtures.push_back({"emptyrecord" + k, empty, "0"});
        RecordFileSpec over = Base(kind);
        // The footer claims 30 frames where 12 are written.
        over.footerCount = 30;
        fixtures.push_back({"overcount" + k, over, "0"});
    }
    // These two faults sit in the index trailer, so they are made for the kinds that carry an
    // index.
    for (IndexKind kind : {IndexKind::Binary, IndexKind::Portable}) {
        const std::string k = std::to_string(static_cast<int>(kind));
        RecordFileSpec crc = Base(kind);
        crc.wrongTrailerCrc = true;
        fixtures.push_back({"wrongcrc" + k, crc, "0"});
        RecordFileSpec big = Base(kind);
        big.indexLengthTooBig = true;
        fixtures.push_back({"lengthtoobig" + k, big, "0"});
    }
    RecordFileSpec boost174 = Base(IndexKind::Binary);
    boost174.boost174Shape = true;
    fixtures.push_back({"boost174", boost174, "0"});
    RecordFileSpec closed = Base(IndexKind::None);
    closed.closedFlag = 3;
    fixtures.push_back({"badclosed", closed, "0"});

    for (const Fixture& fixture : fixtures) {
        const std::string path = folder.File(fixture.name + "._05");
        archive_writer::WriteRecordFile(path, fixture.spec);
        // Both readers get the same arguments, and stderr is discarded so that their differing
        // messages cannot enter the comparison.
        const std::string tail = " dump '" + path + "' --code " + fixture.code + " 2>/dev/null";
        const std::string mine = Output("TZ=UTC '" + recfile + "'" + tail);
        const std::string theirs = Output("TZ=UTC python3 '" + oracle + "'" + tail);
        // Two empty outputs would compare equal, so the listing must first show a frames line or
        // say that no reader took the file. The leading newline ties the match to the start of a
        // line.
        EXPECT_TRUE(mine.find("\nframes ") != std::string::npos || mine.find("\nreader none") != std::string::npos)
            << fixture.name << "\n" << mine;
        EXPECT_EQ(mine, theirs) << fixture.name;
    }
}

TEST(RecordFileListing, AFileWithoutIndexShowsNoTrailerAndTheKeysTheReaderSees) {
    const char* bin = std::getenv("HALVIK_BIN_DIR");
    if (!bin) GTEST_SKIP() << "run through ctest";
    const std::string recfile = std::string(bin) + "/recfile";
    ASSERT_TRUE(std::filesystem::exists(recfile)) << "build the recfile tool first";
    recordstest::TempFolder folder;
    ScopedTz tz("UTC");
    for (const bool torn : {false, true}) {
        RecordFileSpec spec = Base(IndexKind::None);
        spec.torn = torn;
        const std::string path = folder.File(std::string(torn ? "torn" : "plain") + "._05");
        archive_writer::WriteRecordFile(path, spec);
        // No --code is passed here, unlike in the comparison above.
        const std::string out = Output("TZ=UTC '" + recfile + "' dump '" + path + "' 2>/dev/null");
        EXPECT_NE(out.find("\ntrailer none\n"), std::string::npos) << out;
        EXPECT_EQ(out.find("trailer length"), std::string::npos) << out;
        // the writer's key flags, every 4th frame from the first
        std::size_t shown = 0;
        for (std::size_t i = 0; i < spec.frames.size(); ++i) {
            // The newline before and the space after the number make the match exact: looking for
            // frame 1 must not find frame 10.
            const std::string head = "\nframe " + std::to_string(i) + " ";
            const std::size_t at = out.find(head);
            // Frames are listed from 0 up, so the first number that is absent ends the check.
            if (at == std::string::npos) break;
            // Cuts out the line without its newlines; the at + 1 steps over the newline that the
            // search text begins with.
            const std::string line = out.substr(at + 1, out.find('\n', at + 1) - at - 1);
            EXPECT_NE(line.find(spec.frames[i].key ? " key 1 " : " key 0 "), std::string::npos) << line;
            ++shown;
        }
        // The count is required for the intact file alone. For the torn one the loop checks the
        // key flags of whatever frames are listed.
        if (!torn) EXPECT_EQ(shown, spec.frames.size());
    }
}

}  // namespace
