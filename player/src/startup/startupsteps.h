/*
 * Declares the rows with one common signature, so what one row leaves for a later one, such as the
 * log channel or the crash handler flag, travels in the context.
 */
#pragma once
// The start-up and teardown rows: each takes the context main's frame owns.
#include "startup/startupcontext.h"

namespace startup::steps {

void RegisterEnabledGuiMetaType(StartupContext& context);
void CreateApplicationObject(StartupContext& context);
void InstallCrashHandlerAtStartup(StartupContext& context);
void CreateTranslators(StartupContext& context);
void ReadShowCrashMessageAtStartup(StartupContext& context);
void ReadFullDumpAtStartup(StartupContext& context);
void InitTempWritingDir(StartupContext& context);
void LoadFramesReaderSettings(StartupContext& context);
void InitVideoFrameTables(StartupContext& context);
void InitTaskCounter(StartupContext& context);
void ReadAffinityStrategy(StartupContext& context);
// Lines logged through the context before this row are held unless a sink takes them; this row
// releases them.
void CreateMainLogChannel(StartupContext& context);

void DestroyTranslators(StartupContext& context);
void ReleaseCodecHostLibrary(StartupContext& context);
void ReleaseCrashHandler(StartupContext& context);
void FlushLog(StartupContext& context);

}  // namespace startup::steps
