#pragma once
// Inflating the body of a zipped message: one zlib stream (RFC 1950, 15-bit window) with a cap
// on the inflated size. Damaged, truncated or trailing input, and a body over the cap, throw.
#include <cstddef>
#include <cstdint>
#include <vector>

std::vector<uint8_t> InflateMessageBody(const uint8_t* body, std::size_t size, std::size_t maxInflated);
