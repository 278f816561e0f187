/*
 * Compares text conversions with literal byte sequences and code points, where each element of a
 * wide string holds one whole code point. The first two tests convert there and back, so both
 * directions must agree. The code page tests return success through a bool and the text through an
 * output argument. The last one works through an environment variable of the process and clears it
 * again at its end.
 */
#include "platform/text/text_convert.h"

#include <gtest/gtest.h>

TEST(TextConvert, Utf8WideRoundTrip) {
    const std::string utf8 = "A\xc3\xa4\xe2\x82\xac\xf0\x9f\x98\x80";  // A, a-umlaut, euro, emoji
    const std::wstring wide = linuxhost::Utf8ToWide(utf8);
    EXPECT_EQ(wide, (std::wstring{L'A', 0xE4, 0x20AC, 0x1F600}));
    EXPECT_EQ(linuxhost::WideToUtf8(wide), utf8);
}

TEST(TextConvert, Utf16LeBytesAsWindowsWroteThem) {
    // "A", euro, emoji as a surrogate pair, little-endian.
    const std::string bytes("\x41\x00\xac\x20\x3d\xd8\x00\xde", 8);
    // The length is passed because the text contains zero bytes. The pair D83D DE00 gives 0x10000
    // + 0x3D * 0x400 + 0x200 = 0x1F600.
    const std::wstring wide = linuxhost::Utf16LeBytesToWide(bytes.data(), bytes.size());
    EXPECT_EQ(wide, (std::wstring{L'A', 0x20AC, 0x1F600}));
    EXPECT_EQ(linuxhost::WideToUtf16LeBytes(wide), bytes);
}

TEST(TextConvert, InvalidUtf8BecomesReplacementCharacter) {
    // The literal is split because "\xffb" would be read as one long hex escape.
    EXPECT_EQ(linuxhost::Utf8ToWide("a\xff" "b"), (std::wstring{L'a', 0xFFFD, L'b'}));
    // A sequence cut short gives one U+FFFD for each of its bytes, not one for the whole.
    EXPECT_EQ(linuxhost::Utf8ToWide("\xe2\x82"), (std::wstring{0xFFFD, 0xFFFD}));
}

TEST(TextConvert, CodePagesThroughIconv) {
    std::u16string wide;
    uint32_t error = 0;
    // Byte 0x80 is the euro sign in code page 1252, so merely widening each byte would give 0x80
    // and fail.
    ASSERT_TRUE(linuxhost::MultiByteToWide(1252, "\x80\xe4", 2, wide, error));
    EXPECT_EQ(wide, (std::u16string{0x20AC, 0xE4}));
    std::string out;
    ASSERT_TRUE(linuxhost::WideToMultiByte(1252, std::u16string{0x20AC, 0x4E2D, u'x'}, out, error));
    EXPECT_EQ(out, "\x80?x");  // the Chinese character has no place in code page 1252
}

TEST(TextConvert, AnsiCodePageIsUtf8UnlessConfigured) {
    unsetenv("HALVIK_ANSI_CODEPAGE");
    EXPECT_EQ(linuxhost::CodePageName(linuxhost::kCodePageAnsi), "UTF-8");
    // Set after the first lookup, so the name must be worked out anew on each call, not
    // remembered.
    setenv("HALVIK_ANSI_CODEPAGE", "1251", 1);
    EXPECT_EQ(linuxhost::CodePageName(linuxhost::kCodePageAnsi), "CP1251");
    unsetenv("HALVIK_ANSI_CODEPAGE");
}
