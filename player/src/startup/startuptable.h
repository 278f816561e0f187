#pragma once
// Start-up as one ordered table, and teardown as its mirror. Each start-up row logs
// "[STARTUP] <n> <name>" at detail level before it runs; rows with one number belong together.
#include <array>
#include <span>
#include <string_view>

#include "startup/startupcontext.h"
#include "startup/startupsteps.h"

namespace startup {

using StepFunction = void (*)(StartupContext&);

struct StartupStep {
    int id;
    std::string_view name;
    StepFunction function;
};

inline constexpr std::array<StartupStep, 12> kStartupTable{{
    {1, "RegisterEnabledGuiMetaType", &steps::RegisterEnabledGuiMetaType},
    {2, "CreateApplicationObject", &steps::CreateApplicationObject},
    {3, "InstallCrashHandlerAtStartup", &steps::InstallCrashHandlerAtStartup},
    {4, "CreateTranslators", &steps::CreateTranslators},
    {5, "ReadShowCrashMessageAtStartup", &steps::ReadShowCrashMessageAtStartup},
    {5, "ReadFullDumpAtStartup", &steps::ReadFullDumpAtStartup},
    {6, "Volume::InitTempWritingDir", &steps::InitTempWritingDir},
    {7, "FileProcessor::LoadSettings", &steps::LoadFramesReaderSettings},
    {8, "VideoFrame::InitStartupTables", &steps::InitVideoFrameTables},
    {9, "InitTaskCounter", &steps::InitTaskCounter},
    {9, "ReadAffinityStrategy", &steps::ReadAffinityStrategy},
    {10, "HalvikLog::GetMainLogger", &steps::CreateMainLogChannel},
}};

// Released in this order, the reverse of building (the Qt application has gone with InitInstance).
inline constexpr std::array<StartupStep, 4> kTeardownTable{{
    {1, "DestroyTranslators", &steps::DestroyTranslators},
    {2, "ReleaseCodecHostLibrary", &steps::ReleaseCodecHostLibrary},
    {3, "ReleaseCrashHandler", &steps::ReleaseCrashHandler},
    {4, "FlushLog", &steps::FlushLog},
}};

// Runs the rows in order, each logged first.
void RunStartupTable(StartupContext& context, std::span<const StartupStep> rows = kStartupTable);
// Runs the teardown rows, each logged "[TEARDOWN] <n> <name>" first; never throws.
void RunTeardownTable(StartupContext& context) noexcept;

// Tears down when main's frame ends, on every return path and on an exception.
class StartupGuard {
public:
    explicit StartupGuard(StartupContext& context) : m_context(context) {}
    ~StartupGuard() { RunTeardownTable(m_context); }
    StartupGuard(const StartupGuard&) = delete;
    StartupGuard& operator=(const StartupGuard&) = delete;

private:
    StartupContext& m_context;
};

}  // namespace startup
