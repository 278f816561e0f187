#include "controller/sourceconfiguration.h"

#include <boost/date_time/posix_time/posix_time.hpp>

#include "fsimplementation/sentarafilesystem.h"
#include "log/halviklogger.h"
#include "platform/debug_output.h"

SourceConfiguration::SourceConfiguration(const PlayerOptions& options) {
    QApplicationSettings& settings = QApplicationSettings::instance();
    std::string paths;
    const bool ownProfile = settings.SaveCurrentProfile;
    if (!options.portable && !(ownProfile && !settings.RememberVideoSource)) {
        for (const std::string& folder : settings.CurrentVideoFolders()) {
            if (!paths.empty()) paths += '|';
            paths += folder;
        }
    }
    Setup(paths, settings.CurrentProfile().SourceMode, options);
    if (m_pFileSystem) Open();
}

ESourceMode SourceConfiguration::GetSourceMode() {
    return QApplicationSettings::instance().CurrentProfile().SourceMode;
}

int SourceConfiguration::FileKind(const QFileInfo& file) {
    if (!file.isFile()) return 3;
    const QString suffix = file.suffix().toUpper();
    static const QStringList kVideo = {"AVI", "MKV", "MP4", "ASF", "FLV", "MOV"};
    if (kVideo.contains(suffix)) return 0;
    if (suffix == "SRT") return 2;
    return 3;
}

void SourceConfiguration::Setup(const std::string& paths, ESourceMode mode, const PlayerOptions& options) {
    m_sources.clear();
    m_pFileSystem.reset();
    m_bOpened = false;
    m_openError.clear();
    // Paths keep "/" on this system.
    m_pathes = paths;
    linuxhost::DebugOutput("SourceConfiguration::Setup m_pathes = '" + m_pathes + "', mode = " +
                           std::to_string(static_cast<int>(mode)) + ".\n");
    if (mode == SOURCE_AVI_FILES) return;
    if (mode == SOURCE_FILE && FileKind(QFileInfo(QString::fromStdString(m_pathes))) == 0) return;
    if (m_pathes.empty()) {
        m_openError = "no source was given";
        return;
    }
    m_pFileSystem = Storage::CreateFileSystem(m_pathes);
    if (m_pFileSystem) {
        HALVIK_LOG_INFO("Create filesystem (mode != AVI_FILES).");
    } else {
        HALVIK_LOG_ERROR("Failed to create filesystem (mode != AVI_FILES)");
        m_openError = "the kind of source '" + m_pathes + "' cannot be told";
        return;
    }
    if (options.destination.empty()) return;
    namespace pt = boost::posix_time;
    if (!options.from.is_special() && !options.to.is_special()) {
        m_pFileSystem->SetTimeWindow(pt::time_period(options.from, options.to - pt::microseconds(1)));
    } else if (!options.time.is_special()) {
        // A capture looks an hour either side: the period (time, time - 1 us) would be empty.
        m_pFileSystem->SetTimeWindow(pt::time_period(options.time - pt::hours(1), options.time + pt::hours(1)));
    }
}

bool SourceConfiguration::Open() {
    if (!m_pFileSystem) return false;
    if (m_bOpened) return m_openError.empty();
    m_bOpened = true;
    int code = -1;
    std::string text;
    boost::signals2::scoped_connection connection = m_pFileSystem->Opened.connect(
        [&](const Storage::ISentaraFileSystem&, const boost::system::system_error& result) {
            code = result.code().value();
            text = result.what();
        });
    try {
        m_pFileSystem->Open(false);
    } catch (const std::exception& error) {
        code = code <= 0 ? 22 : code;
        text = error.what();
    }
    if (code == 0 && m_pFileSystem->IsReady()) return true;
    m_openError = "the source '" + m_pathes + "' did not open";
    if (!text.empty()) m_openError += ": " + text;
    if (code > 0) m_openError += " (error " + std::to_string(code) + ")";
    HALVIK_LOG_ERROR("%s", m_openError.c_str());
    return false;
}

std::vector<std::shared_ptr<filters::IVideoSource>> SourceConfiguration::GetSources() {
    // Archive channel sources and the video-file search come with playback; until then a
    // configuration lists none.
    return m_sources;
}

bool SourceConfiguration::HasVideo() {
    if (m_pFileSystem) {
        if (!Open()) return false;
        std::vector<std::string> ids;
        m_pFileSystem->GetChannelIds(ids);
        return !ids.empty();
    }
    return !GetSources().empty();
}
