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
    EXPECT_EQ(QuoteArgument(R"(C:\dir\ x\)"), R"("C:\dir\ x\\")");
    EXPECT_EQ(QuoteArgument(R"(back\slash)"), R"(back\slash)");
}

TEST(CommandLine, JoinedArgumentsSplitBackUnchanged) {
    std::mt19937 random(7);
    const std::string alphabet = "ab \t\\\"$%'`;\n";
    for (int round = 0; round < 2000; ++round) {
        Args args(random() % 5);
        for (std::string& arg : args) {
            const std::size_t length = random() % 8;
            for (std::size_t i = 0; i < length; ++i) arg += alphabet[random() % alphabet.size()];
        }
        EXPECT_EQ(SplitCommandLine(JoinCommandLine(args)), args) << JoinCommandLine(args);
    }
}
