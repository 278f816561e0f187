#pragma once
// The plug-in's current logger. The host may replace it at any time; every user takes one
// snapshot and works with that, outside the lock.
#include <mutex>

namespace Halvik8 {
class ILogger;
}

class LoggerHolder {
public:
    static LoggerHolder& Instance();

    // Null silences the plug-in. Not owned.
    void SetLogger(Halvik8::ILogger* logger);
    Halvik8::ILogger* Snapshot();

private:
    LoggerHolder();

    std::mutex m_lock;
    Halvik8::ILogger* m_pLogger;
};
