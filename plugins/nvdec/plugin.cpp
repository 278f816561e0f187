// The NVDEC plug-in's entry in the shell: its name, version, the codecs it offers where a CUDA
// device is present, and the converter it makes.
#include <iterator>
#include <memory>
#include <string>

#include "plugins/common/loggerholder.h"
#include "plugins/common/moduleconverter.h"
#include "plugins/nvdec/nvencdecoder.h"

// The NVIDIA driver's switch that puts the process's CUDA work on the discrete graphics processor.
extern "C" {
__attribute__((visibility("default"))) int32_t NvOptimusEnablementCuda = 1;
}

namespace nvdec {

namespace {

constexpr const char* kSources[] = {"H264", "H265", "MJPEG", "MPEG2", "MPEG4"};

MCSDK::IMediaConverter* Create(const char* sourceType, MFF::IMultimediaFrameFactory* factory) {
    try {
        return std::make_unique<NvencDecoder>(sourceType, factory).release();
    } catch (const std::exception& error) {
        Halvik8::ILogger* logger = LoggerHolder::Instance().Snapshot();
        if (logger && static_cast<uint32_t>(logger->GetLevel()) <= 3) {
            const std::string line = std::string("[MC] Cannot create NvencDecoder object. Reason: ") + error.what();
            logger->Log(3, __FILE__, __LINE__, "ModuleConverter::CreateMediaConverter", line.c_str());
        }
        return nullptr;
    }
}

bool OffersNow() { return NvencDecoder::IsCudaAvailable(); }

constexpr pluginshell::PluginTable kTable = {"Nvidia Nvenc", "1.0.0", kSources, std::size(kSources), OffersNow, Create};

}  // namespace

}  // namespace nvdec

const pluginshell::PluginTable& pluginshell::ThisPlugin() { return nvdec::kTable; }
