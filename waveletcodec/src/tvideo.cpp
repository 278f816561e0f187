/*
 * Opens a stream handle from its header, sets up the memory coding needs, and answers level and
 * size queries. Open yields a bare, raw or coded handle; just the coded kind gets chains, and a
 * non-null first chain is what IsCoded tests. Setup runs in a fixed order: header sizes, tables,
 * chains, then the stores, whose size comes from the chains. The geometry queries later walk those
 * same chains.
 */
#include "tvideo.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "bitstream.h"
#include "tcom0.h"
#include "tcomn2.h"

namespace kelp {
namespace {

// Pictures beyond this many pixels would need stores and scratch past what the
// 32-bit store offsets can address; such headers are refused.
constexpr int64_t kMaxArea = int64_t{1} << 26;

}  // namespace

// The chains go first: their levels point into the tables and work buffers.
TVideo::~TVideo()
{
    // Members are destroyed in reverse order of declaration, which would free tables, stores and
    // scratch before the chains, so the chains are released by hand here.
    for (int p = 0; p < 3; ++p) {
        chains[p] = nullptr;
        m_chains[p].reset();
    }
}

TVideo* TVideo::Open(const void* source)
{
    if (source == nullptr)
        return nullptr;
    TVideo* video = new (std::nothrow) TVideo;
    if (video == nullptr)
        return nullptr;
    // Copies the full 64 bytes before any check, so the source must be at least that long.
    std::memcpy(video->header, source, kStreamHeaderBytes);
    video->version = video->header[3];
    // A version below 0x20 is refused whatever the rest says.
    if ((video->version & 0xF0u) < 0x20u) {
        delete video;
        return nullptr;
    }
    if ((LoadWord(video->header) & 0xFFFFFFu) != kStreamMagic)
        return video;  // bare handle: nothing else is set up

    // Mode 0x00 halves chroma width, 0x10 and 0x50 halve both directions, and other values leave
    // both shifts at 0.
    const uint16_t mode = video->Flags() & 0x70u;
    video->chromaMode = mode;
    if (mode == 0x00) {
        video->chromaShiftX = 1;
        video->chromaShiftY = 0;
    } else if (mode == 0x10 || mode == 0x50) {
        video->chromaShiftX = 1;
        video->chromaShiftY = 1;
    }
    if (video->IsRaw())
        return video;
    if (!video->SetUpCoded()) {
        delete video;
        return nullptr;
    }
    return video;
}

void TVideo::Close(TVideo* video) { delete video; }

bool TVideo::SetUpCoded()
{
    const uint16_t flags = Flags();
    extraLevel = (flags & kFlagExtraLevel) ? 1 : 0;
    // The low three bits give the split count, raised to at least 2: low flag bits 0x9 give 2
    // split levels plus the extra one, so levels is 3.
    splitLevels = (flags & 7) < 2 ? 2 : (flags & 7);
    levels = splitLevels + extraLevel;
    pitch = header[6] | (header[7] << 8);
    width = header[8] | (header[9] << 8);
    height = header[10] | (header[11] << 8);
    // Empty planes and rows longer than the pitch cannot be coded.
    if (width <= 0 || height <= 0 || pitch < width || (width >> chromaShiftX) == 0 || (height >> chromaShiftY) == 0)
        return false;
    // Multiplied in 64 bits because two 16-bit sizes can overflow an int; once this passes, the
    // area below fits.
    if (static_cast<int64_t>(width) * height > kMaxArea)
        return false;
    area = width * height;

    scratchWords = static_cast<size_t>(width) * height;
    m_scratch.reset(new (std::nothrow) uint32_t[scratchWords]);
    m_tables.reset(new (std::nothrow) TQuantTables);
    if (!m_scratch || !m_tables)
        return false;
    scratch = m_scratch.get();
    m_tables->Build();
    quantTables = m_tables->Block();
    levelTables = m_tables->LevelTables();

    if (!BuildChains())
        return false;
    // Each chain starts at the word offset where the previous one ended, so the final value is the
    // size of one store in words.
    int32_t words = 0;
    for (TCom0* head : chains)
        words = head->AssignStore(words, 0);
    storeBytes = 4u * static_cast<uint32_t>(words);

    // One zeroed block holds both stores back to back, which agrees with storeClean starting out
    // true.
    m_storeBlock.reset(new (std::nothrow) uint8_t[2 * static_cast<size_t>(storeBytes)]());
    m_coder.reset(new (std::nothrow) TCodec);
    if (!m_storeBlock || !m_coder)
        return false;
    stores[0] = m_storeBlock.get();
    stores[1] = stores[0] + storeBytes;
    reference = TReference{};
    currentIndex = 1;
    current = stores[1];
    referenceStore = stores[1];
    swapOnType = (flags & kFlagSwapOnType) ? 1u : 0u;
    independent = 0;
    coder = m_coder.get();
    return true;
}

bool TVideo::KeepCoefficients(bool on)
{
    if (!IsCoded())
        return false;
    for (TCom0* head : chains) {
        for (TCom* level = head; level; level = level->next) {
            if (!on) {
                level->DropKept();
            } else if (!level->AllocateKept()) {
                // Frees the copies that earlier levels already got and leaves the hook off, so a
                // failure keeps nothing half enabled.
                KeepCoefficients(false);
                return false;
            }
        }
    }
    keepCoefficients = on;
    return true;
}

TCom* TVideo::Level(int p, int levelIndex) const
{
    if (p < 0 || p > 2 || chains[p] == nullptr)
        return nullptr;
    TCom* level = chains[p];
    // An index past the end of the chain gives null.
    for (int i = 0; i < levelIndex && level; ++i)
        level = level->next;
    return level;
}

uint32_t TVideo::ReportedSize(uint32_t r) const
{
    if (r > static_cast<uint32_t>(levels))
        r = 0;
    if (r == 0)
        return (static_cast<uint32_t>(height) << 16) | static_cast<uint32_t>(width);
    // The extra level halves width alone, so height shifts one less: 1920x1080 with 4 levels
    // including the extra one, at r = 1, gives 1920 >> 4 = 120 by 1080 >> 3 = 135.
    const uint32_t w = static_cast<uint32_t>(width) >> (levels - r + 1);
    const uint32_t h = static_cast<uint32_t>(height) >> (levels - r - extraLevel + 1);
    return (h << 16) | w;
}

TPlaneGeometry TVideo::OutputGeometry(int p, uint32_t r) const
{
    TPlaneGeometry g;
    if (!IsCoded() || p < 0 || p > 2)
        return g;
    if (r > static_cast<uint32_t>(levels))
        r = 0;
    const TCom0* head = chains[p];
    if (r == 1)
        return TPlaneGeometry{static_cast<uint32_t>(head->BandWidth()), static_cast<uint32_t>(head->BandHeight()),
                              static_cast<uint32_t>(head->rowStride / 2)};
    // Reduction 2 maps to the chain's head and each step up moves one level finer; with 3 split
    // levels and no extra one, r = 3 picks index 1 and r = 0 picks index 2.
    const TCom* level = Level(p, r == 0 ? splitLevels - 1 : static_cast<int>(r) - 2);
    if (r == 0 && extraLevel) {
        const auto* finest = static_cast<const TComN2*>(level);
        return TPlaneGeometry{static_cast<uint32_t>(finest->planeWidth), static_cast<uint32_t>(finest->inputHeight),
                              static_cast<uint32_t>(2 * finest->rowStride)};
    }
    return TPlaneGeometry{static_cast<uint32_t>(level->inputWidth), static_cast<uint32_t>(level->inputHeight),
                          static_cast<uint32_t>(level->rowStride)};
}

TPlaneGeometry TVideo::InputGeometry(int p) const
{
    TPlaneGeometry g = OutputGeometry(p, 0);
    if (p != 0 && chromaMode == 0x50)
        g.height *= 2;
    return g;
}

}  // namespace kelp
