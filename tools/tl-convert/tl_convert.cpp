// tl-convert: lays recorded intervals end to end from 0, as the player's time line does, and
// prints the time-line position of each time given (or, with --to-source, the recorded time of
// each position), on one line separated by blanks.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "player/src/video/timeconverter.h"
#include "tools/common/tool_cli.h"

namespace {

constexpr const char* kProgram = "tl-convert";

int PrintHelp() {
    return ToolCli::PrintHelp(
        "Usage: tl-convert [--to-source] INTERVALS TIME...\n"
        "Lays the recorded intervals end to end from 0, as the player's time line does, and prints the\n"
        "time-line position of every TIME on one line, separated by blanks.\n"
        "  INTERVALS     START:LENGTH pairs in milliseconds, separated by commas; the lists of several\n"
        "                sources are separated by '/' and merged. Intervals less than 100 ms apart join.\n"
        "  TIME          a recorded time in milliseconds (since 1970-01-01 UTC, or any count the\n"
        "                intervals use). A time in a gap maps to the end of the interval before it, a\n"
        "                time before the first interval to its start, an interval's end to its last\n"
        "                millisecond on the time line.\n"
        "  --to-source   the TIMEs are time-line positions; print the recorded times instead (the last\n"
        "                millisecond of an interval maps to the recorded interval's end)\n"
        "  -h, --help    this text\n"
        "Example: tl-convert 1000:500,5000:300 1250 1500 3000 prints 250 499 499\n",
        false);
}

int UsageError(const std::string& what) { return ToolCli::UsageError(kProgram, what); }

// Takes the text only if all of it is a decimal number: "12x" stops before the end and is refused,
// and a number too large for long long is caught through errno. On failure `value` is left as it
// was.
bool ParseNumber(const std::string& text, int64_t& value) {
    if (text.empty()) return false;
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so an old value would make
    // a good number look bad.
    errno = 0;
    const long long number = std::strtoll(text.c_str(), &end, 10);
    if (end != text.c_str() + text.size() || errno != 0) return false;
    value = number;
    return true;
}

// Keeps empty pieces and returns at least one: "a,,b" gives "a", "" and "b", and an empty text
// gives one empty piece. The callers rely on this to refuse stray separators.
std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::string::size_type from = 0;
    while (true) {
        const auto at = text.find(separator, from);
        parts.push_back(text.substr(from, at == std::string::npos ? std::string::npos : at - from));
        if (at == std::string::npos) return parts;
        from = at + 1;
    }
}

// One source's list, sorted by start; false (with `bad` naming the piece) when it does not read.
bool ParseList(const std::string& text, filters::Intervals& list, std::string& bad) {
    for (const std::string& pair : Split(text, ',')) {
        const auto colon = pair.find(':');
        filters::Interval interval;
        // Splits at the first colon, so "1000:5:3" fails because "5:3" is no number. A length of 0
        // is accepted, and a start may be negative.
        if (colon == std::string::npos || !ParseNumber(pair.substr(0, colon), interval.start) ||
            !ParseNumber(pair.substr(colon + 1), interval.length) || interval.length < 0) {
            bad = pair;
            return false;
        }
        list.push_back(interval);
    }
    // Pairs may be typed in any order. A stable sort keeps those with equal starts in the order
    // given, so the result is repeatable.
    std::stable_sort(list.begin(), list.end(),
                     [](const filters::Interval& a, const filters::Interval& b) { return a.start < b.start; });
    return true;
}

// A word that starts with '-' and not with a digit is an option; "-5" is a time.
bool IsOption(const std::string& word) {
    // A lone "-" is not an option either; it passes as a word and is then refused as a number.
    return word.size() > 1 && word[0] == '-' && !(word[1] >= '0' && word[1] <= '9');
}

}  // namespace

int main(int argc, char** argv) {
    if (ToolCli::WantsHelp(argc, argv)) return PrintHelp();
    bool toSource = false;
    std::vector<std::string> words;
    // Options may stand anywhere. The remaining words keep their order, so the first is INTERVALS
    // and the rest are TIMEs.
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (word == "--to-source")
            toSource = true;
        else if (IsOption(word))
            return ToolCli::UnknownOption(kProgram, word);
        else
            words.push_back(word);
    }
    if (words.empty()) return UsageError("INTERVALS and at least one TIME are needed");
    if (words.size() < 2) return UsageError("at least one TIME is needed after INTERVALS");

    std::vector<filters::Intervals> lists;
    // An empty list, as after the slash in "0:100/", holds one empty pair and is therefore a usage
    // error.
    for (const std::string& text : Split(words[0], '/')) {
        filters::Intervals list;
        std::string bad;
        if (!ParseList(text, list, bad))
            return UsageError("'" + bad + "' is no interval: write START:LENGTH in milliseconds, LENGTH not negative");
        lists.push_back(std::move(list));
    }
    // Every TIME is parsed before the first conversion, so a bad last word leaves stdout empty
    // instead of giving half a line.
    std::vector<int64_t> times;
    for (std::size_t i = 1; i < words.size(); ++i) {
        int64_t t = 0;
        if (!ParseNumber(words[i], t)) return UsageError("'" + words[i] + "' is no time in milliseconds");
        times.push_back(t);
    }

    utils::TimeConverter converter;
    // A single list is set directly; several go through MergeSources, which receives them each
    // sorted by start.
    if (lists.size() == 1)
        converter.SetIntervals(lists.front());
    else
        converter.MergeSources(lists);
    // Must follow the setting of the intervals and precede the first ToTimeline or ToSource call.
    converter.Rebuild();

    std::string line;
    for (const int64_t t : times) {
        // Adds the blank before each result but the first, so the line has none at its end.
        if (!line.empty()) line += ' ';
        line += std::to_string(toSource ? converter.ToSource(t, 0) : converter.ToTimeline(t, 1));
    }
    std::cout << line << '\n';
    return ToolCli::kExitOk;
}
