/*
 * Finds the one or two frames in a payload by reading their headers, and reports the first length
 * that does not fit. Sums are made in 64 bits, since a length of 0xFFFFFFFF plus 4 would wrap to 3
 * and pass.
 */
#include "compress_1/src/wavelet/wxframe.h"

#include "compress_1/src/wavelet/kelplibapi.h"
#include "compress_1/src/wavelet/waveletsupport.h"

namespace wavelet {

WxPayloadFault ParseWxPayload(const uint8_t* payload, uint32_t length, bool wholeWord, WxPayload& out) {
    out = WxPayload{};
    if (!payload || length < kWxHeaderSize + 4) return WxPayloadFault::Short;
    const auto frameLength = [&](const uint8_t* frame) {
        const uint32_t word = ReadWord(frame + 4);
        // With the mask, 0x400003E8 is a length of 1000; the top byte is not part of it.
        return wholeWord ? word : (word & 0xFFFFFF);
    };
    out.width = ReadHalf(payload + 28);
    out.height = ReadHalf(payload + 30);
    out.flags = ReadWord(payload + 24);
    out.shownFlags = out.flags;
    out.firstLength = frameLength(payload);
    // Both bits are needed; a frame with only 0x01000000 set is a single one.
    out.pair = (out.flags & 0x03000000u) == 0x03000000u;
    if (!out.pair) {
        if (out.firstLength < kWxHeaderSize || uint64_t{out.firstLength} + 4 > length) return WxPayloadFault::BadSize;
        return WxPayloadFault::None;
    }
    const uint64_t second = uint64_t{out.firstLength} + 4;
    // The second header must lie inside the payload before its length, guard and size are read
    // below.
    if (out.firstLength < kWxHeaderSize || second + kWxHeaderSize + 4 > length) return WxPayloadFault::BadPair;
    const uint8_t* next = payload + second;
    out.secondOffset = static_cast<uint32_t>(second);
    out.secondLength = frameLength(next);
    if (out.secondLength < kWxHeaderSize || second + out.secondLength + 4 > length) return WxPayloadFault::BadPair;
    if (ReadWord(next) != kGuard || ReadHalf(next + 28) != out.width || ReadHalf(next + 30) != out.height)
        return WxPayloadFault::BadPair;
    out.shownFlags = ReadWord(next + 24);
    return WxPayloadFault::None;
}

}  // namespace wavelet
