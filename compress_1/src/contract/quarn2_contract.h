#pragma once
// The base of every contract object that crosses between the player, the codec-pack host and
// the decoder plug-ins. Interfaces are found by fixed name strings, never by compiler type names.
#include <cstring>

// Contract interfaces keep default visibility, so run-time type checks work across libraries
// that are built with hidden symbols and loaded with RTLD_LOCAL.
#define CODEC_CONTRACT_API __attribute__((visibility("default")))

namespace QUARN2 {

class CODEC_CONTRACT_API IContract {
public:
    // The same object seen as the named interface, or null.
    virtual void* QueryContract(const char* name) = 0;

protected:
    ~IContract() = default;
};

// True when `asked` names the interface called `own`. Older callers still ask with the
// "Halvik8::" prefix for interfaces that have since moved under "QUARN2::".
inline bool MatchContractName(const char* asked, const char* own) {
    if (!asked || !own) return false;
    if (std::strcmp(asked, own) == 0) return true;
    constexpr const char kOld[] = "Halvik8::";
    constexpr const char kNew[] = "QUARN2::";
    return std::strncmp(asked, kOld, sizeof(kOld) - 1) == 0 && std::strncmp(own, kNew, sizeof(kNew) - 1) == 0 &&
           std::strcmp(asked + sizeof(kOld) - 1, own + sizeof(kNew) - 1) == 0;
}

}  // namespace QUARN2
