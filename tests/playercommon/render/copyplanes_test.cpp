/*
 * Checks that render::CopyPlanes writes a three-plane picture into one buffer: luma rows first,
 * then two chroma planes at half the pitch and half the rows. The tests fill a Planar source with
 * a position-dependent pattern, copy it into a Destination prefilled with 0xEE, and compare bytes
 * through Luma and Chroma. The order of the source pointers decides which chroma plane comes first
 * in the buffer. Besides plain copies they cover shrinking by whole steps, absent chroma, sizes
 * that do not divide evenly and a null destination.
 */
#include "render/copyplanes.h"

#include <cstdint>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

namespace {

struct Planar {
    int w, h;
    std::vector<uint8_t> y, u, v;
    // The vectors are sized from w and h, which must therefore stay declared before them. Odd
    // sizes round down for chroma: 1001x11 gives 500x5.
    Planar(int width, int height) : w(width), h(height), y(w * h), u((w / 2) * (h / 2)), v((w / 2) * (h / 2)) {
        for (int r = 0; r < h; ++r)
            for (int c = 0; c < w; ++c) y[r * w + c] = static_cast<uint8_t>(r * 16 + c);
        for (int r = 0; r < h / 2; ++r)
            for (int c = 0; c < w / 2; ++c) {
                // U starts at 100 and V at 200, so swapped chroma planes differ from the very
                // first byte.
                u[r * (w / 2) + c] = static_cast<uint8_t>(100 + r * 8 + c);
                v[r * (w / 2) + c] = static_cast<uint8_t>(200 + r * 4 + c);
            }
    }
};

// A destination of three planes with its luma pitch and rows; the chroma planes at half both.
struct Destination {
    int pitch, rows;
    std::vector<uint8_t> bytes;
    // Chroma rounds up here, unlike in the source: pitch 501 with 6 rows needs 3006 luma bytes and
    // two planes of 251 * 3.
    Destination(int p, int r) : pitch(p), rows(r), bytes(p * r + 2 * ((p + 1) / 2) * ((r + 1) / 2), 0xEE) {}
    uint8_t Luma(int r, int c) const { return bytes[r * pitch + c]; }
    // k is 1 or 2, counted from the first plane after the luma. With pitch 11 and 6 rows each
    // chroma plane takes 6 * 3 bytes, so plane 2 starts at 66 + 18 = 84.
    uint8_t Chroma(int k, int r, int c) const {
        const int cp = (pitch + 1) / 2, cr = (rows + 1) / 2;
        return bytes[pitch * rows + (k - 1) * cp * cr + r * cp + c];
    }
};

// A small picture, and one large enough to be copied past the caches.
TEST(CopyPlanes, SameSizeCopiesEveryPlaneWithItsPitch) {
    const struct {
        int w, h, pitch;
    } sizes[] = {{8, 6, 11}, {1282, 578, 1291}};
    for (const auto& size : sizes) {
        SCOPED_TRACE(size.w);
        Planar in(size.w, size.h);
        Destination out(size.pitch, size.h);
        // V is passed before U, so chroma plane 1 of the destination must hold V.
        const uint8_t* planes[3] = {in.y.data(), in.v.data(), in.u.data()};
        const int pitches[3] = {size.w, size.w / 2, size.w / 2};
        render::CopyPlanes(planes, pitches, QSize(size.w, size.h), out.bytes.data(), out.pitch, out.rows,
                           QSize(size.w, size.h));
        // Mismatches are counted and checked once, since the large picture would otherwise need a
        // separate check for each of its 740,996 luma pixels.
        int wrong = 0;
        for (int r = 0; r < size.h; ++r) {
            for (int c = 0; c < size.w; ++c) wrong += out.Luma(r, c) != in.y[r * size.w + c];
            for (int c = size.w; c < size.pitch; ++c) wrong += out.Luma(r, c) != 0xEE;  // padding untouched
        }
        const int cw = size.w / 2;
        for (int r = 0; r < size.h / 2; ++r)
            for (int c = 0; c < cw; ++c) {
                wrong += out.Chroma(1, r, c) != in.v[r * cw + c];
                wrong += out.Chroma(2, r, c) != in.u[r * cw + c];
            }
        EXPECT_EQ(wrong, 0);
    }
}

TEST(CopyPlanes, SmallerDestinationTakesEveryNthPixel) {
    const struct {
        int w, h, tw, th;
    } rows[] = {{12, 12, 6, 6}, {12, 12, 4, 4}, {12, 12, 6, 4}, {16, 8, 5, 4}};
    for (const auto& row : rows) {
        Planar in(row.w, row.h);
        Destination out(row.tw, row.th);
        const uint8_t* planes[3] = {in.y.data(), in.u.data(), in.v.data()};
        const int pitches[3] = {row.w, row.w / 2, row.w / 2};
        render::CopyPlanes(planes, pitches, QSize(row.w, row.h), out.bytes.data(), out.pitch, out.rows,
                           QSize(row.tw, row.th));
        // The steps are whole-number quotients, separate for each direction: 16x8 to 5x4 takes
        // every third column and every second row.
        const int a = row.w / row.tw, b = row.h / row.th;
        for (int r = 0; r < row.th; ++r)
            for (int c = 0; c < std::min(row.tw, row.w / a); ++c)
                EXPECT_EQ(out.Luma(r, c), in.y[r * b * row.w + c * a]) << row.tw << "x" << row.th;
        // Chroma uses the same steps as luma, and only as many pixels as the source can supply are
        // compared: 2x2 in the 16x8 case.
        for (int r = 0; r < (row.h / 2) / b; ++r)
            for (int c = 0; c < (row.w / 2) / a; ++c)
                EXPECT_EQ(out.Chroma(1, r, c), in.u[r * b * (row.w / 2) + c * a]) << row.tw << "x" << row.th;
    }
}

TEST(CopyPlanes, MissingPlaneIsFilledWith128) {
    Planar in(8, 8);
    Destination out(8, 8);
    // 128 is the neutral chroma value, so a picture with only luma shows as grey.
    const uint8_t* planes[3] = {in.y.data(), nullptr, nullptr};
    const int pitches[3] = {8, 4, 4};
    render::CopyPlanes(planes, pitches, QSize(8, 8), out.bytes.data(), out.pitch, out.rows, QSize(8, 8));
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            EXPECT_EQ(out.Chroma(1, r, c), 128);
            EXPECT_EQ(out.Chroma(2, r, c), 128);
        }
    EXPECT_EQ(out.Luma(7, 7), in.y[63]);
}

// A destination rounded up past source / step (1001 / 501 gives step 1) stays inside its planes.
TEST(CopyPlanes, RoundedUpDestinationStaysInsideItsPlanes) {
    Planar in(1001, 11);
    Destination out(501, 6);
    const uint8_t* planes[3] = {in.y.data(), in.u.data(), in.v.data()};
    const int pitches[3] = {1001, 500, 500};
    render::CopyPlanes(planes, pitches, QSize(1001, 11), out.bytes.data(), out.pitch, out.rows, QSize(501, 6));
    // At step 1 the last destination pixel is simply source column 500 of row 5; the source's
    // other 500 columns must not be written.
    EXPECT_EQ(out.Luma(5, 500), in.y[5 * 1001 + 500]);
    EXPECT_EQ(out.bytes.size(), 501u * 6 + 2 * 251 * 3);
}

TEST(CopyPlanes, NoDestinationThrows) {
    Planar in(4, 4);
    const uint8_t* planes[3] = {in.y.data(), in.u.data(), in.v.data()};
    const int pitches[3] = {4, 2, 2};
    try {
        render::CopyPlanes(planes, pitches, QSize(4, 4), nullptr, 4, 4, QSize(4, 4));
        // Reached only if nothing was thrown. FAIL() records a failure and returns, so the catch
        // below cannot swallow it.
        FAIL();
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "ippiCopy_8u_C1R error");
    }
}

}  // namespace
