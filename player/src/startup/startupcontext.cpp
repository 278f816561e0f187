/*
 * Routes start-up log lines to a sink or the main channel, holding them in order until one of the
 * two exists.
 */
#include "startup/startupcontext.h"

#include "log/halviklogger.h"

namespace startup {

StartupContext::StartupContext() = default;
StartupContext::~StartupContext() = default;

void StartupContext::Log(std::string_view line) {
    if (lineSink) {
        lineSink(line);
        return;
    }
    if (!m_pLogChannel) {
        m_heldLines.emplace_back(line);
        return;
    }
    if (m_pLogChannel->IsEnabled(3)) m_pLogChannel->Detail("%.*s", static_cast<int>(line.size()), line.data());
}

void StartupContext::SetLogChannel(HalvikLog::CDebug* channel) {
    m_pLogChannel = channel;
    if (!channel) return;
    std::vector<std::string> held;
    // Emptied by swap, with the channel already set, so Log passes these lines on instead of
    // holding them again.
    held.swap(m_heldLines);
    for (const std::string& line : held) Log(line);
}

}  // namespace startup
