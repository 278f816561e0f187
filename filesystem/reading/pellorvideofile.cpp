/*
 * Plays a single record file: opens it, steps through it, seeks by time and tells its time range
 * and play information. The position is currentIndex, and m_endState remembers whether the last
 * step started at either end of the file. Open resets both, SeekTime clears the end state, and
 * ReadCurrentFrame gives nothing while one is set. StepFrame and SeekTime share ReadAt, which
 * stores the index they arrive at and pulls it back to the last frame when it lies past the end.
 */
#include "filesystem/reading/pellorvideofile.h"

#include <cctype>
#include <filesystem>

#include "client/videofrm.h"
#include "filesystem/reading/reading_codec.h"
#include "filesystem/reading/reading_log.h"
#include "platform/files/file_io.h"
#include "platform/files/file_times.h"
#include "misc/time/epoch.h"

using reading::Log;
using reading::LogLevel;

namespace {

TSS LocalOfNs(int64_t ns) {
    TSS t;
    // Nanoseconds are cut to whole milliseconds, so 1500999999 gives 1500. A time before 1970
    // wraps in the unsigned cast, and adding the epoch offset wraps it back.
    CalendarTime::FromMilliseconds(t, static_cast<uint64_t>(ns / 1000000) + CalendarTime::kUnixEpochMs);
    return t;
}

boost::posix_time::ptime PosixOf(const TSS& t) {
    // For a time before 1970 the unsigned difference wraps, and the signed cast below turns it
    // back into a negative count.
    const uint64_t ms = CalendarTime::ToMilliseconds(t) - CalendarTime::kUnixEpochMs;
    return halvikmisc::Epoch() +
           boost::posix_time::milliseconds(static_cast<int64_t>(ms));
}

// The record file's 'w' companion when it exists, else empty.
std::string Companion(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    const std::size_t dot = path.find_last_of('.');
    // A dot before the last slash belongs to a folder name, so the file itself has no extension to
    // change.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    std::string companion = path;
    // Only underscores from the last dot onwards change: "a_1._05" becomes "a_1.w05".
    for (std::size_t i = dot; i < companion.size(); ++i)
        if (companion[i] == '_') companion[i] = 'w';
    // With an error code the check does not throw, and a path that cannot be examined counts as
    // absent.
    std::error_code error;
    return std::filesystem::exists(companion, error) ? companion : std::string();
}

}  // namespace

PellorVideoFile::PellorVideoFile() { reading::InstallKeyFrameTest(); }

PellorVideoFile::~PellorVideoFile() { m_reader.Close(); }

bool PellorVideoFile::Open(const std::string& path) {
    m_reader.Close();
    currentIndex = 0;
    m_endState = NoEnd;
    m_created = TSS{};
    m_written = TSS{};
    if (!m_reader.Open(path, 0)) {
        Log(LogLevel::Error, "[FILESYSTEM] Failed to open videofile %s", path.c_str());
        return false;
    }
    std::tie(m_created, m_written) = ReadFileTimes(path);
    const int32_t camera = ParseCameraNumber(path);
    m_camera = camera == -1 ? 0 : camera;
    // The slot runs on this thread, after the times and camera are set, so it can already read
    // those of the new file.
    PlayInfoChanged();
    return true;
}

int32_t PellorVideoFile::ParseCameraNumber(const std::string& path) {
    const std::string extension = std::filesystem::path(path).extension().string();
    if (extension.rfind("._", 0) != 0) return -1;
    const std::string tag = extension.substr(2);
    // An empty tag names no camera.
    if (tag.empty()) return -1;
    bool decimal = true;
    for (char c : tag) {
        // The cast is needed because these functions are undefined for negative char values.
        // Refusing other characters here also keeps the conversions below from throwing.
        if (!std::isxdigit(static_cast<unsigned char>(c))) return -1;
        if (!std::isdigit(static_cast<unsigned char>(c))) decimal = false;
    }
    // One or two decimal digits are the camera itself; anything else is hexadecimal less 60. So
    // "07" is 7, "A0" is 160 - 60 = 100, and "100" is 256 - 60 = 196 because of its length.
    if (tag.size() > 2 || !decimal) {
        // Longer tags cannot overflow the camera number: more than seven digits are not a camera.
        if (tag.size() > 7) return -1;
        return static_cast<int32_t>(std::stoul(tag, nullptr, 16)) - 60;
    }
    return std::stoi(tag);
}

std::pair<TSS, TSS> PellorVideoFile::ReadFileTimes(const std::string& path) {
    int error = 0;
    linuxhost::UniqueFd fd =
        linuxhost::OpenFileFor(path, linuxhost::FileAccess::Read, linuxhost::FileCreation::OpenExisting,
                               linuxhost::ShareMode::Shared, error);
    if (!fd) return {};
    const std::optional<linuxhost::FileTimesNs> times = linuxhost::GetFileTimes(fd.Get());
    if (!times) return {};
    return {LocalOfNs(times->creation), LocalOfNs(times->lastWrite)};
}

PellorVideoFile::FramePtr PellorVideoFile::FrameToFill(FramePtr frame) {
    if (frame) return frame;
    // The false makes the pointer take over the new frame's reference without adding another,
    // which would keep the frame from being freed.
    return FramePtr(new VideoFrame("", 0), false);
}

template <class IndexFunction>
PellorVideoFile::FramePtr PellorVideoFile::ReadAt(FramePtr given, IndexFunction indexFunction) {
    FramePtr frame = FrameToFill(std::move(given));
    const bool flag = m_reader.GetAccessState() != -1;
    currentIndex = indexFunction(*frame, flag);
    const uint64_t count = m_reader.GetFrameCount();
    // An index at or past the count means the end was passed: with 10 frames, 10 becomes 9 and
    // that frame is read, unless an end state makes ReadCurrentFrame refuse. An empty file skips
    // this.
    if (count > 0 && currentIndex >= count) {
        currentIndex = count - 1;
        ReadCurrentFrame(frame);
    }
    return frame;
}

PellorVideoFile::FramePtr PellorVideoFile::ReadCurrentFrame(FramePtr given) {
    // Setting currentIndex does not lift an end state; Open, SeekTime or a step that does not
    // start at an end does.
    if (m_endState != NoEnd || !m_reader.IsOpen() || m_reader.GetAccessState() == -1) return {};
    FramePtr frame = FrameToFill(std::move(given));
    if (currentIndex < m_reader.GetFrameCount())
        m_reader.ReadFrame(*frame, currentIndex, false, true, 1.0, false, 0);
    return frame;
}

std::pair<PellorVideoFile::FramePtr, int32_t> PellorVideoFile::StepFrame(FramePtr frame, bool forward) {
    // The end state is judged before moving. With 10 frames, a step from 8 reaches 9 with NoEnd;
    // the next one stays at 9, reports AtLast and reads nothing into the frame.
    const uint64_t count = m_reader.GetFrameCount();
    if (forward)
        m_endState = count > 0 && currentIndex == count - 1 ? AtLast : NoEnd;
    else
        m_endState = currentIndex == 0 ? AtFirst : NoEnd;
    if (!m_reader.IsOpen()) return {FramePtr(), m_endState};
    FramePtr result = ReadAt(std::move(frame), [&](VideoFrame& f, bool flag) -> uint64_t {
        // Stepping back from the first frame stays on it instead of wrapping to a far index.
        const uint64_t index = forward ? currentIndex + 1 : (currentIndex == 0 ? 0 : currentIndex - 1);
        if (index >= count) return count;
        return m_reader.ReadFrame(f, index, false, flag, 1.0, false, 0);
    });
    return {result, m_endState};
}

PellorVideoFile::FramePtr PellorVideoFile::SeekTime(const TSS& time, FramePtr frame) {
    // Cleared before ReadAt, whose fallback to the last frame would otherwise be refused by
    // ReadCurrentFrame.
    m_endState = NoEnd;
    if (!m_reader.IsOpen()) return {};
    return ReadAt(std::move(frame),
                  [&](VideoFrame& f, bool flag) { return m_reader.FindIndexByTime(f, time, false, flag); });
}

bool PellorVideoFile::GetTimeRange(TSS& begin, TSS& end) {
    const std::pair<TSS, TSS> interval = m_reader.GetRecordInterval(TSS{}, false);
    begin = interval.first;
    end = interval.second;
    // A reversed range is only logged; the caller still gets both times as they were read.
    if (CalendarTime::IsLess(end, begin))
        Log(LogLevel::Error, "[FILESYSTEM] Incorrect frame direction in file %s. Begin time=%s, end time=%s.",
            m_reader.GetFileName().c_str(), CalendarTime::ToString(begin, true, true).c_str(),
            CalendarTime::ToString(end, true, true).c_str());
    return true;
}

Storage::PlayInfoData PellorVideoFile::GetPlayInfoData(int32_t which) {
    Storage::PlayInfoData data;
    // A file opened alone has no next one, so the default values are returned.
    if (which == 1) return data;
    TSS begin{};
    TSS end{};
    GetTimeRange(begin, end);
    data.FilePath = m_reader.GetFilePath();
    data.CompanionPath = Companion(data.FilePath);
    data.Text.clear();
    data.Number = -1;
    data.Interval = boost::posix_time::time_period(PosixOf(begin), PosixOf(end));
    data.Value = 0;
    return data;
}
