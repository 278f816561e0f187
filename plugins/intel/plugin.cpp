// The Intel plug-in's entry in the shell: its name, version, the four codecs it offers and the
// converter it makes.
#include <iterator>

#include "plugins/common/moduleconverter.h"
#include "plugins/intel/front.h"

namespace intelqs {

namespace {

constexpr const char* kSources[] = {"H264", "H265", "MJPEG", "MPEG2"};

constexpr pluginshell::PluginTable kTable = {
    "Intel Quick Sync", "1.0.0", kSources, std::size(kSources), nullptr, CreateIntelConverter};

}  // namespace

}  // namespace intelqs

const pluginshell::PluginTable& pluginshell::ThisPlugin() { return intelqs::kTable; }
