#pragma once
// The triangle rasteriser of the software Direct3D 9. Private to platform/d3d9sw.
#include <cstdint>
#include <vector>

#include "platform/d3d9sw/bands.h"
#include "platform/d3d9sw/d3d9.h"
#include "platform/d3d9sw/objects.h"

namespace d3d9sw::detail {

// Vertex format 0x142: position, diffuse colour, one pair of texture coordinates.
struct FvfVertex {
    float x, y, z;
    uint32_t colour;
    float u, v;
};
static_assert(sizeof(FvfVertex) == 24);

struct RasterState {
    Image* target = nullptr;
    D3DVIEWPORT9 viewport{};
    // VIEW x PROJECTION (world is the identity), row-vector convention.
    double transform[4][4] = {};
    DWORD cullMode = D3DCULL_CCW;
    bool blend = false;
    DWORD srcBlend = D3DBLEND_ONE;
    DWORD destBlend = D3DBLEND_ZERO;
    DWORD colourArg = D3DTA_TEXTURE;
    DWORD alphaArg = D3DTA_TEXTURE;
    // Mipmap chain of the bound texture; null without one.
    const std::vector<Image>* texture = nullptr;
    // The texture behind it when it makes its own chain: a draw brings the levels it reads up to
    // date, and only those. Null when every level already is.
    TextureImpl* chain = nullptr;
    DWORD addressU = D3DTADDRESS_WRAP;
    DWORD addressV = D3DTADDRESS_WRAP;
    DWORD magFilter = D3DTEXF_POINT;
    DWORD minFilter = D3DTEXF_POINT;
    DWORD mipFilter = D3DTEXF_NONE;
    // Every pixel through the per-pixel path, for checking the span shortcuts against it.
    bool perPixelOnly = false;
    // Threads for the rows of large triangles; null draws on the calling thread alone.
    BandPool* bands = nullptr;
};

// Triangles given as index triples into vertices.
void DrawTriangles(const RasterState& state, const FvfVertex* vertices, const std::vector<uint32_t>& indices);

// BT.601 limited range to B, G, R, A (opaque), as the YUV fragment program of the OpenGL device.
uint32_t YuvToBgra(uint8_t y, uint8_t u, uint8_t v);
// One row: chroma samples each serve two pixels.
void YuvRowToBgra(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint32_t* out, int width);

}  // namespace d3d9sw::detail
