/*
 * Checks that command lines are split by the Windows argument rules and that quoting and joining
 * undo the split. Fixed tables pin the single rules first; then random argument lists are joined,
 * split again and compared with what went in. The random seeds are fixed, so a failing list comes
 * up again in the next run.
 */
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/process/command_line.h"

using linuxhost::JoinCommandLine;
using linuxhost::QuoteArgument;
using linuxhost::SplitCommandLine;
using Args = std::vector<std::string>;

TEST(CommandLine, SplitsLikeWindowsArguments) {
    struct Row {
        const char* text;
        Args expected;
    };
    // Backslashes are special only in front of a quote: a pair there stands for one, and an odd
    // one left over makes the quote literal. Two before a quote thus give one backslash and open a
    // quoted part, three give a backslash and a plain quote.
    const Row rows[] = {
        {"", {}},
        {"   \t ", {}},
        {"a b\tc", {"a", "b", "c"}},
        {"  lead and trail  ", {"lead", "and", "trail"}},
        {R"("a b" c)", {"a b", "c"}},
        {R"(x"y z"w)", {"xy zw"}},
        {R"("")", {""}},
        {R"(a "" b)", {"a", "", "b"}},
        {R"(a\\b)", {R"(a\\b)"}},
        {R"(a\"b)", {R"(a"b)"}},
        {R"(a\\"b c")", {R"(a\b c)"}},
        {R"(a\\\"b)", {R"(a\"b)"}},
        {R"("a""b")", {R"(a"b)"}},
        {R"("a\\")", {R"(a\)"}},
        {R"(/usr/bin/pkexec /usr/bin/apt-get install -y)", {"/usr/bin/pkexec", "/usr/bin/apt-get", "install", "-y"}},
        {R"("unterminated quote)", {"unterminated quote"}},
    };
    for (const Row& row : rows) EXPECT_EQ(SplitCommandLine(row.text), row.expected) << row.text;
}

TEST(CommandLine, QuotesOnlyWhatNeedsIt) {
    EXPECT_EQ(QuoteArgument("plain"), "plain");
    EXPECT_EQ(QuoteArgument(""), "\"\"");
    EXPECT_EQ(QuoteArgument("a b"), "\"a b\"");
    EXPECT_EQ(QuoteArgument(R"(say "hi")"), R"("say \"hi\"")");
    // The last backslash is doubled because it would otherwise escape the closing quote; the
    // others have no quote after them and stay single.
    EXPECT_EQ(QuoteArgument(R"(C:\dir\ x\)"), R"("C:\dir\ x\\")");
    EXPECT_EQ(QuoteArgument(R"(back\slash)"), R"(back\slash)");
}

TEST(CommandLine, JoinedArgumentsSplitBackUnchanged) {
    std::mt19937 random(7);
    const std::string alphabet = "ab \t\\\"$%'`;\n";
    for (int round = 0; round < 2000; ++round) {
        // Lists of no arguments and arguments of no characters both occur; an empty argument
        // survives only because it is written as a pair of quotes.
        Args args(random() % 5);
        for (std::string& arg : args) {
            const std::size_t length = random() % 8;
            for (std::size_t i = 0; i < length; ++i) arg += alphabet[random() % alphabet.size()];
        }
        EXPECT_EQ(SplitCommandLine(JoinCommandLine(args)), args) << JoinCommandLine(args);
    }
}

// Random argument lists as a start hands them over: program paths, options, paths with blanks,
// quotes and backslashes in every position, empty arguments and UTF-8 text.
TEST(CommandLine, TenThousandRandomArgumentListsComeBackUnchanged) {
    std::mt19937 random(20261219);
    const std::vector<std::string> pieces = {
        "a", "Z", "0", "-", "--source", "=", "/", ".", " ", "  ", "\t", "\"", "\"\"", "\\", "\\\\", "\\\"",
        "\\\\\"", "'", "$", "%", "|", "\n", "\xc3\xbc", "\xe4\xb8\xad", "\xf0\x9f\x8e\xa5", "\xd0\x96"};
    std::size_t empties = 0;
    std::size_t backslashAtEnd = 0;
    for (int round = 0; round < 10000; ++round) {
        Args args(random() % 7);
        for (std::string& arg : args) {
            // One in eight is empty.
            const std::size_t count = random() % 8 == 0 ? 0 : 1 + random() % 9;
            for (std::size_t i = 0; i < count; ++i) arg += pieces[random() % pieces.size()];
            empties += arg.empty();
            backslashAtEnd += !arg.empty() && arg.back() == '\\';
        }
        const std::string line = JoinCommandLine(args);
        ASSERT_EQ(SplitCommandLine(line), args) << line;
        // Each argument is also quoted alone, so a fault in the quoting is not hidden by its
        // neighbours in the line.
        for (const std::string& arg : args) ASSERT_EQ(SplitCommandLine(QuoteArgument(arg)), Args{arg}) << arg;
    }
    // The generator did reach the hard cases.
    EXPECT_GT(empties, 1000u);
    // About 30000 arguments are made. One in eight is empty, some 3750, and 2 of the 26 pieces end
    // in a backslash, which gives some 2000, so both limits leave ample room.
    EXPECT_GT(backslashAtEnd, 1000u);
}
