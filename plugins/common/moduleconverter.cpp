#include "plugins/common/moduleconverter.h"

#include <new>

namespace pluginshell {

// Never destroyed: the host may release it while the process's static objects are torn down,
// after a destructor registered here would already have run. It holds nothing.
ModuleConverter& ModuleConverter::Instance() {
    alignas(ModuleConverter) static unsigned char storage[sizeof(ModuleConverter)];
    static ModuleConverter* converter = ::new (storage) ModuleConverter();
    return *converter;
}

void* ModuleConverter::QueryContract(const char* name) {
    if (!name) return nullptr;
    if (QUARN2::MatchContractName(name, "QUARN2::IContract") || QUARN2::MatchContractName(name, MCSDK::kContractModule))
        return static_cast<MCSDK::IModuleConverter*>(this);
    return nullptr;
}

const char* ModuleConverter::GetName() { return ThisPlugin().name; }

const char* ModuleConverter::GetVersion() { return ThisPlugin().version; }

void ModuleConverter::Enumerate(MCSDK::IConversionCallback* callback) {
    const PluginTable& table = ThisPlugin();
    if (!callback || (table.offersNow && !table.offersNow())) return;
    for (size_t i = 0; i < table.sourceCount; ++i) callback->AddConversion(table.sources[i], "YUV4xx");
}

MCSDK::IMediaConverter* ModuleConverter::CreateMediaConverter(const char* sourceType, int,
                                                              MFF::IMultimediaFrameFactory* factory) {
    try {
        return ThisPlugin().create(sourceType, factory);
    } catch (...) {
        return nullptr;
    }
}

}  // namespace pluginshell
