#include "player/src/video/decompressorregistry.h"

#include "compress_1/src/decompressor.h"

namespace filters {

DecompressorRegistry& DecompressorRegistry::Instance() {
    // Never destroyed: decompressors left at exit must not outlive the codec libraries by way of a
    // static destructor; the program empties the registry itself before it ends.
    static DecompressorRegistry* registry = new DecompressorRegistry();
    return *registry;
}

std::shared_ptr<CDecompressor> DecompressorRegistry::Acquire(const Decoder* decoder) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    std::shared_ptr<CDecompressor>& entry = m_decompressors[decoder];
    if (!entry) entry = m_factory ? m_factory() : std::make_shared<CDecompressor>("");
    if (entry) entry->Reset();
    return entry;
}

void DecompressorRegistry::Release(const Decoder* decoder) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (m_decompressors.size() > 1) m_decompressors.erase(decoder);
}

void DecompressorRegistry::Clear() {
    std::map<const Decoder*, std::shared_ptr<CDecompressor>> dropped;
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    dropped.swap(m_decompressors);
}

std::size_t DecompressorRegistry::Size() {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_decompressors.size();
}

void DecompressorRegistry::SetFactory(Factory factory) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_factory = std::move(factory);
}

}  // namespace filters
