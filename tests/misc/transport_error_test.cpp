#include "transport_error.h"

#include <gtest/gtest.h>

using misc::asio::error::GetMiscTransportCategory;

TEST(TransportError, NameAndKnownTexts) {
    const auto& category = GetMiscTransportCategory();
    EXPECT_STREQ(category.name(), "misc");
    EXPECT_EQ(category.message(100000), "second attempt start read process");
    EXPECT_EQ(category.message(100010), "begin point can`t be more then buffer size");
    EXPECT_EQ(category.message(100011), "failed to read class tag");
    EXPECT_EQ(category.message(100036), "async I/O task rejected because the thread pool is stopped");
    EXPECT_EQ(category.message(100042), "send failed because the slave transport has no connection");
}

TEST(TransportError, ValuesOutsideTheTableHaveTheGeneralText) {
    const auto& category = GetMiscTransportCategory();
    for (int value : {0, 99999, 100043, -1, 2000000}) EXPECT_EQ(category.message(value), "misc transport error");
}

TEST(TransportError, CodesCompareByCategoryToo) {
    const boost::system::error_code ours(100011, GetMiscTransportCategory());
    const boost::system::error_code system(100011, boost::system::system_category());
    EXPECT_NE(ours, system);
    EXPECT_EQ(ours, boost::system::error_code(100011, GetMiscTransportCategory()));
    EXPECT_EQ(&GetMiscTransportCategory(), &GetMiscTransportCategory());
    EXPECT_EQ(ours.message(), "failed to read class tag");
}
