#include "plugins/common/loggerholder.h"

#include <new>

#include "plugins/common/windebuglogger.h"

LoggerHolder::LoggerHolder() : m_pLogger(&Halvik8::WinDebugLogger::Instance()) {}

// Never destroyed, like the module converter: converters the host releases while static
// objects are torn down still log through it.
LoggerHolder& LoggerHolder::Instance() {
    alignas(LoggerHolder) static unsigned char storage[sizeof(LoggerHolder)];
    static LoggerHolder* holder = ::new (storage) LoggerHolder();
    return *holder;
}

void LoggerHolder::SetLogger(Halvik8::ILogger* logger) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_pLogger = logger;
}

Halvik8::ILogger* LoggerHolder::Snapshot() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_pLogger;
}
