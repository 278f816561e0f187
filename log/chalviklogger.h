#pragma once
// The plug-in logger over the main log channel.
#include "log/halvik8_contract.h"

class CHalvikLogger : public Halvik8::ILogger {
public:
    Halvik8::IContract* QueryContract(const char* name) override;
    Halvik8::IContract* QueryContractByType(const char* name) override;
    ~CHalvikLogger() override = default;
    int32_t GetLevel() override;
    void LogAt(uint32_t level, const char* file, int32_t line, const char* function, const char* message) override;
    void Log(uint32_t level, const char* message) override;
    using Halvik8::ILogger::Log;
};
