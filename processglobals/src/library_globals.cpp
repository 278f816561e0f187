// Every load-time global of the library lives in this unit, in the order in which it must come up;
// at unload they go down in the reverse order.
#include "library_globals.h"

#include <array>

#include "heap_holder.h"
#include "live_object_traces.h"
#include "processglobals/coro_thread.h"
#include "processglobals/net_obj_counter.h"
#include "singleton_registry.h"

namespace pg {

std::atomic<bool> g_exitFlag{false};
std::atomic<unsigned char> g_observerBeingBuilt{0};
std::atomic<unsigned char> g_observerVisualiserSwitch{0};

namespace {

std::shared_ptr<ICoroThreadObserver> g_observerPointer;
SingletonRegistry g_registry;
StackCapture g_stackCapture;
const std::array<const char*, 14> g_kindNames = {
    "VideoFrameEx", "VideoFrame", "AudioFrame", "React", "Event", "Msg", "CNetObjectContainer",
    "GZipMsg", "CUserNetObject", "Blob", "ArchEntriesSet", "MsgFile", "PlainMsg", "CNetObject",
};
[[maybe_unused]] const bool g_counterBuilt = (NetObjCounter::Instance(), true);
LiveObjectTraces g_traces;
std::shared_ptr<HeapHolder> g_heapHolder = std::make_shared<HeapHolder>();

}  // namespace

SingletonRegistry& Registry() { return g_registry; }
StackCapture& Stacks() { return g_stackCapture; }
LiveObjectTraces& Traces() { return g_traces; }
std::shared_ptr<HeapHolder>& HeapHolderRef() { return g_heapHolder; }
std::shared_ptr<ICoroThreadObserver>& ObserverPointer() { return g_observerPointer; }

const char* KindName(int kind)
{
    if (kind < 0 || kind >= static_cast<int>(g_kindNames.size()))
        return nullptr;
    return g_kindNames[static_cast<size_t>(kind)];
}

}  // namespace pg
