/*
 * Keeps the channels' settings in a map under one recursive mutex and carries them to and from a
 * JSON array. Load parses a file and hands it to FromJson, which only adds channels the map does
 * not have yet; Save runs ToJson and Render and then replaces the file in one step. Methods that
 * lock call each other with the lock held, which works because the mutex is recursive. A lowered
 * keepGoing flag makes Save give up before the file is touched.
 */
#include "filesystem/catalogue/filesystemsettings.h"

#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <sstream>

#include "filesystem/catalogue/catalogue_log.h"
#include "misc/base/text_helpers.h"
#include "platform/files/atomic_file.h"

using SentaraFileSystem::CatalogueLog;
using SentaraFileSystem::LogLevel;
using json = nlohmann::json;

namespace {

// Integers accept JSON integers, unsigned integers, floating-point numbers (cut toward zero,
// stopping at the ends of the 64-bit range: the parser keeps longer integers as floating point)
// and booleans; any other kind raises the library's type error.
int64_t ReadInteger(const json& object, const char* key, int64_t defaultValue) {
    const auto found = object.find(key);
    if (found == object.end()) return defaultValue;
    const json& value = *found;
    if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
    if (value.is_number_float()) {
        const double cut = std::trunc(value.get<double>());
        // The ends are tested before the cast, since casting a double outside the range is
        // undefined. 2^63 fits a double exactly while INT64_MAX does not, hence the >=.
        if (cut >= 9223372036854775808.0) return INT64_MAX;  // 2^63
        if (cut < -9223372036854775808.0) return INT64_MIN;
        return static_cast<int64_t>(cut);
    }
    if (value.is_number_unsigned()) return static_cast<int64_t>(value.get<uint64_t>());
    return value.get<int64_t>();  // other kinds throw
}

double ReadDouble(const json& object, const char* key) {
    const auto found = object.find(key);
    return found == object.end() ? 0.0 : found->get<double>();
}

std::string ReadText(const json& object, const char* key, const std::string& defaultValue) {
    const auto found = object.find(key);
    return found == object.end() ? defaultValue : found->get<std::string>();
}

// find() on a non-object just reports nothing found, so without this check an array element such
// as 5 would be read as channel 0.
void RequireObject(const json& value) {
    // value() on a non-object raises type_error 306; so does this.
    if (!value.is_object()) (void)value.value("id", 0);
}

}  // namespace

ChannelSettings ChannelSettings::MakeDefault(int32_t channel) {
    ChannelSettings settings;
    settings.id = channel;
    settings.name = std::to_string(channel);
    return settings;
}

std::string FileSystemSettings::VolumeSettingsPath(const std::string& volumeFolder) {
    const std::string modern = volumeFolder + "/" + kFileName;
    const std::string legacy = volumeFolder + "/" + kLegacyFileName;
    uint64_t size = 0;
    // The legacy name is used only when its size can be read and that of the modern one cannot;
    // with neither file there, the modern name is returned.
    if (!linuxhost::FileSizeOf(modern, size) && linuxhost::FileSizeOf(legacy, size)) return legacy;
    return modern;
}

void FileSystemSettings::Load(const std::string& path) {
    boost::recursive_mutex::scoped_lock lock(mutex);
    std::ifstream stream(path);
    if (!stream) return;
    json value;
    // Only parse errors are caught, and they leave the channels as they were. A value of the wrong
    // kind raises a type error in FromJson that passes to the caller, and channels read before it
    // stay in the map.
    try {
        value = json::parse(stream);
    } catch (const json::parse_error&) {
        CatalogueLog(LogLevel::Error, "[FILESYSTEM][SETTINGS] File system settings error on  system settings loading: %s.",
                     path.c_str());
        return;
    }
    FromJson(value);
    CatalogueLog(LogLevel::Info, "[FILESYSTEM][SETTINGS] File system settings loaded from: %s.", path.c_str());
}

void FileSystemSettings::FromJson(const json& value) {
    boost::recursive_mutex::scoped_lock lock(mutex);
    if (!value.is_array()) return;
    for (const json& element : value) {
        RequireObject(element);
        ChannelSettings channel;
        channel.id = static_cast<int32_t>(ReadInteger(element, "id", 0));
        channel.name = ReadText(element, "name", "");
        const auto titles = element.find("titles");
        if (titles != element.end() && titles->is_array())
            for (const json& title : *titles) channel.titles.push_back(TitleSettingsFromJson(title));
        channel.SyncedTime = ReadText(element, "SyncedTime", "");
        channel.SyncedSourceId = ReadText(element, "SyncedSourceId", "");
        channel.SyncedSourceType = ReadText(element, "SyncedSourceType", "");
        channel.RotateAngle = static_cast<int32_t>(ReadInteger(element, "RotateAngle", 0));
        // A channel already in the map keeps its settings, and of two elements with the same id
        // the first counts.
        channels.try_emplace(channel.id, std::move(channel));
    }
}

TITLES::TitleSettings FileSystemSettings::TitleSettingsFromJson(const json& value) {
    RequireObject(value);
    TITLES::TitleSettings title;
    title.font_name = ReadText(value, "font_name", title.font_name);
    title.font_size = static_cast<int32_t>(ReadInteger(value, "font_size", 12));
    title.font_color = static_cast<int32_t>(ReadInteger(value, "font_color", -1));
    title.background_color = AnsiToUtf8(ReadText(value, "background_color", "#000000"));
    // Cut to the low byte, not clamped: 300 becomes 44 and -1 becomes 255.
    title.background_opacity = static_cast<uint8_t>(ReadInteger(value, "background_opacity", 128) & 0xFF);
    title.font_style = static_cast<int32_t>(ReadInteger(value, "font_style", 0));
    title.x = ReadDouble(value, "x");
    title.y = ReadDouble(value, "y");
    title.w = ReadDouble(value, "w");
    title.h = ReadDouble(value, "h");
    title.title_name = ReadText(value, "title_name", "");
    title.title_id = ReadText(value, "title_id", "");
    return title;
}

json FileSystemSettings::TitleSettingsToJson(const TITLES::TitleSettings& title) {
    json value = json::object();
    value["font_name"] = title.font_name;
    value["font_size"] = static_cast<uint32_t>(title.font_size);
    // Negative values are written as unsigned: -1 becomes 4294967295, and reading cuts it back to
    // 32 bits, which gives -1 again.
    value["font_color"] = static_cast<uint32_t>(title.font_color);
    value["background_color"] = Utf8ToAnsi(title.background_color);
    value["background_opacity"] = static_cast<uint32_t>(title.background_opacity);
    value["font_style"] = static_cast<uint32_t>(title.font_style);
    value["x"] = title.x;
    value["y"] = title.y;
    value["w"] = title.w;
    value["h"] = title.h;
    value["title_name"] = title.title_name;
    value["title_id"] = title.title_id;
    return value;
}

json FileSystemSettings::ChannelSettingsToJson(const ChannelSettings& channel) {
    json value = json::object();
    value["id"] = channel.id;
    value["name"] = channel.name;
    // Set first so that a channel without titles is written with an empty array.
    value["titles"] = json::array();
    for (const auto& title : channel.titles) value["titles"].push_back(TitleSettingsToJson(title));
    value["SyncedTime"] = channel.SyncedTime;
    value["SyncedSourceId"] = channel.SyncedSourceId;
    value["SyncedSourceType"] = channel.SyncedSourceType;
    value["RotateAngle"] = channel.RotateAngle;
    return value;
}

json FileSystemSettings::ToJson(const std::atomic<bool>& keepGoing, bool& abandoned) const {
    boost::recursive_mutex::scoped_lock lock(mutex);
    abandoned = false;
    json out = json::array();
    for (const auto& [number, channel] : channels) {
        if (!keepGoing.load()) {
            // abandoned tells a stopped run from one without channels, which gives an empty array.
            abandoned = true;
            return json();
        }
        json value = ChannelSettingsToJson(channel);
        for (std::size_t i = 0; i < channel.titles.size(); ++i) {
            if (!keepGoing.load()) {
                abandoned = true;
                return json();
            }
        }
        out.push_back(std::move(value));
    }
    return out;
}

std::string FileSystemSettings::Render(const json& value) {
    const std::string text = value.dump(4);
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    for (const char c : text) {
        // dump() escapes line breaks inside strings, so only the breaks of the layout become CR
        // LF.
        if (c == '\n') out.push_back('\r');
        out.push_back(c);
    }
    return out;
}

bool FileSystemSettings::Save(const std::string& path, const std::atomic<bool>& keepGoing) {
    if (!keepGoing.load()) return false;
    boost::recursive_mutex::scoped_lock lock(mutex);
    bool abandoned = false;
    const json value = ToJson(keepGoing, abandoned);
    // Last look at the flag before the file is replaced. The lock is held through the write, so
    // changes made through the other methods wait for it.
    if (abandoned || !keepGoing.load()) return false;
    const std::string text = Render(value);
    int error = 0;
    return linuxhost::ReplaceFileAtomically(path, text.data(), text.size(), error);
}

ChannelSettings& FileSystemSettings::GetChannelSettingsRef(int32_t channel) {
    boost::recursive_mutex::scoped_lock lock(mutex);
    // An unknown channel is added here, so asking for it also puts it into the next save. The
    // reference outlives the lock and must not be used after the channel is removed.
    return channels.try_emplace(channel, ChannelSettings::MakeDefault(channel)).first->second;
}

ChannelSettings FileSystemSettings::GetChannelSettings(int32_t channel) const {
    boost::recursive_mutex::scoped_lock lock(mutex);
    const auto found = channels.find(channel);
    // Unlike GetChannelSettingsRef, this leaves the map unchanged for an unknown channel.
    return found == channels.end() ? ChannelSettings::MakeDefault(channel) : found->second;
}

void FileSystemSettings::RemoveChannel(int32_t channel) {
    boost::recursive_mutex::scoped_lock lock(mutex);
    channels.erase(channel);
    CatalogueLog(LogLevel::Info, "[FILESYSTEM][SETTINGS] Removed channel %d", channel);
}

void FileSystemSettings::RemoveChannelsExcept(const std::vector<int32_t>& keep) {
    boost::recursive_mutex::scoped_lock lock(mutex);
    std::vector<int32_t> drop;
    // Channels and keep are walked side by side, so keep must be in ascending order: channels 1,
    // 2, 5 with keep 2, 5 drop only 1, but keep 5, 2 would drop 2 as well. An empty keep drops
    // them all.
    auto wanted = keep.begin();
    for (const auto& [number, channel] : channels) {
        while (wanted != keep.end() && *wanted < number) ++wanted;
        if (wanted == keep.end() || *wanted != number) drop.push_back(number);
    }
    // Removal waits until the loop is over, because erasing a channel would invalidate the
    // iterator the loop stands on.
    for (const int32_t number : drop) RemoveChannel(number);
}

std::vector<int32_t> FileSystemSettings::Channels() const {
    boost::recursive_mutex::scoped_lock lock(mutex);
    std::vector<int32_t> numbers;
    for (const auto& [number, channel] : channels) numbers.push_back(number);
    return numbers;
}
