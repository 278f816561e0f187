#pragma once
// What every tool says the same way: help on stdout with status 0, a mistake named on stderr with
// status 2, a failure in words on stderr with status 1.
#include <string>
#include <string_view>

namespace ToolCli {

enum ExitStatus : int {
    kExitOk = 0,       // did what was asked
    kExitFailure = 1,  // could not: a missing path, an unreadable archive, nothing matched
    kExitUsage = 2,    // the command line is wrong: an unknown option or verb, a missing value
};

// True when any argument is --help or -h.
bool WantsHelp(int argc, char** argv);

// Prints the help text on stdout, then the time convention (when the tool takes times) and the
// exit statuses; returns kExitOk.
int PrintHelp(std::string_view text, bool takesTimes);

// "program: message" and "Try 'program --help'." on stderr; returns kExitUsage.
int UsageError(std::string_view program, std::string_view message);
// "program: unknown option 'X'"; returns kExitUsage.
int UnknownOption(std::string_view program, std::string_view option);
// "program: option 'X' needs a value"; returns kExitUsage.
int MissingValue(std::string_view program, std::string_view option);
// "program: message" on stderr; returns kExitFailure.
int Failure(std::string_view program, std::string_view message);

// The exit-status lines the help texts end with.
std::string_view ExitStatusHelp();

}  // namespace ToolCli
