#include "plugins/common/moduleconverter.h"

namespace pluginshell {

ModuleConverter& ModuleConverter::Instance() {
    static ModuleConverter converter;
    return converter;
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
