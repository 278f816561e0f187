#pragma once
// The logger a plug-in writes to before the host hands it one: the debugger output.
#include <cstdint>

#include "compress_1/src/contract/halvik8_contract.h"

namespace Halvik8 {

class WinDebugLogger final : public ILogger {
public:
    constexpr WinDebugLogger() = default;

    void* QueryContract(const char* name) override { return nullptr; }
    void* QueryContractByType(const char* name) override { return nullptr; }
    int32_t GetLevel() override { return 0; }
    // Level 0 is dropped; the rest goes out unchanged, without a line end.
    void Log(uint32_t level, const char* file, int32_t line, const char* function, const char* message) override;
    void Log(uint32_t level, const char* message) override;

    // The plug-in's one instance.
    static WinDebugLogger& Instance();
};

}  // namespace Halvik8
