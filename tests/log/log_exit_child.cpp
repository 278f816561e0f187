// Logs into the main channel and ends the process normally, without any flush of its own.
// Usage: log_exit_child <return|exit> <running|detached>
//   return: returns from main; exit: calls std::exit.
//   running: the writer thread keeps the channel; detached: the channel is taken off the writer, so
//   only the end of the process can write the lines.
#include <cstdlib>
#include <cstring>

#include "log/halviklogger.h"
#include "log/logchannel_impl.h"

namespace {

// Built before the main channel, so it is destroyed after the channel has been written out at exit.
struct LogsWhenDestroyed {
    ~LogsWhenDestroyed() { HALVIK_LOG_WARNING("line from a static destructor"); }
} g_logsWhenDestroyed;

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    const bool callExit = std::strcmp(argv[1], "exit") == 0;
    const bool detached = std::strcmp(argv[2], "detached") == 0;
    HalvikLog::CDebug* channel = HalvikLog::MainLogger();
    if (detached) channel->GetImpl()->Unregister();
    HALVIK_LOG_WARNING("last warning before the end, %d", 1);
    HALVIK_LOG_ERROR("last error before the end, %d", 2);
    if (callExit) std::exit(0);
    return 0;
}
