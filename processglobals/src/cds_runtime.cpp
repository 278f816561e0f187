/*
 * Starts libcds once for the process and attaches the threads that use it. AttachCurrentThread
 * builds the shared runtime on first use and gives the calling thread a reference to it that lasts
 * until the thread ends. The library holds another reference until unload, so teardown waits for
 * the last holder. CreateCdsContainerManager wraps this attachment in an object for callers.
 */
#include "cds_runtime.h"

#include <cds/gc/hp.h>
#include <cds/init.h>
#include <cds/threading/model.h>

#include "library_globals.h"
#include "processglobals/lockfree_map.h"

namespace pg {

namespace {

// Unload step: tear down the collector (unless OnExit ran) and drop the library's reference.
struct RuntimeHolder {
    std::shared_ptr<CdsGlobalInitializer> m_pRuntime = std::make_shared<CdsGlobalInitializer>();
    ~RuntimeHolder() = default;
};

const std::shared_ptr<CdsGlobalInitializer>& Runtime()
{
    static RuntimeHolder holder;
    return holder.m_pRuntime;
}

struct ThreadAttachment {
    std::shared_ptr<CdsGlobalInitializer> m_pRuntime;
    int m_nState = 0;  // 1 attached, 2 detached

    // Detaching comes before the reset: this may be the last reference, and dropping it can
    // destroy the collector the thread is still attached to.
    ~ThreadAttachment()
    {
        if (m_nState == 1 && !g_exitFlag.load() && cds::threading::Manager::isThreadAttached())
            cds::threading::Manager::detachThread();
        m_nState = 2;
        m_pRuntime.reset();
    }
};

ThreadAttachment& MyAttachment()
{
    thread_local ThreadAttachment attachment;
    return attachment;
}

}  // namespace

CdsGlobalInitializer::CdsGlobalInitializer()
{
    cds::Initialize();
    // A collector already built elsewhere in the process is used as it is, and the destructor then
    // leaves it standing.
    if (!cds::gc::hp::smr::isUsed()) {
        cds::gc::hp::smr::construct(kHazardPointersPerThread, kThreadCountHint, kRetiredPointersPerThread);
        m_bOwnsCollector = true;
    }
    m_nState = 1;
}

CdsGlobalInitializer::~CdsGlobalInitializer()
{
    // After OnExit the collector and libcds's thread data are left to the operating system.
    if (!g_exitFlag.load()) {
        if (m_bOwnsCollector && cds::gc::hp::smr::isUsed())
            cds::gc::hp::smr::destruct(true);
        cds::Terminate();
    }
    m_nState = 2;
}

void AttachCurrentThread()
{
    ThreadAttachment& attachment = MyAttachment();
    if (attachment.m_nState == 1)
        return;
    // The runtime comes first, because a thread can attach only once the collector exists.
    attachment.m_pRuntime = Runtime();
    cds::threading::Manager::attachThread();
    attachment.m_nState = 1;
}

namespace {

class CdsContainerManager : public ICdsContainerManager {
public:
    CdsContainerManager()
    {
        AttachCurrentThread();
        m_nState = 1;
    }
    ~CdsContainerManager() override { m_nState = 2; }
    void AttachThread() override { AttachCurrentThread(); }

private:
    int m_nState = 0;
};

}  // namespace

}  // namespace pg

ICdsContainerManager::ICdsContainerManager() = default;
ICdsContainerManager::~ICdsContainerManager() = default;

std::shared_ptr<ICdsContainerManager> CreateCdsContainerManager()
{
    return std::make_shared<pg::CdsContainerManager>();
}
