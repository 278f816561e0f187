#pragma once
// Shared pieces of the source tests: private folders, record files written by the test writer
// from the layout tables, frames made by hand.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/intrusive_ptr.hpp>

#include "archive_writer/records/records_writer.h"
#include "client/videofrm.h"
#include "fsimplementation/sourcetimes.h"
#include "platform/files/file_times.h"
#include "platform/files/file_io.h"
#include "platform/files/unique_fd.h"
#include "scoped_tz.h"

namespace source_test {

namespace fs = std::filesystem;
using boost::posix_time::ptime;
using boost::posix_time::time_from_string;

class TempFolder {
public:
    TempFolder() {
        std::string pattern = (fs::temp_directory_path() / "halvik-sources-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) std::abort();
        m_path = pattern;
    }
    ~TempFolder() {
        std::error_code ec;
        fs::remove_all(m_path, ec);
    }
    const std::string& Path() const { return m_path; }
    std::string operator/(const std::string& relative) const { return m_path + "/" + relative; }

private:
    std::string m_path;
};

inline int64_t UnixMs(const ptime& t) { return Storage::UnixMsOfPtime(t); }
inline ptime At(const char* text) { return time_from_string(text); }

// A record file of frames every stepMs from begin; every gop-th frame is a key frame. The
// creation time is the first frame's, the last write the last frame's, unless sameTimes.
inline void WriteRecord(const std::string& path, const ptime& begin, int frames, int stepMs, int gop = 5,
                        bool sameTimes = false, archive_writer::IndexKind index = archive_writer::IndexKind::Binary) {
    fs::create_directories(fs::path(path).parent_path());
    archive_writer::RecordFileSpec spec;
    spec.index = index;
    const int64_t first = UnixMs(begin);
    for (int i = 0; i < frames; ++i) {
        archive_writer::FrameSpec frame;
        frame.utcMs = first + static_cast<int64_t>(i) * stepMs;
        frame.key = i % gop == 0;
        frame.payload = archive_writer::SyntheticPayload(static_cast<uint32_t>(i + 1), 64, frame.key);
        spec.frames.push_back(frame);
    }
    archive_writer::WriteRecordFile(path, spec);
    const int64_t last = first + static_cast<int64_t>(frames - 1) * stepMs;
    int error = 0;
    linuxhost::UniqueFd fd = linuxhost::OpenFileFor(path, linuxhost::FileAccess::Read,
                                                    linuxhost::FileCreation::OpenExisting, linuxhost::ShareMode::Shared,
                                                    error);
    linuxhost::SetCreationTime(fd.Get(), (sameTimes ? last : first) * 1000000);
    linuxhost::SetFileTimes(fd.Get(), std::nullopt, last * 1000000, last * 1000000);
}

// A frame made by hand at t, with a payload (key or not) that the codec layer recognises.
inline boost::intrusive_ptr<VideoFrame> MakeFrame(const ptime& t, uint32_t number, bool key, int32_t channel = 1) {
    boost::intrusive_ptr<VideoFrame> frame(new VideoFrame("", channel), false);
    frame->m_tssTime = Storage::TssOfPtime(t);
    frame->m_nFrameNumber = number;
    frame->m_nFormat = VideoFrame::kFormatCompressed;
    const std::vector<uint8_t> payload = archive_writer::SyntheticPayload(number + 1, 32, key);
    frame->AllocateData(static_cast<uint32_t>(payload.size()));
    std::copy(payload.begin(), payload.end(), frame->m_pData);
    frame->m_nDataLen = static_cast<uint32_t>(payload.size());
    return frame;
}

inline std::string Iso(const ptime& t) {
    const std::string text = boost::posix_time::to_iso_extended_string(t);
    const std::size_t dot = text.find('.');
    return dot == std::string::npos ? text + ".000" : text.substr(0, dot + 4);
}

// How the tools list an instant ("YYYY-MM-DD HH:MM:SS.mmm utc_ms=N", local time first) for a
// program run with TZ=zone; the wall clock comes from the C library's own zone tables.
inline std::string ListedIn(const char* zone, int64_t ms) {
    const ScopedTz tz(zone);
    const time_t seconds = static_cast<time_t>(ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000));
    const int milli = static_cast<int>(ms - static_cast<int64_t>(seconds) * 1000);
    tm local{};
    ::localtime_r(&seconds, &local);
    char text[80];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d utc_ms=%lld", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, milli,
                  static_cast<long long>(ms));
    return text;
}

inline std::string ListedUtc(int64_t ms) { return ListedIn("UTC", ms); }

inline std::string BinDir() {
    const char* dir = std::getenv("HALVIK_BIN_DIR");
    return dir ? dir : "";
}

}  // namespace source_test
