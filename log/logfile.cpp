// File access of a channel: batches written under the channel's named mutex, then rotation.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/filesystem/path.hpp>

#include "log/logchannel_impl.h"
#include "log/lognamedmutex.h"
#include "misc/base/text_helpers.h"
#include "misc/files/compression.h"
#include "misc/files/filefinder.h"
#include "misc/files/platform_file.h"
#include "misc/time/tss.h"
#include "platform/text/text_convert.h"

namespace HalvikLog {

namespace fs = boost::filesystem;

namespace {

// 3.01 seconds. TimedLock cuts to whole milliseconds, so the little time that passes before it
// reads the clock leaves a wait of about 3009 ms.
constexpr auto kMutexWait = std::chrono::microseconds(3010000);
constexpr uint64_t kMiB = 1048576;

const Platform::IO::File::Mode kLogFileMode{
    Platform::IO::kGenericRead | Platform::IO::kGenericWrite | Platform::IO::kFileWriteAttributes |
        Platform::IO::kFileReadAttributes,
    Platform::IO::kFileShareRead, Platform::IO::kOpenAlways};

TSS LocalNowToTheSecond() { return CalendarTime::FromTimeT(static_cast<int64_t>(std::time(nullptr))); }

std::string StampOfNow() {
    const TSS local = LocalNowToTheSecond();
    char stamp[64];
    // The stamp is always 19 characters for four-digit years, as in 2024-03-05T14-07-09, and has
    // no dots. RemoveOldArchives relies on both: it splits names at dots and looks for a part of
    // that length.
    std::snprintf(stamp, sizeof(stamp), "%04d-%02d-%02dT%02d-%02d-%02d", local.year, local.month, local.day, local.hour,
                  local.minute, local.second);
    return stamp;
}

// {base}.{stamp}.log; a second rotation within the same second adds a counter behind the stamp, so
// the earlier archive is not overwritten (the 19-character stamp still dates it for expiry).
std::string FreeStampedName(const std::string& base) {
    const std::string stamped = base + "." + StampOfNow();
    boost::system::error_code ignored;
    std::string name = stamped + ".log";
    // The .zip name is tested as well because Rotate removes the plain file after packing, leaving
    // only the archive to show that a stamp is taken.
    for (int counter = 1; counter < 1000 && (fs::exists(name, ignored) || fs::exists(name + ".zip", ignored)); ++counter)
        name = stamped + "." + std::to_string(counter) + ".log";
    return name;
}

// Milliseconds since 1601 of a local calendar time.
uint64_t LocalToMilliseconds(int year, int month, int day, int hour, int minute, int second) {
    TSS time;
    time.year = static_cast<int16_t>(year);
    time.month = static_cast<uint16_t>(month);
    time.day = static_cast<uint16_t>(day);
    time.hour = static_cast<uint16_t>(hour);
    time.minute = static_cast<uint16_t>(minute);
    time.second = static_cast<uint16_t>(second);
    return CalendarTime::ToMilliseconds(time);
}

}  // namespace

// Takes the queued lines and writes them through WithLogFile. m_flushLock lets one thread at a
// time take and write, so batches reach the file in the order they were taken.
void CDebug::Impl::Flush() {
    if (Level() <= 0) return;
    // A line this thread logs into the channel while writing it (the runtime base reporting a
    // failed zip, say) only queues; the loop below takes it in write-through mode.
    static thread_local const Impl* flushing = nullptr;
    // m_flushLock is not recursive, so a nested call for the same channel has to leave before
    // reaching it.
    if (flushing == this) return;
    // Remembering the outer channel lets a flush of one channel run inside that of another, with
    // the marker put back afterwards.
    const Impl* const outer = flushing;
    std::lock_guard<std::mutex> serial(m_flushLock);
    flushing = this;
    try {
        std::deque<std::string> lines;
        uint64_t skipped = 0;
        while (TakeQueue(lines, skipped)) {
            WithLogFile([&](Platform::IO::File& file) { WriteBatch(file, skipped, lines); });
            lines.clear();
            // Normally one batch per call is enough, as later lines wait for the next flush. In
            // write-through mode the loop runs until the queue is empty.
            if (!IsWriteThrough()) break;
        }
    } catch (...) {
        // Without this reset, every later Flush of this channel on this thread would return at the
        // marker test.
        flushing = outer;
        throw;
    }
    flushing = outer;
}

void CDebug::Impl::WriteThroughFromNowOn() {
    // The flag is set before the writer is detached, so the final Flush already drains in a loop
    // and also takes lines queued meanwhile.
    m_bWriteThrough.store(true, std::memory_order_release);
    Unregister();  // waits for a pass of the writer that holds the channel
    Flush();
}

// Write errors end here and don't reach WithLogFile, so the rotation check still runs after a
// failed batch.
void CDebug::Impl::WriteBatch(Platform::IO::File& file, uint64_t skipped, const std::deque<std::string>& lines) {
    try {
        if (skipped != 0) {
            char notice[160];
            const int length = std::snprintf(notice, sizeof(notice),
                                             "\n##### Log queue overflow (max size:%u). %u log lines skipped #####\n\n",
                                             static_cast<uint32_t>(m_uDebugQueueMaxLines), static_cast<uint32_t>(skipped));
            file.Write(notice, static_cast<uint32_t>(length));
        }
        // One write per batch: the lines go out as one block.
        std::string block;
        std::size_t total = 0;
        for (const auto& line : lines) total += line.size();
        block.reserve(total);
        for (const auto& line : lines) block += line;
        std::size_t offset = 0;
        while (offset < block.size()) {
            // Write takes a 32-bit length, so larger blocks are split: 2.5 GiB goes out as 1, 1
            // and 0.5 GiB.
            const auto chunk = static_cast<uint32_t>(std::min<std::size_t>(block.size() - offset, 1u << 30));
            file.Write(block.data() + offset, chunk);
            offset += chunk;
        }
    } catch (const std::exception&) {
        // the rest of the batch is dropped
    }
}

// Runs the action on the open log while holding the named mutex, then checks rotation. True means
// that the mutex was obtained, not that the file was opened or written; those failures go only to
// the tracer.
bool CDebug::Impl::WithLogFile(const std::function<void(Platform::IO::File&)>& action) {
    if (Level() <= 0 || !m_pMutex) return false;
    try {
        if (!m_pMutex->TimedLock(std::chrono::system_clock::now() + kMutexWait)) {
            Trace("CDebug cannot get mutex ownership due to time-out\n");
            return false;
        }
    } catch (const std::exception& error) {
        Trace(std::string("CDebug timed_lock of the mutex object. Error: ") + error.what());
        return false;
    }
    try {
        boost::system::error_code ignored;
        const bool existed = !m_sLogPath.empty() && fs::exists(m_sLogPath, ignored);
        auto file = std::make_unique<Platform::IO::File>(linuxhost::Utf8ToWide(m_sLogPath), kLogFileMode);
        // Rotation by age counts from the creation time, so a new file gets it set explicitly, in
        // UTC like the clock it is compared with.
        if (!existed) file->SetTimes(boost::posix_time::microsec_clock::universal_time(), std::nullopt, std::nullopt);
        boost::system::error_code sizeError;
        // Opening leaves the position at the start of an existing file. The end is looked up under
        // the mutex, since another process may have appended since the last batch.
        file->Seek(file->Size(sizeError));
        if (action) action(*file);
        // The owning pointer is passed by reference because the check has to close the file before
        // it can rename or delete it.
        CheckRotation(file);
        file.reset();
    } catch (const std::exception& error) {
        char text[4096];
        std::snprintf(text, sizeof(text), "CDebug Can't open LOG output file (%s) %s\n", m_sLogPath.c_str(),
                      error.what());
        Trace(text);
    }
    // Released only after rotation, so no other user of the mutex opens the log between the
    // renames.
    m_pMutex->Release();
    return true;
}

void CDebug::Impl::CheckRotation(std::unique_ptr<Platform::IO::File>& file) {
    if (Level() <= 0 || !file || !file->IsOpen()) return;
    std::optional<uint64_t> size;
    try {
        // The position equals the size, as the file was moved to its end and then only appended
        // to. If this throws, only the age decides.
        size = file->Tell();
    } catch (const std::exception&) {
    }
    bool rotate = false;
    // The limit is in MiB and must be exceeded: with DebugSize 100, a log of 104857600 bytes stays
    // and one byte more rotates it.
    if (size && *size > static_cast<uint64_t>(static_cast<int64_t>(m_nDebugSize)) * kMiB) {
        rotate = true;
    } else if (m_nDebugTime != 0) {
        try {
            const auto created = file->GetTimes().creation;
            const auto age = boost::posix_time::microsec_clock::universal_time() - created;
            // A creation time that is not a real date never triggers rotation.
            rotate = !created.is_special() && age > boost::posix_time::hours(m_nDebugTime);
        } catch (const std::exception&) {
        }
    }
    file.reset();
    boost::system::error_code ignored;
    if (size && *size == 0) {
        fs::remove(m_sLogPath, ignored);
        return;
    }
    if (!rotate) return;
    try {
        Rotate();
    } catch (...) {
    }
}

// Keeps the previous log uncompressed as .BAK and packs the one before it: app.log becomes
// app.log.BAK, and an older app.log.BAK first becomes app.2024-03-05T14-07-09.log.zip. With
// DebugZipDays 0 the older backup is deleted instead.
void CDebug::Impl::Rotate() {
    boost::system::error_code ignored;
    const std::string backup = m_sLogPath + ".BAK";
    if (fs::exists(backup, ignored)) {
        if (m_nDebugZipDays != 0) {
            RemoveOldArchives();
            const std::string stamped = FreeStampedName(fs::path(m_sLogPath).replace_extension().string());
            boost::system::error_code moveError;
            fs::rename(backup, stamped, moveError);
            // Going on would rename the log over a backup that has not been archived yet.
            if (moveError) return;  // the log keeps growing until a later check succeeds
            AddFileToZip(stamped, stamped + ".zip");
            fs::remove(stamped, ignored);
        } else {
            fs::remove(backup, ignored);
        }
    }
    fs::rename(m_sLogPath, backup, ignored);
}

void CDebug::Impl::RemoveOldArchives() {
    const fs::path base = fs::path(m_sLogPath).replace_extension();
    const std::string folder = base.parent_path().string();
    // Days to milliseconds: 2 days are 172800000.
    const uint64_t limit = static_cast<uint64_t>(static_cast<int64_t>(m_nDebugZipDays)) * 86400000ull;
    for (const char* extension : {"GZ", "zip"}) {
        const std::string pattern = base.string() + ".*." + extension;
        const uint64_t now = CalendarTime::ToMilliseconds(LocalNowToTheSecond());
        for (FileFinder finder(pattern); finder.IsValid(); finder.Next()) {
            if (finder.findData.dwFileAttributes & linuxhost::kFileAttributeDirectory) continue;
            const std::string name = finder.findData.cFileName;
            const auto parts = SplitString(name, '.', false, false);
            const std::string* stamp = nullptr;
            for (const auto& part : parts)
                if (part.size() == 19) {
                    stamp = &part;
                    break;
                }
            // Files without a part of stamp length are left alone. The length also keeps every
            // substr below in range, the last one ending at 17 + 2 = 19.
            if (!stamp) continue;
            const std::string& s = *stamp;
            const uint64_t then = LocalToMilliseconds(
                std::atoi(s.substr(0, 4).c_str()), std::atoi(s.substr(5, 2).c_str()), std::atoi(s.substr(8, 2).c_str()),
                std::atoi(s.substr(11, 2).c_str()), std::atoi(s.substr(14, 2).c_str()),
                std::atoi(s.substr(17, 2).c_str()));
            // The first test protects the unsigned subtraction: a stamp in the future would
            // otherwise wrap to a huge age and be deleted.
            if (now > then && now - then > limit) {
                boost::system::error_code ignored;
                fs::remove(fs::path(folder) / name, ignored);
            }
        }
    }
}

}  // namespace HalvikLog
