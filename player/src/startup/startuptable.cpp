#include "startup/startuptable.h"

#include <string>

namespace startup {

namespace {

void LogRow(StartupContext& context, const char* kind, const StartupStep& row) {
    std::string line;
    line.reserve(16 + row.name.size());
    line.append(kind).append(" ").append(std::to_string(row.id)).append(" ").append(row.name);
    context.Log(line);
}

}  // namespace

void RunStartupTable(StartupContext& context, std::span<const StartupStep> rows) {
    for (const StartupStep& row : rows) {
        LogRow(context, "[STARTUP]", row);
        row.function(context);
    }
}

void RunTeardownTable(StartupContext& context) noexcept {
    for (const StartupStep& row : kTeardownTable) {
        try {
            LogRow(context, "[TEARDOWN]", row);
            row.function(context);
        } catch (...) {
            // Teardown goes on: a later row (the log flush) matters more than this one's failure.
        }
    }
}

}  // namespace startup
