#include "startup/startupsteps.h"

#include <string>

#include "client/videofrm.h"
#include "compress_1/src/halvikvantrix.h"
#include "filesystem/catalogue/volume.h"
#include "filesystem/reading/fileprocessor.h"
#include "localizer/localizer.h"
#include "log/halviklogger.h"
#include "misc/crash/crashstartup.h"
#include "misc/threads/tasksholder.h"
#include "misc/threads/thread_utils.h"
#include "panels/enabledgui.h"

namespace startup::steps {

void RegisterEnabledGuiMetaType(StartupContext&) { ::RegisterEnabledGuiMetaType(); }

void CreateApplicationObject(StartupContext& context) {
    if (context.createApplicationObject) context.createApplicationObject();
}

void InstallCrashHandlerAtStartup(StartupContext& context) {
    ::InstallCrashHandlerAtStartup();
    context.m_bCrashHandlerInstalled = true;
}

// The localizer's two translators; the application loads them once it exists.
void CreateTranslators(StartupContext&) { QLocalizer::instance().CreateTranslators(); }

void ReadShowCrashMessageAtStartup(StartupContext&) { ::ReadShowCrashMessageAtStartup(); }

void ReadFullDumpAtStartup(StartupContext&) { ::ReadFullDumpAtStartup(); }

void InitTempWritingDir(StartupContext&) { Volume::InitTempWritingDir(); }

void LoadFramesReaderSettings(StartupContext&) { FileProcessor::LoadSettings(); }

void InitVideoFrameTables(StartupContext&) { VideoFrame::InitStartupTables(); }

void InitTaskCounter(StartupContext&) { multithreading::InitTaskCounter(); }

void ReadAffinityStrategy(StartupContext&) { ThreadUtils::AffinityStrategy(); }

void CreateMainLogChannel(StartupContext& context) {
    HalvikLog::CDebug* channel = HalvikLog::MainLogger();
    // The player logs at level 4 when the store sets no level.
    if (channel->GetLevel() == 0) channel->SetLevel(4);
    context.SetLogChannel(channel);
}

void DestroyTranslators(StartupContext&) { QLocalizer::instance().DestroyTranslators(); }

void ReleaseCodecHostLibrary(StartupContext& context) {
    // The last bridge unloads the host; one still alive here keeps it, since its converters'
    // code lives there.
    const int live = HalvikVantrix::LiveBridges();
    if (live > 0) context.Log("[TEARDOWN] codec host kept by " + std::to_string(live) + " bridge(s)");
}

void ReleaseCrashHandler(StartupContext& context) {
    // The handler holds no lock or thread here; its signal handlers stay, so a fault during the
    // static destructors is still reported.
    context.m_bCrashHandlerInstalled = false;
}

void FlushLog(StartupContext& context) {
    if (HalvikLog::CDebug* channel = context.LogChannel()) channel->Flush();
}

}  // namespace startup::steps
