#include "misc/crash/crashstartup.h"

#include "misc/crash/minidumper.h"
#include "misc/files/registryrootkey.h"

void InstallCrashHandlerAtStartup() {
    // At this point the message flag is still 0, so the handler is installed without it.
    MiniDumper::Install(MiniDumper::GetShowCrashMessage() == 1);
}

void ReadShowCrashMessageAtStartup() {
    RegistryRootKey key;
    key.Open(true);
    MiniDumper::SetShowCrashMessage(key.GetInt("ShowCrashMessage", 0));
}

void ReadFullDumpAtStartup() {
    RegistryRootKey key;
    key.Open(true);
    MiniDumper::SetFullDump(key.GetInt("FullDump", 1) != 0);
}

void RunCrashHandlerStartup() {
    InstallCrashHandlerAtStartup();
    ReadShowCrashMessageAtStartup();
    ReadFullDumpAtStartup();
}
