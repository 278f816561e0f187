#pragma once

#include <atomic>
#include <memory>

class ICoroThreadObserver;

namespace pg {

class SingletonRegistry;
class LiveObjectTraces;
class StackCapture;
struct HeapHolder;

// The library's load-time globals, all defined in one unit so that they come up in a fixed order
// and go down in the reverse one.
SingletonRegistry& Registry();
StackCapture& Stacks();
LiveObjectTraces& Traces();
const char* KindName(int kind);  // null for a kind outside the table
std::shared_ptr<HeapHolder>& HeapHolderRef();
std::shared_ptr<ICoroThreadObserver>& ObserverPointer();

// Set by ExternalSingletones::OnExit before it takes the registry lock; read without a lock.
extern std::atomic<bool> g_exitFlag;

// Written for a debugger visualiser only.
extern std::atomic<unsigned char> g_observerBeingBuilt;
extern std::atomic<unsigned char> g_observerVisualiserSwitch;

}  // namespace pg
