#include "player/src/export/ffmpegexport.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <system_error>

#include <boost/date_time/posix_time/posix_time.hpp>

extern "C" {
#include <libavutil/error.h>
}

#include "log/halviklogger.h"
#include "platform/text/local_time.h"
#include "platform/text/text_convert.h"
#include "player/src/export/exporterror.h"
#include "player/src/export/ffmpegexception.h"
#include "player/src/video/videochannelinfo.h"
#include "player/src/video/videosource.h"
#include "misc/time/epoch.h"

namespace Storage {

namespace pt = boost::posix_time;

namespace {

// The times an export period is clamped to.
const pt::ptime& FirstTime() {
    static const pt::ptime first(boost::gregorian::date(1601, 1, 1));
    return first;
}

const pt::ptime& LastTime() {
    static const pt::ptime last(boost::gregorian::date(9999, 12, 31));
    return last;
}

// A bound of the period in ms since 1970; none for an open end.
std::optional<int64_t> BoundMs(const pt::ptime& time) {
    if (time.is_special()) return std::nullopt;
    return (std::clamp(time, FirstTime(), LastTime()) - halvikmisc::Epoch()).total_milliseconds();
}

// The file and streams one task copies: the record that the first matching channel shows at the
// start of the period, and the streams of every matching channel that shows the same file.
struct TaskInput {
    VideoChannelInfo record;
    std::string extension;
    int64_t fromAbs = 0;  // ms since 1970, within the record
    RemuxInput remux;
};

void AddStreams(const VideoChannelInfo& record, RemuxInput& input) {
    if (record.video.index >= 0)
        input.streamIndexes.push_back(record.video.index);
    else
        input.bestVideo = true;
    for (const TextSourceInfo& subtitles : record.subtitles)
        if (!subtitles.external && subtitles.stream.index >= 0) input.streamIndexes.push_back(subtitles.stream.index);
    if (!record.audio.title.empty()) input.audioTitles.push_back(record.audio.title);
}

}  // namespace

FFmpegExport::FFmpegExport(const std::vector<std::shared_ptr<filters::IVideoSource>>& playerSources) {
    for (const auto& source : playerSources)
        if (auto file = std::dynamic_pointer_cast<filters::VideoSource>(source)) sources.push_back(std::move(file));
}

// The worker uses the members below; it must end before they go.
FFmpegExport::~FFmpegExport() { Wait(); }

std::shared_ptr<IPlayerExport> CreateFFmpegExport(const std::vector<std::shared_ptr<filters::IVideoSource>>& sources) {
    return std::make_shared<FFmpegExport>(sources);
}

void FFmpegExport::Finish(int32_t kind, int32_t value, const char* text) {
    ExportError result;
    result.kind = kind;
    result.value = value;
    result.text = text ? text : "";
    // A result without words says what its value means, as the native export's does.
    if (result.text.empty()) result.text = ExportValueText(value);
    Completed(*this, result);
}

namespace {

// Removes the folders a failed task made, innermost first, as long as they are empty.
void RemoveCreatedFolders(const std::filesystem::path& destination, const std::filesystem::path& createdTop) {
    if (createdTop.empty()) return;
    for (std::filesystem::path folder = destination;; folder = folder.parent_path()) {
        std::error_code error;
        if (!std::filesystem::is_directory(std::filesystem::symlink_status(folder, error))) return;
        if (!std::filesystem::remove(folder, error) || error) return;
        if (folder == createdTop || folder == folder.parent_path()) return;
    }
}

}  // namespace

std::string FFmpegExport::MakeOutputPath(const ExportTask& task, const std::filesystem::path& destination,
                                         const std::string& extension, std::filesystem::path* createdTop) {
    std::string prefix = task.PrefixFileName;
    // The name must stay inside the destination folder.
    std::replace(prefix.begin(), prefix.end(), '/', '_');
    std::replace(prefix.begin(), prefix.end(), '\0', '_');
    if (prefix == "." || prefix == "..")
        throw utils::FFmpegException("FFMPEG.Not create output Context: file name prefix '" + prefix + "' names a folder",
                                     AVERROR(EINVAL), utils::FFmpegException::OutputContextNotCreated);

    std::error_code error;
    const auto status = std::filesystem::status(destination, error);
    if (status.type() == std::filesystem::file_type::none || status.type() == std::filesystem::file_type::not_found) {
        HALVIK_LOG_INFO("Create output directory for AVI_EXPORT: %s", destination.string().c_str());
        std::filesystem::path top = destination;
        for (std::filesystem::path up = destination.parent_path(); !up.empty() && up != top;
             top = up, up = up.parent_path()) {
            std::error_code upError;
            if (std::filesystem::exists(std::filesystem::symlink_status(up, upError))) break;
        }
        std::filesystem::create_directories(destination);
        if (createdTop) *createdTop = top;
    }

    const pt::ptime start =
        task.FromTime.is_special() ? halvikmisc::Epoch() : std::clamp(task.FromTime, FirstTime(), LastTime());
    const int64_t total = (start - halvikmisc::Epoch()).total_microseconds();
    const int64_t seconds = total >= 0 ? total / 1000000 : -((-total + 999999) / 1000000);
    const int64_t micros = total - seconds * 1000000;
    linuxhost::CivilTime local;
    if (!linuxhost::UtcSecondsToLocal(seconds, local)) local = linuxhost::SecondsToCivil(seconds);
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d-%02d-%02d_%06lld", local.year, local.month, local.day,
                  local.hour, local.minute, local.second,
                  static_cast<long long>(micros));
    // An empty prefix must not give a name that starts with a blank.
    const std::string name = prefix.empty() ? std::string(stamp) : prefix + " " + stamp;
    return (destination / std::filesystem::u8path(name + extension)).string();
}

void FFmpegExport::ProcessTask(const ExportTask& task, const std::filesystem::path& destination) {
    progress.Reset();
    const std::optional<int64_t> from = BoundMs(task.FromTime);
    const std::optional<int64_t> to = BoundMs(task.ToTime);

    std::optional<TaskInput> chosen;
    for (const std::string& id : task.ChannelIds) {
        const std::wstring wideId = linuxhost::Utf8ToWide(id);
        const auto found = std::find_if(sources.begin(), sources.end(),
                                        [&](const auto& source) { return source->GetId() == wideId; });
        if (found == sources.end()) {
            HALVIK_LOG_WARNING("FFmpegExport: no video file source for channel %s", id.c_str());
            continue;
        }
        const filters::VideoSource& source = **found;
        if (!chosen) {
            // An open start begins with the first record, an open end ends with the record.
            const int32_t index = from ? source.RecordIndexAt(*from) : 0;
            std::optional<VideoChannelInfo> record = source.RecordAt(index);
            if (!record) {
                HALVIK_LOG_WARNING("FFmpegExport: channel %s has no record at the start of the period", id.c_str());
                continue;
            }
            const int64_t spanStart = record->span.start;
            const int64_t spanEnd = record->span.End();
            TaskInput input;
            input.fromAbs = std::clamp(from.value_or(spanStart), spanStart, std::max(spanStart, spanEnd));
            const int64_t toAbs = std::clamp(to.value_or(spanEnd), input.fromAbs, std::max(input.fromAbs, spanEnd));
            input.remux.from = source.ToTimelinePosition(input.fromAbs);
            // The end of a record may be the start of the next one, which has its own file time.
            input.remux.to = toAbs < spanEnd && source.RecordIndexAt(toAbs) == index
                                 ? source.ToTimelinePosition(toAbs)
                                 : input.remux.from + (toAbs - input.fromAbs);
            input.extension = std::filesystem::u8path(record->filePath).extension().string();
            if (input.extension.empty()) input.extension = source.FileExtension();
            if (toAbs <= input.fromAbs) {
                HALVIK_LOG_WARNING("FFmpegExport: channel %s has nothing in the period", id.c_str());
                continue;
            }
            input.record = std::move(*record);
            AddStreams(input.record, input.remux);
            chosen = std::move(input);
            continue;
        }
        const std::optional<VideoChannelInfo> record = source.RecordAt(source.RecordIndexAt(chosen->fromAbs));
        if (!record || record->filePath != chosen->record.filePath) {
            // One output file comes from one input file.
            HALVIK_LOG_WARNING("FFmpegExport: channel %s skipped: its record is not in '%s'", id.c_str(),
                               chosen->record.filePath.c_str());
            continue;
        }
        AddStreams(*record, chosen->remux);
    }
    if (!chosen ||
        (chosen->remux.streamIndexes.empty() && chosen->remux.audioTitles.empty() && !chosen->remux.bestVideo))
        throw ExportFailure(ExportNothingFound, kExportValueNotFound, "No video to export");

    progress.Add(6.0, task);

    ExportTask named = task;
    if (named.FromTime.is_special()) named.FromTime = halvikmisc::Epoch() + pt::milliseconds(chosen->fromAbs);
    std::filesystem::path createdTop;
    const std::string path = MakeOutputPath(named, destination, chosen->extension, &createdTop);

    if (!remuxer) {
        remuxer = std::make_shared<FFmpegRemuxer>();
        remuxer->ShareDone.connect([this](double share, const ExportTask& current) { progress.Add(share, current); });
    }
    std::string written;
    try {
        written = remuxer->Remux(task, chosen->record.filePath, chosen->remux, path);
    } catch (...) {
        // A failed task leaves no folder it made behind, only what was there before.
        RemoveCreatedFolders(destination, createdTop);
        throw;
    }
    HALVIK_LOG_INFO("FFmpegExport: wrote '%s'", written.c_str());
    Written(*this, written);
}

}  // namespace Storage
