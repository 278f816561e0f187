#pragma once
// The logger contract the player hands to the codec-pack host and the decoder plug-ins.
// Contract names are the fixed strings "Halvik8::IContract" and "Halvik8::ILogger".
#include <cstdint>

#include "compress_1/src/contract/quarn2_contract.h"

namespace Halvik8 {

class CODEC_CONTRACT_API IContract {
public:
    virtual void* QueryContract(const char* name) = 0;
    // Same answer as QueryContract; kept as its own slot for older plug-ins.
    virtual void* QueryContractByType(const char* name) = 0;
    virtual ~IContract() = default;
};

// Levels: 0 detail, 1 information, 2 warning, 3 error.
class CODEC_CONTRACT_API ILogger : public IContract {
public:
    // The lowest level that is written.
    virtual int32_t GetLevel() = 0;
    virtual void Log(uint32_t level, const char* file, int32_t line, const char* function, const char* message) = 0;
    virtual void Log(uint32_t level, const char* message) = 0;
};

}  // namespace Halvik8
