/*
 * Plays the CUDA and video decoding driver in ordinary host memory. Install puts the functions
 * below into two tables and hands them to the nvdec code, which then calls them as it would the
 * driver. The parser reads a small text script instead of a bitstream and fires the sequence,
 * decode and display callbacks; DecodePicture fills a surface with a computed pattern, which
 * MapVideoFrame exposes for copying or conversion. Device pointers are plain host pointers, so
 * copies and the kernel can run on the CPU. Settings and the record of calls are shared by all the
 * functions, mostly under g_lock.
 */
#include "fake_nvdriver.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>

#include "plugins/nvdec/semiplanar_to_planar.h"

namespace fakenv {

namespace {

struct Surface {
    std::vector<uint8_t> bytes;
};

// Keeps its own copy of the parameters, so the callbacks and user pointer remain available after
// CreateVideoParser returns.
struct Parser {
    CUVIDPARSERPARAMS params;
};

// Surfaces are keyed by picture index and made at the first decode into that index. rows counts
// luma rows, totalRows adds the chroma rows below them.
struct Decoder {
    CUVIDDECODECREATEINFO info;
    unsigned pitch = 0, rows = 0, totalRows = 0;
    std::map<int, std::unique_ptr<Surface>> surfaces;
};

// Not recursive, so no function may hold it while it runs a callback that can enter the driver
// again.
std::mutex g_lock;
Settings g_settings;
Record g_record;

// Bytes per sample of the output format, from which the pitch is worked out.
int Bytes(const CUVIDDECODECREATEINFO& info) {
    return info.OutputFormat == cudaVideoSurfaceFormat_P016 || info.OutputFormat == cudaVideoSurfaceFormat_YUV444_16Bit
               ? 2
               : 1;
}

void Shape(Decoder& decoder) {
    const auto& info = decoder.info;
    decoder.pitch = SurfacePitch(static_cast<unsigned>(info.ulTargetWidth), Bytes(info));
    // The pitch comes from the same SurfacePitch helper for every decoder, given the target width
    // and the sample size.
    decoder.rows = (static_cast<unsigned>(info.ulTargetHeight) + 1) & ~1u;
    const bool full = info.OutputFormat == cudaVideoSurfaceFormat_YUV444 ||
                      info.OutputFormat == cudaVideoSurfaceFormat_YUV444_16Bit;
    // Interleaved chroma adds half the luma rows, full chroma adds two more planes. A height of
    // 1080 gives 1620 or 3240 rows; 1081 is first rounded up to 1082 and gives 1623 or 3246.
    decoder.totalRows = decoder.rows + (full ? 2 * decoder.rows : decoder.rows / 2);
}

CUresult CUDAAPI Init(unsigned) { return CUDA_SUCCESS; }
CUresult CUDAAPI DeviceGetCount(int* count) {
    std::lock_guard<std::mutex> lock(g_lock);
    *count = g_settings.deviceCount;
    return CUDA_SUCCESS;
}
CUresult CUDAAPI DeviceGet(CUdevice* device, int ordinal) {
    *device = ordinal;
    return CUDA_SUCCESS;
}
CUresult CUDAAPI DeviceGetName(char* name, int length, CUdevice) {
    std::snprintf(name, static_cast<size_t>(length), "%s", "Fake GPU");
    return CUDA_SUCCESS;
}
// The small heap block only serves as a distinct, non-null handle; liveContexts shows whether each
// one is destroyed again.
CUresult CUDAAPI CtxCreate(CUcontext* context, unsigned, CUdevice) {
    std::lock_guard<std::mutex> lock(g_lock);
    *context = reinterpret_cast<CUcontext>(new char[16]);
    ++g_record.liveContexts;
    return CUDA_SUCCESS;
}
CUresult CUDAAPI CtxDestroy(CUcontext context) {
    std::lock_guard<std::mutex> lock(g_lock);
    delete[] reinterpret_cast<char*>(context);
    --g_record.liveContexts;
    return CUDA_SUCCESS;
}
// No current context is tracked, so push and pop succeed in any order, and pop hands back null.
CUresult CUDAAPI CtxPush(CUcontext) { return CUDA_SUCCESS; }
CUresult CUDAAPI CtxPop(CUcontext* context) {
    if (context) *context = nullptr;
    return CUDA_SUCCESS;
}
// Real host memory, because Copy2D and LaunchKernel dereference the pointer. A request for 0 bytes
// still gets one byte, while the record keeps the size that was asked for.
CUresult CUDAAPI MemAlloc(CUdeviceptr* pointer, size_t size) {
    std::lock_guard<std::mutex> lock(g_lock);
    *pointer = reinterpret_cast<CUdeviceptr>(std::malloc(size ? size : 1));
    g_record.allocations.push_back(size);
    ++g_record.liveAllocations;
    return CUDA_SUCCESS;
}
CUresult CUDAAPI MemFree(CUdeviceptr pointer) {
    std::lock_guard<std::mutex> lock(g_lock);
    std::free(reinterpret_cast<void*>(pointer));
    --g_record.liveAllocations;
    return CUDA_SUCCESS;
}
CUresult CUDAAPI MemGetInfo(size_t* freeBytes, size_t* totalBytes) {
    std::lock_guard<std::mutex> lock(g_lock);
    *freeBytes = g_settings.freeBytes;
    *totalBytes = g_settings.totalBytes;
    return CUDA_SUCCESS;
}
// Copying starts at the base pointers: the x and y offsets of the descriptor are not applied. Any
// memory type other than host is taken as a device pointer.
CUresult CUDAAPI Copy2D(const CUDA_MEMCPY2D* copy) {
    std::lock_guard<std::mutex> lock(g_lock);
    const auto* source = copy->srcMemoryType == CU_MEMORYTYPE_HOST
                             ? static_cast<const uint8_t*>(copy->srcHost)
                             : reinterpret_cast<const uint8_t*>(copy->srcDevice);
    auto* target = copy->dstMemoryType == CU_MEMORYTYPE_HOST ? static_cast<uint8_t*>(copy->dstHost)
                                                             : reinterpret_cast<uint8_t*>(copy->dstDevice);
    // Row by row, since the two pitches may differ and the padding after WidthInBytes must not be
    // overwritten.
    for (size_t r = 0; r < copy->Height; ++r)
        std::memcpy(target + r * copy->dstPitch, source + r * copy->srcPitch, copy->WidthInBytes);
    return CUDA_SUCCESS;
}
// The copy is finished on return, which is why StreamSynchronize has nothing to wait for.
CUresult CUDAAPI Copy2DAsync(const CUDA_MEMCPY2D* copy, CUstream) { return Copy2D(copy); }
CUresult CUDAAPI GetErrorName(CUresult, const char** name) {
    *name = "CUDA_ERROR_FAKE";
    return CUDA_SUCCESS;
}
CUresult CUDAAPI StreamSynchronize(CUstream) { return CUDA_SUCCESS; }
// The image is read as text ending in a zero byte. It must name the expected kernel entry, so a
// wrong or empty image fails at load.
CUresult CUDAAPI ModuleLoadData(CUmodule* module, const void* image) {
    const std::string text = static_cast<const char*>(image);
    if (text.find(".entry convertSemiplanarToPlanarKernel") == std::string::npos) return static_cast<CUresult>(200);
    *module = reinterpret_cast<CUmodule>(new char[8]);
    return CUDA_SUCCESS;
}
CUresult CUDAAPI ModuleUnload(CUmodule module) {
    delete[] reinterpret_cast<char*>(module);
    return CUDA_SUCCESS;
}
CUresult CUDAAPI ModuleGetFunction(CUfunction* function, CUmodule, const char* name) {
    if (std::strcmp(name, "convertSemiplanarToPlanarKernel") != 0) return static_cast<CUresult>(500);
    // Only the address matters, as a non-null function handle; LaunchKernel does not look at it.
    static char kernel;
    *function = reinterpret_cast<CUfunction>(&kernel);
    return CUDA_SUCCESS;
}
// Each element of args points to a value, in the order source, source pitch, target, target pitch,
// width, height. The types must match too: the pointers are read as CUdeviceptr, the rest as int.
CUresult CUDAAPI LaunchKernel(CUfunction, unsigned gx, unsigned gy, unsigned, unsigned bx, unsigned by, unsigned,
                              unsigned, CUstream, void** args, void**) {
    std::lock_guard<std::mutex> lock(g_lock);
    const auto* source = reinterpret_cast<const uint8_t*>(*static_cast<CUdeviceptr*>(args[0]));
    const int sourcePitch = *static_cast<int*>(args[1]);
    auto* target = reinterpret_cast<uint8_t*>(*static_cast<CUdeviceptr*>(args[2]));
    const int targetPitch = *static_cast<int*>(args[3]);
    const int width = *static_cast<int*>(args[4]);
    const int height = *static_cast<int*>(args[5]);
    // The grid and block sizes are only recorded. The conversion below covers the whole width and
    // height whatever they are, so a test has to check them through the record.
    g_record.launches.push_back({gx, gy, bx, by, width, height});
    nvdec::ConvertSemiplanarToPlanarCpu(source, sourcePitch, target, targetPitch, width, height);
    return CUDA_SUCCESS;
}

// Answers from the settings alone, whichever codec, chroma format or bit depth the caller filled
// in.
CUresult CUDAAPI GetDecoderCaps(CUVIDDECODECAPS* caps) {
    std::lock_guard<std::mutex> lock(g_lock);
    caps->bIsSupported = g_settings.supported;
    caps->nMaxWidth = g_settings.maxWidth;
    caps->nMaxHeight = g_settings.maxHeight;
    caps->nMaxMBCount = g_settings.maxMacroblocks;
    caps->nOutputFormatMask = g_settings.outputFormatMask;
    return CUDA_SUCCESS;
}
CUresult CUDAAPI CreateDecoder(CUvideodecoder* decoder, CUVIDDECODECREATEINFO* info) {
    std::lock_guard<std::mutex> lock(g_lock);
    // The creation parameters are copied, and Shape then derives the surface size from that copy.
    auto* made = new Decoder{*info, 0, 0, 0, {}};
    Shape(*made);
    g_record.lastCreate = *info;
    ++g_record.decodersCreated;
    *decoder = reinterpret_cast<CUvideodecoder>(made);
    return CUDA_SUCCESS;
}
// Frees the surfaces as well, so addresses obtained from MapVideoFrame end here.
CUresult CUDAAPI DestroyDecoder(CUvideodecoder decoder) {
    std::lock_guard<std::mutex> lock(g_lock);
    delete reinterpret_cast<Decoder*>(decoder);
    return CUDA_SUCCESS;
}
// The picture data is not read; only the picture index and the position decide each byte, so a
// test can compute the expected surface with SurfaceByte.
CUresult CUDAAPI DecodePicture(CUvideodecoder handle, CUVIDPICPARAMS* picture) {
    std::lock_guard<std::mutex> lock(g_lock);
    auto* decoder = reinterpret_cast<Decoder*>(handle);
    // operator[] adds an empty entry for a new index, which the next line fills.
    auto& surface = decoder->surfaces[picture->CurrPicIdx];
    if (!surface) surface = std::make_unique<Surface>();
    // For an index decoded before, the size is unchanged, so the buffer stays where it is and is
    // overwritten in place.
    surface->bytes.resize(static_cast<size_t>(decoder->pitch) * decoder->totalRows);
    for (unsigned r = 0; r < decoder->totalRows; ++r)
        for (unsigned c = 0; c < decoder->pitch; ++c)
            surface->bytes[static_cast<size_t>(r) * decoder->pitch + c] =
                SurfaceByte(picture->CurrPicIdx, static_cast<int>(r), static_cast<int>(c));
    return CUDA_SUCCESS;
}
CUresult CUDAAPI GetDecodeStatus(CUvideodecoder, int, CUVIDGETDECODESTATUS* status) {
    status->decodeStatus = cuvidDecodeStatus_Success;
    return CUDA_SUCCESS;
}
CUresult CUDAAPI ReconfigureDecoder(CUvideodecoder handle, CUVIDRECONFIGUREDECODERINFO* info) {
    std::lock_guard<std::mutex> lock(g_lock);
    // The request is only noted for the test; pitch and row counts remain those from
    // CreateDecoder.
    g_record.lastReconfigure = *info;
    ++g_record.reconfigures;
    (void)handle;  // the output surfaces keep their size
    return CUDA_SUCCESS;
}
CUresult CUDAAPI MapVideoFrame(CUvideodecoder handle, int index, CUdeviceptr* pointer, unsigned* pitch,
                               CUVIDPROCPARAMS*) {
    std::lock_guard<std::mutex> lock(g_lock);
    auto* decoder = reinterpret_cast<Decoder*>(handle);
    auto found = decoder->surfaces.find(index);
    // An index that was never decoded has no surface and gives an error, so mapping before
    // decoding is noticed.
    if (found == decoder->surfaces.end()) return static_cast<CUresult>(1);
    *pointer = reinterpret_cast<CUdeviceptr>(found->second->bytes.data());
    *pitch = decoder->pitch;
    // Counted only on success; the difference between maps and unmaps tells how many surfaces are
    // still mapped.
    ++g_record.maps;
    return CUDA_SUCCESS;
}
CUresult CUDAAPI UnmapVideoFrame(CUvideodecoder, CUdeviceptr) {
    std::lock_guard<std::mutex> lock(g_lock);
    ++g_record.unmaps;
    return CUDA_SUCCESS;
}
CUresult CUDAAPI CtxLockCreate(CUvideoctxlock* lock, CUcontext) {
    *lock = reinterpret_cast<CUvideoctxlock>(new char[8]);
    return CUDA_SUCCESS;
}
CUresult CUDAAPI CtxLockDestroy(CUvideoctxlock lock) {
    delete[] reinterpret_cast<char*>(lock);
    return CUDA_SUCCESS;
}
CUresult CUDAAPI CreateVideoParser(CUvideoparser* parser, CUVIDPARSERPARAMS* params) {
    std::lock_guard<std::mutex> lock(g_lock);
    *parser = reinterpret_cast<CUvideoparser>(new Parser{*params});
    ++g_record.parsersCreated;
    return CUDA_SUCCESS;
}
CUresult CUDAAPI DestroyVideoParser(CUvideoparser parser) {
    delete reinterpret_cast<Parser*>(parser);
    return CUDA_SUCCESS;
}
// Commands are separated by semicolons, for example "SEQ 1920 1080 1920 1088;PIC 0;DISP 0 40".
// They run in order, and each callback returns before the next command is read.
CUresult CUDAAPI ParseVideoData(CUvideoparser handle, CUVIDSOURCEDATAPACKET* packet) {
    {
        // The lock is released before the script runs, because a callback that creates a decoder
        // or decodes a picture takes it again and would otherwise deadlock.
        std::lock_guard<std::mutex> lock(g_lock);
        // A configured failure is returned before the packet is looked at, so no callback fires.
        if (g_settings.parseResult != CUDA_SUCCESS) return g_settings.parseResult;
    }
    const auto& params = reinterpret_cast<Parser*>(handle)->params;
    // An empty packet, such as one that only marks the end of the stream, succeeds without any
    // callback.
    if (!packet->payload || packet->payload_size == 0) return CUDA_SUCCESS;
    // The text is bounded by payload_size and needs no terminating zero.
    std::stringstream script(std::string(reinterpret_cast<const char*>(packet->payload), packet->payload_size));
    std::string command;
    while (std::getline(script, command, ';')) {
        std::istringstream words(command);
        std::string verb;
        words >> verb;
        // Words this chain does not know, and empty commands, are skipped without an error.
        if (verb == "SEQ") {
            CUVIDEOFORMAT format{};
            // Values left off the end of the command keep these defaults: "SEQ 1920 1080 1920
            // 1088" means chroma 1, 8 bits and 4 surfaces.
            int w = 0, h = 0, cw = 0, ch = 0, chroma = 1, depth = 8, minimum = 4;
            words >> w >> h >> cw >> ch >> chroma >> depth >> minimum;
            format.codec = params.CodecType;
            format.frame_rate = {25, 1};
            format.progressive_sequence = 1;
            // The format stores the depth as an offset from 8, so 10 bits become 2.
            format.bit_depth_luma_minus8 = static_cast<unsigned char>(depth - 8);
            format.bit_depth_chroma_minus8 = static_cast<unsigned char>(depth - 8);
            format.min_num_decode_surfaces = static_cast<unsigned char>(minimum);
            format.coded_width = static_cast<unsigned>(cw);
            format.coded_height = static_cast<unsigned>(ch);
            // The display size starts at the top left corner, and the coded size may be larger, as
            // with 1080 shown rows out of 1088.
            format.display_area = {0, 0, w, h};
            format.chroma_format = static_cast<cudaVideoChromaFormat>(chroma);
            // The callback's result is not used, so the script continues even if the callback
            // reports a failure.
            params.pfnSequenceCallback(params.pUserData, &format);
        } else if (verb == "PIC") {
            CUVIDPICPARAMS picture{};
            words >> picture.CurrPicIdx;
            params.pfnDecodePicture(params.pUserData, &picture);
        } else if (verb == "DISP") {
            CUVIDPARSERDISPINFO display{};
            // The packet's timestamp applies unless the command gives its own as a second number.
            long long timestamp = packet->timestamp;
            words >> display.picture_index >> timestamp;
            display.progressive_frame = 1;
            display.timestamp = timestamp;
            params.pfnDisplayPicture(params.pUserData, &display);
        }
    }
    return CUDA_SUCCESS;
}

// The tables have static storage because g_driver holds their addresses and the nvdec code is
// given the address of g_driver.
CudaFunctions g_cuda;
CuvidFunctions g_cuvid;
nvdec::NvDriver g_driver;

}  // namespace

// Starts from a fresh state: settings, counters and both tables are reset. Call it before
// Configure, or the changes made there are lost, and while no other thread is in the driver, since
// the resets take no lock.
void Install() {
    g_settings = Settings{};
    g_record = Record{};
    g_cuda = CudaFunctions{};
    g_cuda.cuInit = Init;
    g_cuda.cuDeviceGetCount = DeviceGetCount;
    g_cuda.cuDeviceGet = DeviceGet;
    g_cuda.cuDeviceGetName = DeviceGetName;
    g_cuda.cuCtxCreate = CtxCreate;
    g_cuda.cuCtxDestroy = CtxDestroy;
    g_cuda.cuCtxPushCurrent = CtxPush;
    g_cuda.cuCtxPopCurrent = CtxPop;
    g_cuda.cuMemAlloc = MemAlloc;
    g_cuda.cuMemFree = MemFree;
    g_cuda.cuMemcpy2D = Copy2D;
    g_cuda.cuMemcpy2DAsync = Copy2DAsync;
    g_cuda.cuGetErrorName = GetErrorName;
    g_cuda.cuStreamSynchronize = StreamSynchronize;
    g_cuda.cuModuleLoadData = ModuleLoadData;
    g_cuda.cuModuleUnload = ModuleUnload;
    g_cuda.cuModuleGetFunction = ModuleGetFunction;
    g_cuda.cuLaunchKernel = LaunchKernel;
    g_cuvid = CuvidFunctions{};
    g_cuvid.cuvidGetDecoderCaps = GetDecoderCaps;
    g_cuvid.cuvidCreateDecoder = CreateDecoder;
    g_cuvid.cuvidDestroyDecoder = DestroyDecoder;
    g_cuvid.cuvidDecodePicture = DecodePicture;
    g_cuvid.cuvidGetDecodeStatus = GetDecodeStatus;
    g_cuvid.cuvidReconfigureDecoder = ReconfigureDecoder;
    g_cuvid.cuvidMapVideoFrame = MapVideoFrame;
    g_cuvid.cuvidUnmapVideoFrame = UnmapVideoFrame;
    g_cuvid.cuvidCtxLockCreate = CtxLockCreate;
    g_cuvid.cuvidCtxLockDestroy = CtxLockDestroy;
    g_cuvid.cuvidCreateVideoParser = CreateVideoParser;
    g_cuvid.cuvidParseVideoData = ParseVideoData;
    g_cuvid.cuvidDestroyVideoParser = DestroyVideoParser;
    // MemGetInfo is passed separately, beside the two tables.
    g_driver = {&g_cuda, &g_cuvid, MemGetInfo};
    nvdec::UseDriverForTesting(&g_driver);
}

// Returns the live settings without locking, so change them before other threads start to call the
// driver.
Settings& Configure() { return g_settings; }

// Returns a copy made under the lock, so its values belong together and later calls do not change
// it.
Record Snapshot() {
    std::lock_guard<std::mutex> lock(g_lock);
    return g_record;
}

}  // namespace fakenv
