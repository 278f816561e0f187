// The wavelet plug-in's entry in the shell: its name, version, the one conversion it offers
// and the converter it makes.
#include <iterator>
#include <memory>

#include "plugins/common/moduleconverter.h"
#include "plugins/wavelet/dtdecoder.h"

namespace DTDecoder {

using ModuleConverter = pluginshell::ModuleConverter;

namespace {

constexpr const char* kSources[] = {"VNDR.0.7"};

// The codec name is not looked at: the host routes only wavelet frames here.
MCSDK::IMediaConverter* Create(const char*, MFF::IMultimediaFrameFactory* factory) {
    return std::make_unique<CDTDecoder>(factory).release();
}

constexpr pluginshell::PluginTable kTable = {"Dovetail 3.5", "3.5.0", kSources, std::size(kSources), nullptr, Create};

}  // namespace

}  // namespace DTDecoder

const pluginshell::PluginTable& pluginshell::ThisPlugin() { return DTDecoder::kTable; }
