#include "plugins/common/loggerholder.h"

#include "plugins/common/windebuglogger.h"

LoggerHolder::LoggerHolder() : m_pLogger(&Halvik8::WinDebugLogger::Instance()) {}

LoggerHolder& LoggerHolder::Instance() {
    static LoggerHolder holder;
    return holder;
}

void LoggerHolder::SetLogger(Halvik8::ILogger* logger) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_pLogger = logger;
}

Halvik8::ILogger* LoggerHolder::Snapshot() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_pLogger;
}
