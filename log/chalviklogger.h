#pragma once
// The plug-in logger over the main log channel.
#include "compress_1/src/contract/halvik8_contract.h"

class CHalvikLogger : public Halvik8::ILogger {
public:
    void* QueryContract(const char* name) override;
    void* QueryContractByType(const char* name) override;
    ~CHalvikLogger() override = default;
    int32_t GetLevel() override;
    void Log(uint32_t level, const char* file, int32_t line, const char* function, const char* message) override;
    void Log(uint32_t level, const char* message) override;
    // Older spelling of the positioned overload.
    void LogAt(uint32_t level, const char* file, int32_t line, const char* function, const char* message) {
        Log(level, file, line, function, message);
    }
};
