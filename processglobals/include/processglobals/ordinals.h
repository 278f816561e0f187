#pragma once

#include <cstddef>
#include <cstdint>

#include "processglobals/export.h"

// The seven functions the original library exported by ordinal only. Each keeps its number in its
// name. Keys 1-4 give every module one process-wide space of thread-local keys with cleanup at thread
// end; 5-7 allocate from the library's private heap. None of them throws.
extern "C" {

typedef void (*HalvikPG_KeyCleanup)(void* value);

// Creates the key for the key variable (or finds the one already made for it) and writes its number
// into the variable. Returns 1; returns 0 when no key number is left (nothing is changed then).
SENTARA_PG_API int32_t HalvikPG_Ordinal1_CreateKey(uint32_t* keyVariable, HalvikPG_KeyCleanup cleanup);

// The calling thread's value for the key in the variable, or null.
SENTARA_PG_API void* HalvikPG_Ordinal2_GetValue(const uint32_t* keyVariable);

// Sets the calling thread's value for the key in the variable. Returns 1.
SENTARA_PG_API int32_t HalvikPG_Ordinal3_SetValue(const uint32_t* keyVariable, void* value);

// Removes the calling thread's value and deletes the key made for the variable. Returns 1.
SENTARA_PG_API int32_t HalvikPG_Ordinal4_DeleteKey(uint32_t* keyVariable);

// A block from the private heap, not zeroed, or null. The source position is ignored.
SENTARA_PG_API void* HalvikPG_Ordinal5_Allocate(size_t size, const char* file, int line);

// Frees a block of the private heap; null is accepted. Non-zero on success.
SENTARA_PG_API int32_t HalvikPG_Ordinal6_Free(void* block, const char* file, int line);

// Null block: allocates; size 0: frees and returns null; otherwise reallocates (null on failure,
// the old block then stays valid).
SENTARA_PG_API void* HalvikPG_Ordinal7_Resize(void* block, size_t size, const char* file, int line);

}  // extern "C"
