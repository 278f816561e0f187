#include "platform/process/stop_signal.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>

namespace linuxhost {
namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM};

// Lock-free atomics: the handler only counts and reads them.
std::atomic<int> g_stopSignals{0};
std::atomic<int> g_secondSignalExitCode{1};

extern "C" void OnStopSignal(int) {
    if (g_stopSignals.fetch_add(1) >= 1) _exit(g_secondSignalExitCode.load());
}

}  // namespace

void InstallStopSignalHandler(int secondSignalExitCode) {
    g_secondSignalExitCode = secondSignalExitCode;
    struct sigaction action {};
    action.sa_handler = &OnStopSignal;
    // As signal() installs it: interrupted calls restart, the handler stays.
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (int signal : kStopSignals) sigaction(signal, &action, nullptr);
}

bool StopRequested() { return g_stopSignals.load() > 0; }

}  // namespace linuxhost
