/*
 * Checks the text helpers: splitting, number parsing, trimming, letter case, Base64 and code page
 * conversion. Most groups are tables whose rows pair an input with its expected result, and a name
 * functor turns the row into the test name. The parsing tests also watch the warnings, which reach
 * a global list through an observer that is installed for the length of one test body.
 */
#include "misc/base/text_helpers.h"

#include <cstdlib>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>
#include "row_names.h"

namespace {

// Collect is a plain function with no object to write to, so the lines go to this shared list.
std::vector<std::string> g_warnings;
void Collect(const std::string& line) { g_warnings.push_back(line); }

// Clearing first keeps warnings of an earlier row out of the counts; the destructor takes the
// observer off so that later tests collect nothing.
class WarningCollector {
public:
    WarningCollector() {
        g_warnings.clear();
        SetConversionWarningObserver(Collect);
    }
    ~WarningCollector() { SetConversionWarningObserver(nullptr); }
};

struct SplitRow {
    const char* text;
    char separator;
    bool skipEmpty;
    bool trim;
    std::vector<std::string> parts;
};

class Split : public testing::TestWithParam<SplitRow> {};

TEST_P(Split, Parts) {
    const auto& r = GetParam();
    const auto parts = SplitString(r.text, r.separator, r.skipEmpty, r.trim);
    EXPECT_EQ(std::vector<std::string>(parts.begin(), parts.end()), r.parts) << r.text;
}

// Trimming comes before the test for emptiness: " \t " shrinks to "" and is then skipped, which
// leaves {"a"}. An empty input gives one empty part, or none when empty parts are skipped.
INSTANTIATE_TEST_SUITE_P(Table, Split,
                         testing::Values(SplitRow{"a..b", '.', false, false, {"a", "", "b"}},
                                         SplitRow{"a..b", '.', true, false, {"a", "b"}},
                                         SplitRow{" x , y ", ',', false, true, {"x", "y"}},
                                         SplitRow{"x.", '.', false, false, {"x", ""}},
                                         SplitRow{"", '.', false, false, {""}},
                                         SplitRow{"", '.', true, false, {}},
                                         SplitRow{" \t ,a", ',', true, true, {"a"}},
                                         SplitRow{" x , y ", ',', false, false, {" x ", " y "}}),
                         testrows::NameBy([](const SplitRow& r) {
                             // The flags belong in the name because "a..b", " x , y " and "" occur
                             // twice, and test names within a suite must be unique.
                             return std::string(r.text) + (r.skipEmpty ? " skip" : "") + (r.trim ? " trim" : "");
                         }));

struct IntRow {
    const char* text;
    int32_t result;
    const char* warning;  // null: none
};

class ToInt : public testing::TestWithParam<IntRow> {};

TEST_P(ToInt, ParsesOrWarns) {
    WarningCollector collector;
    EXPECT_EQ(StringToInt(GetParam().text, -1), GetParam().result) << GetParam().text;
    if (GetParam().warning) {
        // ASSERT rather than EXPECT, since the next line indexes the first warning.
        ASSERT_EQ(g_warnings.size(), 1u);
        EXPECT_EQ(g_warnings[0], GetParam().warning);
    } else {
        EXPECT_TRUE(g_warnings.empty());
    }
}

// Trailing letters are ignored, and an empty text gives the default without a warning. 2147483648
// is one above the largest int32_t and would fit a 64-bit long, so the range check has to be made
// against 32 bits.
INSTANTIATE_TEST_SUITE_P(
    Table, ToInt,
    testing::Values(IntRow{"42abc", 42, nullptr}, IntRow{"  -17", -17, nullptr}, IntRow{"", -1, nullptr},
                    IntRow{"abc", -1, "Can't convert string \"abc\" to long, exception - invalid stol argument"},
                    IntRow{"99999999999", -1,
                           "Can't convert string \"99999999999\" to long, exception - stol argument out of range"},
                    IntRow{"2147483647", 2147483647, nullptr}, IntRow{"-2147483648", INT32_MIN, nullptr},
                    IntRow{"2147483648", -1,
                           "Can't convert string \"2147483648\" to long, exception - stol argument out of range"}),
                         testrows::NameBy(&IntRow::text));

TEST(TextHelpers, StringToUInt64) {
    WarningCollector collector;
    EXPECT_EQ(StringToUInt64("18446744073709551615", 1), 18446744073709551615ull);
    EXPECT_EQ(StringToUInt64("12x", 1), 12u);
    EXPECT_EQ(StringToUInt64("", 7), 7u);
    EXPECT_TRUE(g_warnings.empty());
    EXPECT_EQ(StringToUInt64("x", 7), 7u);
    // One more than the largest 64-bit value, 18446744073709551615, so it falls back to the
    // default 7 with a range warning.
    EXPECT_EQ(StringToUInt64("18446744073709551616", 7), 7u);
    ASSERT_EQ(g_warnings.size(), 2u);
    EXPECT_EQ(g_warnings[0], "Can't convert string \"x\" to unsigned long long, exception - invalid stoull argument");
    EXPECT_EQ(g_warnings[1],
              "Can't convert string \"18446744073709551616\" to unsigned long long, exception - stoull argument out of range");
}

struct TrimRow {
    const char* text;
    const char* set;
    const char* result;
};
class Trim : public testing::TestWithParam<TrimRow> {};
TEST_P(Trim, Right) {
    std::string text = GetParam().text;
    // The helper changes its argument and also returns the result, hence the second check on the
    // variable itself.
    EXPECT_EQ(TrimRight(text, GetParam().set), GetParam().result);
    EXPECT_EQ(text, GetParam().result);
}
INSTANTIATE_TEST_SUITE_P(Table, Trim,
                         testing::Values(TrimRow{"path\\\\", "\\", "path"}, TrimRow{"///", "/", ""},
                                         TrimRow{"a b \t", " \t", "a b"}, TrimRow{"", "x", ""},
                                         TrimRow{"abc", "", "abc"}),
                         testrows::NameBy(&TrimRow::text));

TEST(TextHelpers, LetterCase) {
    EXPECT_EQ(ToUpperCopy("abc.Log1"), "ABC.LOG1");
    std::string text = "MiXeD";
    // Comparing addresses shows that the argument itself comes back and not a copy.
    EXPECT_EQ(&ToLowerInPlace(text), &text);
    EXPECT_EQ(text, "mixed");
}

struct Base64Row {
    const char* text;
    std::vector<uint8_t> bytes;
};
class Base64 : public testing::TestWithParam<Base64Row> {};
TEST_P(Base64, Decodes) { EXPECT_EQ(Base64Decode(GetParam().text), GetParam().bytes) << GetParam().text; }
// Decoding stops at the first character outside the alphabet and drops leftover bits. "QU JD"
// yields 12 bits before the blank, so one byte; "Q" has 6 bits, so none; "QUJDRA" has 36 bits and
// gives four bytes without padding.
INSTANTIATE_TEST_SUITE_P(Table, Base64,
                         testing::Values(Base64Row{"QUJD", {'A', 'B', 'C'}}, Base64Row{"QUI=", {'A', 'B'}},
                                         Base64Row{"QU JD", {'A'}}, Base64Row{"QQ==", {'A'}},
                                         Base64Row{"Q", {}}, Base64Row{"", {}},
                                         Base64Row{"+/8=", {0xFB, 0xFF}}, Base64Row{"QUJDRA", {'A', 'B', 'C', 'D'}}),
                         testrows::NameBy(&Base64Row::text));

TEST(TextHelpers, CodePages) {
    // Cleared first so that a value from the caller's environment cannot change the result. The
    // conversions below must notice each change of the variable within the process.
    unsetenv("HALVIK_ANSI_CODEPAGE");
    EXPECT_EQ(Utf8ToAnsi("gr\xc3\xbc\xc3\x9f"), "gr\xc3\xbc\xc3\x9f");  // the ANSI code page is UTF-8
    setenv("HALVIK_ANSI_CODEPAGE", "1252", 1);
    EXPECT_EQ(Utf8ToAnsi("gr\xc3\xbc\xc3\x9f"), "gr\xfc\xdf");
    // The literal is split because "\xadb" would read the b as another hex digit.
    EXPECT_EQ(Utf8ToAnsi("a\xe4\xb8\xad" "b"), "a?b");  // outside the code page: the replacement character
    EXPECT_EQ(AnsiToUtf8("\x80"), "\xe2\x82\xac");
    unsetenv("HALVIK_ANSI_CODEPAGE");

    // Stale values show that both outputs are overwritten: success resets the error to 0, and
    // failure empties the text.
    std::string out = "old";
    uint32_t error = 99;
    // The length counts bytes, not characters: x takes one and the UTF-8 form of the umlaut takes
    // two.
    ConvertCodePage(65001, "x\xc3\xa4", 3, 1252, out, error);
    EXPECT_EQ(out, "x\xe4");
    EXPECT_EQ(error, 0u);
    ConvertCodePage(65001, "x", 1, 999999, out, error);
    EXPECT_EQ(out, "");
    EXPECT_NE(error, 0u);
}

TEST(TextHelpers, Utf8ToWide) {
    std::wstring out;
    uint32_t error = 1;
    Utf8ToWide("a\xe2\x82\xac", out, error);
    EXPECT_EQ(out, (std::wstring{L'a', 0x20AC}));
    EXPECT_EQ(error, 0u);
}

}  // namespace
