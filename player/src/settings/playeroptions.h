#pragma once
// The parsed command line, its parse, and the usage text.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/date_time/posix_time/posix_time_types.hpp>

struct PlayerOptions {
    std::string source;
    std::string destination;
    std::string extract;
    std::string executable;
    std::vector<std::string> channels;
    boost::posix_time::ptime from;  // UTC, milliseconds; not-a-date-time when absent
    boost::posix_time::ptime to;
    boost::posix_time::ptime time;
    int32_t topmost = -1;  // -1 absent, 0 off, 1 on
    int32_t single = -1;
    int32_t titles = -1;
    bool portable = false;
    bool dump = false;

    // "all" becomes the archive drives; an empty source may come from a lone file token.
    void ResolveSource(const std::vector<std::string>& tokens);
};

// An unknown option, a missing or malformed value, an unreadable time.
class OptionsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// "--help" was given.
class OptionsHelp : public std::exception {
public:
    const char* what() const noexcept override { return "help"; }
};

// Parses argv (the program path first). Paths are made absolute against startDirectory, so they
// survive the later change of directory. Throws OptionsHelp or OptionsError.
PlayerOptions ParsePlayerOptions(const std::vector<std::string>& args, const std::string& startDirectory);
// The options description ("Allowed options" and the table).
std::string OptionsDescription();
// Where a command line comes from: this start's own, or one that another start handed over to the
// running player. A handed-over help request is an error as well: the running player answers
// nothing and never ends because of what it receives.
enum class ParseMode { Start, Received };
// Parses and applies to the settings' current profile. Throws OptionsError (and, for this start's
// own command line only, OptionsHelp); nothing is applied then.
PlayerOptions ParseCommandLine(const std::vector<std::string>& args, const std::string& startDirectory,
                               ParseMode mode = ParseMode::Start);
// A handed-over command line as one text (arguments joined by QuoteArgument, the sender's program
// path first): split, parsed in the received mode and applied. Relative paths, which our own
// starts never send, are taken against `baseDirectory`.
PlayerOptions ParseReceivedCommand(const std::string& text, const std::string& baseDirectory);
// The arguments a start hands over for its parsed options: `programPath` first, then every given
// option with its paths absolute and its times in UTC, so the running player reads them as meant
// whatever its own folder and zone.
std::vector<std::string> HandOverArguments(const PlayerOptions& options, const std::string& programPath);

// A local date-time text ("YYYY-MM-DD hh:mm:ss[.fff]" or "YYYYMMDDThhmmss[.fff]") as UTC;
// throws OptionsError when it names no valid time.
boost::posix_time::ptime ParseLocalTimeOption(const std::string& text);
