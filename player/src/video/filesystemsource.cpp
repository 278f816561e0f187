/*
 * Plays one archive channel through a reader: the constructor opens it, collects the recorded
 * intervals in milliseconds and seeks to the first of them. Frame steps run inside Guarded, which
 * turns a reader exception into the m_bFailed state; the source then stays on the reader's current
 * frame and reports its end until Seek clears the flag. Titles take a separate path:
 * SetTitleManager creates the configured titles and the map from identifiers to names, and
 * UpdateTitles spreads the current frame's text over them.
 */
#include "player/src/video/filesystemsource.h"

#include <algorithm>
#include <exception>
#include <vector>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/format.hpp>

#include "client/videofrm.h"
#include "fsimplementation/channelreader.h"
#include "fsimplementation/sentarafilesystem.h"
#include "log/halviklogger.h"
#include "platform/text/text_convert.h"
#include "player/src/settings/applicationsettings.h"
#include "player/src/video/playerutils.h"
#include "render/titlemanager.h"
#include "render/titletext.h"
#include "misc/time/epoch.h"

namespace filters {

namespace {

namespace pt = boost::posix_time;


// Milliseconds since 1970, truncated; a reader with no frame has no time, which reads as 0.
int64_t MsOf(const pt::ptime& t) {
    if (t.is_special()) return 0;
    return (t - halvikmisc::Epoch()).total_microseconds() / 1000;
}

std::string Utf8ToSystem(const std::string& text) {
    return utils::ToNarrow(utils::ToWide(text, linuxhost::kCodePageUtf8), linuxhost::kCodePageAnsi);
}

}  // namespace

// Looks only at the last interval, so the intervals must come in start order for all neighbours to
// be joined. Touching is enough: {0, 1000} followed by {1000, 500} becomes {0, 1500}, while {1001,
// 500} would be added as a second interval.
void FileSystemSource::AppendInterval(Intervals& list, const Interval& interval) {
    if (!list.empty()) {
        Interval& last = list.back();
        if (interval.start <= last.End() && interval.End() >= last.start) {
            const int64_t end = std::max(last.End(), interval.End());
            last.start = std::min(last.start, interval.start);
            last.length = end - last.start;
            return;
        }
    }
    list.push_back(interval);
}

FileSystemSource::FileSystemSource(const std::shared_ptr<Storage::ISentaraFileSystem>& fileSystem,
                                   const std::wstring& id)
    : m_sId(id) {
    const std::string narrowId = utils::ToNarrow(id, linuxhost::kCodePageAnsi);
    if (fileSystem) m_pReader = fileSystem->CreateChannelReader(narrowId);
    if (!m_pReader) throw ChannelSourceError("Cannot create filesystem for channel:" + narrowId);
    std::vector<boost::gregorian::date> days;
    m_pReader->GetDays(days);
    for (const boost::gregorian::date& day : days) {
        std::vector<pt::time_period> periods;
        m_pReader->GetIntervals(day, periods);
        for (const pt::time_period& period : periods) {
            // The pair's end is included: the length runs to one microsecond after it.
            const int64_t start = (period.begin() - halvikmisc::Epoch()).total_microseconds() / 1000;
            const int64_t length = (period.last() + pt::microseconds(1) - period.begin()).total_microseconds() / 1000;
            AppendInterval(m_intervals, Interval{start, length});
        }
    }
    // A channel without recordings starts at the epoch. The seek runs outside Guarded, so a reader
    // exception here leaves the constructor instead of setting m_bFailed.
    const int64_t first = m_intervals.empty() ? 0 : m_intervals.front().start;
    m_pReader->Seek(halvikmisc::Epoch() + pt::milliseconds(first));
    m_sName = m_pReader->GetName();
    m_cameraSettings.Rotation = m_pReader->GetSettings().RotateAngle;
}

FileSystemSource::~FileSystemSource() = default;

// Returns true only when the call came back normally. The flag is set after the log line, so a
// channel that has already failed logs nothing more; Seek clears it first, and a seek that fails
// is therefore logged anew.
template <class Call>
bool FileSystemSource::Guarded(const char* operation, Call&& call) {
    try {
        call();
        return true;
    } catch (const std::exception& error) {
        if (!m_bFailed) {
            const std::string id = utils::ToNarrow(m_sId, linuxhost::kCodePageUtf8);
            HALVIK_LOG_ERROR("FileSystemSource::%s: channel %s: reading failed: %s", operation, id.c_str(),
                             error.what());
        }
    } catch (...) {
        if (!m_bFailed) HALVIK_LOG_ERROR("FileSystemSource::%s: reading failed", operation);
    }
    m_bFailed = true;
    return false;
}

int64_t FileSystemSource::GetCurrentTime() { return MsOf(m_pReader->GetCurrentTime()); }

int64_t FileSystemSource::GetNextTime() {
    pt::ptime next;
    // A failed channel, or a failure in this very call, gives the current frame's time as the next
    // one.
    if (m_bFailed || !Guarded("GetNextTime", [&] { next = m_pReader->GetNextTime(); }))
        next = m_pReader->GetCurrentTime();
    return MsOf(next);
}

VideoFrame* FileSystemSource::GetCurrentFrame() {
    // The caller gets a bare pointer, so m_pFrame holds the reference. The next call that fetches
    // a frame replaces it, and the earlier pointer must not be used after that.
    m_pFrame = m_pReader->GetCurrentFrame();
    return m_pFrame.get();
}

VideoFrame* FileSystemSource::NextFrame() {
    // After a failure the channel stays on its last frame, as a reader does at its end.
    if (!m_bFailed) Guarded("NextFrame", [&] { m_pReader->ReadNextFrame(false); });
    return GetCurrentFrame();
}

VideoFrame* FileSystemSource::PrevFrame() {
    if (!m_bFailed) Guarded("PrevFrame", [&] { m_pReader->ReadPrevFrame(false); });
    return GetCurrentFrame();
}

void FileSystemSource::Seek(int64_t time) {
    // A seek reads again: a reader that failed at one place may read at another.
    m_bFailed = false;
    Guarded("Seek", [&] { m_pReader->Seek(halvikmisc::Epoch() + pt::milliseconds(time)); });
}

bool FileSystemSource::IsEnd() {
    // Starts as true, so a channel that has failed or fails in this call counts as ended.
    bool end = true;
    if (!m_bFailed) Guarded("IsEnd", [&] { end = m_pReader->IsEnd(); });
    return end || m_bFailed;
}

Storage::IPlayInfo* FileSystemSource::GetPlayInfo() { return m_pReader->GetPlayInfo(); }

void FileSystemSource::SetTitleManager(std::shared_ptr<render::TitleManager> manager) {
    m_titleKeys.clear();
    if (manager) {
        for (const TITLES::TitleSettings& setting : m_pReader->GetSettings().titles) {
            // Settings keep names in UTF-8 already.
            const std::string& name = setting.title_name;
            const std::shared_ptr<render::Title> title = manager->CreateTitle(render::kTitleSource, name, false);
            // A setting that gets no title leaves no key either; GetTitleKey will make up a name
            // if its identifier turns up in a frame.
            if (!title) continue;
            title->ApplySettings(setting);
            // The key is in the system code page, the encoding SetTitleText assumes for frame
            // text, while the name stays in UTF-8.
            m_titleKeys[Utf8ToSystem(setting.title_id)] = name;
        }
    }
    m_titleManager = std::move(manager);
}

std::string FileSystemSource::GetTitleKey(const std::string& identifier) {
    const auto found = m_titleKeys.find(identifier);
    if (found != m_titleKeys.end()) return found->second;
    // The number comes from the map size before the insertion: with two known identifiers, a new
    // one becomes "Title 3". Storing it sends later texts with that identifier to the same title.
    const std::string name = (boost::format("%1% %2%") % "Title" % (m_titleKeys.size() + 1)).str();
    m_titleKeys[identifier] = name;
    return name;
}

bool FileSystemSource::SetTitleText(const std::string& text, const std::string& name) {
    if (!m_titleManager) return false;
    std::shared_ptr<render::Title> title = m_titleManager->GetTitle(name);
    if (!title) title = m_titleManager->CreateTitle(render::kTitleSource, name, false);
    if (!title) return false;
    // A hidden title keeps its old text and counts as not set.
    if (!title->IsVisible()) return false;
    std::string lines = text;
    std::replace(lines.begin(), lines.end(), '\r', '\n');
    // This looks for a backslash followed by the letter r, two characters in the text. Both shrink
    // to one line feed, so the search goes on one position later.
    for (std::size_t at = lines.find("\\r"); at != std::string::npos; at = lines.find("\\r", at + 1))
        lines.replace(at, 2, "\n");
    const bool showTracks = QApplicationSettings::instance().CurrentProfile().ShowTracks;
    if (const auto fragments = render::ParseTracks(lines, showTracks)) {
        m_titleManager->MarkChanged(title->SetFragments(*fragments));
    } else {
        m_titleManager->MarkChanged(title->SetText(utils::ToWide(lines, linuxhost::kCodePageAnsi)));
    }
    return true;
}

void FileSystemSource::UpdateTitles() {
    const boost::intrusive_ptr<VideoFrame> frame = m_pReader->GetCurrentFrame();
    if (!frame) return;
    if (frame->m_sSubtitles == m_sLastText) return;
    m_sLastText = frame->m_sSubtitles;
    if (!QApplicationSettings::instance().CurrentProfile().ShowTitles) return;
    std::set<std::string> names = render::ParseTitleText(
        m_sLastText, [this](const std::string& identifier) { return GetTitleKey(identifier); },
        [this](const std::string& text, const std::string& name) { return SetTitleText(text, name); });
    // When the parser reports no title, the whole text goes into one default title.
    if (names.empty() && SetTitleText(m_sLastText, "Title1")) names.insert("Title1");
    if (!m_titleManager) return;
    // Titles that this text did not fill are blanked, or they would keep showing text from an
    // earlier frame.
    for (const std::shared_ptr<render::Title>& title : m_titleManager->GetTitles(true, render::kTitleSource))
        if (!names.count(title->GetName())) title->SetText(std::wstring());
}

}  // namespace filters
