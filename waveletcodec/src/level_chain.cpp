// Building the level chain of each plane, finest level first.
#include <memory>
#include <new>

#include "tcom0.h"
#include "tcomn1.h"
#include "tcomn2.h"
#include "tvideo.h"

namespace kelp {
namespace {

// Builds one linked chain of levels per plane, from the finest level up, each new level taking
// over the finer ones. A second walk, from the coarsest level down, sets the back links and
// allocates buffers.
int32_t Half(int32_t v) { return (v + 1) / 2; }

TLevelSize Coarser(const TLevelSize& s)
{
    // Halving rounds up, so an odd size keeps its last sample: width 5 gives 3.
    return TLevelSize{Half(s.width), Half(s.height), RoundUp4(Half(s.rowStride))};
}

// Returns the head, or null when any object or buffer could not be made.
std::unique_ptr<TCom0> BuildChain(TVideo* video, int p, int32_t w, int32_t h, int32_t s)
{
    const int n = video->splitLevels;
    std::unique_ptr<TCom> below;
    if (video->extraLevel) {
        below.reset(new (std::nothrow) TComN2(video, p, n - 1, w, TLevelSize{Half(w), h, RoundUp4(Half(s))}));
    } else {
        below.reset(new (std::nothrow)
                        TComN1(video, p, n - 1, 0, TLevelSize{w, h, RoundUp4(s)}, TQuantKind::Fine, {}));
    }
    if (!below)
        return nullptr;
    TLevelSize size{below->inputWidth, below->inputHeight, below->rowStride};
    // The finest level has index n - 1 and the head 0. With n = 5 this loop makes levels 3, 2 and
    // 1; with n = 2 it makes none.
    for (int j = 1; j <= n - 2; ++j) {
        size = Coarser(size);
        below.reset(new (std::nothrow) TCom(video, p, n - 1 - j, j, size, TQuantKind::Middle, std::move(below)));
        if (!below)
            return nullptr;
    }
    std::unique_ptr<TCom0> head(
        new (std::nothrow) TCom0(video, p, 0, n - 1, Coarser(size), TQuantKind::Coarse, std::move(below)));
    if (!head)
        return nullptr;
    // The back link is set one step ahead, so a level already knows its coarser neighbour, itself
    // allocated, when its own Allocate runs.
    for (TCom* level = head.get(); level; level = level->next) {
        if (level->next)
            level->next->coarser = level;
        if (!level->Allocate())
            return nullptr;
    }
    return head;
}

}  // namespace

bool TVideo::BuildChains()
{
    for (int p = 0; p < 3; ++p) {
        const int sx = p == 0 ? 0 : chromaShiftX;
        const int sy = p == 0 ? 0 : chromaShiftY;
        m_chains[p] = BuildChain(this, p, width >> sx, height >> sy, pitch >> sx);
        // m_chains keeps ownership; chains holds a plain pointer to the same head.
        chains[p] = m_chains[p].get();
        if (chains[p] == nullptr)
            return false;
    }
    return true;
}

}  // namespace kelp
