#pragma once
// Command-line options of the tool: the option table, its usage text and the parser.
#include "watermark/flag.h"

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace watermark {

struct OptionDescriptor {
    char shortName;
    std::string_view longName;
    std::string_view argumentName;  // empty for an option without argument
    std::string_view helpText;
    Flag::Kind kind;
};

struct ParseResult {
    std::vector<Flag> flags;
    std::vector<std::string> errors;  // one message per bad argument, each ending with a line end
};

std::span<const OptionDescriptor> OptionTable();

// "header" followed by one aligned line per option, every line ending with a line end.
std::string UsageInfo(std::string_view header, std::span<const OptionDescriptor* const> options);
std::string Usage();

// Parses up to the first argument that is not an option (or a lone "--"); the rest is ignored.
ParseResult ParseArguments(std::span<const std::string> arguments);

}  // namespace watermark
