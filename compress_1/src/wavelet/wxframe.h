#pragma once
// Where the one or two frames of a 6.5 or 7.1 payload lie, checked against the payload length
// before anything reads them.
#include <cstdint>

namespace wavelet {

struct WxPayload {
    bool pair = false;           // a self-contained payload: key frame, then the frame
    uint32_t firstLength = 0;    // bytes of the first frame (trailer excluded)
    uint32_t secondOffset = 0;   // where the second frame starts (pairs only)
    uint32_t secondLength = 0;
    uint16_t width = 0;          // of the first frame
    uint16_t height = 0;
    uint32_t flags = 0;          // of the first frame
    uint32_t shownFlags = 0;     // of the frame that is shown (the second of a pair)
};

enum class WxPayloadFault { None, Short, BadSize, BadPair };

// `wholeWord`: lengths are the whole word at offset 4 (7.1), else its bits 0-23 (6.5).
// Each frame must hold its 36-byte header, be followed by its four-byte trailer inside the
// payload, and start with the guard; the second frame of a pair must have the first's size.
WxPayloadFault ParseWxPayload(const uint8_t* payload, uint32_t length, bool wholeWord, WxPayload& out);

}  // namespace wavelet
