/*
 * Turns wavelet-compressed frames into planar pictures through a codec library loaded at run time.
 * The constructor binds the library's functions; Convert then finds a picture's size and colour,
 * checks the frame, reopens the codec stream if these have changed, picks a level and lets the
 * library write into a buffer from the factory. InitDecoder sets the handle, its header and the
 * level table together, and they describe one stream. This state is kept in members without a
 * lock, so calls on one object must not overlap.
 */
#include "plugins/wavelet/dtdecoder.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <type_traits>

#include "platform/process/process_handle.h"

namespace DTDecoder {

namespace {

constexpr const char* kLibraryFile = "libKelplib3_64.so";
constexpr uint32_t kGuard = 0xFFFFFFFFu;
constexpr int64_t kFrameHeaderSize = 24;
// Both limits count 32-bit words: 7 words are 28 bytes, just above the 24-byte frame header, and
// 300000 words are 1200000 bytes.
constexpr uint32_t kMinWords = 7;
constexpr uint32_t kMaxWords = 300000;
constexpr uint16_t kGreyFlag = 0x4;
constexpr uint16_t kComplexFlag = 0x100;
// Largest picture side the codec layer takes; beyond it plane sizes would overflow.
constexpr int kMaxSide = 12288;

constexpr const char* kIncorrectFrame = " unexpected error in method: CDTDecoder::Convert(). Incorrect frame";

// Built byte by byte, low byte first, so the position needs no alignment and the host's byte order
// does not matter: 0x80 0x07 reads as 0x0780 = 1920.
uint16_t ReadHalf(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t ReadWord(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}
void WriteHalf(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

// The library writes reduced pictures with rows rounded up and strides padded beyond the size
// it reports; each plane gets room for two more rows of eight more bytes than its own size.
uint64_t PlaneRoom(uint64_t width, uint64_t rows) { return (rows + 2) * (width + 8); }

}  // namespace

// The tests build on each other: 24 bytes must be there before the guard and size words are read,
// and passing also lets Convert read the flags at offset 20. The header alone is examined; no
// checksum over the data is computed.
bool CheckFrame(LoggerDecorator& logger, const uint8_t* frame, int64_t size) {
    constexpr const char* kWhere = "DTDecoder::CheckFrame";
    // An empty buffer vouches for nothing: the library would read the frame by its own sizes.
    if (size < kFrameHeaderSize || !frame) {
        logger.LogFormat(3, __FILE__, __LINE__, kWhere, "CheckCRC: Too small buffer passed for CRC checking.");
        return false;
    }
    const uint32_t guard = ReadWord(frame);
    if (guard != kGuard) {
        logger.LogFormat(3, __FILE__, __LINE__, kWhere, "CheckCRC: GUARD (%u) section missed.", guard);
        return false;
    }
    // The library reads as many bytes as the whole size word says, so every bit above the two
    // lowest counts here.
    const uint32_t words = ReadWord(frame + 4) >> 2;
    if (words < kMinWords) {
        logger.LogFormat(3, __FILE__, __LINE__, kWhere, "CheckCRC: frameSize(%u) < HeadOffset( %s)", words, "6");
        return false;
    }
    if (words > kMaxWords) {
        logger.LogFormat(3, __FILE__, __LINE__, kWhere, "CheckCRC: frameSize(%u) > %u", words, kMaxWords);
        return false;
    }
    if (int64_t{words} * 4 > size) {
        logger.LogFormat(3, __FILE__, __LINE__, kWhere, "CheckCRC: frameSize(%u) > bufferSize(%lld)", words,
                         static_cast<long long>(size / 4));
        return false;
    }
    return true;
}

// Finds the module by the address of one of its own functions, so the folder is the plug-in's and
// not the host program's.
std::string CDTDecoder::DefaultLibraryPath() {
    const std::string self = linuxhost::ModuleFileNameOf(reinterpret_cast<const void*>(&CDTDecoder::DefaultLibraryPath));
    std::error_code ec;
    const std::filesystem::path folder = std::filesystem::absolute(self, ec).parent_path();
    return (folder / kLibraryFile).string();
}

CDTDecoder::CDTDecoder(MFF::IMultimediaFrameFactory* factory) : CDTDecoder(factory, DefaultLibraryPath()) {}

// A failed load does not throw: the function pointers stay null, IsBound is false and Convert
// later fails at InitDecoder. The factory is a plain pointer that is not released here, so it must
// stay valid for as long as Convert is called.
CDTDecoder::CDTDecoder(MFF::IMultimediaFrameFactory* factory, const std::string& libraryPath)
    : LoggerDecorator(this, "DTDecoder"), m_pFactory(factory) {
    LogFormat(0, __FILE__, __LINE__, "DTDecoder::CDTDecoder::CDTDecoder", "%s 0x%s created.", kCodecName,
              AddressText(this).c_str());
    LoadLibrary(libraryPath);
}

CDTDecoder::~CDTDecoder() {
    // The stream has to be closed while the library is still loaded, since m_pClose points into
    // it; only then is m_library emptied.
    DeinitDecoder();
    m_library = linuxhost::LoadedModule();
    LogFormat(0, __FILE__, __LINE__, "DTDecoder::CDTDecoder::~CDTDecoder", "%s 0x%s destroyed.", kCodecName,
              AddressText(this).c_str());
}

// The object deletes itself when the unique_ptr goes out of scope, so it must have come from new
// and must not be touched afterwards.
void CDTDecoder::Release() { std::unique_ptr<CDTDecoder> self(this); }

void CDTDecoder::LoadLibrary(const std::string& path) {
    constexpr const char* kWhere = "DTDecoder::CDTDecoder::CDTDecoder";
    linuxhost::ModuleLoadFailure failure = linuxhost::ModuleLoadFailure::None;
    std::string message;
    errno = 0;
    linuxhost::LoadedModule library = linuxhost::LoadedModule::LoadPlugin(path, failure, message);
    const int error = errno;
    if (!library.IsLoaded()) {
        LogFormat(3, __FILE__, __LINE__, kWhere, "[WAVELET][3.5] Failed to load Kelplib3dll. Error: %d.", error);
        LogFormat(3, __FILE__, __LINE__, kWhere, "[WAVELET][3.5] %s", message.c_str());
        return;
    }
    const char* missing = nullptr;
    auto bind = [&](auto& slot, const char* name) {
        void* address = library.Symbol(name);
        if (!address && !missing) missing = name;
        slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(address);
    };
    bind(m_pOpen, "DLL_VideoOpen");
    bind(m_pClose, "DLL_VideoClose");
    bind(m_pLastError, "DLL_VideoLastError");
    bind(m_pEncode, "DLL_VideoEncode");
    bind(m_pEncodeEx, "DLL_VideoEncodeEx");
    bind(m_pDecode, "DLL_VideoDecode");
    bind(m_pDecodeEx, "DLL_VideoDecodeEx");
    bind(m_pTruncate, "DLL_VideoTruncate");
    // One missing function rejects the whole library. The pointers must go back to null, because
    // IsBound looks at m_pDecode alone and would report true if, say, just DLL_VideoTruncate were
    // absent.
    if (missing) {
        const int symbolError = errno;
        LogFormat(3, __FILE__, __LINE__, kWhere, "[WAVELET][3.5] Failed to load functions in Kelplib3dll. Error: %d.",
                  symbolError);
        LogFormat(3, __FILE__, __LINE__, kWhere, "[WAVELET][3.5] %s: undefined symbol: %s", path.c_str(), missing);
        m_pOpen = nullptr;
        m_pClose = nullptr;
        m_pLastError = nullptr;
        m_pEncode = nullptr;
        m_pEncodeEx = nullptr;
        m_pDecode = nullptr;
        m_pDecodeEx = nullptr;
        m_pTruncate = nullptr;
        return;
    }
    m_library = std::move(library);
}

// Opens a stream from a header built here, not from the input's own. An already open stream is
// kept whatever the arguments are, so Convert must close it first when size or colour changes.
bool CDTDecoder::InitDecoder(int width, int height, int colourMode) {
    if (m_pHandle) return true;
    if (!IsBound()) return false;
    LogFormat(0, __FILE__, __LINE__, "DTDecoder::CDTDecoder::InitDecoder",
              "%s 0x%s initializing: color %d width: %d height: %d", kCodecName, AddressText(this).c_str(), colourMode,
              width, height);
    m_nColourMode = colourMode;
    m_nChromaBits = colourMode == kColour420 ? 0x10 : 0;
    m_nOutPitch = m_nOutWidth = static_cast<int16_t>(width);
    m_nOutHeight = static_cast<int16_t>(height);
    // Bits 0-2 of the flags hold the number of halvings; bit 3 adds one for the width alone when
    // the picture is at least twice as wide as high. 1920 x 1080 gives 6 and no extra (1080 >
    // 960), 1920 x 800 gives 6 and the extra one.
    const uint16_t levels = (width >= 800 && height >= 600) ? 6 : (width >= 640 && height >= 320) ? 5 : 4;
    const uint16_t extra = height <= width / 2 ? 8 : 0;
    const uint16_t flags = static_cast<uint16_t>(levels | extra | m_nChromaBits | 0x100);
    std::memset(m_header, 0, sizeof(m_header));
    for (int i = 0; i < 4; ++i) m_header[i] = static_cast<uint8_t>(kStreamWord >> (8 * i));
    WriteHalf(m_header + 4, flags);
    // Same offsets as Convert reads from a stream header: flags at 4, width at 8, height at 10.
    // The last two also serve Convert as the record of the open stream's size.
    WriteHalf(m_header + 6, static_cast<uint16_t>(width));
    WriteHalf(m_header + 8, static_cast<uint16_t>(width));
    WriteHalf(m_header + 10, static_cast<uint16_t>(height));
    m_pHandle = m_pOpen(m_header);
    if (!m_pHandle) {
        std::memset(m_header, 0, sizeof(m_header));
        return false;
    }
    m_levels.clear();
    const int total = (flags & 7) + ((flags >> 3) & 1);
    const int e = (flags >> 3) & 1;
    // Level 0 is the full picture; the others grow from the smallest to half the width. For 1920 x
    // 1080 total is 6: level 1 is 1920 >> 6 = 30 by 1080 >> 6 = 16, level 6 is 960 x 540. With the
    // extra width step the height is shifted one less: 1920 x 800 has total 7, so level 1 is 15 x
    // 12 and level 7 is 960 x 800.
    m_levels.push_back({0, static_cast<uint16_t>(width), static_cast<uint16_t>(height), static_cast<uint16_t>(width)});
    for (int l = 1; l <= total; ++l) {
        const auto w = static_cast<uint16_t>(width >> (total - l + 1));
        const auto h = static_cast<uint16_t>(height >> (total - e - l + 1));
        m_levels.push_back({static_cast<uint8_t>(l), w, h, w});
    }
    return true;
}

void CDTDecoder::DeinitDecoder() {
    if (!m_pHandle) return;
    LogFormat(0, __FILE__, __LINE__, "DTDecoder::CDTDecoder::DeinitDecoder", "%s 0x%s deinitializing.", kCodecName,
              AddressText(this).c_str());
    m_pClose(m_pHandle);
    m_pHandle = nullptr;
    std::memset(m_header, 0, sizeof(m_header));
    // Zero never equals a reduced request, so the next one searches the new stream's levels
    // instead of reusing m_chosenLevel from the closed one.
    m_nLastRequestedWidth = 0;
}

void CDTDecoder::Reset() { DeinitDecoder(); }

// Releases the unfinished output, if there is one, and returns null so that Convert can end with
// this call in one statement.
MFF::IMultimediaBuffer* CDTDecoder::Fail(const char* text, MFF::IMultimediaBuffer* output) {
    if (output) output->Release();
    LogFormat(3, __FILE__, __LINE__, "DTDecoder::CDTDecoder::Convert", "%s%s", kCodecName, text);
    return nullptr;
}

MFF::IMultimediaBuffer* CDTDecoder::Convert(MFF::IMultimediaBuffer* input, uint32_t requestedWidth) {
    try {
        auto* compressed =
            input ? static_cast<MFF::ICompressedBuffer*>(input->QueryContract(MFF::kContractCompressed)) : nullptr;
        if (!compressed)
            return Fail(" unexpected error in method: CDTDecoder::Convert(). Unsupported Interface[ICompressedBuffer]");
        const uint8_t* data = compressed->GetData();
        const uint32_t bufferSize = compressed->GetSize();

        int width = 0;
        int height = 0;
        int colourMode = -1;
        const uint8_t* frame = data;
        int64_t size = bufferSize;
        if (data && bufferSize >= 4 && ReadWord(data) == kStreamWord) {
            if (bufferSize < kStreamHeaderSize) return Fail(kIncorrectFrame);
            width = ReadHalf(data + 8);
            height = ReadHalf(data + 10);
            // The colour of a stream header is its chroma layout, flag bits 4-6.
            switch (ReadHalf(data + 4) & 0x70) {
                case 0x00: colourMode = kColour422; break;
                case 0x10:
                case 0x50: colourMode = kColour420; break;
                default: break;
            }
            frame = data + kStreamHeaderSize;
            size = static_cast<int64_t>(bufferSize) - static_cast<int64_t>(kStreamHeaderSize);
        } else {
            auto* geometry = static_cast<MFF::ICompressedGeometryColorSpaceBuffer*>(
                input->QueryContract(MFF::kContractCompressedGeoCS));
            if (!geometry)
                return Fail(
                    " unexpected error in method: CDTDecoder::Convert(). "
                    "Unsupported Interface[ICompressedGeometryColorSpaceBuffer]");
            width = geometry->GetWidth();
            height = geometry->GetHeight();
            const int colourSpace = geometry->GetColorSpace();
            if (colourSpace == 0) colourMode = kColour420;
            if (colourSpace == 1) colourMode = kColour422;
        }
        if (!CheckFrame(*this, frame, size)) return Fail(kIncorrectFrame);
        const uint16_t frameFlags = ReadHalf(frame + 20);
        // Grey overrides the layout found above and is applied before the range test, so a grey
        // frame is accepted even when its layout was unknown (-1).
        if (frameFlags & kGreyFlag) colourMode = kColourGrey;
        if (colourMode < 0 || width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide)
            return Fail(kIncorrectFrame);

        if (m_pHandle && (ReadHalf(m_header + 8) != static_cast<uint16_t>(width) ||
                          ReadHalf(m_header + 10) != static_cast<uint16_t>(height) || m_nColourMode != colourMode))
            DeinitDecoder();
        if (!m_pHandle && !InitDecoder(width, height, colourMode))
            return Fail(" unexpected error in method: CDTDecoder::Convert(). Failed to Initialize Decoder");

        m_nOutPitch = m_nOutWidth = static_cast<int16_t>(width);
        m_nOutHeight = static_cast<int16_t>(height);
        uint32_t level = 0;
        if (requestedWidth != 0 && requestedWidth < static_cast<uint32_t>(width)) {
            if (requestedWidth != m_nLastRequestedWidth) {
                const LevelInfo* best = nullptr;
                int64_t bestDistance = 0;
                // The nearest width wins, and on a tie the earlier record stays. At 1920 x 1080 a
                // request for 700 is 220 away from 480 and 260 from 960, so level 5 (480 x 270) is
                // taken; 1500 is nearest to 1920 and gives level 0, the full picture.
                for (const auto& record : m_levels) {
                    const int64_t distance = std::llabs(int64_t{record.width} - int64_t{requestedWidth});
                    if (!best || distance < bestDistance) {
                        best = &record;
                        bestDistance = distance;
                    }
                }
                m_nLastRequestedWidth = static_cast<uint16_t>(requestedWidth);
                m_chosenLevel = *best;
            }
            m_nOutWidth = static_cast<int16_t>(m_chosenLevel.width);
            m_nOutHeight = static_cast<int16_t>(m_chosenLevel.height);
            m_nOutPitch = static_cast<int16_t>(m_chosenLevel.pitch);
            level = m_chosenLevel.level;
        }

        const uint32_t pitch = static_cast<uint16_t>(m_nOutPitch);
        const uint32_t rows = static_cast<uint16_t>(m_nOutHeight);
        // For 1920 x 1080 this is 1082 * 1928 = 2086096 bytes, though the pitch passed on stays
        // 1920. The largest side gives 12290 * 12296 = 151117840, which still fits the 32-bit size
        // argument.
        const uint64_t lumaRoom = PlaneRoom(pitch, rows);
        MFF::IMultimediaBuffer* output = nullptr;
        const uint64_t stamp = input->GetTimestamp();
        if (m_pFactory) {
            switch (m_nColourMode) {
                case kColourGrey:
                    output = m_pFactory->CreatePlanarBuffer("GRAY", static_cast<uint32_t>(lumaRoom), 0, 0, pitch, 0, 0,
                                                            stamp, m_nOutWidth, m_nOutHeight);
                    break;
                case kColour420: {
                    const auto chroma = static_cast<uint32_t>(PlaneRoom(pitch / 2, rows / 2));
                    output = m_pFactory->CreatePlanarBuffer("YUV420", static_cast<uint32_t>(lumaRoom), chroma, chroma,
                                                            pitch, pitch / 2, pitch / 2, stamp, m_nOutWidth,
                                                            m_nOutHeight);
                    break;
                }
                case kColour422: {
                    const auto chroma = static_cast<uint32_t>(PlaneRoom(pitch / 2, rows));
                    output = m_pFactory->CreatePlanarBuffer("YUV422", static_cast<uint32_t>(lumaRoom), chroma, chroma,
                                                            pitch, pitch / 2, pitch / 2, stamp, m_nOutWidth,
                                                            m_nOutHeight);
                    break;
                }
                default: break;
            }
        }
        auto* planar = output ? static_cast<MFF::IPlanarBuffer*>(output->QueryContract(MFF::kContractPlanar)) : nullptr;
        constexpr const char* kNoFrame = " unexpected error in method: CDTDecoder::Convert(). Failed to Allocate Frame";
        // A buffer can exist and still lack the planar contract, so output goes along to be
        // released.
        if (!planar) return Fail(kNoFrame, output);
        m_planes[0] = planar->GetPlane0();
        m_planes[1] = m_nColourMode == kColourGrey ? nullptr : planar->GetPlane1();
        m_planes[2] = m_nColourMode == kColourGrey ? nullptr : planar->GetPlane2();
        if (!m_planes[0] || (m_nColourMode != kColourGrey && (!m_planes[1] || !m_planes[2]))) return Fail(kNoFrame, output);

        // A complex frame is two frames in a row. The first is decoded with null planes and its
        // result is only tested for zero; the second, on the same handle and level, then writes
        // the picture.
        if (frameFlags & kComplexFlag) {
            const uint32_t firstSize = ReadWord(frame + 4);
            const int64_t secondAt = int64_t{firstSize} + 4;
            const int64_t secondSize = size - secondAt;
            // With nothing left after the first frame, the start of the frame is passed instead of
            // a pointer past the buffer; CheckFrame refuses the size before reading.
            if (!CheckFrame(*this, frame + (secondSize > 0 ? secondAt : 0), secondSize))
                return Fail(" unexpected error in method: CDTDecoder::Convert(). Second frame is incorrect.", output);
            const uint8_t* second = frame + secondAt;
            // The second size word must equal the bytes that are left: with size 1604 and a first
            // word of 1000, the second frame starts at 1004 and must say 600.
            if (int64_t{firstSize} + int64_t{ReadWord(second + 4)} != size - 4) return Fail(" bad complex frame", output);
            uint8_t* none[3] = {nullptr, nullptr, nullptr};
            if (m_pDecode(m_pHandle, none, frame, 0, level) == 0) return Fail(" failed to decode complex frame", output);
            frame = second;
        }
        const uint32_t result = m_pDecode(m_pHandle, m_planes, frame, 0, level);
        // The library returns the size it decoded, height in the upper half and width in the
        // lower: 960 x 540 is 0x021C03C0. A picture of another size than the buffer's is refused.
        const uint32_t expected = (static_cast<uint32_t>(planar->GetHeight()) << 16) |
                                  (static_cast<uint32_t>(planar->GetWidth()) & 0xFFFF);
        if (result == 0 || result != expected) return Fail(" failed to decode frame", output);
        return output;
    } catch (...) {
        return nullptr;
    }
}

}  // namespace DTDecoder
