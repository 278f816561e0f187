/*
 * Plays a list of records, each a stretch of absolute time backed by a file, as one continuous
 * source. Absolute times are mapped through the current record's converter to the file's own time,
 * and openFile is where reading, stepping and seeking move to another record. After a move or a
 * read, UpdateFrame refills one reused VideoFrame from the reader. Subtitle tracks are kept by
 * title across records, marked stale when a record does not list them, and shown through titles of
 * the title manager. SetFiles must supply the records in start order, because they are found by
 * binary search.
 */
#include "player/src/video/videosource.h"

#include <algorithm>
#include <filesystem>
#include <regex>

#include <boost/date_time/gregorian/gregorian_types.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>

extern "C" {
#include <libavformat/avformat.h>
}

#include "client/videofrm.h"
#include "log/halviklogger.h"
#include "misc/time/tss.h"
#include "platform/text/text_convert.h"
#include "player/src/settings/applicationsettings.h"
#include "player/src/video/externalsubtitles.h"
#include "player/src/video/ffmpegsubtitles.h"
#include "player/src/video/meta/parseduration.h"
#include "player/src/video/playerutils.h"
#include "misc/time/epoch.h"
#include "player/src/video/subtitletext.h"
#include "render/titlemanager.h"

namespace filters {

namespace {

// Getters return references, so an empty list needs an object that outlives the call.
const std::wstring& EmptyText() {
    static const std::wstring empty;
    return empty;
}

const CameraSettings& NoCamera() {
    static const CameraSettings none{};
    return none;
}

// The look of a track's title when the track states none.
const TITLES::TitleSettings& DefaultTitleSettings() {
    // Built once, on first use. The values are fractions of the picture: 5 percent in from the
    // corner and 80 percent in each direction.
    static const TITLES::TitleSettings settings = [] {
        TITLES::TitleSettings defaults;
        defaults.x = 0.05;
        defaults.y = 0.05;
        defaults.w = 0.8;
        defaults.h = 0.8;
        return defaults;
    }();
    return settings;
}

boost::posix_time::ptime FromMilliseconds(int64_t ms) {
    return halvikmisc::Epoch() + boost::posix_time::milliseconds(ms);
}

// Channel name and local start time, as the exporter names its files.
const std::regex& VideoFileNamePattern() {
    static const std::regex pattern(
        "(.+) ([0-9]{4})-([0-9]{2})-([0-9]{2}) ([0-9]{2})-([0-9]{2})-([0-9]{2})_([0-9]{3})");
    return pattern;
}

// The last run of decimal digits in the name; empty when it has none.
std::wstring TrailingDigits(const std::wstring& name) {
    const auto last = std::find_if(name.rbegin(), name.rend(), [](wchar_t c) { return c >= L'0' && c <= L'9'; });
    if (last == name.rend()) return {};
    const auto first = std::find_if(last, name.rend(), [](wchar_t c) { return c < L'0' || c > L'9'; });
    // base() of a reverse iterator points one place further on, so these two are exactly the first
    // digit and the place behind the last: "Cam 12 Gate 07" gives "07".
    return std::wstring(first.base(), last.base());
}

}  // namespace

// One frame object serves the source's whole life; the pointer from GetCurrentFrame stays the same
// while its contents change.
VideoSource::VideoSource() : m_pVideoFrame(VideoFrame::NewDefault()) {}

VideoSource::~VideoSource() = default;

// Null before a file is chosen and for an empty list; callers use this as their only range check.
const VideoChannelInfo* VideoSource::CurrentRecord() const {
    if (m_nCurrent < 0 || static_cast<std::size_t>(m_nCurrent) >= m_files.size()) return nullptr;
    return &m_files[static_cast<std::size_t>(m_nCurrent)];
}

// Name, id, camera and time zone come from the first record whichever is playing, while the
// watermark flag follows the current one.
const std::wstring& VideoSource::GetName() const { return m_files.empty() ? EmptyText() : m_files.front().channelName; }

const std::wstring& VideoSource::GetId() const { return m_files.empty() ? EmptyText() : m_files.front().channelId; }

const CameraSettings& VideoSource::GetCameraSettings() const {
    return m_files.empty() ? NoCamera() : m_files.front().camera;
}

int32_t VideoSource::GetTimeZone() const { return m_files.empty() ? 0 : m_files.front().timeZone; }

bool VideoSource::IsWatermarked() {
    const VideoChannelInfo* record = CurrentRecord();
    return record != nullptr && record->watermarked;
}

void VideoSource::SetTitleManager(std::shared_ptr<render::TitleManager> manager) {
    m_titleManager = std::move(manager);
    // Tracks may have been opened before there was a manager; their titles are made now.
    onNewSubtitles();
}

void VideoSource::setTextSources(const TextSourceInfo& info) {
    static const char* const kOperation = "filters::VideoSource::setTextSources";
    const std::string& name = info.stream.title;
    const auto found = m_textTracks.find(name);
    // A track already open under this title is kept and only marked current again, without opening
    // its source a second time.
    if (found != m_textTracks.end()) {
        found->second.source->m_bStale = false;
        return;
    }
    const VideoChannelInfo* record = CurrentRecord();
    if (record == nullptr) return;
    std::shared_ptr<BaseSubtitlesSource> source;
    if (info.external) source = std::make_shared<ExternalSubtitlesSource>();
    else source = std::make_shared<FFmpegSubtitlesSource>();
    // A source that fails to open is not stored, so the next record that lists the title tries
    // again.
    if (!source->Open(record->filePath, info)) {
        HALVIK_LOG_ERROR("%s. Open subtitle source failed: source=%s from file=%s, ", kOperation, name.c_str(),
                         record->filePath.c_str());
        return;
    }
    HALVIK_LOG_INFO("%s. Success open text source=%s from file=%s", kOperation, name.c_str(), record->filePath.c_str());
    source->m_bStale = false;
    m_textTracks.emplace(name, TextTrack{std::move(source), info.settings});
}

// Brings the manager's titles in line with the tracks: an existing title and its linked ones take
// over the stale flag, a missing one is created with the track's look. Without a manager it does
// nothing, and SetTitleManager calls it again later.
void VideoSource::onNewSubtitles() {
    static const char* const kOperation = "filters::VideoSource::onNewSubtitles";
    if (!m_titleManager) return;
    for (const auto& [name, track] : m_textTracks) {
        if (const std::shared_ptr<render::Title> title = m_titleManager->GetTitle(name)) {
            const bool stale = track.source->m_bStale;
            m_titleManager->MarkChanged(title->SetStale(stale));
            for (const std::string& extra : title->GetLinkedTitles())
                if (const std::shared_ptr<render::Title> linked = m_titleManager->GetTitle(extra))
                    m_titleManager->MarkChanged(linked->SetStale(stale));
            HALVIK_LOG_INFO("Title for render are already available: %s", name.c_str());
            continue;
        }
        const std::shared_ptr<render::Title> title = m_titleManager->CreateTitle(render::kTitleSource, name, false);
        if (!title) {
            HALVIK_LOG_ERROR("%s. Can't create title=%s from titleManager", kOperation, name.c_str());
            continue;
        }
        // A subtitle file beside the video carries no look of its own, so missing settings are
        // reported only for embedded tracks.
        if (!track.source->IsExternal() && !track.settings)
            HALVIK_LOG_ERROR("%s. Text setting is null: textInfo=%s", kOperation, name.c_str());
        title->ApplySettings(track.settings ? *track.settings : DefaultTitleSettings());
        m_titleManager->MarkChanged(true);
    }
}

void VideoSource::UpdateTitles() {
    if (!m_titleManager) return;
    const bool show = QApplicationSettings::instance().CurrentProfile().ShowTitles;
    // Subtitles are looked up in the file's own time, not in the absolute time that GetCurrentTime
    // gives.
    const int64_t t = m_video.ToMilliseconds(m_video.Position());
    for (const auto& [name, track] : m_textTracks) {
        const std::shared_ptr<render::Title> title = m_titleManager->GetTitle(name);
        if (!title || !title->IsVisible() || title->IsStale()) continue;
        // With titles switched off the list is empty, so the code below clears text still on show.
        const std::vector<SubtitleEntry> entries = show ? track.source->GetSubtitles(t) : std::vector<SubtitleEntry>();
        if (entries.empty()) m_titleManager->MarkChanged(title->SetText(std::wstring()));
        for (std::size_t i = 0; i < entries.size(); ++i) {
            std::shared_ptr<render::Title> target = title;
            // The first of several simultaneous subtitles uses the track's title, the others get
            // numbered ones: track "en" with three entries fills "en", "en_1" and "en_2".
            if (i > 0) {
                const std::string extra = name + "_" + std::to_string(i);
                target = m_titleManager->GetTitle(extra);
                if (!target) {
                    target = m_titleManager->CreateTitle(render::kTitleSource, extra, true);
                    if (!target) continue;
                    target->SetVisible(title->IsVisible());
                    // The link lets onNewSubtitles pass the stale flag on to this title as well.
                    title->AddLinkedTitle(extra);
                }
            }
            ApplySubtitleText(entries[i], *target);
        }
        // Titles of simultaneous subtitles that have passed are emptied, not left showing.
        for (std::size_t i = std::max<std::size_t>(entries.size(), 1);; ++i) {
            const std::shared_ptr<render::Title> extra = m_titleManager->GetTitle(name + "_" + std::to_string(i));
            if (!extra) break;
            m_titleManager->MarkChanged(extra->SetText(std::wstring()));
        }
    }
}

void VideoSource::ApplySubtitleText(const SubtitleEntry& entry, render::Title& title) {
    const VideoFrame& frame = *m_pVideoFrame;
    // The picture size is that of the frame last filled in, which lets subtitle positions in
    // pixels become fractions.
    m_titleManager->MarkChanged(ApplySubtitleToTitle(entry, title, static_cast<int>(frame.m_nWidth),
                                                     static_cast<int>(frame.m_nHeight),
                                                     QApplicationSettings::instance().CurrentProfile().ShowTracks));
}

const std::string& VideoSource::FileExtension() const { return m_video.Extension(); }

int64_t VideoSource::GetCurrentTime() {
    const VideoChannelInfo* record = CurrentRecord();
    if (record == nullptr) return 0;
    // Flag 0 makes the last millisecond of an interval report as its end, so the step to the next
    // record does not fall short of it.
    return record->converter.ToSource(m_video.ToMilliseconds(m_video.Position()), 0);
}

bool VideoSource::RanOut() const {
    // Packets still queued after the end of the stream hold frames yet to be shown, so the end of
    // the stream alone is not enough. The second test covers a position on the last tick before
    // the end or beyond it.
    return (m_video.IsEndOfStream() && !m_video.HasQueuedPackets()) || m_video.Position() >= m_video.End() - 1;
}

int64_t VideoSource::GetNextTime() {
    if (RanOut() && HasNext()) {
        // Where records overlap, the next start lies before the current time; the maximum keeps
        // time from running backwards.
        return std::max(GetCurrentTime(), m_files[static_cast<std::size_t>(m_nCurrent) + 1].span.start);
    }
    const VideoChannelInfo* record = CurrentRecord();
    if (record == nullptr) return 0;
    // Flag 1 gives the last millisecond inside the record: a single 10000 ms stretch laid out from
    // 0 ends at 9999 here.
    const int64_t end = record->converter.ToTimeline(record->span.End(), 1);
    const int64_t next = m_video.ToMilliseconds(m_video.NextFrameTime());
    if (next >= end && HasNext()) return m_files[static_cast<std::size_t>(m_nCurrent) + 1].span.start;
    return record->converter.ToSource(next, 0);
}

VideoFrame* VideoSource::GetCurrentFrame() { return m_pVideoFrame.get(); }

VideoFrame* VideoSource::NextFrame() {
    if (RanOut() && HasNext()) {
        // GetNextTime is evaluated while the old record is still current, before openFile changes
        // m_nCurrent.
        openFile(m_nCurrent + 1, GetNextTime());
        return GetCurrentFrame();
    }
    // When nothing can be read, the previous picture stays in place and is returned again.
    if (!m_video.ReadFrame()) return GetCurrentFrame();
    const VideoChannelInfo* record = CurrentRecord();
    const int64_t end = record != nullptr ? record->converter.ToTimeline(record->span.End(), 1) : 0;
    // The file may hold more than this record covers, so a frame read past the span belongs to the
    // next record.
    if (m_video.ToMilliseconds(m_video.Position()) > end) {
        openFile(m_nCurrent + 1, GetCurrentTime());
    } else {
        UpdateFrame();
    }
    return GetCurrentFrame();
}

VideoFrame* VideoSource::PrevFrame() {
    const int64_t d = m_video.FrameDuration();
    const int64_t p = m_video.Position();
    const int64_t pMs = m_video.ToMilliseconds(p);
    // Aims one frame back but at least 1 ms, and not below 0: at 200 ms a 40 ms frame gives 160,
    // and a duration of 0 gives 199.
    const int64_t target = std::max<int64_t>(0, std::min(m_video.ToMilliseconds(p - d), pMs - 1));
    const VideoChannelInfo* record = CurrentRecord();
    const int64_t start = record != nullptr ? record->converter.ToTimeline(record->span.start, 1) : 0;
    // The target equals the position only at time 0, where the file has nothing earlier; a target
    // before start would leave the record's span.
    if (HasPrevious() && (target == pMs || target < start)) {
        const VideoChannelInfo& previous = m_files[static_cast<std::size_t>(m_nCurrent) - 1];
        // With a gap between the records this lands on the previous one's end; where they overlap,
        // the current time is kept.
        openFile(m_nCurrent - 1, std::min(previous.span.End(), GetCurrentTime()));
        return GetCurrentFrame();
    }
    m_video.Seek(static_cast<double>(target));
    UpdateFrame();
    return GetCurrentFrame();
}

// Last record starting at or before t. A time in a gap gives the record before it, whose converter
// then clamps to its end; a time before the first record, or an empty list, gives 0.
int32_t VideoSource::RecordIndexAt(int64_t t) const {
    const auto it = std::upper_bound(m_files.begin(), m_files.end(), t,
                                     [](int64_t value, const VideoChannelInfo& r) { return value < r.span.start; });
    return std::max<int32_t>(0, static_cast<int32_t>(it - m_files.begin()) - 1);
}

void VideoSource::Seek(int64_t time) { openFile(RecordIndexAt(time), time); }

bool VideoSource::IsEnd() {
    // Only the last record can end the source; running out of an earlier one leads on to the next.
    if (m_nCurrent < 0 || static_cast<std::size_t>(m_nCurrent) + 1 != m_files.size()) return false;
    return RanOut();
}

int64_t VideoSource::ToTimelinePosition(int64_t t) const {
    if (m_files.empty()) return 0;
    // The result counts from the start of the found record's time line, not from the start of the
    // whole list.
    return m_files[static_cast<std::size_t>(RecordIndexAt(t))].converter.ToTimeline(t, 1);
}

std::optional<VideoChannelInfo> VideoSource::RecordAt(int32_t index) const {
    if (index < 0 || static_cast<std::size_t>(index) >= m_files.size()) return std::nullopt;
    return m_files[static_cast<std::size_t>(index)];
}

const FrameInfo* VideoSource::GetFrameInfo() {
    // The pointer returned below is to a member that the next call overwrites.
    if (!m_video.IsFrameReady()) return nullptr;
    m_frameInfo.codec = m_video.IsRawStream() ? "TRVS" : m_video.CodecName();
    m_frameInfo.size = m_video.Current().size;
    m_frameInfo.key = m_video.Current().key;
    return &m_frameInfo;
}

Storage::PlayInfoData VideoSource::GetPlayInfoData(int32_t which) {
    // 1 asks for the record after the current one, other values for the current. The sum is made
    // in 64 bits and checked against the list, so on the last record a request for the following
    // one gives empty data.
    const int64_t index = static_cast<int64_t>(m_nCurrent) + (which == 1 ? 1 : 0);
    if (m_nCurrent < 0 || index >= static_cast<int64_t>(m_files.size())) return {};
    const VideoChannelInfo& record = m_files[static_cast<std::size_t>(index)];
    if (!record.hasAudio) return {};
    Storage::PlayInfoData data;
    data.FilePath = record.filePath;
    data.CompanionPath = record.filePath;  // the file whose audio is played
    data.Text = record.audio.title;
    data.Number = record.audio.index;
    const Intervals& source = record.converter.m_source;
    if (!source.empty()) {
        // End-exclusive: the period's last moment is one tick before the end.
        data.Interval = boost::posix_time::time_period(FromMilliseconds(source.front().start),
                                                       FromMilliseconds(source.back().End()));
    }
    // Milliseconds times 1000, so the value is in microseconds.
    if (!record.converter.m_timeline.empty()) data.Value = 1000 * record.converter.m_timeline.front().start;
    return data;
}

void VideoSource::SetFiles(const std::vector<VideoChannelInfo>& files) {
    m_video.Close();
    // Without this, openFile(0) could take the new first record for the one already open and
    // merely seek.
    m_nCurrent = -1;
    m_files = files;
    m_intervals.clear();
    // Touching or overlapping spans become one interval, so this list can be shorter than m_files.
    for (const VideoChannelInfo& record : m_files) utils::TimeConverter::AddInterval(m_intervals, record.span);
    if (m_files.empty()) return;
    const Intervals& first = m_files.front().converter.m_source;
    // The first record's absolute start maps to the beginning of its time line.
    openFile(0, first.empty() ? 0 : first.front().start);
}

// Moves to an absolute time in a record. An index outside the list is logged and changes nothing,
// so the picture and the current record stay.
void VideoSource::openFile(int32_t index, int64_t time) {
    static const char* const kOperation = "filters::VideoSource::openFile";
    if (index < 0 || static_cast<std::size_t>(index) >= m_files.size()) {
        HALVIK_LOG_ERROR("%s. Can't find index file=%d", kOperation, index);
        return;
    }
    const VideoChannelInfo& record = m_files[static_cast<std::size_t>(index)];
    const int64_t f = record.converter.ToTimeline(time, 1);
    // The same record needs only a seek; the file, its length limit and its text tracks stay as
    // they are.
    if (index == m_nCurrent) {
        m_video.Seek(static_cast<double>(f));
        UpdateFrame();
        return;
    }
    // Set before opening, because setTextSources takes the file path from the current record and
    // UpdateFrame its time. The index also stays when opening fails.
    m_nCurrent = index;
    PlayInfoChanged();
    if (m_video.Open(record.filePath, record.video)) {
        m_video.Seek(static_cast<double>(f));
        HALVIK_LOG_INFO("%s. Success open file: file=%s, streamInfo=%s", kOperation, record.filePath.c_str(),
                        record.video.ToString().c_str());
        const bool lastStretch = static_cast<std::size_t>(index) + 1 == m_files.size() ||
                                 m_files[static_cast<std::size_t>(index) + 1].filePath != record.filePath;
        // Reading stops where the record's span ends; stretches of one file run on into each other.
        if (lastStretch && !record.converter.m_timeline.empty())
            m_video.LimitLength(record.converter.m_timeline.back().End() - f);
        // The order matters: all tracks are marked stale, those this record lists are cleared
        // again, and then the result is passed to the titles. Tracks of other records stay open
        // for a later return.
        for (auto& [name, track] : m_textTracks) track.source->m_bStale = true;
        for (const TextSourceInfo& info : record.subtitles) setTextSources(info);
        onNewSubtitles();
    } else {
        HALVIK_LOG_ERROR("%s. Can't open file: file=%s, streamInfo=%s", kOperation, record.filePath.c_str(),
                         record.video.ToString().c_str());
    }
    UpdateFrame();
}

void VideoSource::UpdateFrame() {
    // Before a frame is ready the old contents stay untouched.
    if (!m_video.IsFrameReady()) return;
    VideoFrame& frame = *m_pVideoFrame;
    // Both branches below borrow the reader's memory, so the frame must not free it and its data
    // is good only until the reader moves on.
    frame.m_bOwnData = false;
    if (m_video.IsRawStream()) {
        const std::vector<uint8_t>& raw = m_video.RawData();
        // The codec layer reads the payload in place; the reader keeps it until the next frame.
        frame.m_pData = raw.empty() ? nullptr : const_cast<uint8_t*>(raw.data());
        frame.m_nDataLen = static_cast<uint32_t>(raw.size());
        frame.m_nFormat = VideoFrame::kFormatCompressed;
        frame.m_nWidth = m_video.RawWidth();
        frame.m_nHeight = m_video.RawHeight();
        frame.m_bColor = true;
    } else {
        const DecodedPicture& picture = m_video.Picture();
        // The data pointer carries the address of a DecodedPicture object, not bytes. Consumers
        // must look at the format before using it, and the length of 0 goes with that.
        frame.m_pData = reinterpret_cast<uint8_t*>(const_cast<DecodedPicture*>(&picture));
        frame.m_nDataLen = 0;
        frame.m_nFormat = kFormatDecodedPicture;
        frame.m_nWidth = picture.frame != nullptr ? picture.frame->width : 0;
        frame.m_nHeight = picture.frame != nullptr ? picture.frame->height : 0;
    }
    // The picture keeps its absolute time, taken through the current record's converter.
    const int64_t now = GetCurrentTime();
    frame.m_nTimeMs = now;
    // Shifts the count from 1970 to the calendar's own starting point before it is split into
    // fields.
    CalendarTime::FromMilliseconds(frame.m_tssTime, static_cast<uint64_t>(now) + CalendarTime::kUnixEpochMs);
    const AVStream* stream = m_video.GetStream();
    // Containers may leave nb_frames at 0 when the count is unknown; a missing stream also gives
    // 0.
    frame.m_nTotalFrames = stream != nullptr ? static_cast<uint32_t>(std::max<int64_t>(stream->nb_frames, 0)) : 0;
    const int64_t d = m_video.FrameDuration();
    // An estimate that takes all frames as equally long: position 400 with duration 40 is frame
    // 10. The test avoids dividing by zero.
    frame.m_nFrameNumber = d > 0 ? static_cast<uint32_t>(m_video.Position() / d) : 0;
}

// Appends a copy of the record with its span and converter filled in. When the name does not match
// the pattern, name and id stay as given and the span starts at 0, which is the start of 1970.
void AppendVideoFileRecord(const VideoChannelInfo& record, std::vector<VideoChannelInfo>& list, int64_t durationMs,
                           bool hasAudio) {
    VideoChannelInfo entry = record;
    int64_t start = 0;
    const std::string name = utils::ToNarrow(entry.channelName, linuxhost::kCodePageAnsi);
    std::smatch match;
    if (std::regex_search(name, match, VideoFileNamePattern())) {
        entry.channelName = utils::ToWide(match[1].str(), linuxhost::kCodePageAnsi);
        const std::wstring digits = TrailingDigits(entry.channelName);
        // "Gate 07" before the date gives the id "07"; a name without digits serves as its own id.
        entry.channelId = digits.empty() ? entry.channelName : digits;
        const std::string when = match[2].str() + "-" + match[3].str() + "-" + match[4].str() + " " +
                                 match[5].str() + "-" + match[6].str() + "-" + match[7].str() + "_" + match[8].str();
        start = metadata::ParseDuration(when, "%Y-%m-%d %H-%M-%S", '_', false);
    }
    // No stream named: the reader takes the file's video stream, which need not be the first.
    entry.video = StreamInfo{std::string(), -1};
    entry.hasAudio = hasAudio;
    entry.span = Interval{start, durationMs};
    // Source and time line are filled together, so time 0 in the file stands for the start read
    // from the name.
    utils::TimeConverter::AddInterval(entry.converter.m_source, entry.span);
    entry.converter.Rebuild();
    list.push_back(std::move(entry));
}

// Lists the tracks inside the file first, then matching .srt files from its folder. The latter are
// sorted because a directory is read in no fixed order.
std::vector<TextSourceInfo> FileSubtitleTracks(const std::string& videoPath, const AVFormatContext* context) {
    std::vector<TextSourceInfo> tracks = FFmpegSubtitlesSource::ListTracks(context);
    std::vector<std::string> names;
    try {
        const std::filesystem::path video(videoPath);
        const std::string stem = video.stem().string();
        std::error_code error;
        // A bare file name has an empty parent path, which the iterator could not open.
        const std::filesystem::path folder = video.parent_path().empty() ? "." : video.parent_path();
        // The error code forms do not throw for a folder that can't be read; the loop ends and the
        // names found so far are kept.
        for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
            const std::string name = it->path().filename().string();
            const bool plain = name == stem + ".srt";
            // For the stem "movie" this takes "movie.en.srt". The size test asks for at least one
            // character between the two dots, so "movie..srt" is left out.
            const bool language = name.size() > stem.size() + 5 && name.compare(0, stem.size() + 1, stem + ".") == 0 &&
                                  name.compare(name.size() - 4, 4, ".srt") == 0;
            if ((plain || language) && !ExternalSubtitlesSource::FileBesideVideo(videoPath, name).empty())
                names.push_back(name);
        }
    } catch (const std::exception&) {
        // Failing on the folder costs only the external files; the embedded tracks found before
        // are still returned.
        names.clear();
    }
    std::sort(names.begin(), names.end());
    // Null settings give the default look, and the flag makes setTextSources choose the external
    // reader.
    for (const std::string& name : names) tracks.push_back(TextSourceInfo{StreamInfo{name, -1}, nullptr, true});
    return tracks;
}

}  // namespace filters
