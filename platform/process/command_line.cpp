/*
 * Turns one command text into arguments and back. Splitting is a single pass with two flags, one
 * for being inside quotes and one for having begun an argument; quoting produces the escapes that
 * this pass undoes, so the two must change together.
 */
#include "platform/process/command_line.h"

namespace linuxhost {

std::vector<std::string> SplitCommandLine(const std::string& text) {
    std::vector<std::string> arguments;
    std::string current;
    // Kept apart from `current` being empty, so that a pair of quotes with nothing between them
    // still yields an empty argument.
    bool inArgument = false;
    bool quoted = false;
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (!quoted && (c == ' ' || c == '\t')) {
            if (inArgument) arguments.push_back(std::move(current));
            current.clear();
            inArgument = false;
            ++i;
            continue;
        }
        inArgument = true;
        if (c == '\\') {
            std::size_t run = 0;
            while (i < text.size() && text[i] == '\\') {
                ++run;
                ++i;
            }
            if (i < text.size() && text[i] == '"') {
                // Three backslashes and a quote give one backslash and a literal quote.
                current.append(run / 2, '\\');
                if (run % 2) {
                    current += '"';
                    ++i;
                }
                // An even run leaves the quote to the next round, where it opens or closes.
            } else {
                current.append(run, '\\');
            }
            continue;
        }
        if (c == '"') {
            if (quoted && i + 1 < text.size() && text[i + 1] == '"') {
                current += '"';
                i += 2;
                continue;
            }
            quoted = !quoted;
            ++i;
            continue;
        }
        current += c;
        ++i;
    }
    if (inArgument) arguments.push_back(std::move(current));
    return arguments;
}

std::string QuoteArgument(const std::string& argument) {
    // An empty argument needs quotes, or it would vanish between the blanks.
    if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string::npos) return argument;
    std::string quoted = "\"";
    std::size_t backslashes = 0;
    for (const char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            // One backslash before a quote becomes three: two for itself, one for the quote.
            quoted.append(backslashes * 2 + 1, '\\');
        } else {
            quoted.append(backslashes, '\\');
        }
        backslashes = 0;
        quoted += c;
    }
    // Backslashes before the closing quote must not escape it.
    quoted.append(backslashes * 2, '\\');
    quoted += '"';
    return quoted;
}

std::string JoinCommandLine(const std::vector<std::string>& arguments) {
    std::string line;
    for (const std::string& argument : arguments) {
        // A quoted argument is never empty text, so the line is empty only before the first one.
        if (!line.empty()) line += ' ';
        line += QuoteArgument(argument);
    }
    return line;
}

}  // namespace linuxhost
