#pragma once
// Little-endian reads and writes of fixed-width integers in byte buffers (index files are a plain
// byte image of their records, whatever the host's order or alignment).
#include <cstdint>
#include <cstring>

namespace SentaraFileSystem::bytes {

template <class T>
inline void Put(uint8_t* at, T value) {
    using U = std::make_unsigned_t<T>;
    U bits = static_cast<U>(value);
    for (std::size_t i = 0; i < sizeof(T); ++i) at[i] = static_cast<uint8_t>(bits >> (8 * i));
}

template <class T>
inline T Get(const uint8_t* at) {
    using U = std::make_unsigned_t<T>;
    U bits = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) bits |= static_cast<U>(static_cast<U>(at[i]) << (8 * i));
    return static_cast<T>(bits);
}

}  // namespace SentaraFileSystem::bytes
