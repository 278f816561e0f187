/*
 * Pins down the Boost error category behind the transport's error codes: its name, the text of
 * each code in the table, and the general text for values outside it. The tests reach the category
 * through GetMiscTransportCategory, either directly with a number or through a Boost error_code
 * that carries the category along. The table at the end holds the expected pairs of number and
 * text, so a change to either shows up there.
 */
#include "misc/base/transport_error.h"

#include <gtest/gtest.h>
#include "row_names.h"

using misc::asio::error::GetMiscTransportCategory;

// EXPECT_STREQ because name() returns a C string; EXPECT_EQ would compare two pointers.
TEST(TransportError, NameIsMisc) { EXPECT_STREQ(GetMiscTransportCategory().name(), "misc"); }

TEST(TransportError, ValuesOutsideTheTableHaveTheGeneralText) {
    const auto& category = GetMiscTransportCategory();
    // 99999 and 100043 sit directly on either side of the table, so an off-by-one at its ends
    // shows here. Zero gets the general text too, although an error_code with value 0 counts as
    // success by default.
    for (int value : {0, 99999, 100043, -1, 2000000}) EXPECT_EQ(category.message(value), "misc transport error");
}

TEST(TransportError, CodesCompareByCategoryToo) {
    // The same number goes into both codes, so only the category can tell them apart.
    const boost::system::error_code ours(100011, GetMiscTransportCategory());
    const boost::system::error_code system(100011, boost::system::system_category());
    EXPECT_NE(ours, system);
    EXPECT_EQ(ours, boost::system::error_code(100011, GetMiscTransportCategory()));
    // Compares addresses: the category has to be one object, since Boost tells categories without
    // an id of their own apart by address. A fresh object per call would make two codes with the
    // same value compare unequal.
    EXPECT_EQ(&GetMiscTransportCategory(), &GetMiscTransportCategory());
    // error_code::message() hands its value to the category, so this gives the table's text for
    // 100011.
    EXPECT_EQ(ours.message(), "failed to read class tag");
}

struct TextRow {
    int value;
    const char* text;
};
class TransportText : public testing::TestWithParam<TextRow> {};
TEST_P(TransportText, MessageOfValue) {
    // message() returns a std::string, so this compares characters and not pointers. Spelling and
    // punctuation count: the text for 100010 has to match down to its backtick. The value is
    // streamed so that a failure names the code.
    EXPECT_EQ(GetMiscTransportCategory().message(GetParam().value), GetParam().text) << GetParam().value;
}
// The rows run from 100000 to 100042 without a gap. A code added at the end needs a row here and a
// new upper probe in ValuesOutsideTheTableHaveTheGeneralText.
INSTANTIATE_TEST_SUITE_P(Table, TransportText,
                         testing::Values(TextRow{100000, "second attempt start read process"},
                                         TextRow{100001, "socket is not in readable state"},
                                         TextRow{100002, "second attempt to start writing buffer"},
                                         TextRow{100003, "exceeding buffer allocation"},
                                         TextRow{100004, "wrong prepared buffer size"},
                                         TextRow{100005, "prepared and actual memory do not match"},
                                         TextRow{100006, "wrong available data size"},
                                         TextRow{100007, "current consume area was not empty"},
                                         TextRow{100008, "used and received memory do not match"},
                                         TextRow{100009, "received data size for consume was too large"},
                                         TextRow{100010, "begin point can`t be more then buffer size"},
                                         TextRow{100011, "failed to read class tag"},
                                         TextRow{100012, "failed to read class name"},
                                         TextRow{100013, "failed to get class info"},
                                         TextRow{100014, "failed to get class schema"},
                                         TextRow{100015, "socket was manually terminated"},
                                         TextRow{100016, "desynchronized send object state"},
                                         TextRow{100017, "caught reader on disconnect"},
                                         TextRow{100018, "mmf socket is not connected"},
                                         TextRow{100019, "mmf transport is closed"},
                                         TextRow{100020, "mmf zero transfer size"},
                                         TextRow{100021, "mmf buffer size exceeded"},
                                         TextRow{100022, "failed to create mmf file mapping"},
                                         TextRow{100023, "failed to open mmf file mapping"},
                                         TextRow{100024, "failed to map mmf view"},
                                         TextRow{100025, "failed to duplicate mmf handle"},
                                         TextRow{100026, "mmf connection cancelled"},
                                         TextRow{100027, "failed to create mmf sync primitive"},
                                         TextRow{100028, "mmf file mapping already exists"},
                                         TextRow{100029, "mmf span is outside of owned io region"},
                                         TextRow{100030, "unsupported mmf structure version"},
                                         TextRow{100031, "mmf transport json is too large"},
                                         TextRow{100032, "mmf is not ready yet"},
                                         TextRow{100033, "mmf transport json is invalid"},
                                         TextRow{100034, "send queue object is invalid"},
                                         TextRow{100035, "send queue object is absent"},
                                         TextRow{100036, "async I/O task rejected because the thread pool is stopped"},
                                         TextRow{100037, "async I/O task rejected because the tasks holder is unavailable"},
                                         TextRow{100038, "async I/O task rejected because the tasks holder is terminating"},
                                         TextRow{100039, "network object send rejected because sending is already finished"},
                                         TextRow{100040, "send failed because the reader handle was not found"},
                                         TextRow{100041, "send failed because the sender callback is not set"},
                                         TextRow{100042, "send failed because the slave transport has no connection"}),
                         testrows::NameBy(&TextRow::value));
