#pragma once
// The check value of a record-file trailer: reflected CRC-32 (polynomial 0xEDB88320) over 12 bytes,
// initial value 0 and no final inversion (not the common zlib CRC-32).
#include <cstdint>

uint32_t Crc32(const uint8_t* bytes);
