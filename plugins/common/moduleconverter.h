#pragma once
// The one module converter of a plug-in, through which the host learns the plug-in's name,
// version and conversions and creates its converters. What differs per plug-in is its
// PluginTable, which each plug-in defines once (ThisPlugin).
#include <cstddef>

#include "compress_1/src/contract/mcsdk.h"

namespace pluginshell {

struct PluginTable {
    const char* name;
    const char* version;
    const char* const* sources;  // offered, each to "YUV4xx", in this order
    size_t sourceCount;
    bool (*offersNow)();         // null: always
    // May throw; the module converter turns any failure into null.
    MCSDK::IMediaConverter* (*create)(const char* sourceType, MFF::IMultimediaFrameFactory* factory);
};

// Defined by each plug-in.
const PluginTable& ThisPlugin();

class ModuleConverter final : public MCSDK::IModuleConverter {
public:
    static ModuleConverter& Instance();

    void* QueryContract(const char* name) override;
    const char* GetName() override;
    const char* GetVersion() override;
    void Enumerate(MCSDK::IConversionCallback* callback) override;
    MCSDK::IMediaConverter* CreateMediaConverter(const char* sourceType, int reserved,
                                                 MFF::IMultimediaFrameFactory* factory) override;
    void Release() override {}

    virtual ~ModuleConverter() = default;

private:
    ModuleConverter() = default;
};

}  // namespace pluginshell
