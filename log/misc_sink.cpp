// Routes the runtime base's log hook into the main channel.
#include <mutex>
#include <string>
#include <vector>

#include "log/halviklogger.h"
#include "misc/base/loghook.h"
#include "platform/process/debug_output.h"
#include "platform/settings/settings_store.h"

namespace HalvikLog {
namespace {

bool SinkEnabled(halvikmisc::LogKind kind) {
    return kind == halvikmisc::LogKind::Error || MainLogger()->IsEnabled(static_cast<int32_t>(kind));
}

void SinkWrite(halvikmisc::LogKind kind, const char* file, int32_t line, const char* timeStamp, const char* text) {
    CDebug* channel = MainLogger();
    switch (kind) {
        case halvikmisc::LogKind::Error: SourcePlace(channel, file, line, timeStamp).Error("%s", text); break;
        case halvikmisc::LogKind::Warning: channel->Warning("%s", text); break;
        case halvikmisc::LogKind::Info: channel->Info("%s", text); break;
        case halvikmisc::LogKind::Detail: channel->Detail("%s", text); break;
    }
}

const halvikmisc::LogSink kMiscSink{&SinkEnabled, &SinkWrite};

// The channel reads its own settings while it is built, so a settings report made before the
// channel exists is held here and written once the channel is there.
constexpr std::size_t kMaxHeldReports = 100;
std::mutex g_heldLock;
std::vector<std::string> g_heldReports;

void SettingsReport(const char* text) {
    if (CDebug* channel = detail::g_pMainLogger.load(std::memory_order_acquire)) {
        channel->Warning("[Settings] %s", text);
        return;
    }
    linuxhost::DebugOutput(std::string("[Settings] ") + text + "\n");
    std::lock_guard<std::mutex> guard(g_heldLock);
    if (g_heldReports.size() < kMaxHeldReports) g_heldReports.emplace_back(text);
}

}  // namespace

void InstallMiscLogSink() {
    halvikmisc::SetLogSink(&kMiscSink);
    linuxhost::settings::SetReportHook(&SettingsReport);
}

void WriteHeldSettingsReports(CDebug* channel) {
    std::vector<std::string> held;
    {
        std::lock_guard<std::mutex> guard(g_heldLock);
        held.swap(g_heldReports);
    }
    for (const std::string& text : held) channel->Warning("[Settings] %s", text.c_str());
}

}  // namespace HalvikLog
