// The reader registry and the command dispatcher over a mounted archive.
#include <gtest/gtest.h>

#include "filesystem/reading/commanddispatcher.h"
#include "filesystem/reading/readerregistry.h"
#include "filesystem/reading/videoframeex.h"
#include "reading_test_support.h"

using namespace readingtest;

namespace {

archive_writer::ArchiveOptions SmallArchive() {
    archive_writer::ArchiveOptions o;
    o.tz = "Europe/Berlin";
    o.start = "2026-09-02 09:00";
    o.cameras = 2;
    o.hours = 1;
    o.fps = 1;
    o.fileSeconds = 1200;  // three files of 1200 frames
    o.frameBytes = 32;
    o.gop = 10;
    return o;
}

// A bridge that reports its own kind (the player's engine is 4 and sends nothing).
class KindBridge : public EngineReaderBridge {
public:
    // Replaces nothing but the kind; reading still goes through the mounted engine. The tests pass
    // 0 to have answers sent to the receiver.
    KindBridge(FileSystem& engine, int32_t kind) : EngineReaderBridge(engine), m_kind(kind) {}
    int32_t Kind() const override { return m_kind; }

private:
    int32_t m_kind;
};

// Stands for an engine with nothing mounted: the kind is the player's, but the volume count is 0.
class NoVolumes : public IReaderEngine {
public:
    std::string GetName() const override { return "Player"; }
    int32_t Kind() const override { return 4; }
    std::shared_ptr<SentaraFileSystem::Dir> FindChannelDir(int32_t) override { return {}; }
    std::string FileName(const SentaraFileSystem::DirEntry&, int32_t) const override { return {}; }
    std::string EntryFileName(int32_t, const SentaraFileSystem::DirEntry&, bool, char) const override { return {}; }
    std::string CameraObjectType(int32_t) const override { return "CAM"; }
    std::vector<Volume> Volumes() const override { return {}; }
    std::size_t GetVolumesCount() const override { return 0; }
};

}  // namespace

// The id is what stands between the first "!" and the next one, with blanks and tabs trimmed, so
// "A! \tB \t" gives "B". Without "!" the whole text is returned, and "|" is an ordinary character.
TEST(ReaderRegistryNames, SubSlaveIds) {
    EXPECT_EQ(ReaderRegistry::SubSlaveIdOf("A!B!C"), "B");
    EXPECT_EQ(ReaderRegistry::SubSlaveIdOf("A!"), "");
    EXPECT_EQ(ReaderRegistry::SubSlaveIdOf("A| B"), "A| B");
    EXPECT_EQ(ReaderRegistry::SubSlaveIdOf("A!B|C"), "B|C");
    EXPECT_EQ(ReaderRegistry::SubSlaveIdOf("A! \tB \t"), "B");
    EXPECT_EQ(ReaderRegistry::ReaderKey("Player", 7), "Player\\7");
}

TEST(ReaderRegistryNoVolumes, SlotsRefuseButTokenCreates) {
    TempRegistry settings;
    NoVolumes engine;
    ReaderRegistry registry(engine);
    CommandDispatcher dispatcher(engine, registry);
    // With no volumes these calls answer 0 and must not leave a reader behind, as the count shows.
    // Setting a token is different: it creates the reader it belongs to.
    EXPECT_EQ(registry.Play("A", 1, nullptr, 0, 0, 0, 0, 0, 0, 0), 0);
    EXPECT_EQ(registry.Stop("A", 1), 0);
    EXPECT_EQ(registry.PauseReader("A", 1), 0);
    EXPECT_EQ(registry.Count(), 0u);
    registry.SetReaderToken("A", 0, 1, "tok");
    EXPECT_EQ(registry.Count(), 1u);
    // The missing volumes are reported ahead of anything a command does itself: even code 20,
    // which succeeds for an unknown client on a mounted archive, fails here with the same text.
    for (int32_t code : {0, 3, 10, 14, 17, 20}) {
        std::string error;
        EXPECT_EQ(dispatcher.ExecuteCommand("A", Request(1, "first"), code, nullptr, -1, 0, &error), 0) << code;
        EXPECT_EQ(error, "No mounted volumes") << code;
    }
}

// Both threads ask for a reader that does not exist yet. Looking it up and creating it must be one
// step under a lock, or each thread could make its own and one would be lost from the registry.
TEST(ReaderRegistryConcurrency, SameNewReaderForTwoThreads) {
    TempRegistry settings;
    NoVolumes engine;
    ReaderRegistry registry(engine);
    std::shared_ptr<FileReader> a, b;
    std::thread first([&] { a = registry.GetReader("X", 3); });
    std::thread second([&] { b = registry.GetReader("X", 3); });
    // The joins come before a and b are read; without them the test itself would race with the
    // threads.
    first.join();
    second.join();
    EXPECT_EQ(a.get(), b.get());
    EXPECT_EQ(registry.Count(), 1u);
}

class Dispatch : public ::testing::Test {
protected:
    // The registry is built on the archive's bridge and the dispatcher on the registry, so the
    // declaration order matters; destruction runs the other way round and takes the archive last.
    Dispatch() : archive(SmallArchive()), registry(archive.Bridge()), dispatcher(archive.Bridge(), registry) {}
    MountedArchive archive;
    ReaderRegistry registry;
    CommandDispatcher dispatcher;
};

TEST_F(Dispatch, StopByClientRemovesOnlyItsReaders) {
    for (const char* client : {"A", "A!x", "AB", "xA"}) registry.GetReader(client, 3);
    // Camera -1 means all cameras of the client. Four readers become two: "A" and its sub-client
    // "A!x" go, while "AB" and "xA" merely share the letter.
    EXPECT_EQ(registry.Stop("A", -1), 1);
    EXPECT_EQ(registry.Count(), 2u);
    EXPECT_EQ(registry.Stop("A", -1), 1) << "nothing left to remove still answers 1";
    // With a camera number the call looks up that one reader and creates it if need be, so the
    // count rises to 3 although the answer is 0.
    EXPECT_EQ(registry.Stop("A", 3), 0) << "a new reader that plays nothing";
    EXPECT_EQ(registry.Count(), 3u);
}

TEST_F(Dispatch, ReadCommandsGoToTheClientsReader) {
    std::string error;
    auto first = Request(1, "first");
    ASSERT_EQ(dispatcher.ExecuteCommand("Player", first, 0, nullptr, -1, 0, &error), 1) << error;
    EXPECT_EQ(first->GetTimeMs(), archive.Records(1)[0].begin);
    EXPECT_EQ(first->GetParam("source_fs"), "") << "the player's kind has no name";
    auto next = Request(1, "");
    // An empty request with code 3 goes on from where this client's reader stands, one second
    // further at 1 fps.
    ASSERT_EQ(dispatcher.ExecuteCommand("Player", next, 3, nullptr, -1, 0, &error), 1);
    EXPECT_EQ(next->GetTimeMs(), archive.Records(1)[0].begin + 1000);
    // Another client reads on its own.
    auto other = Request(1, "last");
    ASSERT_EQ(dispatcher.ExecuteCommand("Other", other, 4, nullptr, -1, 0, &error), 1);
    EXPECT_EQ(other->GetTimeMs(), archive.Records(1).back().end);
    // The other client went to the end of the archive, yet this reader still stands on its second
    // frame: positions are kept per client and camera.
    EXPECT_EQ(registry.GetReader("Player", 1)->FrameIndex(), 1);
}

TEST_F(Dispatch, FailedReadNamesTheCommand) {
    std::string error;
    auto request = Request(1, "time 02-09-26 25:00:00");
    EXPECT_EQ(dispatcher.ExecuteCommand("Player", request, 8, nullptr, -1, 0, &error), 0);
    // The text repeats the request and gives the command code as "dir". Hour 25 makes the time
    // invalid, so the read fails before any frame is found.
    EXPECT_EQ(error, "FileReader::ReadFrame(1) error, cam = 1, slave_id = Player, ret = false, fileid = 'time 02-09-26 25:00:00', dir = 8.");
}

TEST_F(Dispatch, LastFrameOfAFileThenOfTheNextFile) {
    std::string error;
    auto last = Request(1, "");
    ASSERT_EQ(dispatcher.ExecuteCommand("Player", Request(1, "first"), 0, nullptr, -1, 0, &error), 1);
    // An empty request with code 4 means the last frame of the file the reader stands in, the
    // first one here. The word "last" in the request reaches the end of the whole archive instead.
    ASSERT_EQ(dispatcher.ExecuteCommand("Player", last, 4, nullptr, -1, 0, &error), 1);
    EXPECT_EQ(last->GetTimeMs(), archive.Records(1)[0].end);
    // Standing on the last frame already, the same file's last frame is the next file's.
    auto again = Request(1, last->m_sFileId);
    ASSERT_EQ(dispatcher.ExecuteCommand("Player", again, 4, nullptr, -1, 0, &error), 1) << error;
    EXPECT_EQ(again->GetTimeMs(), archive.Records(1)[1].end);
}

TEST_F(Dispatch, CloseReaderCreatesClosesAndErases) {
    std::string error;
    // Client Z had no reader before. Code 20 still succeeds, and the count of 0 shows that no
    // reader stays in the registry.
    EXPECT_EQ(dispatcher.ExecuteCommand("Z", Request(2, ""), 20, nullptr, -1, 0, &error), 1);
    EXPECT_EQ(registry.Count(), 0u);
}

TEST_F(Dispatch, HandlerCodesWithoutHandlerFailWithTheirText) {
    std::string error;
    EXPECT_EQ(dispatcher.ExecuteCommand("Z", Request(2, ""), 18, nullptr, -1, 0, &error), 0);
    EXPECT_EQ(error, "ProtectRecord Halvik_FS::PROTECT error");
    // The handler answers with success and an error text. It is given the command code, so one
    // function can serve several commands; this one accepts 18 alone.
    dispatcher.SetEngineHandler([](int32_t code, const std::string&, VideoFrame&) {
        return std::make_pair(code == 18, std::string());
    });
    error.clear();
    EXPECT_EQ(dispatcher.ExecuteCommand("Z", Request(2, ""), 18, nullptr, -1, 0, &error), 1);
    EXPECT_EQ(error, "");
}

TEST_F(Dispatch, NearestFrameNeedsAReceiver) {
    // Starts with a text to show that the dispatcher clears the string even when it has no message
    // to put there.
    std::string error = "untouched";
    auto request = Request(1, TimeWord(archive.Records(1)[0].begin + 5000) + " p 0");
    EXPECT_EQ(dispatcher.ExecuteCommand("C", request, 10, nullptr, -1, 0, &error), 0);
    EXPECT_EQ(error, "") << "no receiver: failure without a text";
}

TEST(DispatchNearest, NearestFrameAnswersAVideoFrameExWithinTheLimit) {
    archive_writer::ArchiveOptions o = SmallArchive();
    o.indexMix = {0, 1, 0};  // indexed files answer the first frame not before a time
    MountedArchive archive(o);
    // With kind 0 the answer is sent to the receiver and is marked with the source name
    // "VIDEO_ARCH", neither of which happens for the player's kind.
    KindBridge bridge(archive.Engine(), 0);
    ReaderRegistry registry(bridge);
    CommandDispatcher dispatcher(bridge, registry);
    auto sink = std::make_shared<RecordingSink>();
    // Frames lie on full seconds, so 5600 ms is 400 ms before the frame at 6000 and 600 ms after
    // the one at 5000.
    const int64_t t = archive.Records(1)[0].begin + 5600;
    std::string error;
    // After the time come a word that is returned in m_sExtension1 and a limit in milliseconds,
    // where 0 sets no limit.
    auto request = Request(1, TimeWord(t) + " p 0");
    ASSERT_EQ(dispatcher.ExecuteCommand("C", request, 10, sink, -1, 0, &error), 1) << error;
    ASSERT_EQ(sink->Answers().size(), 1u);
    auto* answer = dynamic_cast<VideoFrameEx*>(sink->Answers()[0].get());
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer->m_sExtension1, "p");
    EXPECT_EQ(answer->GetTimeMs(), archive.Records(1)[0].begin + 6000);
    // The answer lies after the requested time, so it is not marked.
    EXPECT_EQ(answer->GetParam("not_best"), "");
    EXPECT_EQ(answer->GetParam("source_fs"), "VIDEO_ARCH");
    // 400 ms away with a 300 ms limit: not found, naming the parameter.
    auto limited = Request(1, TimeWord(t) + " p 300");
    // A miss sends nothing to the receiver, so the later check of the last answer sees the third
    // request's.
    EXPECT_EQ(dispatcher.ExecuteCommand("C", limited, 10, sink, -1, 0, &error), 0);
    EXPECT_NE(error.find("Not found frame for cam: '1'"), std::string::npos) << error;
    EXPECT_NE(error.find("request param: 'p'"), std::string::npos) << error;
    // A pending frame nearer than the archive's wins; one before the time with nothing after is "not best".
    dispatcher.SetPendingFramesQuery([&](int32_t, const TSS&) {
        boost::intrusive_ptr<VideoFrame> pending(new VideoFrame("", 1), false);
        // 100 ms from the time against 400 ms for the archive's frame at 6000, so the pending one
        // is chosen.
        pending->m_nTimeMs = t - 100;
        pending->m_nTotalFrames = 10;
        pending->m_nFrameNumber = 2;
        pending->AllocateData(4);
        return std::vector<boost::intrusive_ptr<VideoFrame>>{pending};
    });
    auto nearer = Request(1, TimeWord(t) + " q 0");
    ASSERT_EQ(dispatcher.ExecuteCommand("C", nearer, 10, sink, -1, 0, &error), 1);
    auto* pendingAnswer = dynamic_cast<VideoFrameEx*>(sink->Answers().back().get());
    ASSERT_NE(pendingAnswer, nullptr);
    EXPECT_EQ(pendingAnswer->GetTimeMs(), t - 100);
    EXPECT_EQ(pendingAnswer->GetParam("not_best"), "") << "the reader's candidate lies after the time";
}

TEST(DispatchNearest, AllCandidatesBeforeTheTimeAreNotBest) {
    MountedArchive archive(SmallArchive());  // scanned files answer the latest frame not after a time
    KindBridge bridge(archive.Engine(), 0);
    ReaderRegistry registry(bridge);
    CommandDispatcher dispatcher(bridge, registry);
    auto sink = std::make_shared<RecordingSink>();
    std::string error;
    // 400 ms after a frame, 600 ms before the next: the nearest lies before the time.
    auto request = Request(1, TimeWord(archive.Records(1)[0].begin + 5400) + " p 0");
    ASSERT_EQ(dispatcher.ExecuteCommand("C", request, 10, sink, -1, 0, &error), 1) << error;
    auto* answer = dynamic_cast<VideoFrameEx*>(sink->Answers().back().get());
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer->GetTimeMs(), archive.Records(1)[0].begin + 5000);
    // The mark tells the receiver that a better frame could still come, as no candidate was found
    // at or after the time.
    EXPECT_EQ(answer->GetParam("not_best"), "1");
}

TEST(DispatchNearest, PlayerKindMakesTheAnswerButSendsNothing) {
    MountedArchive archive(SmallArchive());
    ReaderRegistry registry(archive.Bridge());
    CommandDispatcher dispatcher(archive.Bridge(), registry);
    auto sink = std::make_shared<RecordingSink>();
    std::string error;
    auto request = Request(1, TimeWord(archive.Records(1)[0].begin + 5000) + " p 0");
    // The command counts as done with kind 4 although the receiver gets nothing, so a result of 1
    // does not prove that an answer was sent.
    EXPECT_EQ(dispatcher.ExecuteCommand("C", request, 10, sink, -1, 0, &error), 1);
    EXPECT_TRUE(sink->Answers().empty());
}

TEST_F(Dispatch, SpeedOnlyWithTheAdaptivePlayer) {
    registry.SetAdaptivePlayer(false);
    // With the adaptive player off the call is ignored without an error, and the speed stays 1.0.
    registry.SetReaderSpeed("S", 1, 4.0);
    EXPECT_EQ(registry.GetReader("S", 1)->Speed(), 1.0);
    registry.SetAdaptivePlayer(true);
    registry.SetReaderSpeed("S", 1, 4.0);
    EXPECT_EQ(registry.GetReader("S", 1)->Speed(), 4.0);
    registry.SetReaderFrameMode("S", 0, 1, 1);
    EXPECT_TRUE(registry.GetReader("S", 1)->exactFrame);
    // 0x100 is not zero, but its low byte is, so the flag ends up false.
    registry.SetReaderIncludeHidden("S", 0, 1, 0x100);
    EXPECT_FALSE(registry.GetReader("S", 1)->includeHidden) << "only the low byte counts";
}

TEST_F(Dispatch, FindRecordFileAnswersPathAndCreationTime) {
    const auto& r = archive.Records(1);
    // Five seconds before the second file begins, the first is still running; the answer is
    // nevertheless the second file. The string serves both ways: it carries the time asked for and
    // is overwritten with the start of the file found, so it cannot be a constant.
    std::string time = CalendarTime::ToString(Local(r[1].begin - 5000), true, false);
    EXPECT_EQ(registry.FindRecordFile("F", 1, time), archive.Path(r[1]));
    EXPECT_EQ(time, CalendarTime::ToString(Local(r[1].begin), true, false));
}
