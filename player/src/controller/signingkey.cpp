/*
 * Reads and writes the signing key in the current user's settings store, with both functions using
 * the same root, view and names. Reading looks at the document's file mode before it asks for the
 * value, and every failure gives an empty optional.
 */
#include "controller/signingkey.h"

#include <sys/stat.h>

#include "log/halviklogger.h"
#include "platform/settings/settings_store.h"

namespace signing {

namespace st = linuxhost::settings;

std::optional<std::string> ReadSigningKey() {
    const std::string document = st::DocumentPath(st::Root::CurrentUser, st::View::View64);
    struct stat info {};
    if (::stat(document.c_str(), &info) != 0) return std::nullopt;
    // The mask covers all group and other bits: mode 0600 passes, while 0640 leaves 040 and is
    // refused.
    if ((info.st_mode & 077) != 0) {
        // A key others can read could sign forged files: it is not used until the file is private.
        HALVIK_LOG_ERROR("The signing key is not used: %s can be read by other users.", document.c_str());
        return std::nullopt;
    }
    st::Value value;
    if (st::QueryValue(st::Root::CurrentUser, st::View::View64, kKeyPath, kKeyValue, value) != st::kOk)
        return std::nullopt;
    if (value.type != st::ValueType::String || value.data.empty()) return std::nullopt;
    return std::string(value.data.begin(), value.data.end());
}

bool StoreSigningKey(const std::string& key) {
    // The key path must exist before a value can be set under it.
    if (st::CreateKey(st::Root::CurrentUser, st::View::View64, kKeyPath) != st::kOk) return false;
    return st::SetValue(st::Root::CurrentUser, st::View::View64, kKeyPath, kKeyValue, st::Value::Text(key)) ==
           st::kOk;
}

}  // namespace signing
