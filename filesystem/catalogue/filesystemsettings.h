#pragma once
// Per-channel settings of an archive (name, title overlays, synchronisation texts, rotation),
// kept by channel number and stored as "Settings.json" in each volume's archive folder.
#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <boost/thread/recursive_mutex.hpp>
#include <nlohmann/json.hpp>

#include "filesystem/catalogue/archivelayout.h"

namespace TITLES {

struct TitleSettings {
    std::string font_name = "Courier New";
    int32_t font_size = 12;
    int32_t font_color = -1;
    std::string background_color = "#000000";
    uint8_t background_opacity = 128;
    int32_t font_style = 0;
    double x = 0.0;
    double y = 0.0;
    double w = 0.0;
    double h = 0.0;
    std::string title_name;
    std::string title_id;
};

}  // namespace TITLES

struct ChannelSettings {
    int32_t id = 0;
    std::string name;
    std::vector<TITLES::TitleSettings> titles;
    std::string SyncedTime;
    std::string SyncedSourceId;
    std::string SyncedSourceType;
    int32_t RotateAngle = 0;

    static ChannelSettings MakeDefault(int32_t channel);
};

class FileSystemSettings {
public:
    static constexpr const char* kFileName = "Settings.json";
    // Exports of the original player carry this name instead; read only.
    static constexpr const char* kLegacyFileName = archivelayout::kSettingsFilePath;

    // The settings file of a volume's archive folder: Settings.json, or Settings.xml when only that
    // one exists.
    static std::string VolumeSettingsPath(const std::string& volumeFolder);

    // Merges the file into the channels (a channel already held stays). Missing file: nothing.
    // Syntax error: logged, nothing changes. A value of the wrong kind throws nlohmann::json's
    // type_error to the caller; channels read before it stay.
    void Load(const std::string& path);
    // Writes every channel unless keepGoing is found clear; the old file stays whole when the save
    // is abandoned or fails. True when the file was written. Rendering errors propagate.
    bool Save(const std::string& path, const std::atomic<bool>& keepGoing);

    // The stored record, inserting the defaults first; valid until the channel is removed.
    ChannelSettings& GetChannelSettingsRef(int32_t channel);
    ChannelSettings GetChannelSettings(int32_t channel) const;
    void RemoveChannel(int32_t channel);
    // `keep` ascending and distinct.
    void RemoveChannelsExcept(const std::vector<int32_t>& keep);
    std::vector<int32_t> Channels() const;

    void FromJson(const nlohmann::json& value);
    // Empty (and `abandoned` set) once keepGoing is found clear.
    nlohmann::json ToJson(const std::atomic<bool>& keepGoing, bool& abandoned) const;
    static TITLES::TitleSettings TitleSettingsFromJson(const nlohmann::json& value);
    static nlohmann::json TitleSettingsToJson(const TITLES::TitleSettings& title);
    static nlohmann::json ChannelSettingsToJson(const ChannelSettings& channel);
    // Indent 4, keys in byte order, CR LF line breaks (the file's form on disk).
    static std::string Render(const nlohmann::json& value);

private:
    mutable boost::recursive_mutex mutex;
    std::map<int32_t, ChannelSettings> channels;
};
