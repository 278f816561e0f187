/*
 * Keeps text settings under one fixed key in the 64-bit view. Opening or creating picks the first
 * root that accepts and remembers it, and reads and writes then use that root alone while the
 * status is zero.
 */
#include "misc/files/registryrootkey.h"

#include <cstdlib>

namespace ps = linuxhost::settings;

int RegistryRootKey::Open(bool create) {
    // Sets the not-found status that is returned when neither root opens.
    Close();
    for (ps::Root root : {ps::Root::LocalMachine, ps::Root::CurrentUser}) {
        if (ps::OpenKeyForWrite(root, ps::View::View64, m_path) == ps::kOk) {
            m_root = root;
            m_status = ps::kOk;
            return m_status;
        }
    }
    if (create) return Create();
    return m_status;
}

int RegistryRootKey::Create() {
    for (ps::Root root : {ps::Root::LocalMachine, ps::Root::CurrentUser}) {
        const int status = ps::CreateKey(root, ps::View::View64, m_path);
        if (status == ps::kOk) {
            m_root = root;
            m_status = ps::kOk;
            return m_status;
        }
        // After two failures the current user's status remains.
        m_status = status;
    }
    return m_status;
}

void RegistryRootKey::Close() { m_status = ps::kNotFound; }

std::string RegistryRootKey::GetString(const char* name, const char* defaultValue, std::size_t bufferSize) {
    std::string text;
    ps::Value value;
    // A value exactly as long as the buffer still passes.
    if (IsOpen() && ps::QueryValue(m_root, ps::View::View64, m_path, name, value) == ps::kOk &&
        value.data.size() <= bufferSize) {
        std::size_t length = 0;
        while (length < value.data.size() && value.data[length] != 0) ++length;
        text.assign(reinterpret_cast<const char*>(value.data.data()), length);
    }
    if (defaultValue && text.empty()) return defaultValue;
    return text;
}

// Text without leading digits gives 0, not the default: "12ab" reads as 12, "abc" as 0.
int32_t RegistryRootKey::GetInt(const char* name, int32_t defaultValue) {
    const std::string text = GetString(name, nullptr, 10240);
    return text.empty() ? defaultValue : std::atoi(text.c_str());
}

bool RegistryRootKey::SetString(const char* name, const std::string& text) {
    return IsOpen() && ps::SetValue(m_root, ps::View::View64, m_path, name, ps::Value::Text(text)) == ps::kOk;
}
