/*
 * Runs one stream through the 3.5 wavelet library: a 64-byte stream header is built from the
 * picture size and chroma mode, the library is bound by name, and a codec handle is opened from
 * that header. The header's flags word then settles chroma height, row strides and level count for
 * the life of the object. Encode and Decode give the library pointers into the caller's picture
 * where its row layout fits, and otherwise go through the shared m_scratch buffer, so two calls
 * must not overlap on one object. CheckCRC and CheckFrameBounds test a frame without needing a
 * handle.
 */
#include "compress_1/src/wavelet/wavelet3.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "compress_1/src/processallocator.h"
#include "compress_1/src/wavelet/waveletsupport.h"
#include "log/halviklogger.h"
#include "misc/files/halvikmisc_library.h"
#include "misc/files/properties.h"

namespace wavelet {

namespace {

using VideoOpenFn = void* (*)(const void*);
using VideoCloseFn = void (*)(void*);
using VideoLastErrorFn = int32_t (*)(void*);
using VideoEncodeFn = uint32_t (*)(void*, uint8_t**, void*, unsigned, uint32_t);
using VideoEncodeExFn = uint32_t (*)(void*, uint8_t**, void*, unsigned, uint32_t, void (*)());
using VideoDecodeFn = uint32_t (*)(void*, uint8_t**, const void*, unsigned, uint32_t);
using VideoDecodeExFn = uint32_t (*)(void*, uint8_t**, const void*, unsigned, uint32_t, void (*)());
using VideoTruncateFn = uint32_t (*)(void*, void*, unsigned, uint32_t*, uint32_t*);

const char* const kRowNames[4] = {"Standard", "High", "Full", "HD"};
// The default for column j is start plus j times step: "Standard" gives 25, 35, 45, 55, 65 and
// "HD" gives 16, 21, 26, 31, 36. The entries follow the order of kRowNames.
constexpr int kRowStart[4] = {25, 16, 16, 16};
constexpr int kRowStep[4] = {10, 10, 5, 5};
// Six words are the 24 bytes that Encode clears and that the checksum leaves out.
constexpr int kHeadWords = 6;
constexpr uint32_t kMaxFrameWords = 300000;

int RoundUp4(int v) { return (v + 3) & ~3; }
int CeilHalf(int v) { return (v + 1) / 2; }

uint8_t TrailerVersion(int colorFormat) { return colorFormat == -3 ? 0x9E : 0x9F; }

}  // namespace

// The library and its eight entry points, bound by name; unloaded with the object.
class Kelplib3Binding {
public:
    halvikmisc::Library library;
    VideoOpenFn open = nullptr;
    VideoCloseFn close = nullptr;
    VideoLastErrorFn lastError = nullptr;
    VideoEncodeFn encode = nullptr;
    VideoEncodeExFn encodeEx = nullptr;
    VideoDecodeFn decode = nullptr;
    VideoDecodeExFn decodeEx = nullptr;
    VideoTruncateFn truncate = nullptr;

    template <class Function>
    bool Bind(Function& slot, const char* name) {
        return library.Bind(slot, name);
    }
};

// The low three flag bits hold the level count that GetLevels reads back; the other bits steer
// PlaneSize and OutputGeometry. A 1920x1080 picture with colorFormat -3 and mode 0 gets 6 | 0x10 |
// 0x100 = 0x0116; 704x240 starts at 4, because its height is below 320, and gains 0x08, because
// 240 <= 352.
Wavelet3StreamHeader MakeWavelet3StreamHeader(int width, int height, int colorFormat, int mode) {
    Wavelet3StreamHeader header;
    WriteWord(header.bytes, mode == 10 || mode == 11 ? 0x20CAEC0Du : 0x00CAEC0Du);
    uint16_t flags = 4;
    if (width >= 800 && height >= 600) flags = 6;
    else if (width >= 640 && height >= 320) flags = 5;
    if (height <= width / 2) flags |= 0x0008;
    if (colorFormat == -3 && mode != 11) flags |= 0x0010;
    flags |= 0x0100;
    WriteHalf(header.bytes + 4, flags);
    WriteHalf(header.bytes + 6, static_cast<uint16_t>(width));
    WriteHalf(header.bytes + 8, static_cast<uint16_t>(width));
    WriteHalf(header.bytes + 10, static_cast<uint16_t>(height));
    return header;
}

Wavelet3::Wavelet3(int width, int height, int colorFormat, int mode)
    : m_nWidth(width), m_nHeight(height), m_nColorFormat(colorFormat) {
    // Sides that are multiples of 4 make the area a multiple of 16, so the halved chroma sides and
    // the 5/4 and 3/2 plane offsets come out whole. The upper limit is what the 16-bit header
    // fields can hold.
    if ((width & 3) != 0 || (height & 3) != 0 || width <= 0 || height <= 0 || width > 65535 || height > 65535) {
        HALVIK_LOG_ERROR("[WAVELET][3.5] Error: Resolution is not supported %dx%d", width, height);
        throw std::runtime_error("[WAVELET][3.5] Error: Invalid resolution provided.");
    }
    // A 4:2:0 picture under a 4:2:2 stream header would have the library read chroma rows
    // that the picture does not hold.
    if (colorFormat == -3 && mode == 11) {
        HALVIK_LOG_ERROR("[WAVELET][3.5] Error: Resolution is not supported %dx%d", width, height);
        throw std::runtime_error("[WAVELET][3.5] Error: Invalid resolution provided.");
    }
    // Held in a local until all entry points are bound, so a throw below releases the library
    // without leaving a half-bound one in the object.
    auto library = std::make_unique<Kelplib3Binding>();
    if (!library->library.Load(LibraryPath(kLibraryFile), {})) {
        HALVIK_LOG_ERROR("[WAVELET][3.5] Failed to load Kelplib3dll. Error: %d.", library->library.LastError().value());
        throw std::runtime_error("[WAVELET][3.5] Failed to load Kelplib3.dll.");
    }
    const bool bound = library->Bind(library->open, "DLL_VideoOpen") && library->Bind(library->close, "DLL_VideoClose") &&
                       library->Bind(library->lastError, "DLL_VideoLastError") &&
                       library->Bind(library->encode, "DLL_VideoEncode") &&
                       library->Bind(library->encodeEx, "DLL_VideoEncodeEx") &&
                       library->Bind(library->decode, "DLL_VideoDecode") &&
                       library->Bind(library->decodeEx, "DLL_VideoDecodeEx") &&
                       library->Bind(library->truncate, "DLL_VideoTruncate");
    if (!bound) {
        HALVIK_LOG_ERROR("[WAVELET][3.5] Failed to load functions in Kelplib3dll. Error: %d.", 127);
        throw std::runtime_error("[WAVELET][3.5] Failed to load Kelplib3.dll.");
    }
    m_pLibrary = std::move(library);
    m_nLowResolution = properties::ReadOnlyConfig("SOFTWARE\\Halvik\\Sentara\\Video").GetInt("lowresolution", 0);
    // With the setting at 0 the table stays all zero; Encode tests the same setting before it
    // reads a rate.
    if (m_nLowResolution != 0) LoadRates();
    m_header = MakeWavelet3StreamHeader(width, height, colorFormat, mode);
    // A null handle does not throw. The object exists, HasHandle reports false, and Encode and
    // Decode return 0.
    m_hCodec = m_pLibrary->open(m_header.bytes);
}

Wavelet3::~Wavelet3() {
    // The handle has to go first: m_pLibrary is destroyed after this body and takes the close
    // function's code with it.
    if (m_hCodec && m_pLibrary) m_pLibrary->close(m_hCodec);
}

std::unique_ptr<Wavelet3> Wavelet3::Create(int width, int height, int colorFormat, int mode) {
    try {
        return std::make_unique<Wavelet3>(width, height, colorFormat, mode);
    } catch (const std::exception&) {
        return nullptr;
    }
}

// Each value is written back after reading, so a key that had no entry ends up holding its
// default: row 0, column 2 becomes 25 + 2 * 10 = 45.
void Wavelet3::LoadRates() {
    for (int row = 0; row < 4; ++row) {
        properties::ReadWriteConfig key(std::string("SOFTWARE\\Halvik\\Sentara\\Video\\Compression\\") + kRowNames[row]);
        for (int j = 0; j < 5; ++j) {
            const std::string name = std::to_string(j);
            const int fallback = kRowStart[row] + j * kRowStep[row];
            const int value = key.GetInt(name, fallback);
            m_rates[row][j] = value;
            key.SetInt(name, value);
        }
    }
}

int Wavelet3::GetLevels() { return ReadHalf(m_header.bytes + 4) & 7; }

// The caller's layout, with no padding between rows. Chroma height comes from the header flags
// while PlaneOffset goes by m_nColorFormat; the two agree because the constructor refuses -3 with
// mode 11.
Wavelet3::PlaneGeometry Wavelet3::PlaneSize(int plane) const {
    if (plane == 0) return {m_nWidth, m_nHeight, m_nWidth};
    const bool halfHeight = (ReadHalf(m_header.bytes + 4) & 0x70) == 0x10;
    return {m_nWidth / 2, halfHeight ? m_nHeight / 2 : m_nHeight, m_nWidth / 2};
}

// For 640x480 the area is 307200, so the third plane starts at 384000 when colorFormat is -3 and
// at 460800 otherwise.
size_t Wavelet3::PlaneOffset(int plane) const {
    const size_t area = static_cast<size_t>(m_nWidth) * m_nHeight;
    if (plane == 0) return 0;
    if (plane == 1) return area;
    return m_nColorFormat == -3 ? area * 5 / 4 : area * 3 / 2;
}

// What the library writes into a plane for a reduction: the size of the level that writes
// it and that level's row stride (rounded up to 4 bytes at every level).
Wavelet3::PlaneGeometry Wavelet3::OutputGeometry(int plane, unsigned reduction) const {
    const uint16_t flags = ReadHalf(m_header.bytes + 4);
    const int split = std::max(flags & 7, 2);
    const bool extra = (flags & 0x0008) != 0;
    // A reduction past the last level falls back to full size. Flag 0x0008 allows one more step,
    // because the picture is then halved in width before the chain starts.
    if (reduction > static_cast<unsigned>(split + (extra ? 1 : 0))) reduction = 0;
    const PlaneGeometry size = PlaneSize(plane);
    std::vector<PlaneGeometry> chain;
    // With the extra step, chain[0] is already half as wide at full height, which is why the
    // full-size stride below is twice chain[0].stride.
    PlaneGeometry level = extra ? PlaneGeometry{CeilHalf(size.width), size.height, RoundUp4(CeilHalf(size.stride))}
                                : PlaneGeometry{size.width, size.height, RoundUp4(size.stride)};
    chain.push_back(level);
    for (int j = 1; j < split; ++j) {
        level = PlaneGeometry{CeilHalf(level.width), CeilHalf(level.height), RoundUp4(CeilHalf(level.stride))};
        chain.push_back(level);
    }
    // Reduction 1 is the smallest picture and higher numbers grow again. A 640x480 luma plane with
    // 5 levels has the chain 640, 320, 160, 80, 40 wide: reduction 1 gives 20x15, reduction 2
    // gives 40x30, reduction 5 gives 320x240, and 6 counts as 0.
    if (reduction == 0) return extra ? PlaneGeometry{size.width, size.height, 2 * chain[0].stride} : chain[0];
    if (reduction == 1) {
        const PlaneGeometry& head = chain.back();
        return {CeilHalf(head.width), CeilHalf(head.height), head.stride / 2};
    }
    return chain[split - 1 - static_cast<int>(reduction - 2)];
}

int Wavelet3::Decode(const uint8_t* frame, uint8_t* picture, int reduction) {
    if (!m_hCodec) return 0;
    const unsigned r = reduction < 0 ? 0u : static_cast<unsigned>(reduction);
    if (!picture) {
        uint8_t* none[3] = {nullptr, nullptr, nullptr};
        return static_cast<int>(m_pLibrary->decode(m_hCodec, none, frame, 0, r));
    }
    // This is the bit Encode sets for colour 0. Such a frame fills luma alone, and the chroma area
    // of the picture is left as it was.
    const bool grey = (ReadHalf(frame + 20) & 4) != 0;
    const int planes = grey ? 1 : 3;
    PlaneGeometry out[3];
    // Decoding straight into the picture is allowed only if no plane spills over its slot. At
    // 644x480 in 4:2:0 the chroma rows are 322 wide with a stride of 324, so 239 * 324 + 322 =
    // 77758 bytes exceed the slot of 77280 and the scratch buffer is used.
    bool inPlace = true;
    for (int p = 0; p < planes; ++p) {
        out[p] = OutputGeometry(p, r);
        const size_t slot = p + 1 < 3 ? PlaneOffset(p + 1) - PlaneOffset(p)
                                      : static_cast<size_t>(PlaneSize(2).width) * PlaneSize(2).height;
        const size_t written = static_cast<size_t>(out[p].height - 1) * out[p].stride + out[p].width;
        if (written > slot) inPlace = false;
    }
    uint8_t* target[3] = {};
    if (inPlace) {
        for (int p = 0; p < planes; ++p) target[p] = picture + PlaneOffset(p);
    } else {
        size_t total = 0;
        size_t starts[3] = {};
        for (int p = 0; p < planes; ++p) {
            starts[p] = total;
            // The 16 spare bytes leave room for a small overrun at the end of a plane.
            total += static_cast<size_t>(out[p].height) * out[p].stride + 16;
        }
        m_scratch.resize(total);
        for (int p = 0; p < planes; ++p) target[p] = m_scratch.data() + starts[p];
    }
    const uint32_t result = m_pLibrary->decode(m_hCodec, target, frame, 0, r);
    if (result == 0) return 0;
    // Pack each plane to its reported width (the library may write a column more and rounds
    // its row stride up to 4 bytes).
    const int w = static_cast<int>(result & 0xFFFF);
    const int h = static_cast<int>(result >> 16);
    const bool halfHeight = (ReadHalf(m_header.bytes + 4) & 0x70) == 0x10;
    for (int p = 0; p < planes; ++p) {
        // The smaller of the reported and the computed size is taken, so a row copy stays within
        // the stride worked out above.
        const int rowBytes = std::min(p == 0 ? w : w / 2, out[p].width);
        const int rows = std::min(p == 0 ? h : (halfHeight ? h / 2 : h), out[p].height);
        uint8_t* dst = picture + PlaneOffset(p);
        if (inPlace && out[p].stride == rowBytes) continue;
        // Rows move from the top down and rowBytes does not exceed the stride, so a destination
        // row cannot overwrite a source row still to be copied. When packing in place the two may
        // overlap, hence memmove.
        for (int y = 0; y < rows; ++y)
            std::memmove(dst + static_cast<size_t>(y) * rowBytes, target[p] + static_cast<size_t>(y) * out[p].stride,
                         static_cast<size_t>(rowBytes));
    }
    return static_cast<int>(result);
}

// The caller's output must have room for the frame and its 4-byte trailer; WorstCaseFrameBytes
// gives a size. The picture is not const because its first two bytes may be rewritten.
int Wavelet3::Encode(uint8_t* picture, uint8_t* output, int level, int colour, int keyFrame, int extra) {
    if (!m_hCodec) return 0;
    std::memset(output, 0, 24);
    WriteWord(output, kGuard);
    WriteHalf(output + 20, static_cast<uint16_t>((colour == 0 ? 4 : 0) | (keyFrame != 0 ? 1 : 0)));
    for (int p = 0; p < 3; ++p) m_planes[p] = picture + PlaneOffset(p);

    int q;
    // A first pixel of 0xAA followed by 0, 1 or 2 is a marker naming a row of the rate table. Both
    // bytes are then replaced by the pixels just below them, so the marker is not encoded as
    // picture content. Marker 0 with level 3 takes m_rates[0][2], 45 by default.
    if (m_nLowResolution != 0 && picture[0] == 0xAA && picture[1] <= 2 && level >= 1 && level <= 5) {
        q = m_rates[picture[1]][level - 1];
        picture[0] = picture[m_nWidth];
        picture[1] = picture[m_nWidth + 1];
    } else if (m_nHeight >= 320) {
        // Level 3 gives 26 here, 30 for low pictures at least 640 wide, and 45 for the rest.
        q = 5 * level + 11;
    } else if (m_nWidth >= 640) {
        q = 7 * level + 9;
    } else {
        q = 10 * level + 15;
    }

    // The library reads rows at its own stride; a picture laid out otherwise goes through a copy.
    const int planes = colour == 0 ? 1 : 3;
    bool tight = true;
    PlaneGeometry in[3];
    for (int p = 0; p < planes; ++p) {
        in[p] = OutputGeometry(p, 0);
        if (in[p].stride != PlaneSize(p).width) tight = false;
    }
    uint8_t* source[3] = {m_planes[0], m_planes[1], m_planes[2]};
    if (!tight) {
        size_t total = 0;
        size_t starts[3] = {};
        for (int p = 0; p < planes; ++p) {
            starts[p] = total;
            total += static_cast<size_t>(in[p].height) * in[p].stride + 16;
        }
        // Cleared on each use, so the padding after a row is zero and not left over from an
        // earlier picture: a 322-byte chroma row in a stride of 324 ends in two zero bytes.
        m_scratch.assign(total, 0);
        for (int p = 0; p < planes; ++p) {
            const PlaneGeometry size = PlaneSize(p);
            source[p] = m_scratch.data() + starts[p];
            for (int y = 0; y < size.height; ++y)
                std::memcpy(source[p] + static_cast<size_t>(y) * in[p].stride,
                            m_planes[p] + static_cast<size_t>(y) * size.width, static_cast<size_t>(size.width));
        }
    }
    if (m_pLibrary->encode(m_hCodec, source, output, static_cast<unsigned>(q), static_cast<uint32_t>(extra)) == 0)
        return 0;
    // The frame length is read from the second word of the encoded frame; the trailer goes right
    // behind it and is counted in the result.
    const uint32_t n = ReadWord(output + 4);
    WriteTrailer(output + n, TrailerVersion(m_nColorFormat));
    return static_cast<int>(n + 4);
}

int Wavelet3::Extract(const uint8_t* frame, uint32_t available, uint8_t*& output, int reduction) {
    output = nullptr;
    const uint32_t n = available >= 8 ? ReadWord(frame + 4) : 0;
    // The length must cover the 24-byte head, be whole words and leave 4 bytes after the frame:
    // with 1004 bytes available, n may be at most 1000. Fewer than 8 bytes yield n = 0 and end
    // here too.
    if (n < 24 || n % 4 != 0 || available < 4 || n > available - 4) {
        HALVIK_LOG_ERROR("bad frame err(0x%08X)\n", 0u);
        return 0;
    }
    MFF::IAllocator* allocator = codec::ProcessAllocator();
    // Truncation rewrites the frame it is given, so it works on a copy and the caller's frame
    // stays intact. The sum is 64-bit so that n + 4 cannot wrap.
    AllocatorBlock copy(allocator, uint64_t{n} + 4);
    if (!copy) {
        HALVIK_LOG_ERROR("failed to allocate %d bytes for extracted frame\n", static_cast<int>(n + 4));
        return 0;
    }
    std::memcpy(copy.Get(), frame, n);
    uint32_t sum = 0;
    uint32_t error = 0;
    const uint32_t m = m_hCodec ? m_pLibrary->truncate(m_hCodec, copy.Get(), static_cast<unsigned>(reduction), &sum, &error)
                                : 0;
    // Because m may not exceed n, the new trailer fits in the block. The checksum and length go to
    // the words CheckCRC reads, and Release passes the block to the caller.
    if (m != 0 && error == 0 && m <= n) {
        WriteWord(copy.Get() + 8, sum);
        WriteWord(copy.Get() + 4, m);
        WriteTrailer(copy.Get() + m, TrailerVersion(m_nColorFormat));
        output = copy.Release();
        return static_cast<int>(m + 4);
    }
    HALVIK_LOG_ERROR("bad frame err(0x%08X)\n", error);
    return 0;
}

// Computed in 64 bits, with negative sides counted as 0. For 16x16 and colorFormat -3: 24 + 4 *
// (20 * 20 + 2 * 12 * 12) + 65536 + 4 = 68316.
uint64_t Wavelet3::WorstCaseFrameBytes(int width, int height, int colorFormat) {
    const uint64_t w = width > 0 ? static_cast<uint64_t>(width) : 0;
    const uint64_t h = height > 0 ? static_cast<uint64_t>(height) : 0;
    const uint64_t ch = colorFormat == -3 ? h / 2 : h;
    return 24 + 4 * ((w + 4) * (h + 4) + 2 * (w / 2 + 4) * (ch + 4)) + 65536 + 4;
}

bool CheckFrameBounds(const uint8_t* frame, uint32_t length) {
    if (!frame || length < 8) {
        HALVIK_LOG_ERROR("CheckCRC: frameSize(%lu) < HeadOffset(%lu)", 0ul, static_cast<unsigned long>(kHeadWords));
        return false;
    }
    const uint32_t guard = ReadWord(frame);
    if (guard != kGuard) {
        HALVIK_LOG_ERROR("CheckCRC: GUARD(0x%08X) section missed.", guard);
        return false;
    }
    // The byte length becomes a 22-bit word count, dropping the two lowest bits. A count of 6 is a
    // bare head and is refused; the upper limit of 300000 words is 1200000 bytes.
    const uint32_t words = (ReadWord(frame + 4) >> 2) & 0x3FFFFF;
    if (words <= kHeadWords) {
        HALVIK_LOG_ERROR("CheckCRC: frameSize(%lu) < HeadOffset(%lu)", static_cast<unsigned long>(words),
                         static_cast<unsigned long>(kHeadWords));
        return false;
    }
    if (words > kMaxFrameWords) {
        HALVIK_LOG_ERROR("CheckCRC: frameSize(%lu) > 300000", static_cast<unsigned long>(words));
        return false;
    }
    if (uint64_t{words} * 4 > length) {
        HALVIK_LOG_ERROR("CheckCRC: frameSize(%lu) beyond the payload (%lu bytes)", static_cast<unsigned long>(words),
                         static_cast<unsigned long>(length));
        return false;
    }
    return true;
}

// The bounds test has to come first, since it keeps the summing loop inside `length`. The sum
// wraps at 32 bits and then loses its top bit, so one payload word of 0x80000001 gives 1.
int CheckCRC(const uint8_t* frame, uint32_t length) {
    if (!CheckFrameBounds(frame, length)) return 0;
    const uint32_t words = (ReadWord(frame + 4) >> 2) & 0x3FFFFF;
    uint32_t sum = 0;
    for (uint32_t i = kHeadWords; i < words; ++i) sum += ReadWord(frame + 4 * i);
    sum &= 0x7FFFFFFFu;
    if (sum == ReadWord(frame + 8)) return 1;
    HALVIK_LOG_ERROR("CheckCRC: bad crc");
    return 0;
}

}  // namespace wavelet
