#pragma once
// The logger every converter of a plug-in is: it puts "[MC][0x<address>][name: <name>] " in
// front of each message and passes it to the plug-in's current logger.
#include <cstdint>
#include <string>

#include "compress_1/src/contract/halvik8_contract.h"

class LoggerDecorator : public Halvik8::ILogger {
public:
    // `owner`: the object whose address names it in the prefix.
    LoggerDecorator(const void* owner, const char* name);

    void* QueryContract(const char* name) override;
    void* QueryContractByType(const char* name) override;
    int32_t GetLevel() override;
    void Log(uint32_t level, const char* file, int32_t line, const char* function, const char* message) override;
    void Log(uint32_t level, const char* message) override;

    const std::string& Prefix() const { return m_sPrefix; }
    // Whether a message of `level` would be written; messages are built only then.
    bool Wants(uint32_t level);
    // Builds the message from a printf format when the level is wanted, and logs it.
    void LogFormat(uint32_t level, const char* file, int32_t line, const char* function, const char* format, ...)
        __attribute__((format(printf, 6, 7)));

    // The address as the prefix writes it: 16 upper-case hexadecimal digits.
    static std::string AddressText(const void* address);

private:
    std::string m_sPrefix;
};
