#pragma once
// The NVIDIA driver's function tables, loaded at run time so that the plug-in links to neither
// libcuda nor libnvcuvid and loads on every machine.
// The loader's own messages are dropped: a machine without the driver is normal, not an error.
#ifndef FFNV_LOG_FUNC
#define FFNV_LOG_FUNC(logctx, msg, ...) ((void)0)
#define FFNV_DEBUG_LOG_FUNC(logctx, msg, ...) ((void)0)
#endif
#include <ffnvcodec/dynlink_loader.h>

#include "plugins/nvdec/nvdecexception.h"

namespace nvdec {

using MemGetInfoFunc = CUresult CUDAAPI(size_t* free, size_t* total);

struct NvDriver {
    CudaFunctions* cuda = nullptr;
    CuvidFunctions* cuvid = nullptr;
    MemGetInfoFunc* cuMemGetInfo = nullptr;
};

// The driver of this process, loaded at the first call; null where the driver libraries are
// missing. Kept until the plug-in unloads.
const NvDriver* Driver();

// Puts a driver in place of the real one; must come before the first `Driver` call.
void UseDriverForTesting(const NvDriver* driver);

// The context current on this thread for the length of a scope; a refused push throws.
class PushedContext {
public:
    PushedContext(const NvDriver& driver, CUcontext context, const char* function) : m_driver(driver) {
        const CUresult result = driver.cuda->cuCtxPushCurrent(context);
        if (result != CUDA_SUCCESS) ThrowOnCudaError(result, function);
    }
    ~PushedContext() {
        CUcontext popped = nullptr;
        m_driver.cuda->cuCtxPopCurrent(&popped);
    }
    PushedContext(const PushedContext&) = delete;
    PushedContext& operator=(const PushedContext&) = delete;

private:
    const NvDriver& m_driver;
};

}  // namespace nvdec
