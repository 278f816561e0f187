#pragma once
// The product key SOFTWARE\Halvik\Sentara opened for full access: local machine first, then the
// current user. The crash handler keeps its few values here, outside the properties layer.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/settings/settings_store.h"

class RegistryRootKey {
public:
    static constexpr const char* kPath = "SOFTWARE\\Halvik\\Sentara";

    RegistryRootKey() = default;
    ~RegistryRootKey() { Close(); }
    RegistryRootKey(const RegistryRootKey&) = delete;
    RegistryRootKey& operator=(const RegistryRootKey&) = delete;

    // 0 when open. With `create`, a key that opens nowhere is created (local machine, else user).
    int Open(bool create);
    int Create();
    void Close();
    bool IsOpen() const { return m_status == 0; }

    // Text up to the first zero byte; a value longer than the buffer reads as missing.
    // With a default, an empty result gives the default.
    std::string GetString(const char* name, const char* defaultValue, std::size_t bufferSize);
    // atoi of a non-empty text, else the default.
    int32_t GetInt(const char* name, int32_t defaultValue);
    // A text value without terminating zero.
    bool SetString(const char* name, const std::string& text);

private:
    int m_status = linuxhost::settings::kNotFound;
    linuxhost::settings::Root m_root = linuxhost::settings::Root::LocalMachine;
    std::string m_path = kPath;
};
