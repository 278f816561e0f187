/*
 * Lets a gtest case read back an archive written moments earlier, through the real engine and
 * bridge. MountedArchive writes the files, starts the engine on them and makes the readers;
 * RecordingSink stands where a reader delivers, and LogCapture gathers the log text meanwhile.
 * Deliveries may come from a thread other than the test's, so the sink and the capture lock their
 * lists and hand out copies. Readers keep a raw pointer to the bridge and must be destroyed before
 * the MountedArchive.
 */
#pragma once
// Shared helpers of the reading tests: a writer-made archive mounted by the engine, a sink that
// records what a reader delivers, request frames and log capture.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "archive_writer/archive_layout.h"
#include "client/msg.h"
#include "client/videofrm.h"
#include "filesystem/engine/filesystem.h"
#include "filesystem/reading/enginebridge.h"
#include "filesystem/reading/filereader.h"
#include "filesystem/reading/reading_log.h"
#include "scoped_tz.h"
#include "temp_registry.h"

namespace readingtest {

// Works only while a test is running, since current_test_info() is null otherwise. The process id
// keeps parallel runs apart, and the suite, test and tag keep folders apart within one run. The
// same tag used twice in one test gives the same path and empties it again.
inline std::filesystem::path PrivateFolder(const std::string& tag) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "_" + info->name() + "_" + tag;
    // Names of parameterised tests contain '/', which would otherwise turn into extra path levels.
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    auto path = std::filesystem::temp_directory_path() / ("halvik_reading_" + std::to_string(::getpid()) + "_" + name);
    std::filesystem::remove_all(path);
    std::filesystem::create_directories(path);
    return path;
}

// Local calendar time of UTC ms (the process TZ).
inline TSS Local(int64_t utcMs) {
    TSS t;
    // CalendarTime counts from its own epoch, so the Unix offset is added here and taken off again
    // in UtcOf.
    CalendarTime::FromMilliseconds(t, static_cast<uint64_t>(utcMs) + CalendarTime::kUnixEpochMs);
    return t;
}

inline int64_t UtcOf(const TSS& local) {
    return static_cast<int64_t>(CalendarTime::ToMilliseconds(local)) - static_cast<int64_t>(CalendarTime::kUnixEpochMs);
}

// "time dd-mm-yy HH:MM:SS.mmm" of UTC ms.
inline std::string TimeWord(int64_t utcMs, const char* word = "time") {
    const TSS t = Local(utcMs);
    char text[96];
    // The year is cut to two digits, so 2026 prints as 26, and only the low 16 bits of the
    // millisecond field are used.
    std::snprintf(text, sizeof text, "%s %02d-%02d-%02d %02d:%02d:%02d.%03d", word, t.day, t.month, t.year % 100, t.hour,
                  t.minute, t.second, static_cast<int>(t.millisecond & 0xFFFF));
    return text;
}

// "YYYY-MM-DD HH:MM:SS.mmm" of UTC ms in the process TZ: the tools' time form.
inline std::string LocalText(int64_t utcMs) {
    const TSS t = Local(utcMs);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", t.year, t.month, t.day, t.hour, t.minute,
                  t.second, static_cast<int>(t.millisecond & 0xFFFF));
    return text;
}

// A writer-made archive mounted by a player engine.
class MountedArchive {
public:
    // The zone is set in the initialiser list, before the writer turns UTC times into local ones
    // and before the engine starts. Failures are EXPECTs because ASSERT cannot return from a
    // constructor, so a failed write still goes on to Init. The folder tag is fixed, so two of
    // these alive in one test would share a folder.
    explicit MountedArchive(archive_writer::ArchiveOptions options) : m_tz(options.tz.c_str()) {
        m_folder = PrivateFolder("archive");
        options.out = m_folder.string();
        m_result = archive_writer::WriteArchive(options);
        EXPECT_TRUE(m_result.error.empty()) << m_result.error;
        m_engine = std::make_unique<FileSystem>("Player", nullptr, 50000);
        FileSystem::DriveSet drives;
        for (const std::string& root : m_result.volumeRoots) drives.insert((m_folder / root).string());
        m_engine->Init(drives, nullptr, nullptr, options.noVideoSubfolder);
        EXPECT_EQ(m_engine->GetInitState(), FileSystem::Started);
        m_bridge = std::make_unique<EngineReaderBridge>(*m_engine);
    }
    // The bridge goes first because it was built on the engine, then the engine, and only then the
    // files it had mounted. The error_code overload keeps a failed removal from throwing out of
    // the destructor.
    ~MountedArchive() {
        m_bridge.reset();
        m_engine.reset();
        std::error_code ec;
        std::filesystem::remove_all(m_folder, ec);
    }

    std::unique_ptr<FileReader> MakeReader(int32_t camera) {
        return std::make_unique<FileReader>(camera, m_bridge.get(), m_bridge->Volumes());
    }
    // A camera the writer made no records for throws from at() instead of giving an empty list.
    const std::vector<archive_writer::ExpectedRecord>& Records(int camera) { return m_result.cameras.at(camera); }
    std::string Path(const archive_writer::ExpectedRecord& record) const { return (m_folder / record.path).string(); }
    FileSystem& Engine() { return *m_engine; }
    EngineReaderBridge& Bridge() { return *m_bridge; }
    const std::filesystem::path& Folder() const { return m_folder; }

private:
    // Declared before the engine, so the registry and the zone outlive it on destruction.
    TempRegistry m_registry;
    ScopedTz m_tz;
    std::filesystem::path m_folder;
    archive_writer::ArchiveResult m_result;
    std::unique_ptr<FileSystem> m_engine;
    std::unique_ptr<EngineReaderBridge> m_bridge;
};

inline boost::intrusive_ptr<VideoFrame> Request(int32_t camera, const std::string& word) {
    // Passing false makes the pointer take over the new object's reference instead of adding a
    // second one, which would leak the frame.
    boost::intrusive_ptr<VideoFrame> frame(new VideoFrame("", camera), false);
    frame->m_sFileId = word;
    return frame;
}

// Records what a reader delivers.
class RecordingSink : public IPlaySink {
public:
    // Sorts by dynamic type: messages fill both m_actions and m_messages, while frames arriving
    // this way count as answers, apart from those of DeliverFrame. Other objects are not stored.
    // Building an intrusive_ptr from the raw pointer adds a reference, so the object outlives the
    // call.
    void Deliver(const boost::intrusive_ptr<CNetObject>& object, int32_t) override {
        std::lock_guard lock(m_lock);
        if (auto* msg = dynamic_cast<Msg*>(object.get())) {
            m_actions.push_back(msg->m_sAction);
            m_messages.emplace_back(msg);
        } else if (auto* frame = dynamic_cast<VideoFrame*>(object.get())) {
            m_answers.emplace_back(frame);
        }
        m_changed.notify_all();
    }
    void DeliverFrame(const boost::intrusive_ptr<VideoFrame>& frame) override {
        std::lock_guard lock(m_lock);
        // Takes the values at delivery time, so later changes to the frame do not alter what was
        // seen.
        m_frames.push_back(FrameSeen{frame->GetTimeMs(), frame->m_nFrameNumber, static_cast<int32_t>(frame->m_nTotalFrames),
                                     frame->m_sFileId});
        m_changed.notify_all();
    }
    void Stop(int32_t) override { ++m_stops; }
    void Begin(bool archive, uint64_t value) override {
        m_began = true;
        m_archive = archive;
        m_beginValue = value;
    }
    // The reader is told whatever the test stored in m_pending, which lets a test imitate a
    // backlog.
    int32_t PendingCount(int32_t) override { return m_pending.load(); }

    // Waits until an action arrives (bounded, so a broken reader fails instead of hanging).
    bool WaitForAction(const std::string& action) {
        std::unique_lock lock(m_lock);
        // Searches the whole history, so an action that came before the call succeeds at once; a
        // second occurrence of the same action cannot be awaited this way. Gives false after 60
        // seconds.
        return m_changed.wait_for(lock, std::chrono::seconds(60), [&] {
            for (const auto& a : m_actions)
                if (a == action) return true;
            return false;
        });
    }
    struct FrameSeen {
        int64_t utcMs;
        uint32_t number;
        int32_t total;
        std::string file;
    };
    std::vector<std::string> Actions() {
        std::lock_guard lock(m_lock);
        return m_actions;
    }
    std::vector<FrameSeen> Frames() {
        std::lock_guard lock(m_lock);
        return m_frames;
    }
    std::vector<boost::intrusive_ptr<Msg>> Messages() {
        std::lock_guard lock(m_lock);
        return m_messages;
    }
    std::vector<boost::intrusive_ptr<VideoFrame>> Answers() {
        std::lock_guard lock(m_lock);
        return m_answers;
    }

    // Atomic because they are used without m_lock.
    std::atomic<int32_t> m_pending{0};
    std::atomic<int> m_stops{0};
    std::atomic<bool> m_began{false};
    std::atomic<bool> m_archive{false};
    std::atomic<uint64_t> m_beginValue{0};

private:
    // Guards the four lists below; m_changed is signalled after each delivery.
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::string> m_actions;
    std::vector<boost::intrusive_ptr<Msg>> m_messages;
    std::vector<FrameSeen> m_frames;
    std::vector<boost::intrusive_ptr<VideoFrame>> m_answers;
};

// Collects the reading log lines while alive.
class LogCapture {
public:
    LogCapture() {
        // The observer captures this; the mutex member makes the class uncopyable, so that pointer
        // stays right until the destructor clears it.
        reading::SetLogObserverForTest([this](reading::LogLevel, const std::string& text) {
            std::lock_guard lock(m_lock);
            m_lines.push_back(text);
        });
    }
    // Clears the observer instead of restoring an earlier one, so captures should not be nested.
    ~LogCapture() { reading::SetLogObserverForTest(nullptr); }
    bool Has(const std::string& part) {
        std::lock_guard lock(m_lock);
        for (const auto& line : m_lines)
            if (line.find(part) != std::string::npos) return true;
        return false;
    }
    std::vector<std::string> Lines() {
        std::lock_guard lock(m_lock);
        return m_lines;
    }

private:
    std::mutex m_lock;
    std::vector<std::string> m_lines;
};

}  // namespace readingtest
