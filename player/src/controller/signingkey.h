#pragma once
// The key the video files were signed with. It lives in the current user's key store, whose
// document only its owner may read; it is handed to the signing tool and never logged.
#include <optional>
#include <string>

namespace signing {

// Where the key is kept in the current user's store.
inline constexpr const char* kKeyPath = "Software\\Halvik\\Lumenview\\Signing";
inline constexpr const char* kKeyValue = "Key";

// The stored key; none when it is missing, empty, or its document can be read by others.
std::optional<std::string> ReadSigningKey();
// Writes the key into the current user's store; false when the store cannot be written.
bool StoreSigningKey(const std::string& key);

}  // namespace signing
