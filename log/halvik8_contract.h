#pragma once
// The contract interfaces shared with the codec-pack host and the decoder plug-ins.
// Contract names are the fixed strings "Halvik8::IContract" and "Halvik8::ILogger".
#include <cstdint>

namespace Halvik8 {

class IContract {
public:
    virtual IContract* QueryContract(const char* name) = 0;
    virtual IContract* QueryContractByType(const char* name) = 0;
    virtual ~IContract() = default;
};

// Levels: 0 detail, 1 information, 2 warning, 3 error.
class ILogger : public IContract {
public:
    // The lowest level that is written.
    virtual int32_t GetLevel() = 0;
    virtual void LogAt(uint32_t level, const char* file, int32_t line, const char* function, const char* message) = 0;
    virtual void Log(uint32_t level, const char* message) = 0;

    void Log(uint32_t level, const char* file, int32_t line, const char* function, const char* message) {
        LogAt(level, file, line, function, message);
    }
};

}  // namespace Halvik8
