/*
 * Prints the standard texts of command-line tools and returns the exit status that goes with each,
 * so a main function can return the call directly. UnknownOption and MissingValue merely word
 * their message and leave printing and status to UsageError.
 */
#include "tools/common/tool_cli.h"

#include <iostream>

#include "misc/time/timetext.h"

namespace ToolCli {

// Looks at every argument after the program name without knowing which ones are option values, so
// a value of "-h" also counts.
bool WantsHelp(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") return true;
    }
    return false;
}

int PrintHelp(std::string_view text, bool takesTimes) {
    std::cout << text;
    // Completes an unfinished last line, so that the next newline gives exactly one blank line.
    if (!text.empty() && text.back() != '\n') std::cout << '\n';
    if (takesTimes) std::cout << '\n' << CalendarTime::TimeTextHelp();
    std::cout << '\n' << ExitStatusHelp();
    std::cout.flush();
    return kExitOk;
}

int UsageError(std::string_view program, std::string_view message) {
    std::cerr << program << ": " << message << "\nTry '" << program << " --help'.\n";
    return kExitUsage;
}

int UnknownOption(std::string_view program, std::string_view option) {
    return UsageError(program, "unknown option '" + std::string(option) + "'");
}

int MissingValue(std::string_view program, std::string_view option) {
    return UsageError(program, "option '" + std::string(option) + "' needs a value");
}

int Failure(std::string_view program, std::string_view message) {
    std::cerr << program << ": " << message << '\n';
    return kExitFailure;
}

std::string_view ExitStatusHelp() {
    return "Exit status: 0 done, 1 failed (missing path, unreadable source, nothing matched),\n"
           "2 wrong command line (unknown option or verb, missing value).\n";
}

}  // namespace ToolCli
