/*
 * Builds channel entries, one per camera record and video stream, from the XML archive in a
 * container's comment tag. ReadFileMetadata gets the track titles from a parser, then passes the
 * comment to ApplyAviFileData, which decodes it and runs ApplyCamera camera by camera until the
 * entry limit. ApplyCamera matches streams by name, and LoadTitleSettings adds the subtitle
 * sources. The intervals of one call gather in a single converter, which is rebuilt and copied
 * into the new entries only at the end.
 */
#include "player/src/video/meta/readfilemetadata.h"

#include <algorithm>
#include <array>
#include <exception>
#include <filesystem>
#include <iterator>
#include <memory>

extern "C" {
#include <libavformat/avformat.h>
}

#include "log/halviklogger.h"
#include "misc/base/text_helpers.h"
#include "platform/text/text_convert.h"
#include "player/src/video/dictvalue.h"
#include "player/src/video/externalsubtitles.h"
#include "player/src/video/meta/avifiledata.h"
#include "player/src/video/meta/filemetadata.h"
#include "player/src/video/meta/parseduration.h"
#include "player/src/video/playerutils.h"

namespace metadata {

namespace {

// Compared with the end of the comment by ReadFileMetadata, and appended there when it is absent.
constexpr const char kArchiveEnd[] = "</boost_serialization>";
constexpr const char kTimeFormat[] = "%Y-%m-%dT%H-%M-%S";
// Longer texts are cut in the log line; the comment comes from the file and has no size limit.
constexpr std::size_t kMaxLoggedText = 4096;
// Every entry carries its own copy of the time line, which holds one interval per entry, and its
// own list of title sources: a forged comment could otherwise ask for gigabytes. Real files hold a
// handful of cameras and records.
constexpr std::size_t kMaxEntries = 1024;
constexpr std::size_t kMaxTitleStreams = 64;

std::wstring FromUtf8(const std::string& text) {
    std::wstring out;
    uint32_t error = 0;
    Utf8ToWide(text, out, error);
    return out;
}

std::vector<std::string> Sorted(std::vector<std::string> list) {
    std::sort(list.begin(), list.end());
    return list;
}

// Both lists must already be sorted, as std::set_intersection requires; ApplyCamera sees to that.
// A name that occurs twice in both lists comes out twice.
std::vector<std::string> SortedIntersection(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    std::vector<std::string> both;
    std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(both));
    return both;
}

// False once the entry limit is reached.
bool ApplyCamera(const AviCamData& source, const std::map<std::string, int32_t>& titles, const VideoChannelInfo& entry,
                 std::vector<VideoChannelInfo>& entries, std::size_t first, utils::TimeConverter& converter) {
    // The source is const, but its video and text lists must be in order for SortedIntersection,
    // so a copy is sorted. The audio list can stay as it is because it is searched linearly.
    AviCamData camera = source;
    std::sort(camera.video.begin(), camera.video.end());
    std::sort(camera.text.begin(), camera.text.end());
    const std::wstring channelId = FromUtf8(camera.id);
    const std::wstring cameraName = FromUtf8(camera.name.empty() ? camera.id : camera.name);
    const int32_t lensKind = LensKind(camera.settings.lens);

    for (const RecordItem& record : camera.records) {
        const std::vector<std::string> streams = Sorted(record.streams);
        const int64_t begin = ParseDuration(record.start, kTimeFormat, '.', true);
        const int64_t end = ParseDuration(record.end, kTimeFormat, '.', true);
        const std::vector<std::string> videoStreams = SortedIntersection(streams, camera.video);
        // A record with none of this camera's video streams, or one that ends before it starts,
        // gives no entry; equal times pass with length zero. An unreadable time counts as 0, so a
        // start after 1970 with an unreadable end is dropped here too.
        if (videoStreams.empty() || end < begin) continue;

        std::vector<std::string> textStreams = SortedIntersection(streams, camera.text);
        // std::unique removes only neighbouring repeats, which is enough because the intersection
        // is sorted. A repeated name would otherwise add the same subtitle source twice.
        textStreams.erase(std::unique(textStreams.begin(), textStreams.end()), textStreams.end());
        if (textStreams.size() > kMaxTitleStreams) {
            HALVIK_LOG_ERROR("File metadata: camera=%s names %zu title streams in one record, the first %zu are used",
                             camera.id.c_str(), textStreams.size(), kMaxTitleStreams);
            textStreams.resize(kMaxTitleStreams);
        }
        // Picks the first audio stream in sorted order, not in the record's own order. All video
        // entries of the record share it.
        const auto audioStream = std::find_if(streams.begin(), streams.end(), [&](const std::string& name) {
            return std::find(camera.audio.begin(), camera.audio.end(), name) != camera.audio.end();
        });

        for (const std::string& video : videoStreams) {
            // Counted from first, so entries that were in the vector before this call do not use
            // up the limit. Returning false also makes the caller skip the remaining cameras.
            if (entries.size() - first >= kMaxEntries) {
                HALVIK_LOG_ERROR("File metadata: more than %zu records, the rest are left out", kMaxEntries);
                return false;
            }
            VideoChannelInfo info = entry;
            info.channelId = channelId;
            info.channelName = cameraName + L"/" + utils::ToWide(video, linuxhost::kCodePageAnsi);
            if (audioStream != streams.end()) {
                // When the file has no track of this title, the audio fields keep what was copied
                // from entry.
                const auto title = titles.find(*audioStream);
                if (title != titles.end()) {
                    info.audio = StreamInfo{title->first, title->second};
                    info.hasAudio = true;
                }
            }
            // The context refers to info itself, so LoadTitleSettings must run before info is
            // moved into the vector.
            const CameraRecordContext context{camera, titles, info};
            for (const std::string& text : textStreams) LoadTitleSettings(context, text);
            // The second value is a length, not an end: a record from 5000 to 8000 ms becomes
            // {5000, 3000}.
            info.span = filters::Interval{begin, end - begin};
            utils::TimeConverter::AddInterval(converter.m_source, info.span);
            info.camera.Lens = lensKind;
            info.camera.Pos = camera.settings.position;
            info.camera.Display = camera.settings.display;
            info.camera.LensCircle[0] = camera.settings.x;
            info.camera.LensCircle[1] = camera.settings.y;
            info.camera.LensCircle[2] = camera.settings.w;
            info.camera.LensCircle[3] = camera.settings.h;
            entries.push_back(std::move(info));
        }
    }
    return true;
}

}  // namespace

// The match is exact, including case. "A8TRT" is at index 2 of kPanomorphLenses and so gives 5;
// the order of that array therefore fixes the returned numbers.
int32_t LensKind(const std::string& lens) {
    if (lens.empty()) return 0;
    if (lens == "Standart") return 1;
    if (lens == "AutoCalibrated") return 2;
    for (std::size_t i = 0; i < kPanomorphLenses.size(); ++i)
        if (lens == kPanomorphLenses[i]) return static_cast<int32_t>(3 + i);
    return 0;
}

// One track can add two sources, embedded first and external second, and both then share the same
// style object. The style stays null when no title of the camera has this ID.
void LoadTitleSettings(const CameraRecordContext& context, const std::string& track) {
    std::shared_ptr<TITLES::TitleSettings> style;
    const auto& styles = context.camera.titles;
    const auto found = std::find_if(styles.begin(), styles.end(),
                                    [&](const TITLES::TitleSettings& title) { return title.title_id == track; });
    if (found != styles.end()) style = std::make_shared<TITLES::TitleSettings>(*found);

    int32_t number = 0;
    const auto embedded = context.titles.find(track);
    if (embedded != context.titles.end()) {
        number = embedded->second;
        context.entry.subtitles.push_back(TextSourceInfo{StreamInfo{track, number}, style, false});
    } else {
        HALVIK_LOG_ERROR("Can't find title stream in file=%s. May be has external title file", track.c_str());
    }
    const std::string external = filters::ExternalSubtitlesSource::MakeFileName(context.entry.filePath, track, number);
    // The track is the bare name of the file beside the video, as the subtitle source takes it.
    if (!external.empty())
        context.entry.subtitles.push_back(
            TextSourceInfo{StreamInfo{std::filesystem::path(external).filename().string(), -1}, style, true});
}

void ApplyAviFileData(const std::map<std::string, int32_t>& titles, const VideoChannelInfo& entry,
                      const std::string& text, std::vector<VideoChannelInfo>& entries) {
    // The marker tested next is itself five characters long, so a text no longer than that can
    // hold no document.
    if (text.size() <= 5) return;
    std::string xml = text;
    // A text that does not begin with the XML declaration is taken to be Base64.
    if (xml.rfind("<?xml", 0) != 0) {
        const std::vector<uint8_t> decoded = Base64Decode(text);
        xml.assign(decoded.begin(), decoded.end());
    }

    AviFileData data;
    std::string error;
    if (!ReadAviFileData(xml, data, error)) {
        const std::string shown = xml.size() > kMaxLoggedText ? xml.substr(0, kMaxLoggedText) + "..." : xml;
        HALVIK_LOG_ERROR("Can't parse xml metaData=%s", shown.c_str());
        return;
    }

    const std::size_t first = entries.size();
    utils::TimeConverter converter;
    for (const AviCamData& camera : data.camera)
        if (!ApplyCamera(camera, titles, entry, entries, first, converter)) break;
    // Rebuild comes after the last interval is added and before the copies are made, because each
    // entry receives its own copy of the converter.
    converter.Rebuild();
    // Only the entries made here share this file's time line.
    for (std::size_t i = first; i < entries.size(); ++i) entries[i].converter = converter;
}

// A failure to read the titles is logged and does not stop the comment from being used. The
// assignment comes after Parse, so titles then keeps what the caller passed in.
bool ReadFileMetadata(std::map<std::string, int32_t>& titles, const VideoChannelInfo& entry, AVFormatContext* context,
                      std::vector<VideoChannelInfo>& entries) {
    try {
        if (const std::shared_ptr<parser::IFileMetadata> reader = parser::CreateFileMetadata(context)) {
            reader->Parse();
            titles = reader->Titles();
        }
    } catch (const std::exception& e) {
        HALVIK_LOG_ERROR("%s", e.what());
    }

    std::string comment = context ? utils::GetDictValue(context->metadata, "comment") : std::string();
    if (comment.empty()) return !entries.empty();
    if (comment.size() > 100) {
        // A comment cut short by the container's tag length limit loses the archive's closing tag.
        std::string trimmed = comment;
        // Only the copy is trimmed, so trailing white space does not hide a closing tag that is
        // there, while the comment itself keeps its characters.
        TrimRight(trimmed, "\n\r \t");
        const std::string end = kArchiveEnd;
        if (trimmed.size() < end.size() || trimmed.compare(trimmed.size() - end.size(), end.size(), end) != 0)
            comment += end;
    }
    ApplyAviFileData(titles, entry, comment, entries);
    return !entries.empty();
}

}  // namespace metadata
