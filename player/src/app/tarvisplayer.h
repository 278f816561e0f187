#pragma once
// The program object: start-up, the roads, and the exit status.
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

class TarvisPlayer {
public:
    // Runs the whole life of the program; returns the process exit status.
    int Run(int argc, char** argv);
    // The controller's result on the window-less road; any thread.
    void close(int errorCode);

private:
    int RunExtract(const struct PlayerOptions& options, bool embedded, uint64_t videoOffset);
    int RunWindowless(const struct PlayerOptions& options);
    int RunWindow(const struct PlayerOptions& options);

    std::mutex m_doneMutex;
    std::condition_variable m_doneCondition;
    bool m_bDone = false;
    int m_nExitCode = 0;
};

// Qt's messages go to the debugger-output sink.
void QtMessageToDebugger(int type, const char* text);
