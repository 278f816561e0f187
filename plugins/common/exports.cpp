// The three plain exports the host binds by name.
#include <cstdint>

#include "plugins/common/exports.h"
#include "plugins/common/loggerholder.h"
#include "plugins/common/moduleconverter.h"

#define PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))

PLUGIN_EXPORT MCSDK::IModuleConverter* GetMediaConverter() { return &pluginshell::ModuleConverter::Instance(); }

PLUGIN_EXPORT void* GetIModule() { return nullptr; }

// The byte means nothing; no caller reads it.
PLUGIN_EXPORT uint8_t SetLogger(Halvik8::ILogger* logger) {
    LoggerHolder::Instance().SetLogger(logger);
    return 1;
}
