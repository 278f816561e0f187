/*
 * Checks how KeyRegistry hands out key numbers at the top of the 32-bit range and after deletions.
 */
#include <gtest/gtest.h>

#include "key_registry.h"
#include "processglobals/out_of_range_key_exception.h"

namespace {

TEST(KeyRegistry, NumbersRunOutBeforeAllBitsSet)
{
    // The argument is the last number taken, so the first key is 0xFFFFFFFE. The next would be
    // 0xFFFFFFFF, which is refused, and keeps being refused.
    pg::KeyRegistry keys(0xFFFFFFFDu);
    uint32_t a = 0, b = 0, c = 0;
    EXPECT_EQ(keys.Create(&a, {}), 0xFFFFFFFEu);
    try {
        keys.Create(&b, {});
        FAIL() << "no exception";
    } catch (const OutOfRangeKeyException& e) {
        EXPECT_STREQ(e.what(), "Trying to generate key out of range");
    }
    EXPECT_THROW(keys.Create(&c, {}), OutOfRangeKeyException);
    // A deleted number can still be handed out again.
    keys.Delete(&a);
    EXPECT_EQ(keys.Create(&b, {}), 0xFFFFFFFEu);
    EXPECT_EQ(keys.Find(0xFFFFFFFEu)->m_nNumber, 0xFFFFFFFEu);
}

TEST(KeyRegistry, DeletingUnknownVariableChangesNothing)
{
    pg::KeyRegistry keys;
    uint32_t a = 0, b = 0;
    keys.Delete(&a);
    EXPECT_EQ(keys.Create(&b, {}), 1u);
}

}  // namespace
