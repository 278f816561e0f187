/*
 * Copies with non-temporal stores, which bypass the cache, where SSE2 is available, and with
 * memcpy otherwise. These stores are weakly ordered, so StreamFence must follow the last
 * StreamBytes before another thread is told that the data is ready.
 */
#include "platform/memory/stream_copy.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace linuxhost {

void StreamBytes(uint8_t* out, const uint8_t* in, std::size_t length) {
#if defined(__SSE2__)
    // Bytes up to the next 16-byte boundary of out, which _mm_stream_si128 requires: an address
    // ending in 0x5 gives 11, an aligned one 0.
    const std::size_t head = (16 - (reinterpret_cast<std::uintptr_t>(out) & 15)) & 15;
    if (length >= head + 64) {
        std::memcpy(out, in, head);
        std::size_t i = head;
        for (; i + 64 <= length; i += 64) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i + 16));
            const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i + 32));
            const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i + 48));
            _mm_stream_si128(reinterpret_cast<__m128i*>(out + i), a);
            _mm_stream_si128(reinterpret_cast<__m128i*>(out + i + 16), b);
            _mm_stream_si128(reinterpret_cast<__m128i*>(out + i + 32), c);
            _mm_stream_si128(reinterpret_cast<__m128i*>(out + i + 48), d);
        }
        std::memcpy(out + i, in + i, length - i);
        return;
    }
#endif
    std::memcpy(out, in, length);
}

void StreamFence() {
#if defined(__SSE2__)
    _mm_sfence();
#endif
}

}  // namespace linuxhost
