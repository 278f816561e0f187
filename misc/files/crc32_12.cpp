/*
 * Folds twelve bytes, which must all be readable, through the table.
 */
#include "misc/files/crc32_12.h"

uint32_t Crc32(const uint8_t* bytes) {
    uint32_t c = 0;
    for (int i = 0; i < 12; ++i) c = kCrc32Table[(c ^ bytes[i]) & 0xFF] ^ (c >> 8);
    return c;
}
