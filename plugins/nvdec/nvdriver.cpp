/*
 * Loads the CUDA and NVDEC function tables at the first `Driver` call and hands them out all or
 * nothing, so callers get null rather than a partly filled driver. A test driver is returned
 * before the static loader is reached.
 */
#include "plugins/nvdec/nvdriver.h"

#include <dlfcn.h>

#include <mutex>

namespace nvdec {

namespace {

// The loaded tables; freed when the plug-in unloads.
class LoadedDriver {
public:
    LoadedDriver() {
        if (cuda_load_functions(&m_cuda, nullptr) != 0 || cuvid_load_functions(&m_cuvid, nullptr) != 0) return;
        // Resolved through the CUDA table's own library handle, so the pointer is valid only while
        // that table stays loaded.
        auto* memGetInfo = reinterpret_cast<MemGetInfoFunc*>(dlsym(m_cuda->lib, "cuMemGetInfo_v2"));
        if (!memGetInfo) return;
        m_driver = {m_cuda, m_cuvid, memGetInfo};
        m_bReady = true;
    }
    ~LoadedDriver() {
        cuvid_free_functions(&m_cuvid);
        cuda_free_functions(&m_cuda);
    }
    LoadedDriver(const LoadedDriver&) = delete;
    LoadedDriver& operator=(const LoadedDriver&) = delete;

    const NvDriver* Get() const { return m_bReady ? &m_driver : nullptr; }

private:
    CudaFunctions* m_cuda = nullptr;
    CuvidFunctions* m_cuvid = nullptr;
    NvDriver m_driver;
    bool m_bReady = false;
};

const NvDriver* g_testDriver = nullptr;

}  // namespace

const NvDriver* Driver() {
    if (g_testDriver) return g_testDriver;
    static LoadedDriver loaded;
    return loaded.Get();
}

void UseDriverForTesting(const NvDriver* driver) { g_testDriver = driver; }

}  // namespace nvdec
