#include "platform/process/stop_signal.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>

namespace linuxhost {
namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

// Lock-free atomics: the handler only counts and reads them.
std::atomic<int> g_stopSignals{0};
std::atomic<int> g_firstSignal{0};

extern "C" void OnStopSignal(int signal) {
    int none = 0;
    g_firstSignal.compare_exchange_strong(none, signal);
    const bool repeated = g_stopSignals.fetch_add(1) >= 1;
    if (repeated && signal != SIGPIPE) _exit(128 + signal);
}

}  // namespace

void InstallStopSignalHandler() {
    struct sigaction action {};
    action.sa_handler = &OnStopSignal;
    // As signal() installs it: interrupted calls restart, the handler stays.
    action.sa_flags = SA_RESTART;
    // One at a time: signals that arrive together are counted in the order the kernel delivers
    // them, so the later one is the one that ends the process.
    sigemptyset(&action.sa_mask);
    for (int signal : kStopSignals) sigaddset(&action.sa_mask, signal);
    for (int signal : kStopSignals) sigaction(signal, &action, nullptr);
}

bool StopRequested() { return g_stopSignals.load() > 0; }

int FirstStopSignal() { return g_firstSignal.load(); }

void IgnoreFileSizeSignal() {
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    sigaction(SIGXFSZ, &action, nullptr);
}

}  // namespace linuxhost
