// The drives source and its channel reader: the commands sent to an engine made by hand, and the
// real engine on a test archive.
#include <cstdio>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "filesystem/reading/playinfo.h"
#include "fsimplementation/archiveengine.h"
#include "fsimplementation/sentaradriveschannelreader.h"
#include "fsimplementation/sentarafilesystem.h"
#include "source_fixture.h"

namespace {

using namespace source_test;
using boost::posix_time::hours;
using boost::posix_time::milliseconds;
using boost::posix_time::seconds;

// An engine with one camera (1) made of record files of frames; it answers the read commands as
// the engine's file reader does and writes down every command.
class FakeEngine : public Storage::IArchiveEngine {
public:
    // Frame times, one inner list per record file, in ascending order. Neither the outer list nor
    // an inner one may be empty once the engine is used: GetDates takes the front of the front,
    // and ExecuteCommand indexes the current file without a check.
    std::vector<std::vector<ptime>> files;
    // Mode and word of each command in order of arrival. Refused commands are kept too, because
    // the entry is added before the command is judged, and the tests rely on that to see the
    // attempt that failed at a file boundary.
    std::vector<std::pair<int32_t, std::string>> commands;
    std::vector<Storage::time_period> intervals;
    // Completion callback of an asynchronous start, parked here until the test calls it. This lets
    // a test look at the source while the open is still in progress, without threads or waiting.
    FinishedReceiver pendingFinish;
    bool initResult = true;
    // Read position: the record file, then the frame within it. Only a command that succeeds moves
    // it.
    int file = 0;
    int index = 0;

    // With a completion callback the start counts as asynchronous: the callback is stored, false
    // is returned and initResult plays no part. Without one the start is synchronous and
    // initResult is the answer.
    bool Init(const DriveSet&, ProgressReceiver, FinishedReceiver onFinished, bool) override {
        if (onFinished) {
            pendingFinish = std::move(onFinished);
            return false;
        }
        return initResult;
    }
    void SetTimeWindow(const Storage::time_period&) override {}
    std::vector<int32_t> ListCameras() override { return {1}; }
    void GetDates(int32_t, std::vector<boost::gregorian::date>& days) override {
        days.push_back(files.front().front().date());
    }
    // Ignores camera and day and appends whatever the test put in intervals. With the default
    // empty list the engine reports no recorded periods at all.
    void GetIntervals(int32_t, const boost::gregorian::date&, std::vector<Storage::time_period>& out) override {
        out.insert(out.end(), intervals.begin(), intervals.end());
    }
    ChannelSettings GetChannelSettings(int32_t camera) override {
        ChannelSettings s = ChannelSettings::MakeDefault(camera);
        s.name = "Porch";
        return s;
    }
    void EnumerateChannelFiles(int32_t, const TSS&, const TSS&, std::deque<std::string>&) override {}
    void EnumerateCamerasFiles(const std::vector<std::string>&, const TSS&, const TSS&,
                               std::map<std::string, std::vector<ChannelDirEntry>>&) override {}
    bool SaveIndex(const std::string&, const std::vector<ChannelDirEntry>&) override { return true; }
    Storage::IPlayInfo* GetPlayInfo(const std::string&, int32_t) override { return nullptr; }

    // Plays one read command against the file and index position. On success it fills the caller's
    // frame and returns 1. On refusal it returns 0 before touching the frame or the position, so
    // the reader can try another command from the same place.
    int32_t ExecuteCommand(const std::string& client, const boost::intrusive_ptr<VideoFrame>& frame, int32_t code,
                           int32_t value, int32_t option, std::string*) override {
        EXPECT_EQ(client, "");
        EXPECT_EQ(value, -1);
        EXPECT_EQ(option, 0);
        // The command word travels in the frame's file id field, so the same frame object carries
        // the request in and the picture out.
        const std::string word = frame->m_sFileId;
        commands.emplace_back(code, word);
        const int count = static_cast<int>(files[static_cast<std::size_t>(file)].size());
        if (code == 0 && word == "first") {
            file = 0;
            index = 0;
        } else if (code == 3 && word.empty()) {
            // The last frame of a file is an end for mode 3 even when another file follows: with 3
            // frames and index 2, 2 + 1 >= 3 gives 0. The caller must ask for "next" to go on.
            if (index + 1 >= count) return 0;
            ++index;
        } else if (code == 1 && word.empty()) {
            if (index == 0) return 0;
            --index;
        } else if (code == 0 && word == "next") {
            // In the last file "next" is refused and the position stays on the current frame,
            // which is how a reader learns that the recording has ended.
            if (file + 1 >= static_cast<int>(files.size())) return 0;
            ++file;
            index = 0;
        } else if (code == 4 && word == "prev") {
            if (file == 0) return 0;
            --file;
            // Going back enters the earlier file at its last frame, so that backward steps stay in
            // time order. For a file of 3 frames that is index 2.
            index = static_cast<int>(files[static_cast<std::size_t>(file)].size()) - 1;
        } else if (code == 8 && word.rfind("time ", 0) == 0) {
            return 0;  // positions are checked by the command text alone
        } else {
            return 0;
        }
        const ptime t = files[static_cast<std::size_t>(file)][static_cast<std::size_t>(index)];
        // The index within the file serves as the frame number, so numbering starts again at 0 in
        // each file and only the time tells frames of different files apart.
        const auto made = MakeFrame(t, static_cast<uint32_t>(index), true);
        frame->m_tssTime = made->m_tssTime;
        frame->m_nFrameNumber = made->m_nFrameNumber;
        frame->m_nFormat = made->m_nFormat;
        // The caller's frame needs its own buffer of the right length before the copy, since the
        // frame made here is released when the function returns.
        frame->AllocateData(made->m_nDataLen);
        std::copy(made->m_pData, made->m_pData + made->m_nDataLen, frame->m_pData);
        return 1;
    }
};

const ptime kT0 = At("2026-09-02 10:00:00");

// Two files of three frames each, 10:00:00 to 10:00:02 and 10:00:10 to 10:00:12. The gap between
// them makes a step across the boundary visible in the frame times.
std::shared_ptr<FakeEngine> TwoFiles() {
    auto engine = std::make_shared<FakeEngine>();
    engine->files = {{kT0, kT0 + seconds(1), kT0 + seconds(2)}, {kT0 + seconds(10), kT0 + seconds(11), kT0 + seconds(12)}};
    return engine;
}

// Reads all six frames forward, then five back, and compares both the times and the commands that
// were used to cross from one file to the other.
TEST(DrivesReader, CrossesFilesWithNextAndPrevCommands) {
    auto engine = TwoFiles();
    auto source = std::make_shared<Storage::SentaraDrivesFS>("/x/", false, engine);
    source->Open(false);
    ASSERT_TRUE(source->IsReady());
    auto reader = source->CreateChannelReader("1");
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->GetName(), L"Porch");
    // A new reader already stands on the first frame, so that time is taken from the current
    // position. Reading first would begin the list with the second frame.
    std::vector<ptime> seen{reader->GetCurrentTime()};
    while (!reader->IsEnd()) seen.push_back(Storage::PtimeOfFrame(reader->ReadNextFrame(false).get()));
    std::vector<ptime> all;
    for (const auto& f : engine->files) all.insert(all.end(), f.begin(), f.end());
    EXPECT_EQ(seen, all);
    // At the boundary: mode 3 gives nothing, then mode 0 "next" gives the next file's first frame.
    const auto next = std::find(engine->commands.begin(), engine->commands.end(), std::make_pair(0, std::string("next")));
    // Has to stop the test here if no "next" was sent, because the following check dereferences
    // the iterator just before it.
    ASSERT_NE(next, engine->commands.end());
    EXPECT_EQ(*(next - 1), std::make_pair(3, std::string()));
    // Drops the forward commands so that the search for "prev" below sees only what the backward
    // steps sent.
    engine->commands.clear();
    std::vector<ptime> back;
    // The reader stands on all[5], so the first step back gives all[4]. Five steps end on all[0],
    // with the file boundary crossed between all[3] and all[2].
    for (int i = 0; i < 5; ++i) back.push_back(Storage::PtimeOfFrame(reader->ReadPrevFrame(false).get()));
    EXPECT_EQ(back, (std::vector<ptime>{all[4], all[3], all[2], all[1], all[0]}));
    EXPECT_NE(std::find(engine->commands.begin(), engine->commands.end(), std::make_pair(4, std::string("prev"))),
              engine->commands.end());
}

// Covers an engine whose recorded periods and frame stamps differ by a constant: the reader must
// work out that shift and add it to the time it sends in a seek.
TEST(DrivesReader, SeekSendsTheTimeWithTheShift) {
    auto engine = TwoFiles();
    // The period starts at 11:00:00 while the first frame is stamped 10:00:00, which gives the
    // expected shift of one hour.
    engine->intervals = {Storage::time_period(kT0 + hours(1), kT0 + hours(1) + seconds(13))};
    auto source = std::make_shared<Storage::SentaraDrivesFS>("/x/", false, engine);
    source->Open(false);
    auto reader = boost::dynamic_pointer_cast<Storage::SentaraDrivesChannelReader>(source->CreateChannelReader("1"));
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->TimeShift(), hours(1));
    // Creating the reader already sent commands. They are removed so that the front entry below
    // belongs to the seek.
    engine->commands.clear();
    const ptime target = kT0 + seconds(30);
    reader->Seek(target);
    ASSERT_FALSE(engine->commands.empty());
    // The target 10:00:30 must go out as 11:00:30. Only the first command is compared, because the
    // fake answers 0 to a time command and the reader may send others afterwards.
    EXPECT_EQ(engine->commands.front(),
              std::make_pair(8, "time " + CalendarTime::ToString(Storage::TssOfPtime(target + hours(1)), true, true)));
}

// Follows an asynchronous open through three states: pending, finished with success, and finished
// with failure after a second open of the same source.
TEST(DrivesSource, AsyncOpenIsReadyOnlyAfterTheEngineFinished) {
    auto engine = TwoFiles();
    auto source = std::make_shared<Storage::SentaraDrivesFS>("/x/|/y/", false, engine);
    std::vector<int> codes;
    source->Opened.connect([&](const Storage::ISentaraFileSystem& s, const boost::system::system_error& e) {
        codes.push_back(e.code().value());
        // Runs on both completions, so it checks each time that the ready state was already
        // updated when this slot is called, for success as well as for failure.
        EXPECT_EQ(s.IsReady(), e.code().value() == 0);  // the source's own slot runs first
    });
    source->Open(true);
    EXPECT_TRUE(codes.empty());
    EXPECT_FALSE(source->IsReady());
    // The made-up entry shows that a source which isn't ready leaves the caller's list alone. Once
    // ready, the same call replaces the entry with the real id instead of adding to it.
    std::vector<std::string> ids{"stale"};
    source->GetChannelIds(ids);
    EXPECT_EQ(ids, std::vector<std::string>{"stale"});
    EXPECT_FALSE(source->CreateChannelReader("1"));
    ASSERT_TRUE(engine->pendingFinish);
    // Plays the part of the engine finishing its work. It runs on the test's own thread, so the
    // results can be checked on the very next line.
    engine->pendingFinish(true);
    EXPECT_EQ(codes, std::vector<int>{0});
    EXPECT_TRUE(source->IsReady());
    source->GetChannelIds(ids);
    EXPECT_EQ(ids, std::vector<std::string>{"1"});
    // The id has to match a camera of the engine. A text that names none gives an empty pointer
    // even though the source is ready.
    EXPECT_FALSE(source->CreateChannelReader("one"));
    // A start that failed is reported as a failure.
    source->Open(true);
    // The second open stored a fresh callback, replacing the one already used, so this call
    // belongs to that open and adds the second code.
    engine->pendingFinish(false);
    ASSERT_EQ(codes.size(), 2u);
    EXPECT_NE(codes[1], 0);
    EXPECT_FALSE(source->IsReady());
}

TEST(DrivesSource, SyncStartThatFailsReportsAnError) {
    auto engine = TwoFiles();
    // Without a completion callback the result of the start is Init's return value, so this is
    // enough to make a synchronous open fail.
    engine->initResult = false;
    Storage::SentaraDrivesFS source("/x/", false, engine);
    int code = -1;
    source.Opened.connect([&](const Storage::ISentaraFileSystem&, const boost::system::system_error& e) { code = e.code().value(); });
    source.Open(false);
    EXPECT_NE(code, 0);
    EXPECT_FALSE(source.IsReady());
}

// --- the real engine ---

class RealArchiveTest : public ::testing::Test {
protected:
    // Builds an archive with the external tool, reads its manifest as the expected truth and opens
    // it. A failed assertion here keeps the test body from running, so the tests may use m_reader
    // without checking it.
    void SetUp() override {
        ASSERT_FALSE(BinDir().empty());
        // One hour in files of 600 seconds makes six records, numbered 0 to 5 in the manifest. Two
        // frames a second puts frames 500 ms apart, the step that the boundary test counts in.
        const std::string command = "'" + BinDir() + "/make_test_archive' --out '" + m_t / "a" +
                                    "' --tz UTC --volumes 1 --cameras 1 --hours 1 --fps 2 --file-seconds 600 "
                                    "--extras companions >/dev/null";
        ASSERT_EQ(std::system(command.c_str()), 0);
        std::ifstream in(m_t / "a/manifest.json");
        m_manifest = nlohmann::json::parse(in);
        m_source = Storage::CreateFileSystem(m_t / "a");
        ASSERT_TRUE(m_source);
        m_source->Open(false);
        ASSERT_TRUE(m_source->IsReady());
        m_reader = m_source->CreateChannelReader("1");
        ASSERT_TRUE(m_reader);
    }

    // The manifest stores times as Unix milliseconds. The argument is the position in camera 1's
    // list, starting at 0, not a file number.
    ptime Begin(int record) const { return Storage::PtimeOfUnixMs(m_manifest["cameras"]["1"][record]["begin"].get<int64_t>()); }
    ptime End(int record) const { return Storage::PtimeOfUnixMs(m_manifest["cameras"]["1"][record]["end"].get<int64_t>()); }
    // Manifest paths are relative to the archive folder, so that folder is put in front.
    std::string Path(int record) const { return m_t / ("a/" + m_manifest["cameras"]["1"][record]["path"].get<std::string>()); }

    // Declared first and therefore destroyed last: the reader and the source that use the archive
    // are gone before the folder object is.
    TempFolder m_t;
    nlohmann::json m_manifest;
    std::shared_ptr<Storage::ISentaraFileSystem> m_source;
    boost::shared_ptr<Storage::IChannelReader> m_reader;
};

TEST_F(RealArchiveTest, StepsAcrossAFileBoundaryAndBackInManifestOrder) {
    // End(0) is the time of the last frame of record 0, so this seek lands one frame before it and
    // leaves a single step within the file before the boundary.
    m_reader->Seek(End(0) - milliseconds(500));
    EXPECT_EQ(m_reader->GetCurrentTime(), End(0) - milliseconds(500));
    const std::vector<ptime> order{End(0), Begin(1), Begin(1) + milliseconds(500)};
    for (const ptime& t : order) EXPECT_EQ(Storage::PtimeOfFrame(m_reader->ReadNextFrame(false).get()), t);
    // The forward loop stopped on Begin(1) + 500 ms. The first step back therefore gives Begin(1),
    // and the next one crosses into record 0 at its last frame.
    const std::vector<ptime> back{Begin(1), End(0), End(0) - milliseconds(500), End(0) - milliseconds(1000)};
    for (const ptime& t : back) EXPECT_EQ(Storage::PtimeOfFrame(m_reader->ReadPrevFrame(false).get()), t);
}

TEST_F(RealArchiveTest, PlayInformationNamesTheFileBeingPlayed) {
    m_reader->Seek(Begin(2) + seconds(3));
    Storage::IPlayInfo* info = m_reader->GetPlayInfo();
    ASSERT_NE(info, nullptr);
    const Storage::PlayInfoData data = info->GetPlayInfoData(0);
    // Both sides are normalized, so that different spellings of one path, such as a doubled slash,
    // don't count as a difference.
    EXPECT_EQ(fs::path(data.FilePath).lexically_normal(), fs::path(Path(2)).lexically_normal());
    EXPECT_EQ(data.Interval.begin(), Begin(2));
    EXPECT_TRUE(data.Interval.contains(m_reader->GetCurrentTime()));
}

// The engine's file reader still hands out the file-name part here; enable once it gives the
// companion's path.
TEST_F(RealArchiveTest, PlayInformationCompanionIsTheCompanionPath) {
    m_reader->Seek(Begin(2) + seconds(3));
    const Storage::PlayInfoData data = m_reader->GetPlayInfo()->GetPlayInfoData(0);
    std::string companion = Path(2);
    // The companion differs only in the extension, where the underscore becomes a w: "1._01" gives
    // "1.w01". Starting at the last dot keeps underscores in the folder names untouched.
    std::replace(companion.begin() + static_cast<std::ptrdiff_t>(companion.rfind('.')), companion.end(), '_', 'w');
    ASSERT_TRUE(fs::exists(companion));
    EXPECT_EQ(fs::path(data.CompanionPath).lexically_normal(), fs::path(companion).lexically_normal());
    // The interval is half-open and runs up to the start of the next record, so its last instant
    // lies one microsecond before Begin(3).
    EXPECT_EQ(data.Interval.last(), Begin(3) - boost::posix_time::microseconds(1));
}

TEST_F(RealArchiveTest, FilesOfAPeriodComeFromTheEngine) {
    auto* exporter = dynamic_cast<Storage::IChannelExporter*>(m_reader.get());
    std::deque<std::string> files;
    // The period starts inside record 1 and ends inside record 2. Both must be listed in time
    // order although neither is fully covered.
    exporter->AppendChannelFiles(Storage::time_period(Begin(1) + seconds(1), Begin(2) + seconds(1)), files);
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(fs::path(files[0]).lexically_normal(), fs::path(Path(1)).lexically_normal());
    EXPECT_EQ(fs::path(files[1]).lexically_normal(), fs::path(Path(2)).lexically_normal());
    Storage::HourIndexRecords records;
    m_source->EnumerateFiles({"1"}, Storage::time_period(Begin(0), End(5)), records);
    std::size_t count = 0;
    // The records are grouped into a list per path, so the number of files is the sum of the list
    // sizes, not the size of the map.
    for (const auto& [path, list] : records) count += list.size();
    EXPECT_EQ(count, m_manifest["cameras"]["1"].size());
}

}  // namespace

namespace {

TEST(DrivesSource, SavesAnIndexFileThroughTheEngine) {
    TempFolder t;
    // The slash operator binds tighter than the plus, so this is two full paths joined by a bar.
    // The bar gives a drives source even though neither folder exists, and saving an index needs
    // no open.
    auto source = Storage::CreateFileSystem(t / "absent-a|" + t / "absent-b");
    ASSERT_TRUE(source);
    ChannelDirEntry entry;
    entry.m_channel = 3;
    entry.m_entry.start = 1000;   // 1 s after the hour
    entry.m_entry.finish = 61500;
    entry.m_entry.fileNumber = 7;
    // An empty entry list still writes a file, holding only the four header bytes compared below.
    ASSERT_TRUE(source->SaveIndex(t / "one.idx", {}));
    std::ifstream in(t / "one.idx", std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The version is stored low byte first: 0x01 and 0xAB read as 0xAB01, which is 171 * 256 + 1 =
    // 43777.
    EXPECT_EQ(bytes, (std::vector<char>{'\x01', '\xab', '\x00', '\x00'}));  // version 43777, no entries
    Storage::SentaraFolderFS folder(t / "e/");
    // A folder source refuses to save even with a valid entry, and it must not leave an empty file
    // behind.
    EXPECT_FALSE(folder.SaveIndex(t / "two.idx", {entry}));
    EXPECT_FALSE(fs::exists(t / "two.idx"));
}

}  // namespace
