#pragma once
// The process's decompressors, one per decoder, made and freed in one place; the program empties
// it at exit, before the codec libraries go away.
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

class CDecompressor;

namespace filters {

class Decoder;

class DecompressorRegistry {
public:
    using Factory = std::function<std::shared_ptr<CDecompressor>()>;

    static DecompressorRegistry& Instance();

    // The decoder's decompressor, made on first use; reset on every call.
    std::shared_ptr<CDecompressor> Acquire(const Decoder* decoder);
    // Forgets the decoder's entry, except the last one left, which stays for the next decoder
    // (at the same address) until Clear.
    void Release(const Decoder* decoder);
    void Clear();
    std::size_t Size();

    // Tests put a decompressor of their own behind every new entry; an empty factory gives the
    // real one back.
    void SetFactory(Factory factory);

private:
    DecompressorRegistry() = default;

    std::recursive_mutex m_mutex;
    std::map<const Decoder*, std::shared_ptr<CDecompressor>> m_decompressors;
    Factory m_factory;
};

}  // namespace filters
