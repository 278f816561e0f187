#pragma once
// The plain exports of every decoder plug-in, for code linked with the plug-in's objects.
#include <cstdint>

#include "compress_1/src/contract/mcsdk.h"

extern "C" {
MCSDK::IModuleConverter* GetMediaConverter();
void* GetIModule();
uint8_t SetLogger(Halvik8::ILogger* logger);
}
