// The archive events of the explicit commands, seen by a sink that records everything it gets.
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <filesystem>
#include <mutex>

#include <gtest/gtest.h>

#include "../engine/engine_test_support.h"
#include "client/msg.h"
#include "client/videofrm.h"
#include "filesystem/engine/eventsink.h"
#include "filesystem/masking/maskingmsg.h"
#include "filesystem/reading/commanddispatcher.h"

namespace {

using namespace SentaraFileSystem;

// Produces the time format that the commands accept. Going through the C library keeps the
// expected values independent of the engine's own time code.
std::string LocalText(int64_t unixMs) {
    const std::time_t seconds = static_cast<std::time_t>(unixMs / 1000);
    std::tm tm{};
    ::localtime_r(&seconds, &tm);
    char text[40];
    std::snprintf(text, sizeof text, "%02d-%02d-%02d %02d:%02d:%02d.%03d", tm.tm_mday, tm.tm_mon + 1, tm.tm_year % 100,
                  tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(unixMs % 1000));
    return text;
}

// Local "YYYY-MM-DDTHH:MM:SS.mmm" of the process zone, through the C library alone.
std::string IsoLocal(int64_t unixMs) {
    const std::time_t seconds = static_cast<std::time_t>(unixMs / 1000);
    std::tm tm{};
    ::localtime_r(&seconds, &tm);
    char text[64];
    // Unlike LocalText this prints the full year, so tm_year 126 becomes 2026.
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(unixMs % 1000));
    return text;
}

// One posted event with the second argument of the signal. Holding a counted pointer keeps the
// message alive after the callback returns. The tests expect the flag to be false for ARCH_DELETE
// and true for the other events they check it on.
struct Posted {
    boost::intrusive_ptr<Msg> event;
    bool flag;
};

// The signal hands over references, so the values are copied here to be readable after the call.
struct DeletedFile {
    int32_t camera;
    std::string path;
    TSS begin;
    TSS end;
};

// Connects to both signals of an EventSink and stores what arrives. All writes happen under the
// mutex because an event may come from another thread while the test waits.
class RecordingSink {
public:
    RecordingSink() {
        sink.m_event.Connect([this](const boost::intrusive_ptr<Msg>& event, bool flag) {
            std::lock_guard lock(mutex);
            events.push_back({event, flag});
            changed.notify_all();
        });
        // No notification is sent here, since WaitFor looks at posted events only.
        sink.m_deletedFile.Connect([this](int32_t camera, const std::string& path, const TSS& begin, const TSS& end) {
            std::lock_guard lock(mutex);
            deleted.push_back({camera, path, begin, end});
        });
    }
    // Empties the list while returning it, so each call gives just the events since the previous
    // one. The deleted files are kept separately and are not cleared.
    std::vector<Posted> Take() {
        std::lock_guard lock(mutex);
        return std::exchange(events, {});
    }
    // Scans everything stored and not yet taken, so an event that came before the call counts too,
    // and it stays in the list. Returns false when 60 seconds pass without a match.
    bool WaitFor(const std::string& action) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(60), [&] {
            for (const auto& posted : events)
                if (posted.event->m_sAction == action) return true;
            return false;
        });
    }

    EventSink sink;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Posted> events;
    std::vector<DeletedFile> deleted;
};

class EngineEventsTest : public engine_test::EngineTest {
protected:
    // Writes the archive as well as mounting it, so Record() is usable only afterwards. No command
    // handler is installed, so the engine's own commands run; `sink` may be null.
    void Mount(EventSink* sink) {
        CalendarTime::ResetCachesForTest();
        const auto o = Options(1, 2, 1);
        Write(o);
        m_engine = std::make_shared<FileSystem>("Player", sink, 50000);
        m_engine->SetArchiveWriteLevel(FileSystem::WritesCommands);
        m_engine->Init(Drives(o), nullptr, nullptr, o.noVideoSubfolder);
        ASSERT_EQ(m_engine->GetInitState(), FileSystem::Started);
    }
    void TearDown() override { m_engine.reset(); }
    int32_t Execute(int32_t code, int32_t camera, const std::string& text) {
        boost::intrusive_ptr<VideoFrame> frame(new VideoFrame("", camera), false);
        frame->m_sFileId = text;
        std::string error;
        return m_engine->ExecuteCommand("test", frame, code, nullptr, -1, 0, &error);
    }
    static std::string Command(const char* action, const std::map<std::string, std::string>& params) {
        Msg msg("CAM", "1", action);
        for (const auto& [name, value] : params) msg.SetParam(name.c_str(), value.c_str());
        return msg.ToLine(true, true);
    }
    const archive_writer::ExpectedRecord& Record(int camera, std::size_t i) { return last.cameras.at(camera).at(i); }
    std::string Out() const { return folder.Path() + "/archive"; }

    std::shared_ptr<FileSystem> m_engine;
};

TEST_F(EngineEventsTest, DeletePostsArchDeleteAndFiresTheDeletedFileSignal) {
    RecordingSink recorder;
    Mount(&recorder.sink);
    const auto& r1 = Record(1, 1);
    ASSERT_EQ(Execute(Halvik_FS::DELETE_RECORD, 1, LocalText(r1.begin)), 1);
    // Taken without waiting: the event has to be there by the time the command returns.
    const auto events = recorder.Take();
    ASSERT_EQ(events.size(), 1u);
    const Msg& e = *events[0].event;
    EXPECT_FALSE(events[0].flag);
    EXPECT_EQ(e.m_sSourceType, "CAM");
    EXPECT_EQ(e.m_sSourceId, "1");
    EXPECT_EQ(e.m_sAction, "ARCH_DELETE");
    EXPECT_EQ(e.GetParam("fs"), "Player");
    const std::string local = LocalText(r1.begin);  // dd-mm-yy HH:MM:SS.mmm
    // The slices follow the fixed layout: for "02-09-26 09:12:00.000" the first 8 characters are
    // the date, 2 characters from position 9 are the hour "09", and everything from 9 on is the
    // time "09:12:00.000".
    EXPECT_EQ(e.GetParam("date"), local.substr(0, 8));
    EXPECT_EQ(e.GetParam("hour"), local.substr(9, 2));
    EXPECT_EQ(e.GetParam("user_id"), "0");
    EXPECT_EQ(e.GetParam("time"), local.substr(9));
    EXPECT_EQ(e.GetParam("manual"), "1");
    // This event gives its period in ISO form, while the protect event uses the dd-mm-yy form.
    EXPECT_EQ(e.GetParam("fromTime"), IsoLocal(r1.begin));
    EXPECT_EQ(e.GetParam("toTime"), IsoLocal(r1.end));
    ASSERT_EQ(recorder.deleted.size(), 1u);
    EXPECT_EQ(recorder.deleted[0].camera, 1);
    EXPECT_EQ(recorder.deleted[0].path, Out() + "/" + r1.path);
    // ToTimeT is compared in whole seconds, so the expected milliseconds are divided down.
    EXPECT_EQ(CalendarTime::ToTimeT(recorder.deleted[0].begin), r1.begin / 1000);
    EXPECT_EQ(CalendarTime::ToTimeT(recorder.deleted[0].end), r1.end / 1000);
}

TEST_F(EngineEventsTest, AFileThatCannotBeRemovedPostsFileRecError) {
    RecordingSink recorder;
    Mount(&recorder.sink);
    const auto& r2 = Record(2, 2);
    // A folder in the record file's place: unlink refuses it, for root too.
    const std::string path = Out() + "/" + r2.path;
    std::filesystem::remove(path);
    // The inner folder makes the replacement non-empty, so a call that removes empty directories
    // would fail on it as well.
    std::filesystem::create_directories(path + "/inside");
    EXPECT_EQ(Execute(Halvik_FS::DELETE_RECORD, 2, LocalText(r2.begin)), 0);
    bool posted = false;
    // Other events may be posted alongside; the loop skips them and only requires that the error
    // is among them.
    for (const auto& p : recorder.Take()) {
        if (p.event->m_sAction != "FILE_REC_ERROR") continue;
        posted = true;
        EXPECT_TRUE(p.flag);
        EXPECT_EQ(p.event->m_sSourceId, "2");
        // The message must name the full path, not the one relative to the archive.
        EXPECT_NE(p.event->GetParam("param0").find("Failed to remove file \"" + path + "\""), std::string::npos)
            << p.event->GetParam("param0");
    }
    EXPECT_TRUE(posted);
    EXPECT_TRUE(recorder.deleted.size() <= 1u);
}

TEST_F(EngineEventsTest, ProtectHideAndBookmarkPostTheirEvents) {
    RecordingSink recorder;
    Mount(&recorder.sink);
    const auto& r0 = Record(1, 0);
    const auto& r2 = Record(1, 2);
    // The order of the rows matters: each undoing command follows the one it undoes, because a
    // command without effect posts no event and its row would fail.
    struct Row {
        int32_t code;
        std::string text;
        const char* action;
    } rows[] = {
        {Halvik_FS::PROTECT, Command("", {{"time", LocalText(r0.begin)}, {"user_name", "ann"}, {"user_id", "7"}}),
         "ARCH_PROTECTED"},
        {Halvik_FS::UNPROTECT, Command("", {{"time", LocalText(r0.begin)}}), "ARCH_UNPROTECTED"},
        {Halvik_FS::HIDE, Command("", {{"time", LocalText(r2.begin)}}), "ARCH_HIDDEN"},
        {Halvik_FS::UNHIDE, Command("", {{"time", LocalText(r2.begin)}}), "ARCH_UNHIDDEN"},
        {Halvik_FS::BOOKMARK,
         Command("ARCH_BOOKMARK_RECORD", {{"time1", LocalText(r2.begin)}, {"time2", LocalText(r2.end)},
                                          {"comment", "gate"}, {"is_unprotected", "1"}}),
         "ARCH_BOOKMARK_RECORD"},
        {Halvik_FS::UNBOOKMARK, Command("ARCH_UNBOOKMARK_RECORD", {{"time1", LocalText(r2.begin)}, {"is_unprotected", "1"}}),
         "ARCH_UNBOOKMARK_RECORD"},
    };
    for (const auto& row : rows) {
        ASSERT_EQ(Execute(row.code, 1, row.text), 1) << row.action;
        // Taking the events after each row clears the list, so exactly one event can be demanded
        // per command.
        const auto events = recorder.Take();
        ASSERT_EQ(events.size(), 1u) << row.action;
        EXPECT_EQ(events[0].event->m_sAction, row.action);
        EXPECT_EQ(events[0].event->m_sSourceType, "CAM");
        EXPECT_EQ(events[0].event->m_sSourceId, "1");
        EXPECT_TRUE(events[0].flag);
    }
    // A command that changes nothing posts nothing.
    ASSERT_EQ(Execute(Halvik_FS::UNPROTECT, 1, Command("", {{"time", LocalText(r0.begin)}})), 1);
    EXPECT_TRUE(recorder.Take().empty());
}

TEST_F(EngineEventsTest, ProtectEventCarriesThePeriodAndTheUser) {
    RecordingSink recorder;
    Mount(&recorder.sink);
    const auto& r0 = Record(1, 0);
    ASSERT_EQ(Execute(Halvik_FS::PROTECT, 1,
                      Command("", {{"time", LocalText(r0.begin)}, {"user_name", "ann"}, {"user_id", "7"}, {"computer", "desk"}})),
              1);
    const auto events = recorder.Take();
    ASSERT_EQ(events.size(), 1u);
    const Msg& e = *events[0].event;
    EXPECT_EQ(e.GetParam("fromTime"), LocalText(r0.begin));
    EXPECT_EQ(e.GetParam("toTime"), LocalText(r0.end));
    EXPECT_EQ(e.GetParam("user_name"), "ann");
    EXPECT_EQ(e.GetParam("user_id"), "7");
    // param0 joins the same data into one text: computer, period, user name and user id, separated
    // by semicolons, with "_" between the two times.
    EXPECT_EQ(e.GetParam("param0"), "desk;" + LocalText(r0.begin) + "_" + LocalText(r0.end) + ";ann;7");
}

TEST_F(EngineEventsTest, MaskReplyGoesToTheSink) {
    RecordingSink recorder;
    Mount(&recorder.sink);
    const int64_t at = Record(1, 0).begin;
    MaskingTrajectoryMap map;
    MaskingTrajectory trajectory;
    // Boxes are keyed by Unix time in milliseconds; these two lie one minute apart, starting at
    // the record's begin.
    trajectory.boxes[static_cast<uint64_t>(at)] = MaskingBox{0.1, 0.1, 0.2, 0.2};
    trajectory.boxes[static_cast<uint64_t>(at + 60000)] = MaskingBox{0.3, 0.1, 0.2, 0.2};
    map["00112233-4455-6677-8899-aabbccddeeff"] = trajectory;
    Msg message("CAM", "1", "PUT_MASK");
    ExportMaskingMsgSerializer::Write(message, map, MsgCoordinateScale::Standard());
    ASSERT_EQ(Execute(Halvik_FS::PUT_MASK, 1, message.ToLine(true, true)), 1);
    // The reply may arrive after the command has returned, so the test waits for it instead of
    // taking the events at once.
    ASSERT_TRUE(recorder.WaitFor("ARCH_SET_MASKED_AREAS"));
    Msg erase("CAM", "1", "DELETE_MASK");
    // The trajectories to erase are listed as a count followed by ids numbered from 0; the id is
    // the one stored above.
    erase.SetParam("trajectories.count", "1");
    erase.SetParam("trajectory.0", "00112233-4455-6677-8899-aabbccddeeff");
    ASSERT_EQ(Execute(Halvik_FS::DELETE_MASK, 1, erase.ToLine(true, true)), 1);
    EXPECT_TRUE(recorder.WaitFor("ARCH_ERASED_TRAJECTORIES"));
}

// The player gives no sink: the same commands work and nothing is posted anywhere.
TEST_F(EngineEventsTest, WithoutASinkTheCommandsWorkAsBefore) {
    Mount(nullptr);
    const auto& r1 = Record(1, 1);
    EXPECT_EQ(Execute(Halvik_FS::PROTECT, 1, Command("", {{"time", LocalText(r1.begin)}})), 1);
    // Deletes a different record from the one just protected, so the two results do not depend on
    // each other.
    EXPECT_EQ(Execute(Halvik_FS::DELETE_RECORD, 1, LocalText(Record(1, 2).begin)), 1);
    EXPECT_FALSE(std::filesystem::exists(Out() + "/" + Record(1, 2).path));
}

}  // namespace
