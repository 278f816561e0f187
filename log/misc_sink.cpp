// Routes the runtime base's log hook into the main channel.
#include "log/halviklogger.h"
#include "misc/base/loghook.h"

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

}  // namespace

void InstallMiscLogSink() { halvikmisc::SetLogSink(&kMiscSink); }

}  // namespace HalvikLog
