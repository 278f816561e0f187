/*
 * Checks the exception templates, the text built from a system error code, and the choice of
 * exception class for a code. The first tests pass a message or printf-style pattern as a template
 * argument and compare what() exactly. The parameterized test then feeds each table row to
 * ThrowDiskException, notes which handler caught the result, and compares both the class and the
 * code it carries. The last test follows one code into the final text and a copy of the exception.
 */
#include "misc/base/halvik_exceptions.h"

#include <gtest/gtest.h>
#include "row_names.h"

namespace {
// These are named arrays with static storage because a string literal cannot itself be a template
// argument.
constexpr char UnknownIndexVersion[] = "Unknown index version (%d)";
constexpr char FailedReadIndex[] = "Failed to read index %s: %s";
constexpr char InvalidIndexEntryTimeRange[] = "Invalid range %llu - %llu";
constexpr char VolumeNotExist[] = "Volume does not exist";
constexpr char TextOnly[] = "%s";
}  // namespace

TEST(Exceptions, BasicExceptionGivesItsNamedText) {
    try {
        throw BasicException<VolumeNotExist>();
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "Volume does not exist");
    }
}

TEST(Exceptions, FormattedExceptionFormatsOnce) {
    FormattedException<UnknownIndexVersion, int32_t> e(7);
    EXPECT_STREQ(e.what(), "Unknown index version (7)");
    FormattedException<FailedReadIndex, std::string, std::string> t("a.idx", "short read");
    EXPECT_STREQ(t.what(), "Failed to read index a.idx: short read");
    // The second value is the largest 64-bit unsigned number; read as signed it would print as -1.
    FormattedException<InvalidIndexEntryTimeRange, unsigned long long, unsigned long long> r(1, 18446744073709551615ull);
    EXPECT_STREQ(r.what(), "Invalid range 1 - 18446744073709551615");
    FormattedException<TextOnly, std::string> empty("");  // a length of 0 leaves the text empty
    EXPECT_STREQ(empty.what(), "");
}

TEST(Exceptions, FormatErrorCodeStartsWithTheNumber) {
    const std::string text = FormatErrorCode(112);
    // Searching backwards from position 0 can match only at the start, so this is a prefix check.
    EXPECT_EQ(text.rfind("Error code: 112. Message: ", 0), 0u) << text;
    EXPECT_EQ(text, "Error code: 112. Message: There is not enough space on the disk.\r\n");
    // A code above the signed 32-bit range must print unsigned, not as -294967296, and a code
    // without a system message leaves the part after the label empty.
    EXPECT_EQ(FormatErrorCode(4000000000u), "Error code: 4000000000. Message: ");
}

enum class Kind { BadPath, HardIO, Full, Denied, Plain };
struct ThrowRow {
    uint32_t code;
    Kind kind;
};

class DiskExceptionByCode : public testing::TestWithParam<ThrowRow> {};

TEST_P(DiskExceptionByCode, ThrowsTheClassOfTheCode) {
    const auto row = GetParam();
    // Plain is also the starting value, so a call that threw nothing would still match the Plain
    // rows here. The code comparison at the end catches that: a default error_code holds 0, and no
    // row uses 0.
    Kind thrown = Kind::Plain;
    boost::system::error_code code;
    try {
        Platform::IO::ThrowDiskException("/some/file", row.code);
    } catch (const Platform::IO::DiskBadPathException& e) {
        thrown = Kind::BadPath, code = e.code();
    } catch (const Platform::IO::DiskHardIOException& e) {
        thrown = Kind::HardIO, code = e.code();
    } catch (const Platform::IO::DiskFullException& e) {
        thrown = Kind::Full, code = e.code();
    } catch (const Platform::IO::DiskAccessDeniedException& e) {
        thrown = Kind::Denied, code = e.code();
    } catch (const boost::filesystem::filesystem_error& e) {
        // Handlers are tried in order, so this general one comes last and runs only if none of the
        // four specific classes matched. Code 2, for example, must land here, while 112 must stop
        // at DiskFullException.
        thrown = Kind::Plain, code = e.code();
        EXPECT_EQ(e.path1().string(), "/some/file");
    }
    EXPECT_EQ(thrown, row.kind) << row.code;
    EXPECT_EQ(code.value(), static_cast<int>(row.code));
}

// Every code of the two sets, the two single codes, and neighbours that belong to none.
INSTANTIATE_TEST_SUITE_P(
    Table, DiskExceptionByCode,
    testing::Values(ThrowRow{3, Kind::BadPath}, ThrowRow{15, Kind::BadPath}, ThrowRow{17, Kind::BadPath},
                    ThrowRow{34, Kind::BadPath}, ThrowRow{52, Kind::BadPath}, ThrowRow{53, Kind::BadPath},
                    ThrowRow{55, Kind::BadPath}, ThrowRow{67, Kind::BadPath}, ThrowRow{70, Kind::BadPath},
                    ThrowRow{85, Kind::BadPath}, ThrowRow{111, Kind::BadPath}, ThrowRow{123, Kind::BadPath},
                    ThrowRow{124, Kind::BadPath}, ThrowRow{125, Kind::BadPath}, ThrowRow{144, Kind::BadPath},
                    ThrowRow{154, Kind::BadPath}, ThrowRow{161, Kind::BadPath}, ThrowRow{206, Kind::BadPath},
                    ThrowRow{208, Kind::BadPath}, ThrowRow{267, Kind::BadPath}, ThrowRow{20, Kind::HardIO},
                    ThrowRow{21, Kind::HardIO}, ThrowRow{22, Kind::HardIO}, ThrowRow{23, Kind::HardIO},
                    ThrowRow{57, Kind::HardIO}, ThrowRow{59, Kind::HardIO}, ThrowRow{88, Kind::HardIO},
                    ThrowRow{117, Kind::HardIO}, ThrowRow{995, Kind::HardIO}, ThrowRow{996, Kind::HardIO},
                    ThrowRow{997, Kind::HardIO}, ThrowRow{112, Kind::Full}, ThrowRow{5, Kind::Denied},
                    ThrowRow{2, Kind::Plain}, ThrowRow{4, Kind::Plain}, ThrowRow{6, Kind::Plain},
                    ThrowRow{32, Kind::Plain}, ThrowRow{39, Kind::Plain}, ThrowRow{80, Kind::Plain},
                    ThrowRow{183, Kind::Plain}, ThrowRow{1117, Kind::Plain}),
                         testrows::NameBy(&ThrowRow::code));

TEST(Exceptions, DiskErrorTextHoldsMessageAndPath) {
    try {
        Platform::IO::ThrowDiskException("/x/y", 112);
    } catch (const Platform::IO::DiskFullException& e) {
        const std::string what = e.what();
        EXPECT_NE(what.find("Error code: 112. Message: "), std::string::npos) << what;
        EXPECT_NE(what.find("/x/y"), std::string::npos) << what;
        // Exceptions can be copied while being thrown or caught by value, so a copy must keep the
        // complete text.
        const Platform::IO::DiskFullException copy(e);
        EXPECT_STREQ(copy.what(), e.what());
    }
}
