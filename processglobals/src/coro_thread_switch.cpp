#include <cctype>
#include <string>

#include "coro_thread_observer.h"
#include "platform/settings/settings_store.h"

namespace pg {

namespace {

namespace settings = linuxhost::settings;

constexpr const char* kDebugKey = "SOFTWARE\\Halvik\\Sentara\\Debug";
constexpr const char* kSwitchName = "EnableCoroThreadObserverNatvis";

// A 32-bit number, or a non-empty text read as a decimal integer (its leading digits; 0 otherwise).
bool ReadSwitchFrom(settings::Root root, uint32_t& result)
{
    settings::Value value;
    if (settings::QueryValue(root, settings::View::View64, kDebugKey, kSwitchName, value) != settings::kOk)
        return false;
    if (value.type == settings::ValueType::DWord && value.data.size() == 4) {
        result = uint32_t(value.data[0]) | uint32_t(value.data[1]) << 8 | uint32_t(value.data[2]) << 16 |
                 uint32_t(value.data[3]) << 24;
        return true;
    }
    if (value.type != settings::ValueType::String && value.type != settings::ValueType::ExpandString)
        return false;
    // The text is read through a 32-byte buffer, as the registry query did.
    std::string text(value.data.begin(), value.data.begin() + std::min<size_t>(value.data.size(), 31));
    text = text.substr(0, text.find('\0'));
    if (text.empty())
        return false;
    uint32_t number = 0;
    for (char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c)))
            break;
        number = number * 10 + static_cast<uint32_t>(c - '0');
    }
    result = number;
    return true;
}

}  // namespace

bool ReadCoroThreadObserverSwitch()
{
    uint32_t value = 1;
    if (!ReadSwitchFrom(settings::Root::LocalMachine, value) && !ReadSwitchFrom(settings::Root::CurrentUser, value))
        value = 1;
    return value != 0;
}

}  // namespace pg
