// Command lines held as one text (handed-over commands): any text splits into arguments that
// join and split back unchanged, and each argument quoted alone reads back as itself.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/process/command_line.h"

namespace {
void Add(std::vector<std::vector<uint8_t>>& seeds, const std::string& text) {
    seeds.emplace_back(text.begin(), text.end());
}
}  // namespace

void FuzzSeeds(std::vector<std::vector<uint8_t>>& seeds) {
    Add(seeds, R"(/opt/Lumenview --source "/v/a b.avi" --channels "1 2")");
    Add(seeds, R"(a\\\"b "c""d" "" \\"e f\\\\" "unterminated)");
    Add(seeds, "\t\xc3\xbc \"\xe4\xb8\xad\\\"\" x\\");
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::vector<std::string> split = linuxhost::SplitCommandLine(text);
    if (linuxhost::SplitCommandLine(linuxhost::JoinCommandLine(split)) != split) std::abort();
    for (const std::string& argument : split) {
        const std::vector<std::string> alone = linuxhost::SplitCommandLine(linuxhost::QuoteArgument(argument));
        if (alone.size() != 1 || alone.front() != argument) std::abort();
    }
    // The whole text as one argument, blanks, quotes, NULs and all.
    const std::vector<std::string> whole = linuxhost::SplitCommandLine(linuxhost::QuoteArgument(text));
    if (whole.size() != 1 || whole.front() != text) std::abort();
    return 0;
}
