/*
 * Carries out settings calls as registry reads and writes through RegIniInternal. Integers and
 * doubles are stored as text, while DWORDs and binary blocks are stored as bytes. The config
 * classes join two registry views into one backend and bind it to a path; the writing one creates
 * that path before its own setters write and, depending on createMode, when a read finds no value.
 */
#include "misc/files/properties.h"

#include <climits>
#include <cstdlib>
#include <locale>
#include <sstream>
#include <string_view>

#include "platform/text/classic_number.h"

namespace properties {

bool IsMonitorKeyPath(const std::string& path) {
    // No destructor: a pool thread may build the log channel while the process is ending.
    constexpr std::string_view prefix = "software\\halvik\\sentara\\video\\monitor";
    if (path.size() < prefix.size()) return false;
    // The classic locale keeps the folding the same whatever locale the process has set. The
    // prefix is already lower case, so only the path is folded.
    const std::locale& classic = std::locale::classic();
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (std::tolower(path[i], classic) != prefix[i]) return false;
    }
    return true;
}

namespace internal {

int32_t TextToInt(const std::optional<std::string>& text, int32_t defaultValue) {
    // The default stands for missing text only: "12abc" gives 12 and "abc" gives 0.
    if (!text) return defaultValue;
    // atoi of the system this layer was made for: 32-bit, saturating on overflow.
    const long long value = std::strtoll(text->c_str(), nullptr, 10);
    // "3000000000" gives 2147483647.
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(value);
}

double TextToDouble(const std::optional<std::string>& text, double defaultValue) {
    if (!text) return defaultValue;
    // atof as the player's own runtime reads it: always a '.' decimal point, whatever locale
    // the user interface has set for the process.
    return linuxhost::ParseDoubleInClassicLocale(text->c_str());
}

std::string DoubleToText(double value) {
    std::ostringstream out;
    out.imbue(std::locale::classic());
    // The stream's default precision is six significant digits, so 0.1234567 becomes "0.123457".
    out << value;
    return out.str();
}

RegistryKey::RegistryKey(Platform::RegIniInternal&& key) : m_key(std::move(key)) {}

bool RegistryKey::SetInt(const std::string& name, int32_t value) { return SetString(name, std::to_string(value)); }

bool RegistryKey::SetString(const std::string& name, const std::string& value) {
    // The length leaves out the terminating zero.
    return m_key.WriteValue(name, Platform::REG_SZ, value.data(), static_cast<uint32_t>(value.size()));
}

bool RegistryKey::SetDouble(const std::string& name, double value) { return SetString(name, DoubleToText(value)); }

bool RegistryKey::SetBinary(const std::string& name, const void* data, uint32_t length) {
    return m_key.WriteValue(name, Platform::REG_BINARY, data, length);
}

bool RegistryKey::SetDWord(const std::string& name, uint32_t value) {
    // Lowest byte first on any host: 0x01020304 is stored as 04 03 02 01.
    const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                              static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
    return m_key.WriteValue(name, Platform::REG_DWORD, bytes, sizeof bytes);
}

bool RegistryKey::DeleteValue(const std::string& name) { return m_key.DeleteValue(name); }

RegistryKey Registry::OpenKey(const std::string& path) const {
    Platform::RegIniInternal key;
    // The true is the create flag, so opening for writing can itself create the key.
    key.OpenForWrite(m_nFlags, path, true, m_hRoot);
    return RegistryKey(std::move(key));
}

RegistryReadOnlyKey Registry::OpenReadOnlyKey(const std::string& path) const {
    Platform::RegIniInternal key;
    key.Open(m_nFlags, path);
    return RegistryReadOnlyKey(std::move(key));
}

bool Registry::DeleteKey(const std::string& path) const { return Platform::RegDeleteKeyBothRoots(path); }

bool Registry::CreateKey(const std::string& path, const std::string&) const {
    return Platform::RegCreateKeyBothRoots(path);
}

}  // namespace internal

namespace {
// The order matters: the first location is read first and is the one that setters write to.
RegistryPriorityConfig MakePriorityBackend() {
    return RegistryPriorityConfig(internal::Registry(Platform::KEY_WOW64_64KEY, Platform::RootKey::Null),
                                  internal::Registry(Platform::KEY_WOW64_32KEY, Platform::RootKey::Null));
}
}  // namespace

// m_config is declared before m_key and so exists when the key is bound to its backend.
ReadOnlyConfig::ReadOnlyConfig(const std::string& path)
    : m_config(MakePriorityBackend()), m_key(m_config.GetBackend().BindPath(path)) {}

// OpenKey of the priority backend only stores the path, so constructing this object creates no
// key.
ReadWriteConfig::ReadWriteConfig(const std::string& path, int32_t mode)
    : ReadOnlyConfig(path), m_writeKey(m_config.GetBackend().OpenKey(path)), createMode(mode), m_sPath(path) {}

int32_t ReadWriteConfig::GetInt(const std::string& name, int32_t defaultValue) {
    // Existence is tested first, so a stored value equal to the default is not taken for a miss. A
    // miss may create the key path but does not store the default.
    if (HasValue(name)) return m_key.GetInt(name, defaultValue);
    EnsureKey();
    return defaultValue;
}

uint32_t ReadWriteConfig::GetUInt(const std::string& name, uint32_t defaultValue) {
    if (HasValue(name)) return m_key.GetUInt(name, defaultValue);
    EnsureKey();
    return defaultValue;
}

std::string ReadWriteConfig::GetString(const std::string& name, const std::string& defaultValue) {
    if (HasValue(name)) return m_key.GetString(name, defaultValue);
    EnsureKey();
    return defaultValue;
}

bool ReadWriteConfig::SetInt(const std::string& name, int32_t value) {
    // The outcome of the creation is not used; the returned value is that of the write.
    CreateKey();
    return m_writeKey.SetInt(name, value);
}

bool ReadWriteConfig::SetString(const std::string& name, const std::string& value) {
    CreateKey();
    return m_writeKey.SetString(name, value);
}

void ReadWriteConfig::EnsureKey() {
    // With a mode of 2, for example, a miss leaves the registry as it was.
    if (createMode == 1 || (createMode == 0 && !IsMonitorKeyPath(m_sPath))) CreateKey();
}

bool ReadWriteConfig::CreateKey() { return m_config.CreateKey(m_sPath, std::string()); }

}  // namespace properties
