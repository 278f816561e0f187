#pragma once
// Handle of one registry key over the settings store, with the registry's open, create and
// query rules (local machine first, then the current user).
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/settings/settings_store.h"

namespace Platform {

inline constexpr uint32_t KEY_WOW64_64KEY = 0x100;
inline constexpr uint32_t KEY_WOW64_32KEY = 0x200;
inline constexpr uint32_t KEY_READ = 0x20019;
inline constexpr uint32_t KEY_ALL_ACCESS = 0xF003F;
inline constexpr uint32_t REG_SZ = 1;
inline constexpr uint32_t REG_BINARY = 3;
inline constexpr uint32_t REG_DWORD = 4;
inline constexpr int32_t ERROR_INVALID_HANDLE = 6;

// The HKEY of a root: Null means HKEY_LOCAL_MACHINE with HKEY_CURRENT_USER as the fallback.
enum class RootKey { Null, LocalMachine, CurrentUser };

// What an open key handle names.
struct RegKeyHandle {
    linuxhost::settings::Root root = linuxhost::settings::Root::LocalMachine;
    linuxhost::settings::View view = linuxhost::settings::View::View64;
    std::string path;
};

class RegIniInternal {
public:
    RegIniInternal() = default;
    virtual ~RegIniInternal();
    // Moving hands the handle over; the source returns to the default state.
    RegIniInternal(RegIniInternal&& other) noexcept;
    RegIniInternal& operator=(RegIniInternal&& other) noexcept;
    RegIniInternal(const RegIniInternal&) = delete;
    RegIniInternal& operator=(const RegIniInternal&) = delete;

    // RegOpenKeyEx for reading under local machine, then the current user. Returns the status.
    int32_t Open(uint32_t flags, const std::string& path);
    // Opens for writing under the root (Null: local machine, then current user); with `create`,
    // creates the path when it does not open. Returns the status.
    int32_t OpenForWrite(uint32_t flags, const std::string& path, bool create, RootKey root = RootKey::Null);
    int32_t Recreate();
    void Close();
    // A second object on the same handle and path that never closes it.
    RegIniInternal Borrow() const;

    bool IsOpen() const { return m_nStatus == 0; }
    const std::string& Path() const { return m_sPath; }

    // RegQueryValueEx stand-in: with `data` null only the size is given; a buffer that is too
    // small gives 234 (more data) and the needed size.
    int32_t QueryValue(const char* name, uint8_t* data, uint32_t* size, uint32_t* type = nullptr) const;
    std::optional<std::string> ReadText(const std::string& name, uint32_t sizeHint) const;
    std::optional<std::vector<uint8_t>> ReadBinary(const std::string& name) const;
    bool ReadBinaryInto(const std::string& name, void* buffer, uint32_t size) const;
    std::optional<uint32_t> ReadDWord(const std::string& name) const;
    bool HasValue(const std::string& name) const;
    std::map<std::string, std::string> EnumerateValues() const;

    // RegSetValueEx; re-creates the key first when the create flag is set.
    bool WriteValue(const std::string& name, uint32_t type, const void* data, uint32_t length);
    bool DeleteValue(const std::string& name);

private:
    void Reset() noexcept;

    bool m_bCreate = false;
    int32_t m_nStatus = ERROR_INVALID_HANDLE;
    std::optional<RegKeyHandle> m_hKey;
    std::string m_sPath;
    uint32_t m_nAccess = 0;
    RootKey m_hRoot = RootKey::Null;
    bool m_bBorrowed = false;
};

// RegDeleteKey / RegCreateKeyEx of a path without a view flag (the 64-bit view), local machine
// first, then the current user.
bool RegDeleteKeyBothRoots(const std::string& path);
bool RegCreateKeyBothRoots(const std::string& path);

}  // namespace Platform
