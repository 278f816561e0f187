/*
 * Puts a fixed prefix before each message and passes it to whichever logger LoggerHolder has at
 * that moment. The prefix is built once, in the constructor; GetLevel and both Log methods take a
 * fresh snapshot per call, so a logger replaced by the host takes effect with the next message.
 * LogFormat asks Wants first and then goes through Log, which adds the prefix.
 */
#include "plugins/common/loggerdecorator.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "plugins/common/loggerholder.h"

// The outermost brackets are left out here because both Log methods add them; Prefix() returns the
// text without them.
LoggerDecorator::LoggerDecorator(const void* owner, const char* name)
    : m_sPrefix("MC][0x" + AddressText(owner) + "][name: " + (name ? name : "")) {}

std::string LoggerDecorator::AddressText(const void* address) {
    char text[24];
    std::snprintf(text, sizeof(text), "%016" PRIXPTR, reinterpret_cast<uintptr_t>(address));
    return text;
}

void* LoggerDecorator::QueryContract(const char* name) { return QueryContractByType(name); }

void* LoggerDecorator::QueryContractByType(const char* name) {
    if (name && std::strcmp(name, "Halvik8::IContract") == 0) return static_cast<Halvik8::IContract*>(this);
    return nullptr;
}

int32_t LoggerDecorator::GetLevel() {
    Halvik8::ILogger* logger = LoggerHolder::Instance().Snapshot();
    return logger ? logger->GetLevel() : 0;
}

void LoggerDecorator::Log(uint32_t level, const char* file, int32_t line, const char* function, const char* message) {
    Halvik8::ILogger* logger = LoggerHolder::Instance().Snapshot();
    if (!logger) return;
    const std::string text = "[" + m_sPrefix + "] " + (message ? message : "");
    logger->Log(level, file, line, function, text.c_str());
}

void LoggerDecorator::Log(uint32_t level, const char* message) {
    Halvik8::ILogger* logger = LoggerHolder::Instance().Snapshot();
    if (!logger) return;
    const std::string text = "[" + m_sPrefix + "] " + (message ? message : "");
    logger->Log(level, text.c_str());
}

// Compared as unsigned, so a logger at level 0 gets every message and a negative level none.
bool LoggerDecorator::Wants(uint32_t level) { return static_cast<uint32_t>(GetLevel()) <= level; }

void LoggerDecorator::LogFormat(uint32_t level, const char* file, int32_t line, const char* function,
                                const char* format, ...) {
    if (!Wants(level)) return;
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    // The first pass measures the text and uses up args, so the second needs the copy. The length
    // leaves out the ending zero, hence one byte more; a negative length is a formatting failure
    // and drops the message.
    const int length = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    if (length < 0) {
        va_end(again);
        return;
    }
    std::vector<char> text(static_cast<size_t>(length) + 1);
    std::vsnprintf(text.data(), text.size(), format, again);
    va_end(again);
    Log(level, file, line, function, text.data());
}
